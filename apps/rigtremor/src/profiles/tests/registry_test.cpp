/*
 * Tests turning profile entries into effect objects with build_effects and effect_registry, and
 * reading them back with effects_to_ui_effects. Entry names select builders by exact match, and
 * unknown names build nothing. One roadFeel entry yields two objects and one wheelSlip entry
 * yields four, while the read-back merges them into a single entry each, placed after the other
 * effects. load_profile_effects is tested against real files in a temporary config folder.
 */
#include "profiles/registry.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "effects/render.hpp"
#include "effects/wheel_slip.hpp"
#include "profiles/config_files.hpp"
#include "profiles_test_support.hpp"

namespace {

using effects::UiEffect;
using profiles::ErrorKind;

// Each zone gets amplitude 1.0.
std::vector<effects::ActiveZones> zones(std::initializer_list<const char*> names) {
  std::vector<effects::ActiveZones> list;
  for (const char* name : names) {
    list.push_back({name, 1.0f});
  }
  return list;
}

// Effect objects in build order, by the names their objects report.
std::vector<std::string> names_of(const effects::EffectList& list) {
  std::vector<std::string> names;
  for (const auto& effect : list) {
    names.push_back(effect->name());
  }
  return names;
}

class RegistryTest : public ::testing::Test {
 protected:
  effects::OfflineEnv env_;
};

// "Engine" (wrong case) and "road_feel" (an object name) match no builder and are skipped without
// error, so the seven expected names come from three entries.
TEST_F(RegistryTest, EachEntryBecomesItsObjectsInOrder) {
  const std::vector<UiEffect> list = {
      {"engine", zones({"seatFrontLeft"}), 1.0f, std::nullopt},
      {"Engine", zones({"seatFrontLeft"}), 1.0f, std::nullopt},     // names match exactly
      {"road_feel", zones({"seatFrontLeft"}), 1.0f, std::nullopt},  // an object name, not an entry name
      {"roadFeel", zones({"seatFrontLeft", "backrestBottomLeft"}), 1.0f, std::nullopt},
      {"wheelSlip", zones({"seatMiddleLeft"}), 1.0f, std::nullopt},
  };
  auto built = profiles::build_effects(list, profiles::effect_registry(), 0.8f, 0.8f, 48000, env_.env());
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(names_of(*built),
            (std::vector<std::string>{"engine", "road_feel_front_rear_front", "road_feel_front_rear_rear",
                                      "wheel_slip_front_left", "wheel_slip_front_right",
                                      "wheel_slip_rear_left", "wheel_slip_rear_right"}));
}

// A single zone name that differs only in case refuses the whole list, even though the abs entry
// before it is valid.
TEST_F(RegistryTest, AnUnknownZoneNameRefusesTheList) {
  const std::vector<UiEffect> list = {
      {"abs", zones({"seatFrontLeft"}), 1.0f, std::nullopt},
      {"engine", zones({"seatFrontLeft", "SeatFrontLeft"}), 1.0f, std::nullopt},
  };
  auto built = profiles::build_effects(list, profiles::effect_registry(), 0.8f, 0.8f, 48000, env_.env());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind, ErrorKind::InvalidZone);
  EXPECT_EQ(built.error().display(), "Invalid Zone Name SeatFrontLeft");
}

