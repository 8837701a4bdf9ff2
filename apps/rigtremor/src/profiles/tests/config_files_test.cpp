/*
 * Tests the config-folder file operations on a temporary Documents tree. It covers profile
 * creation, uniqueness and deletion, and name checks against path escapes, links and reserved
 * device names. It also covers atomic writes failing under a file-size limit, the settings file's
 * format and its fallback to defaults, and how load_config_json treats settings, effect sets and
 * profiles.
 */
#include "profiles/config_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/timer_service.hpp"
#include "profiles/registry.hpp"
#include "profiles_test_support.hpp"
#include "support/clock.hpp"

namespace {

using namespace profiles_test;
using profiles::ErrorKind;
using profiles::ProfileV2;

// Has two entries, one without and one with customizations, so round trips cover both optional
// states.
ProfileV2 sample_profile(std::string name) {
  return ProfileV2{std::move(name),
                   2,
                   "Ann",
                   telemetry::Game::AssettoCorsaCompetizione,
                   {"gt3"},
                   false,
                   {{"abs", {{"seatFrontLeft", 1.0f}}, 1.5f, std::nullopt},
                    {"wheelSlip",
                     {{"seatMiddleLeft", 1.0f}},
                     1.3f,
                     effects::Customizations{{"front_left__max_slip", "5.00"}}}}};
}

class ConfigFilesTest : public TempDocumentsTest {};

// The file starts with '{' and ends with '}', with no final line break, and it is the only entry
// in the folder, so no temporary file is left behind.
TEST_F(ConfigFilesTest, ACreatedProfileIsPrettyJsonWithoutFinalLineBreakAndReadsBack) {
  const auto profile = sample_profile("My GT3");
  ASSERT_TRUE(profiles::create_profile(app_, profile));
  const auto text = read_file(config_file("My GT3"));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\n  \"profileName\": \"My GT3\",\n"), std::string::npos) << text;
  EXPECT_EQ(profiles::deserialize_profile_v2(text).value(), profile);
  EXPECT_EQ(tree(config_), std::vector<std::string>{"My GT3.json"});
}

// The second create must fail as NotUnique and leave the first file's bytes unchanged.
TEST_F(ConfigFilesTest, ATakenTitleIsRefusedAndTheFileLeftAsItWas) {
  ASSERT_TRUE(profiles::create_profile(app_, sample_profile("Same")));
  const auto before = read_file(config_file("Same"));
  auto other = sample_profile("Same");
  other.author = "Someone else";
  auto again = profiles::create_profile(app_, other);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::NotUnique);
  EXPECT_EQ(again.error().display(), "Title should always be unique");
  EXPECT_EQ(read_file(config_file("Same")), before);
}

// A second delete of the same name fails with a fixed message.
TEST_F(ConfigFilesTest, DeletingRemovesTheFileAndAMissingOneIsReported) {
  ASSERT_TRUE(profiles::create_profile(app_, sample_profile("Gone")));
  ASSERT_TRUE(profiles::delete_profile_file(app_, "Gone"));
  EXPECT_FALSE(fs::exists(config_file("Gone")));
  auto missing = profiles::delete_profile_file(app_, "Gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Unable to delete the profile");
}

TEST_F(ConfigFilesTest, Utf8TitlesAreFileNames) {
  const std::string title = "\xC3\x89t\xC3\xA9 sous la pluie";  // "Été sous la pluie"
  ASSERT_TRUE(profiles::create_profile(app_, sample_profile(title)));
  EXPECT_TRUE(fs::exists(config_ / folders::utf8_path(title + ".json")));
  EXPECT_TRUE(profiles::delete_profile_file(app_, title));
}

// Each bad name is tried against four entry points, and afterwards the whole tree under root_ must
// be byte-for-byte unchanged.
TEST_F(ConfigFilesTest, BadNamesAreRefusedAndNothingOutsideTheFolderIsTouched) {
  // Files a bad name could reach: beside the config folder, in the Documents folder and above it.
  const auto app_folder = config_.parent_path();
  write_file(app_folder / "x.json", "[]");
  write_file(home_ / "Documents" / "b.json", "[]");
  fs::create_directories(config_ / "a");
  write_file(config_ / "a" / "b.json", "[]");
  write_file(root_ / "outside.json", R"({"keep":true})");
  // Links are only made where the system allows them. The plain name "escape" must then be refused
  // too, so the checks also look at what the file is.
  const bool linked = link_if_possible(root_ / "outside.json", config_ / "escape.json");
  const auto before = tree(root_);

  // Covers parent steps, both separator kinds, an overlong name, dot names, a tab, an embedded NUL
  // kept by the explicit length 6, a colon, and device names in any case, with extensions or a
  // trailing space.
  std::vector<std::string> names = {
      "../x",
      "a/b",
      "a\\b",
      "..\\x",
      std::string(300, 'n'),
      "..",
      ".",
      "tab\there",
      std::string("nul\0in", 6),
      "a:b",
      "../../../Documents/b",
      "CON",
      "nul",
      "Com1.backup",
      "lpt9",
      "aux ",
      "PRN.x.y",
  };
  if (linked) {
    names.push_back("escape");  // a link out of the folder
  }
  // Null environment pointers are enough because loading must fail on the name before any effect
  // is built.
  effects::EffectEnv env{nullptr, nullptr};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto created = profiles::create_profile(app_, sample_profile(name));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, ErrorKind::InvalidName) << created.error().display();
    auto deleted = profiles::delete_profile_file(app_, name);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind, ErrorKind::InvalidName);
    auto loaded = profiles::load_config_json(app_, name);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, ErrorKind::InvalidName);
    auto effects = profiles::load_profile_effects(name, config_, 0.8f, 0.8f, 48000, env);
    ASSERT_FALSE(effects);
    EXPECT_EQ(effects.error().kind, ErrorKind::InvalidName);
  }
  EXPECT_EQ(tree(root_), before);
  EXPECT_EQ(read_file(root_ / "outside.json"), R"({"keep":true})");
}

