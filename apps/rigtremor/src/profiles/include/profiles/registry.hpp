#pragma once
// The effect registry: UiEffect lists (the UI's and the files' view of an effect set) to running
// effect objects, and back.
//
// UiEffect names are "engine", "abs", "gearShift", "roadFeel" and "wheelSlip"; the objects they
// become are named "engine", "abs", "gearShift", "road_feel_front_rear_<side>" (two) and
// "wheel_slip_<wheel>" (four). Everything here runs on the caller's thread and keeps no state.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "effects/effect_kinds.hpp"
#include "effects/settings.hpp"
#include "profiles/error.hpp"

namespace profiles {

using EffectRegistry = std::map<std::string, effects::EffectConstructor, std::less<>>;

// A new map with the five constructors, keyed by UiEffect name.
EffectRegistry effect_registry();

// The objects of every UiEffect, in list order (a multi-object effect in its constructor's order).
// An effect name the registry does not know yields nothing for that entry. A zone name that is not
// one of the eight camelCase zone names refuses the whole list: "Invalid Zone Name <name>"
// (InvalidZone), so a caller keeps what it played before. `env` must outlive the effects.
Result<effects::EffectList> build_effects(const std::vector<effects::UiEffect>& list,
                                          const EffectRegistry& registry, float seat_gain,
                                          float backrest_gain, std::uint32_t sample_rate,
                                          const effects::EffectEnv& env);

// The UiEffect list of built objects, for the UI and for profiles: one entry per object, except that
// all road-feel objects merge into one "roadFeel" entry and all wheel-slip objects into one
// "wheelSlip" entry, appended in that order after the others. A merged entry takes the relative gain
// and customizations of its first object; later objects add their zones and customization keys.
std::vector<effects::UiEffect> effects_to_ui_effects(const effects::EffectList& list);

// Builds the effects of the ProfileV2 file "<name>.json" in `config_folder` (a bare effect list does
// not parse). Prints "load: " and the folder. Errors: an invalid name; "Unable to read content of
// <path>" (NotFound); "Invalid Json: <path>" (Parse); those of build_effects.
Result<effects::EffectList> load_profile_effects(std::string_view name,
                                                 const std::filesystem::path& config_folder, float seat_gain,
                                                 float backrest_gain, std::uint32_t sample_rate,
                                                 const effects::EffectEnv& env);

}  // namespace profiles
