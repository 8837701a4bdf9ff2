/*
 * Tests the repair that fix_iracing_profiles makes to the profile files in the config folder. In
 * each iRacing profile, every wheelSlip entry that has a customizations object (even an empty one)
 * gets 0.00 start slip and 20.00 max slip on all four wheels, and its other keys stay. The helpers
 * below build profiles, their pretty file text and the expected repaired customizations, and the
 * fixture supplies config_ and root_. The cases cover which files are rewritten, that repaired
 * profiles load with the new values, missing folders, a failed write and the config folder lock.
 */
#include "profiles/iracing_fix.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "effects/render.hpp"
#include "effects/wheel_slip.hpp"
#include "profiles/config_files.hpp"
#include "profiles/profile.hpp"
#include "profiles/registry.hpp"
#include "profiles_test_support.hpp"

namespace {

using namespace profiles_test;
using effects::Customizations;
using effects::UiEffect;
using profiles::ProfileV2;
using telemetry::Game;

// Fields in ProfileV2 order: name, version 2, author "me", game, no tags, not favourite, then the
// effect entries.
ProfileV2 profile(std::string name, Game game, std::vector<UiEffect> effects) {
  return ProfileV2{std::move(name), 2, "me", game, {}, false, std::move(effects)};
}

// std::nullopt gives an entry with no customizations at all, which the repair leaves alone
// (Plain.json); an empty Customizations{} is still repaired.
UiEffect wheel_slip(std::optional<Customizations> customizations) {
  return {"wheelSlip",
          {{"seatMiddleLeft", 1.0f}, {"backrestMiddleRight", 1.0f}},
          1.2f,
          std::move(customizations)};
}

// A non-wheelSlip entry, so the tests can check that entries other than wheel slip come through
// the repair unchanged.
const UiEffect kEngine{
    "engine", {{"seatFrontLeft", 0.4f}}, 0.2f, Customizations{{"rpm_min", 2000}, {"rpm_max", 9000}}};

// The pretty form is used both to write the fixtures and to build the expected text, so the file
// checks below compare whole files byte for byte.
std::string pretty(const ProfileV2& p) {
  std::string text;
  profiles::serialize_profile_v2_pretty(text, p);
  return text;
}

// Existing slip keys are overwritten and the other keys are kept. For example,
// repaired_slip({{"mine","keep"}}) holds nine keys: "mine" plus the eight wheel keys. A former
// "8.00" max slip or a numeric 2.5 start slip both become the strings set here.
Customizations repaired_slip(Customizations others = {}) {
  for (const char* wheel : {"front_left", "front_right", "rear_left", "rear_right"}) {
    others[std::string(wheel) + "__start_slip"] = "0.00";
    others[std::string(wheel) + "__max_slip"] = "20.00";
  }
  return others;
}

class IracingFixTest : public TempDocumentsTest {
 protected:
  // Both helpers work on names relative to the config folder.
  void put(const std::string& file, const std::string& text) { write_file(config_ / file, text); }
  std::string get(const std::string& file) const { return read_file(config_ / file); }
};

TEST_F(IracingFixTest, RepairsOnlyCustomizedIracingProfilesAndKeepsOtherCustomizations) {
  const auto customized = profile(
      "Custom", Game::IRacing,
      {kEngine, wheel_slip(Customizations{
                    {"front_left__max_slip", "8.00"}, {"rear_left__start_slip", 2.5}, {"mine", "keep"}})});
  // Both wheelSlip entries in one profile must be repaired, including the one whose customizations
  // are empty.
  const auto two_entries =
      profile("Two", Game::IRacing, {wheel_slip(Customizations{}), wheel_slip(Customizations{{"x", 1}})});
  // Each of these must survive byte for byte: no customizations, another game, unparsable text,
  // the older list form, a settings file, an upper-case extension, and a non-.json name.
  const std::map<std::string, std::string> untouched = {
      {"Plain.json", pretty(profile("Plain", Game::IRacing, {kEngine, wheel_slip(std::nullopt)}))},
      {"Acc.json",
       pretty(profile("Acc", Game::AssettoCorsaCompetizione, {wheel_slip(Customizations{{"a", "1.00"}})}))},
      {"Broken.json", "{\"profileName\": \"Broken\", "},
      {"Legacy.json", R"([{"effectName":"wheelSlip","activeZones":[],"customizations":{}}])"},
      {"settings.json", "{\n  \"effectSetName\": \"Custom\"\n}"},
      {"Capital.JSON", pretty(profile("Capital", Game::IRacing, {wheel_slip(Customizations{})}))},
      {"notes.txt", pretty(profile("notes", Game::IRacing, {wheel_slip(Customizations{})}))},
  };
  put("Custom.json", pretty(customized));
  put("Two.json", pretty(two_entries));
  for (const auto& [file, text] : untouched) {
    put(file, text);
  }
  // A folder whose name ends in .json must be skipped, not read or replaced.
  fs::create_directories(config_ / "Folder.json");
  const auto outside_text = pretty(profile("Outside", Game::IRacing, {wheel_slip(Customizations{})}));
  // The link may not be creatable, so its result is ignored. In either case, the file outside the
  // config folder must keep its text.
  write_file(root_ / "outside.json", outside_text);
  (void)link_if_possible(root_ / "outside.json", config_ / "Link.json");

  ASSERT_TRUE(profiles::fix_iracing_profiles(app_));

  auto expected = customized;
  // Index 1 because kEngine is entry 0. Only the wheelSlip entry changes.
  expected.effect_sets[1].customizations = repaired_slip({{"mine", "keep"}});
  EXPECT_EQ(get("Custom.json"), pretty(expected));
  auto expected_two = two_entries;
  expected_two.effect_sets[0].customizations = repaired_slip();
  expected_two.effect_sets[1].customizations = repaired_slip({{"x", 1}});
  EXPECT_EQ(get("Two.json"), pretty(expected_two));
  for (const auto& [file, text] : untouched) {
    EXPECT_EQ(get(file), text) << file;
  }
  EXPECT_TRUE(fs::is_directory(config_ / "Folder.json"));
  EXPECT_EQ(read_file(root_ / "outside.json"), outside_text);

  // Running it again changes nothing more.
  ASSERT_TRUE(profiles::fix_iracing_profiles(app_));
  // A second run finds the slip values already repaired and leaves the file as it was.
  EXPECT_EQ(get("Custom.json"), pretty(expected));
}

TEST_F(IracingFixTest, RepairedProfilesPlayWithTheRepairedSlipValues) {
  put("Custom.json", pretty(profile("Custom", Game::IRacing,
                                    {wheel_slip(Customizations{{"front_left__max_slip", "8.00"}})})));
  ASSERT_TRUE(profiles::fix_iracing_profiles(app_));
  effects::OfflineEnv env;
  // Loading goes through the same path the application uses, so this checks that the repaired
  // strings parse into the effect objects.
  auto built = profiles::load_profile_effects("Custom", config_, 0.8f, 0.8f, 48000, env.env());
  ASSERT_TRUE(built) << built.error().display();
  // One wheelSlip entry builds four objects, one per wheel. The dynamic_cast to a reference throws
  // if any of them is not a WheelSlip.
  ASSERT_EQ(built->size(), 4u);
  for (const auto& effect : *built) {
    const auto& wheel = dynamic_cast<const effects::WheelSlip&>(*effect);
    EXPECT_EQ(wheel.start_slip(), 0.0f) << effect->name();
    EXPECT_EQ(wheel.max_slip(), 20.0f) << effect->name();
  }
}

TEST_F(IracingFixTest, AnEmptyFolderIsDoneAndAMissingOneIsNot) {
  EXPECT_TRUE(profiles::fix_iracing_profiles(app_));
  fs::remove_all(config_);
  // A removed config folder, and folders with an empty base path, both report incomplete.
  EXPECT_FALSE(profiles::fix_iracing_profiles(app_));
  EXPECT_FALSE(profiles::fix_iracing_profiles(folders::AppFolders{""}));
}

TEST_F(IracingFixTest, AFailedWriteIsReportedAndLeavesThatFileWhileOthersAreRepaired) {
  const auto small = profile("Small", Game::IRacing, {wheel_slip(Customizations{})});
  std::vector<UiEffect> many(40, kEngine);
  many.push_back(wheel_slip(Customizations{}));
  const auto large = profile("Large", Game::IRacing, many);
  put("Small.json", pretty(small));
  put("Large.json", pretty(large));
  const auto large_before = get("Large.json");

  auto small_repaired = small;
  small_repaired.effect_sets[0].customizations = repaired_slip();
  const auto small_after = pretty(small_repaired);
  // Large.json must be more than twice the repaired Small.json, so the limit below fits the small
  // rewrite but not the large one.
  ASSERT_LT(small_after.size() * 2, large_before.size());

  bool complete = true;
  {
    // The extra 64 bytes leave room for the small file's rewrite. The limit ends with this scope,
    // so the reads below are not limited.
    FileSizeLimit limit(small_after.size() + 64);
    if (!limit.active()) {
      GTEST_SKIP() << "no per-process file size limit on this system to make writes fail";
    }
    complete = profiles::fix_iracing_profiles(app_);
  }
  EXPECT_FALSE(complete);
  EXPECT_EQ(get("Small.json"), small_after);
  EXPECT_EQ(get("Large.json"), large_before);
  // After the failed write, no extra entry may remain in the folder.
  EXPECT_EQ(tree(config_), (std::vector<std::string>{"Large.json", "Small.json"}));
}

TEST_F(IracingFixTest, WaitsForTheConfigFolderLock) {
  put("Custom.json", pretty(profile("Custom", Game::IRacing, {wheel_slip(Customizations{})})));
  const auto before = get("Custom.json");
  std::thread repair;
  {
    // The guard holds the lock until the end of this scope. The repair thread must block on it.
    auto lock = profiles::lock_config_folder();
    repair = std::thread([this] { EXPECT_TRUE(profiles::fix_iracing_profiles(app_)); });
    // However long this takes, the repair must not touch the file while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(get("Custom.json"), before);
  }
  repair.join();
  // Once the lock is released and the thread has joined, the repair has rewritten the file.
  EXPECT_NE(get("Custom.json"), before);
}

}  // namespace