// Create and delete refuse the empty name. Loading effects accepts it and addresses ".json" in the
// folder, which is refused only when it is a link out of the folder.
TEST_F(ConfigFilesTest, TheEmptyNameWritesNoFileAndReadsDotJsonOfTheFolder) {
  write_file(root_ / "outside.json", R"({"keep":true})");
  for (const auto* refused : {"create", "delete"}) {
    SCOPED_TRACE(refused);
    const auto answer = std::string(refused) == "create" ? profiles::create_profile(app_, sample_profile(""))
                                                         : profiles::delete_profile_file(app_, "");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().display(), "Invalid name: it is empty");
  }
  effects::EffectEnv env{nullptr, nullptr};
  auto unnamed = profiles::load_profile_effects("", config_, 0.8f, 0.8f, 48000, env);
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().display(), "Unable to read content of " + folders::path_text(config_ / ".json"));
  if (link_if_possible(root_ / "outside.json", config_ / ".json")) {
    unnamed = profiles::load_profile_effects("", config_, 0.8f, 0.8f, 48000, env);
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().kind, ErrorKind::InvalidName) << "a link out of the folder";
  }
  EXPECT_EQ(read_file(root_ / "outside.json"), R"({"keep":true})");
}

// Names that only start with a device name, that contain "..", or that are exactly 128 characters
// long pass; 129 characters are refused.
TEST_F(ConfigFilesTest, NameChecksAcceptOrdinaryTitles) {
  const std::string names[] = {
      "Immersive AC GT", "v1.2 (wet)", "a..b", std::string(128, 'x'), "\xC3\xA9", "CONSOLE",
      "COM10",           "nul-run",    "LPT"};
  for (const auto& name : names) {
    EXPECT_TRUE(profiles::check_name(name)) << name;
  }
  EXPECT_FALSE(profiles::check_name(std::string(129, 'x')));
}

TEST_F(ConfigFilesTest, AFailedSettingsWriteLeavesThePreviousFileIntact) {
  auto first = effects::default_user_settings();
  first.effect_set_name = "Kept";
  ASSERT_TRUE(profiles::write_settings_file(app_, first));
  const auto before = read_file(config_ / "settings.json");

  auto second = first;
  second.effect_set_name = "Lost";
  profiles::Result<void> written;
  {
    // The limit is scoped so it is lifted before the file is read back; the test is skipped where
    // no limit can be set.
    FileSizeLimit limit(16);
    if (!limit.active()) {
      GTEST_SKIP() << "no per-process file size limit on this system to make writes fail";
    }
    written = profiles::write_settings_file(app_, second);
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display().rfind("Failed to write to file: ", 0), 0u) << written.error().display();
  EXPECT_EQ(read_file(config_ / "settings.json"), before);
  EXPECT_EQ(tree(config_), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(profiles::read_user_settings(app_), first);
}

// A failed create must leave no file behind, or the retry would fail as NotUnique.
TEST_F(ConfigFilesTest, AFailedProfileWriteLeavesNothingThatBlocksTheNextSave) {
  profiles::Result<void> created;
  {
    FileSizeLimit limit(16);
    if (!limit.active()) {
      GTEST_SKIP() << "no per-process file size limit on this system to make writes fail";
    }
    created = profiles::create_profile(app_, sample_profile("Retry"));
  }
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind, ErrorKind::Io);
  EXPECT_TRUE(tree(config_).empty());
  EXPECT_TRUE(profiles::create_profile(app_, sample_profile("Retry")));
}

// A directory in the file's place fails the write, the directory is untouched, and reading falls
// back to defaults.
TEST_F(ConfigFilesTest, AFolderInTheSettingsFilesPlaceFailsTheWrite) {
  fs::create_directories(config_ / "settings.json" / "inner");
  auto written = profiles::write_settings_file(app_, effects::default_user_settings());
  ASSERT_FALSE(written);
  EXPECT_TRUE(fs::is_directory(config_ / "settings.json" / "inner"));
  EXPECT_EQ(profiles::read_user_settings(app_), effects::default_user_settings());
}

