/*
 * Checks the built-in effect sets and profiles against golden files. describe turns each effect
 * object into one text line; for gear-shift objects it drives the effect through OfflineEnv's
 * clock and timers to measure pulse lengths. Setting RT_UPDATE_GOLDEN=1 rewrites the golden files
 * instead of comparing them. Other tests fix the set chosen for each game and type, the gain
 * scaling, the error values for unknown types, and that create_profile writes exactly the golden
 * bytes.
 */
#include "profiles/builtin_sets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "effects/engine.hpp"
#include "effects/gear_shift.hpp"
#include "effects/render.hpp"
#include "effects/wheel_slip.hpp"
#include "profiles/config_files.hpp"
#include "profiles/registry.hpp"
#include "profiles_test_support.hpp"
#include "support/json_number.hpp"
#include "telemetry/car_state.hpp"

namespace {

using profiles::EffectSetType;
using profiles::PresetKind;
using telemetry::Game;

// Every game is checked with these: the two plain types and three custome presets.
constexpr EffectSetType kAllTypes[] = {
    EffectSetType::Immersive, EffectSetType::Competitive, profiles::custome(PresetKind::ImmersiveGT),
    profiles::custome(PresetKind::CompetetiveGT), profiles::custome(PresetKind::ImmersiveStreetCar)};

std::string golden_path(const std::string& name) {
  return std::string(RT_PROFILES_GOLDEN_DIR) + "/" + name;
}

// Compares `actual` with a golden file; RT_UPDATE_GOLDEN=1 rewrites the file instead.
void expect_golden(const std::string& name, const std::string& actual) {
  const auto path = golden_path(name);
  // Only the exact value "1" rewrites. Rewriting returns without comparing, so the test passes
  // while updating.
  if (const char* update = std::getenv("RT_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    profiles_test::write_file(path, actual);
    return;
  }
  EXPECT_EQ(actual, profiles_test::read_file(path)) << "golden file " << path;
}

// Formats floats with the JSON number writer, so the same value reads identically across golden
// files.
std::string number(float value) {
  std::string out;
  support::json::append_shortest(out, value);
  return out;
}

// Value-initialised, so every field but gear is zero.
telemetry::CarState in_gear(int gear) {
  telemetry::CarState state{};
  state.gear = gear;
  return state;
}

// One line per object: its name, relative gain, zones and the settings its kind has. A gear-shift
// effect is probed: an upshift and a downshift, timed on the rendering's own timers.
std::string describe(effects::Effect& effect, effects::OfflineEnv& env) {
  std::string line = effect.name() + " rel=" + number(effect.gain()) + " zones=[";
  bool first = true;
  for (const auto& zone : effect.active_zones()) {
    line += (first ? "" : ", ") + std::string(effects::zone_display_text(zone.zone)) + " " +
            number(zone.amplitude);
    first = false;
  }
  line += "]";
  if (const auto* engine = dynamic_cast<const effects::Engine*>(&effect)) {
    line += " rpm=" + number(engine->rpm_min()) + ".." + number(engine->rpm_max());
  } else if (const auto* wheel = dynamic_cast<const effects::WheelSlip*>(&effect)) {
    line += " slip=" + number(wheel->start_slip()) + ".." + number(wheel->max_slip());
  } else if (dynamic_cast<const effects::GearShift*>(&effect) != nullptr) {
    // Measures from the timer deadline the update schedules to the steady clock. When there is no
    // deadline, -1 ns truncates toward zero and prints as "0ms".
    const auto pulse = [&](int gear) {
      const auto start = env.now();
      effect.update(in_gear(gear));
      const auto deadline = env.timers().next_deadline();
      const auto length = deadline ? *deadline - env.clock().steady_now() : std::chrono::nanoseconds{-1};
      // Advancing one second past the start lets the first pulse's timers run out before the next
      // probe.
      env.advance_to(start + std::chrono::seconds(1));
      return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(length).count()) + "ms";
    };
    const auto up = pulse(2);
    const auto down = pulse(1);
    line += " pulse up=" + up + " down=" + down + " at " + number(effect.output_state().frequency) + "Hz";
  }
  return line;
}

TEST(BuiltInSets, EveryGameAndSetTypeBuildsItsGoldenObjects) {
  std::string all;
  for (Game game : telemetry::kGames) {
    all += "# " + std::string(telemetry::game_short_name(game)) + "\n";
    for (EffectSetType type : kAllTypes) {
      // A fresh environment per set keeps clocks and timers from carrying over between sets.
      effects::OfflineEnv env;
      auto set = profiles::load_internal_effect_set(game, type, 48000, 1.0f, 1.0f, env.env());
      ASSERT_TRUE(set) << set.error().display();
      all += profiles::effect_set_type_text(type) + " (" +
             std::string(profiles::choose_set(game, type).value()->id) + "):\n";
      for (auto& effect : *set) {
        all += "  " + describe(*effect, env) + "\n";
      }
    }
  }
  expect_golden("builtin_sets.txt", all);
}

// Each zone gain is the given seat or backrest gain times the effect's relative gain, for example
// 0.5 × gain on the seat.
TEST(BuiltInSets, ObjectsCarryTheGivenGainsAndRate) {
  effects::OfflineEnv env;
  auto set =
      profiles::load_internal_effect_set(Game::R3E, EffectSetType::Immersive, 44100, 0.5f, 0.25f, env.env());
  ASSERT_TRUE(set);
  for (const auto& effect : *set) {
    SCOPED_TRACE(effect->name());
    EXPECT_FLOAT_EQ(effect->zone_gains().seat, 0.5f * effect->gain());
    EXPECT_FLOAT_EQ(effect->zone_gains().backrest, 0.25f * effect->gain());
  }
}

// Fixes the mapping: ImmersiveGT on ACC matches its Competitive set, every F1 type maps to the
// same set, and on iRacing Competitive and CompetetiveGT differ.
TEST(BuiltInSets, ChoiceFollowsGameAndType) {
  const auto id = [](Game game, EffectSetType type) {
    return std::string(profiles::choose_set(game, type).value()->id);
  };
  EXPECT_EQ(id(Game::AssettoCorsa, profiles::custome(PresetKind::ImmersiveGT)), "S1");
  EXPECT_EQ(id(Game::AssettoCorsa, profiles::custome(PresetKind::ImmersiveStreetCar)), "S1");
  EXPECT_EQ(id(Game::AssettoCorsa, profiles::custome(PresetKind::CompetetiveGT)), "S2");
  EXPECT_EQ(id(Game::AssettoCorsaCompetizione, profiles::custome(PresetKind::ImmersiveGT)),
            id(Game::AssettoCorsaCompetizione, EffectSetType::Competitive));
  for (EffectSetType type : kAllTypes) {
    EXPECT_EQ(id(Game::F1_24, type), "S7");
    EXPECT_EQ(id(Game::F1_25, type), "S7");
  }
  EXPECT_EQ(id(Game::IRacing, EffectSetType::Competitive), "S6");
  EXPECT_EQ(id(Game::IRacing, profiles::custome(PresetKind::CompetetiveGT)), "S5");
}

// Wrong case and the empty string are refused with a fixed message. An out-of-range stored type
// prints as "Unknown(9)" and fails both loading and profile building, and an out-of-range game
// fails loading.
TEST(BuiltInSets, UnknownTypesAreErrorValues) {
  EXPECT_EQ(profiles::effect_set_type_from_text("Immersive").value(), EffectSetType::Immersive);
  EXPECT_EQ(profiles::effect_set_type_from_text("Competitive").value(), EffectSetType::Competitive);
  for (const char* text : {"immersive", "Custome", ""}) {
    auto type = profiles::effect_set_type_from_text(text);
    ASSERT_FALSE(type);
    EXPECT_EQ(type.error().kind, profiles::ErrorKind::UnknownSetType);
    EXPECT_EQ(type.error().display(), "not yet implemented: Not used yet");
  }
  effects::OfflineEnv env;
  const auto stored = static_cast<EffectSetType>(9);
  EXPECT_EQ(profiles::effect_set_type_text(stored), "Unknown(9)");
  auto set = profiles::load_internal_effect_set(Game::AssettoCorsa, stored, 48000, 0.8f, 0.8f, env.env());
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind, profiles::ErrorKind::UnknownSetType);
  EXPECT_FALSE(profiles::build_internal_profile("x", stored, 48000));
  EXPECT_FALSE(profiles::load_internal_effect_set(static_cast<Game>(42), EffectSetType::Immersive, 48000,
                                                  0.8f, 0.8f, env.env()));
}