TEST_F(RegistryTest, BuiltEffectsReadBackWithRoadFeelAndWheelSlipMerged) {
  const std::vector<UiEffect> list = {
      {"engine", {{"seatFrontLeft", 0.4f}}, 0.2f, effects::Customizations{{"rpm_min", 2000}}},
      {"roadFeel",
       {{"seatFrontRight", 0.9f}, {"backrestBottomRight", 0.9f}, {"seatMiddleLeft", 0.5f}},
       1.3f,
       std::nullopt},
      {"abs", {{"seatMiddleRight", 0.0f}}, 1.6f, effects::Customizations{{"ignored", 1}}},
      {"wheelSlip",
       {{"seatMiddleLeft", 1.0f}, {"backrestMiddleRight", 0.7f}},
       2.5f,
       effects::Customizations{{"front_left__max_slip", "12.5"}, {"unknown", true}}},
      {"gearShift", {}, 3.5f, std::nullopt},
  };
  auto built = profiles::build_effects(list, profiles::effect_registry(), 0.8f, 0.8f, 48000, env_.env());
  ASSERT_TRUE(built);
  const auto back = profiles::effects_to_ui_effects(*built);

  const std::vector<UiEffect> expected = {
      {"engine",
       {{"seatFrontLeft", 0.4f}},
       0.2f,
       effects::Customizations{{"rpm_min", 2000.0}, {"rpm_max", 8000.0}}},
      {"abs", {{"seatMiddleRight", 0.0f}}, 1.6f, std::nullopt},
      {"gearShift", {}, 3.5f, std::nullopt},
      // The seat middle zone was dropped when the road-feel sides were built.
      {"roadFeel", {{"seatFrontRight", 0.9f}, {"backrestBottomRight", 0.9f}}, 1.3f, std::nullopt},
      {"wheelSlip",
       {{"seatMiddleLeft", 1.0f}, {"backrestMiddleRight", 0.7f}},
       2.5f,
       effects::Customizations{{"front_left__start_slip", "0.60"},
                               {"front_left__max_slip", "12.50"},
                               {"front_right__start_slip", "0.60"},
                               {"front_right__max_slip", "10.00"},
                               {"rear_left__start_slip", "0.60"},
                               {"rear_left__max_slip", "10.00"},
                               {"rear_right__start_slip", "0.60"},
                               {"rear_right__max_slip", "10.00"}}},
  };
  EXPECT_EQ(back, expected) << effects::ui_effects_debug_text(back);

  // What comes back builds the same objects again (the merged entries now last) and reads back alike.
  auto rebuilt = profiles::build_effects(back, profiles::effect_registry(), 0.8f, 0.8f, 48000, env_.env());
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(
      names_of(*rebuilt),
      (std::vector<std::string>{"engine", "abs", "gearShift", "road_feel_front_rear_front",
                                "road_feel_front_rear_rear", "wheel_slip_front_left",
                                "wheel_slip_front_right", "wheel_slip_rear_left", "wheel_slip_rear_right"}));
  EXPECT_EQ(profiles::effects_to_ui_effects(*rebuilt), back);
}

TEST_F(RegistryTest, DefaultEngineAndEmptyListsReportNoCustomizations) {
  // An engine with its default customizations reads back as nullopt, so this list comes back
  // identical.
  const std::vector<UiEffect> list = {{"engine", {}, 1.0f, std::nullopt}};
  auto built = profiles::build_effects(list, profiles::effect_registry(), 0.8f, 0.8f, 48000, env_.env());
  ASSERT_TRUE(built);
  EXPECT_EQ(profiles::effects_to_ui_effects(*built), list);
  EXPECT_TRUE(profiles::effects_to_ui_effects({}).empty());
}

// Like RegistryTest, but with the temporary Documents folder, so profiles can be stored and loaded
// by name.
class LoadProfileEffectsTest : public profiles_test::TempDocumentsTest {
 protected:
  effects::OfflineEnv env_;
};

TEST_F(LoadProfileEffectsTest, BuildsTheEffectsOfAStoredProfile) {
  auto profile = profiles::default_profile();
  profile.profile_name = "Stored";
  profile.effect_sets = {{"wheelSlip", zones({"seatMiddleLeft"}), 1.0f,
                          effects::Customizations{{"front_left__start_slip", "0.00"}}}};
  // create_profile stores the file in the config folder, where load_profile_effects then finds it
  // by its profile name.
  ASSERT_TRUE(profiles::create_profile(app_, profile));
  auto built = profiles::load_profile_effects("Stored", config_, 0.5f, 0.75f, 44100, env_.env());
  ASSERT_TRUE(built) << built.error().display();
  ASSERT_EQ(built->size(), 4u);
  // The first of the four objects is the front-left wheel, the one the stored customization names.
  const auto& front_left = dynamic_cast<const effects::WheelSlip&>(*built->front());
  EXPECT_EQ(front_left.start_slip(), 0.0f);
  // The two gain arguments given to the loader end up as the object's zone gains.
  EXPECT_EQ(front_left.zone_gains(), (effects::ZoneGains{0.5f, 0.75f}));
}

TEST_F(LoadProfileEffectsTest, MissingAndUnparsableFilesAreNamedInTheError) {
  auto missing = profiles::load_profile_effects("Missing", config_, 0.8f, 0.8f, 48000, env_.env());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Unable to read content of " + (config_ / "Missing.json").string());

  // Although the content reader accepts the older list form, the loader refuses it as invalid JSON
  // and names the file.
  profiles_test::write_file(config_ / "Legacy.json", R"([{"effectName":"abs","activeZones":[]}])");
  auto legacy = profiles::load_profile_effects("Legacy", config_, 0.8f, 0.8f, 48000, env_.env());
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error().display(), "Invalid Json: " + (config_ / "Legacy.json").string());
}

}  // namespace