TEST_F(ConfigFilesTest, SettingsAreWrittenPrettyInPercent) {
  // Gains of 0.8 and 1.0 are stored as the percentages 80 and 100.
  effects::UserSettings settings{"Night", {0.8f, 1.0f}, true};
  ASSERT_TRUE(profiles::write_settings_file(app_, settings));
  EXPECT_EQ(read_file(config_ / "settings.json"),
            "{\n"
            "  \"effectSetName\": \"Night\",\n"
            "  \"gain\": {\n"
            "    \"seat\": 80,\n"
            "    \"backrest\": 100\n"
            "  },\n"
            "  \"trayAppEnabled\": true\n"
            "}");
  EXPECT_EQ(profiles::read_user_settings(app_), settings);
}

TEST_F(ConfigFilesTest, MissingOrBrokenSettingsReadAsDefaultsAndStayAsTheyAre) {
  EXPECT_EQ(profiles::read_user_settings(app_), effects::default_user_settings());
  EXPECT_FALSE(fs::exists(config_ / "settings.json"));

  // Empty, truncated, missing-field and trailing-text contents all read as defaults, and none of
  // them is rewritten.
  for (const std::string broken :
       {"", "{\"effectSetName\": ", "{\"effectSetName\":\"x\",\"gain\":{\"seat\":80}}",
        "{\"effectSetName\":\"x\",\"gain\":{\"seat\":1,\"backrest\":2}} trailing"}) {
    SCOPED_TRACE(broken);
    write_file(config_ / "settings.json", broken);
    EXPECT_EQ(profiles::read_user_settings(app_), effects::default_user_settings());
    EXPECT_EQ(read_file(config_ / "settings.json"), broken);
  }
}

// An empty set name is kept as it is, not replaced by a default.
TEST_F(ConfigFilesTest, SettingsNamingNoSetAreWrittenAndReadAsTheyAre) {
  const effects::UserSettings nameless{"", {0.4f, 0.6f}, true};
  ASSERT_TRUE(profiles::write_settings_file(app_, nameless));
  EXPECT_TRUE(read_file(config_ / "settings.json").starts_with("{\n  \"effectSetName\": \"\",\n"));
  EXPECT_EQ(profiles::read_user_settings(app_), nameless);
  auto loaded = profiles::load_config_json(app_, "settings");
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(std::get<effects::UserSettings>(*loaded), nameless);
  // The set it names is the file ".json", which is not there.
  auto set = profiles::load_config_json(app_, "");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().display().rfind("Failed to open file: ", 0), 0u) << set.error().display();
}

TEST_F(ConfigFilesTest, WithoutAFolderNothingIsWrittenAndDefaultsAreRead) {
  // An app with an empty name yields FolderUnavailable on write, defaults on read, and no file
  // anywhere.
  const folders::AppFolders nameless{""};
  auto written = profiles::write_settings_file(nameless, effects::default_user_settings());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ErrorKind::FolderUnavailable);
  EXPECT_EQ(written.error().display().rfind("Failed to get path: ", 0), 0u);
  EXPECT_EQ(profiles::read_user_settings(nameless), effects::default_user_settings());
  EXPECT_FALSE(profiles::create_profile(nameless, sample_profile("x")));
  EXPECT_TRUE(tree(config_).empty());
}

// Unlike read_user_settings, loading "settings" this way writes the defaults to a new file.
TEST_F(ConfigFilesTest, LoadingSettingsCreatesTheDefaultsWhenMissing) {
  auto loaded = profiles::load_config_json(app_, "settings");
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(std::get<effects::UserSettings>(*loaded), effects::default_user_settings());
  const auto text = read_file(config_ / "settings.json");
  EXPECT_NE(text.find("\"seat\": 80"), std::string::npos) << text;
}

// An entry without a gain reads as 1.0. A full profile file is refused by this loader, and a
// missing name is not created.
TEST_F(ConfigFilesTest, LoadingAnEffectSetReadsOnlyTheCompactList) {
  write_file(config_file("Set"), R"([{"effectName":"abs","activeZones":[]}])");
  auto loaded = profiles::load_config_json(app_, "Set");
  ASSERT_TRUE(loaded) << loaded.error().display();
  const std::vector<effects::UiEffect> expected = {{"abs", {}, 1.0f, std::nullopt}};
  EXPECT_EQ(std::get<std::vector<effects::UiEffect>>(*loaded), expected);

  ASSERT_TRUE(profiles::create_profile(app_, sample_profile("Profile")));
  auto profile = profiles::load_config_json(app_, "Profile");
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().display().rfind("Failed to deserialize JSON: ", 0), 0u);

  auto missing = profiles::load_config_json(app_, "Nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display().rfind("Failed to open file: ", 0), 0u);
  EXPECT_FALSE(fs::exists(config_file("Nothing")));
}

}  // namespace