// Lowercases and turns spaces into underscores: "Immersive AC GT" becomes
// "profile_immersive_ac_gt.json".
std::string golden_profile_name(std::string_view profile) {
  std::string name;
  for (char c : profile) {
    name += c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return "profile_" + name + ".json";
}

TEST(BuiltInProfiles, MatchTheirGoldenFiles) {
  for (const auto& builtin : profiles::kBuiltInProfiles) {
    SCOPED_TRACE(builtin.name);
    auto profile = profiles::build_internal_profile(builtin.name, builtin.type, 48000);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->author, "Powered by Tarvik!");
    expect_golden(golden_profile_name(builtin.name), profiles::profile_to_pretty_json(*profile).second);
    // The engine entry keeps the default rpm values: no customizations.
    for (const auto& entry : profile->effect_sets) {
      if (entry.effect_name == "engine") {
        EXPECT_FALSE(entry.customizations.has_value());
      }
    }
  }
}

// Two entries rebuild into five objects: abs at index 0 and four wheel-slip objects, each carrying
// the entry's gain of 1.3. Rear wheels keep their own side's zones. The final check converts back
// and expects the four wheel-slip objects merged into entry 1, after abs, with the original
// customizations.
TEST(BuiltInProfiles, CompetitiveGtRebuildsWithItsFrontGainAndUncrossedRearWheels) {
  auto profile = profiles::build_internal_profile("Competitive AC GT",
                                                  profiles::custome(PresetKind::CompetetiveGT), 48000);
  ASSERT_TRUE(profile);
  ASSERT_EQ(profile->effect_sets.size(), 2u);
  EXPECT_EQ(profile->effect_sets[0].effect_name, "abs");
  const auto& slip = profile->effect_sets[1];
  EXPECT_EQ(slip.effect_name, "wheelSlip");
  EXPECT_FLOAT_EQ(slip.relative_gain, 1.3f);
  EXPECT_EQ(slip.customizations->at("front_left__start_slip"), "0.90");
  EXPECT_EQ(slip.customizations->at("front_right__max_slip"), "5.00");
  EXPECT_EQ(slip.customizations->at("rear_left__start_slip"), "0.80");
  EXPECT_EQ(slip.customizations->at("rear_right__max_slip"), "8.00");

  effects::OfflineEnv env;
  auto rebuilt = profiles::build_effects(profile->effect_sets, profiles::effect_registry(), 0.8f, 0.8f, 48000,
                                         env.env());
  ASSERT_TRUE(rebuilt);
  ASSERT_EQ(rebuilt->size(), 5u);
  for (std::size_t i = 1; i < rebuilt->size(); ++i) {
    EXPECT_FLOAT_EQ((*rebuilt)[i]->gain(), 1.3f);
  }
  const auto zones_of = [&](std::size_t i) {
    std::vector<effects::SeatZone> zones;
    for (const auto& zone : (*rebuilt)[i]->active_zones()) {
      zones.push_back(zone.zone);
    }
    return zones;
  };
  using effects::SeatZone;
  EXPECT_EQ(zones_of(3),
            (std::vector{SeatZone::BackrestMiddleLeft, SeatZone::BackrestBottomLeft}));  // rear left
  EXPECT_EQ(zones_of(4),
            (std::vector{SeatZone::BackrestMiddleRight, SeatZone::BackrestBottomRight}));  // rear right
  EXPECT_EQ(profiles::effects_to_ui_effects(*rebuilt)[1].customizations, slip.customizations);
}

class BuiltInProfileFiles : public profiles_test::TempDocumentsTest {};

// The profiles are built at 44100 while the golden files were checked at 48000, so matching bytes
// also shows the written file does not depend on the sample rate.
TEST_F(BuiltInProfileFiles, CreatedFilesAreTheGoldenFiles) {
  for (const auto& builtin : profiles::kBuiltInProfiles) {
    SCOPED_TRACE(builtin.name);
    ASSERT_TRUE(profiles::create_profile(
        app_, profiles::build_internal_profile(builtin.name, builtin.type, 44100).value()));
    EXPECT_EQ(profiles_test::read_file(config_file(std::string(builtin.name))),
              profiles_test::read_file(golden_path(golden_profile_name(builtin.name))));
  }
}

}  // namespace
