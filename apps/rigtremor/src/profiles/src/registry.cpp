/*
 * Converts lists of UI effect entries into effect objects using a name-to-constructor registry,
 * and converts effect objects back into entries. build_effects resolves zone display names, looks
 * up each entry's constructor and collects the objects it returns. effects_to_ui_effects reverses
 * this, folding every object whose name contains road_feel or wheel_slip into one entry each.
 * load_profile_effects reads a profile file by name under the folder lock and builds its effect
 * sets.
 */
#include "profiles/registry.hpp"

#include <cstdio>
#include <optional>

#include "folders/folders.hpp"
#include "profiles/config_files.hpp"
#include "profiles/profile.hpp"
#include "support/log.hpp"

namespace profiles {
namespace {

// Copies the gain and customizations and turns each zone into its display text.
effects::UiEffect entry_of(const effects::Effect& effect, std::string name) {
  effects::UiEffect entry{std::move(name), {}, effect.gain(), effect.customizations()};
  for (const auto& zone : effect.active_zones()) {
    entry.active_zones.push_back({std::string(effects::zone_display_text(zone.zone)), zone.amplitude});
  }
  return entry;
}

// The first effect creates the entry under the given name. Later effects append their zones and
// merge their customizations, with a later key overwriting an earlier one. `auto extra` holds its
// own value, since auto never deduces a reference, so moving out of it leaves the effect
// untouched.
void merge_into(std::optional<effects::UiEffect>& merged, const effects::Effect& effect,
                std::string_view name) {
  if (!merged) {
    merged = entry_of(effect, std::string(name));
    return;
  }
  for (const auto& zone : effect.active_zones()) {
    merged->active_zones.push_back({std::string(effects::zone_display_text(zone.zone)), zone.amplitude});
  }
  if (auto extra = effect.customizations()) {
    if (!merged->customizations) {
      merged->customizations.emplace();
    }
    for (auto& [key, value] : *extra) {
      (*merged->customizations)[key] = std::move(value);
    }
  }
}

}  // namespace

// The keys must match the effect_name of UI entries; an entry whose name is absent here is skipped
// by build_effects.
EffectRegistry effect_registry() {
  return EffectRegistry{
      {"engine", effects::make_engine},        {"abs", effects::make_abs},
      {"gearShift", effects::make_gear_shift}, {"roadFeel", effects::make_road_feel},
      {"wheelSlip", effects::make_wheel_slip},
  };
}

Result<effects::EffectList> build_effects(const std::vector<effects::UiEffect>& list,
                                          const EffectRegistry& registry, float seat_gain,
                                          float backrest_gain, std::uint32_t sample_rate,
                                          const effects::EffectEnv& env) {
  effects::EffectList built;
  for (const auto& entry : list) {
    effects::ZoneList zones;
    // Zones are validated before the registry lookup, so an invalid zone fails the whole build
    // even for an effect name that would be skipped.
    for (const auto& zone : entry.active_zones) {
      const auto seat_zone = effects::zone_from_display_text(zone.zone_name);
      if (!seat_zone) {
        return support::fail(Error{ErrorKind::InvalidZone, "Invalid Zone Name " + zone.zone_name});
      }
      zones.push_back({*seat_zone, zone.amplitude});
    }
    const auto constructor = registry.find(entry.effect_name);
    if (constructor == registry.end()) {
      continue;
    }
    // One entry can produce several objects: in the tests, one abs entry and one wheelSlip entry
    // rebuild into five objects.
    for (auto& effect :
         constructor->second(std::move(zones), seat_gain, backrest_gain, sample_rate, entry, env)) {
      built.push_back(std::move(effect));
    }
  }
  return built;
}

std::vector<effects::UiEffect> effects_to_ui_effects(const effects::EffectList& list) {
  std::vector<effects::UiEffect> entries;
  std::optional<effects::UiEffect> road_feel;
  std::optional<effects::UiEffect> wheel_slip;
  for (const auto& effect : list) {
    const auto name = effect->name();
    // Matched by substring. The merged entries are appended after all other entries, whatever
    // their position in the list.
    if (name.find("road_feel") != std::string::npos) {
      merge_into(road_feel, *effect, "roadFeel");
    } else if (name.find("wheel_slip") != std::string::npos) {
      merge_into(wheel_slip, *effect, "wheelSlip");
    } else {
      entries.push_back(entry_of(*effect, name));
    }
  }
  if (road_feel) {
    entries.push_back(std::move(*road_feel));
  }
  if (wheel_slip) {
    entries.push_back(std::move(*wheel_slip));
  }
  return entries;
}

Result<effects::EffectList> load_profile_effects(std::string_view name,
                                                 const std::filesystem::path& config_folder, float seat_gain,
                                                 float backrest_gain, std::uint32_t sample_rate,
                                                 const effects::EffectEnv& env) {
  const auto line = "load: " + folders::path_text(config_folder) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Name checks happen here before any read. An empty name passes and addresses ".json" in the
  // folder.
  auto path = config_file_path(config_folder, name);
  if (!path) {
    return support::fail(std::move(path.error()));
  }
  Result<std::string> text;
  {
    const auto lock = lock_config_folder();
    text = read_text_file(*path);
  }
  if (!text) {
    // The detailed reason is only logged, and the caller gets a generic NotFound.
    support::logger("app_lib::effects::customization")->error("{}", text.error().message);
    return support::fail(
        Error{ErrorKind::NotFound, "Unable to read content of " + folders::path_text(*path)});
  }
  auto profile = deserialize_profile_v2(*text);
  if (!profile) {
    return support::fail(Error{ErrorKind::Parse, "Invalid Json: " + folders::path_text(*path)});
  }
  return build_effects(profile->effect_sets, effect_registry(), seat_gain, backrest_gain, sample_rate, env);
}

}  // namespace profiles
