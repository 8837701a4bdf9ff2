// The profile, effect-set and settings file commands through the dispatcher, on a temporary
// Documents folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One effect with one zone. Profiles embed this list as effectSets, and bare files holding it
// stand for the older effect-set form that the listing converts.
const json kEffects = json::parse(R"([{"effectName":"abs","activeZones":[{"zoneName":"seatFrontLeft",
  "amplitude":1.0}],"relativeGain":1.5,"customizations":null}])");

// A complete profile in the current form. Changing only the author gives the same title with
// different content, which the uniqueness and update cases use.
json profile(const std::string& name, const std::string& author = "me") {
  return json{{"profileName", name}, {"version", 2},        {"author", author},      {"game", "ACC"},
              {"tags", {"gt"}},      {"isFavourite", true}, {"effectSets", kEffects}};
}

// Settings naming an effect set. The seat gain can vary, so successive saves can be told apart,
// while backrest stays 70.
json settings(const std::string& set, int seat = 80) {
  return json{{"effectSetName", set}, {"gain", {{"seat", seat}, {"backrest", 70}}}, {"trayAppEnabled", true}};
}

// Reads the whole file as bytes, so indentation and line ends can be compared exactly. A missing
// file yields an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binary mode with truncation makes the file hold exactly the given text. The temporary stream
// closes at the end of the statement.
void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs commands through the fixture's call against a config folder inside the fixture's temporary
// directory.
class FileCommandsTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // Files placed in this folder are the ones the commands read and write, as every test below
    // relies on.
    config_ = dir_ / "docs" / "TarvikHaptics RigTremor Zezuvoz" / "config";
    fs::create_directories(config_);
  }

  // Profiles, effect sets and the settings are all stored as a name plus ".json" in the config
  // folder.
  [[nodiscard]] fs::path file(const std::string& name) const { return config_ / (name + ".json"); }

  // load_profiles' answer ordered by title (the folder lists in no fixed order).
  json profiles_by_title() {
    // at("ok") throws when the command answered an error, which fails the test instead of
    // returning an empty list.
    auto answer = call("load_profiles");
    auto list = answer.at("ok");
    std::sort(list.begin(), list.end(),
              [](const json& a, const json& b) { return a.at("profileName") < b.at("profileName"); });
    return list;
  }

  fs::path config_;
};

TEST_F(FileCommandsTest, SaveUpdateDeleteAProfileByItsTitle) {
  // ok(nullptr) is a success answer with a null value. The saved file must parse back to the same
  // profile.
  EXPECT_EQ(call("save_profile", json{{"profile", profile("Track day")}}), ok(nullptr));
  const auto first = read(file("Track day"));
  EXPECT_EQ(json::parse(first), profile("Track day"));
  EXPECT_NE(first.find("\n  \"version\": 2"), std::string::npos) << "pretty, two-space indent";

  // A second save under the same title is refused, and the first file stays byte for byte as it
  // was.
  EXPECT_EQ(call("save_profile", json{{"profile", profile("Track day", "other")}}),
            err("Title should always be unique"));
  EXPECT_EQ(read(file("Track day")), first);

  // update_profile is the way to overwrite an existing title. For a title with no file it refuses
  // and creates nothing.
  EXPECT_EQ(call("update_profile", json{{"profile", profile("Track day", "other")}}), ok(nullptr));
  EXPECT_EQ(json::parse(read(file("Track day"))), profile("Track day", "other"));
  EXPECT_EQ(call("update_profile", json{{"profile", profile("Nope")}}),
            err("Please check the title you have entered"));
  EXPECT_FALSE(fs::exists(file("Nope")));

  EXPECT_EQ(call("delete_profile", json{{"profileName", "Track day"}}), ok(nullptr));
  EXPECT_FALSE(fs::exists(file("Track day")));
  // The second delete finds no file and answers an error.
  EXPECT_EQ(call("delete_profile", json{{"profileName", "Track day"}}), err("Unable to delete the profile"));
}

// The names table: what cannot be a safe file name, and what the listings would never show again
// (a title holding "settings" used to save with "ok" and vanish), is refused by saving and importing
// alike, with the same text.
TEST_F(FileCommandsTest, NamesThatCannotBeASafeFileNameOrCollideWithTheSettingsAreRefused) {
  // A real settings file must survive every refused name below, and it is compared byte for byte
  // at the end.
  write(file("settings"), settings("Keep").dump());
  const auto kept = read(file("settings"));
  // Import reports its outcome through an event, so the backend has to listen before any
  // import_profile call.
  backend_.listen_events(app_->events());
  const auto import_folder = dir_ / "import";
  fs::create_directories(import_folder);
  constexpr const char* kListedNever = "it holds \"settings\", which the profile list leaves out";
  struct Case {
    const char* name;
    const char* reason;
  };
  // Device names are refused in any letter case, with an extension, and with superscript digits,
  // all with the same reason. The empty name is refused as well.
  const Case cases[] = {
      {"settings", "it is the settings file's name"},
      {"SETTINGS", "it is the settings file's name"},
      {"my settings", kListedNever},
      {"settingsA", kListedNever},
      {"old settings backup", kListedNever},
      {"../escape", "it contains a path separator"},
      {"con", "it is a device name on Windows"},
      {"Lpt1.x", "it is a device name on Windows"},
      {"COM\u00b9", "it is a device name on Windows"},
      {"com\u00b2", "it is a device name on Windows"},
      {"LPT\u00b3.json", "it is a device name on Windows"},
      {"a:b", "it contains a character that file names cannot hold (<>:\"|?*)"},
      {"", "it is empty"},
  };
  // Each name goes through the four direct commands and through import. Every path must give the
  // same "Invalid name: " text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reason = std::string("Invalid name: ") + c.reason;
    const auto error = err(reason);
    EXPECT_EQ(call("save_profile", json{{"profile", profile(c.name)}}), error);
    EXPECT_EQ(call("update_profile", json{{"profile", profile(c.name)}}), error);
    EXPECT_EQ(call("delete_profile", json{{"profileName", c.name}}), error);
    EXPECT_EQ(call("save_effects_profile", json{{"effectSetName", c.name}, {"effectSets", kEffects}}), error);

    const auto chosen = import_folder / "chosen.json";
    write(chosen, profile(c.name).dump());
    // The headless dialog is scripted to pick the chosen file, so the import runs without a
    // window.
    backend_.headless_dialogs().script(chosen);
    // Counting events before the call lets each pass require exactly one new import event.
    const auto events_before = backend_.events_named("import_profile").size();
    ::testing::internal::CaptureStderr();
    // The command answers ok at once. The refusal shows only after drain_tasks, as the "JSON
    // Error" event payload and a line on standard error.
    EXPECT_EQ(call("import_profile"), ok(nullptr));
    drain_tasks();
    const auto printed = ::testing::internal::GetCapturedStderr();
    const auto events = backend_.events_named("import_profile");
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back().payload, "\"JSON Error\"");
    EXPECT_NE(printed.find("Failed to import profile: " + reason + "\n"), std::string::npos) << printed;
  }
  // After all cases the settings file is unchanged, "../escape" wrote nothing outside the config
  // folder, and settings.json is the only entry left.
  EXPECT_EQ(read(file("settings")), kept);
  EXPECT_FALSE(fs::exists(dir_ / "docs" / "TarvikHaptics RigTremor Zezuvoz" / "escape.json"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(config_)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"settings.json"});
}

// An older-form file whose name is no UTF-8 text made the first listing fail entirely, and was lost
// to every later one once converted.
TEST_F(FileCommandsTest, AnOldFileNamedInNoTextIsLeftOutOfTheListingsAndKept) {
  // The name below needs byte-string paths. Where a path character is wider than one byte that
  // sequence cannot be formed, so the test is skipped.
  if (sizeof(fs::path::value_type) != 1) {
    GTEST_SKIP() << "file names here are UTF-16";
  }
  // The name's bytes are not valid UTF-8, and the content is a bare effect list that a listing
  // would otherwise convert.
  const fs::path odd = config_ / std::string("Old \xff\xfe set.json");
  write(odd, kEffects.dump());
  write(file("Current"), profile("Current").dump(2));
  // Listed twice: the first listing must not fail on the odd name, and the second must give the
  // same result.
  EXPECT_EQ(profiles_by_title(), json::array({profile("Current")}));
  EXPECT_EQ(profiles_by_title(), json::array({profile("Current")}));
  EXPECT_EQ(read(odd), kEffects.dump()) << "neither converted nor moved";
  EXPECT_FALSE(fs::exists(config_ / "migrated"));
  // load_effect_profiles_names refuses until the app state's setup flag is set, so the test sets
  // it directly. The odd file is left out of the names too.
  app_->state().get<AppStateSlot>()->lock()->setup = true;
  EXPECT_EQ(call("load_effect_profiles_names"), ok(json::array({"Current"})));
}

TEST_F(FileCommandsTest, LoadProfilesConvertsOldFilesAfterBackingThemUpAndSkipsTheRest) {
  // The settings name "Old set". Old set is a bare effect list, Broken is cut-off JSON, and a text
  // file and a folder ending in .json are added so the listing has to skip them.
  write(file("settings"), settings("Old set").dump());
  write(file("Current"), profile("Current").dump(2));
  write(file("Old set"), kEffects.dump());
  write(file("Broken"), "{\"profileName\":");
  write(config_ / "notes.txt", "hello");
  fs::create_directory(config_ / "folder.json");

  ::testing::internal::CaptureStdout();
  // Parse failures are printed on standard output, which is captured to check the message for
  // Broken.
  auto loaded = profiles_by_title();
  const auto printed = ::testing::internal::GetCapturedStdout();

  // A converted profile takes its title from the file stem and fixed defaults for every other
  // field, with the old list as its effectSets.
  auto converted =
      json{{"profileName", "Old set"}, {"version", 2},         {"author", "Unknown"},   {"game", "AC"},
           {"tags", json::array()},    {"isFavourite", false}, {"effectSets", kEffects}};
  // Sorted by title, so Current comes before Old set. Broken and the non-JSON entries are absent.
  EXPECT_EQ(loaded, json::array({profile("Current"), converted}));
  EXPECT_NE(printed.find("File Name: Broken\nProfile parse error: "), std::string::npos) << printed;
  // The old file is kept as it was; the file now holds the compact profile, named after its stem so
  // that update_profile and delete_profile reach it.
  EXPECT_EQ(read(config_ / "migrated" / "Old set.json"), kEffects.dump());
  EXPECT_EQ(json::parse(read(file("Old set"))), converted);
  EXPECT_EQ(read(file("Old set")).find('\n'), std::string::npos) << "compact";

  // A second listing converts nothing, and the backup in migrated still holds the original bytes.
  EXPECT_EQ(profiles_by_title(), loaded);  // nothing left to convert
  EXPECT_EQ(read(config_ / "migrated" / "Old set.json"), kEffects.dump());
  // The converted file sits under its stem, so delete_profile reaches it.
  EXPECT_EQ(call("delete_profile", json{{"profileName", "Old set"}}), ok(nullptr));

  // The names: every entry's stem but settings.json, folders and other files included.
  app_->state().get<AppStateSlot>()->lock()->setup = true;
  // The names are every entry's stem except settings.json. This includes the migrated folder, the
  // text file, the folder and Broken, even though Broken failed to parse.
  auto names = call("load_effect_profiles_names").at("ok").get<std::vector<std::string>>();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Broken", "Current", "folder", "migrated", "notes"}));
}

TEST_F(FileCommandsTest, AnOldFileWhoseBackupCannotBeMadeIsListedButNotRewritten) {
  // A plain file named migrated blocks the backup folder. The old file is still listed under its
  // stem, but the disk keeps its original bytes.
  write(config_ / "migrated", "a file where the backup folder should be");
  write(file("Old set"), kEffects.dump());
  auto loaded = profiles_by_title();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].at("profileName"), "Old set");
  EXPECT_EQ(read(file("Old set")), kEffects.dump());
}

TEST_F(FileCommandsTest, ProfileListingErrorsAndStartUpState) {
  // Before setup the names command refuses outright. With setup set but the folder removed it
  // answers a different error, and load_profiles reports a listing failure that starts with "list
  // folder (".
  EXPECT_EQ(call("load_effect_profiles_names"), err("App not ready"));
  app_->state().get<AppStateSlot>()->lock()->setup = true;
  fs::remove_all(config_);
  EXPECT_EQ(call("load_effect_profiles_names"), err("Config Directory not setup"));
  const auto listing = call("load_profiles");
  ASSERT_TRUE(listing.contains("err"));
  EXPECT_TRUE(listing.at("err").get<std::string>().starts_with("list folder (")) << listing;
}

TEST_F(FileCommandsTest, EffectSetsAndSettingsRoundTrip) {
  // No settings file: the defaults, and nothing is created.
  EXPECT_EQ(call("load_effect_settings"), ok(json{{"effectSetName", "INTERNAL:IMMERSIVE"},
                                                  {"gain", {{"seat", 80}, {"backrest", 80}}},
                                                  {"trayAppEnabled", false}}));
  EXPECT_FALSE(fs::exists(file("settings")));

  // Effect sets are stored as the bare list in compact form, unlike profiles saved by
  // save_profile.
  EXPECT_EQ(call("save_effects_profile", json{{"effectSetName", "My set"}, {"effectSets", kEffects}}),
            ok(nullptr));
  EXPECT_EQ(json::parse(read(file("My set"))), kEffects);
  EXPECT_EQ(read(file("My set")).find('\n'), std::string::npos) << "compact";

  EXPECT_EQ(call("save_effects_settings", json{{"effectsSettings", settings("My set")}}), ok(nullptr));
  const auto saved = read(file("settings"));
  EXPECT_EQ(json::parse(saved), settings("My set"));
  // The answer is a pair: the settings, then the effect list of the set they name.
  EXPECT_EQ(call("load_effects_set"), ok(json::array({settings("My set"), kEffects})));

  ::testing::internal::CaptureStdout();
  // save_effect_settings also prints the saved text and a newline on standard output, and writes
  // the same bytes as save_effects_settings.
  EXPECT_EQ(call("save_effect_settings", json{{"effectsSettings", settings("My set")}}), ok(nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), saved + "\n");
  EXPECT_EQ(read(file("settings")), saved);
  EXPECT_EQ(call("load_effect_settings"), ok(settings("My set")));

  // trayAppEnabled may be left out: false.
  ::testing::internal::CaptureStdout();
  // trayAppEnabled is left out here, and the stored file holds false for it.
  EXPECT_EQ(
      call("save_effect_settings",
           json{{"effectsSettings", {{"effectSetName", "x"}, {"gain", {{"seat", 80}, {"backrest", 80}}}}}}),
      ok(nullptr));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(json::parse(read(file("settings"))).at("trayAppEnabled"), false);
  EXPECT_EQ(call("save_effects_settings", json{{"effectsSettings", settings("My set")}}), ok(nullptr));

  // A set without a file, or one that load_profiles converted, is no effect list: null.
  EXPECT_EQ(call("save_effects_settings", json{{"effectsSettings", settings("Gone")}}), ok(nullptr));
  EXPECT_EQ(call("load_effects_set"), ok(nullptr));
  EXPECT_EQ(call("save_effects_settings", json{{"effectsSettings", settings("My set")}}), ok(nullptr));
  (void)call("load_profiles");
  EXPECT_EQ(call("load_effects_set"), ok(nullptr));
}

TEST_F(FileCommandsTest, SettingsWithoutASetNameAreStoredAsGiven) {
  // An empty set name is not checked as profile names are, and it is stored as given.
  EXPECT_EQ(call("save_effects_settings", json{{"effectsSettings", settings("", 40)}}), ok(nullptr));
  EXPECT_EQ(json::parse(read(file("settings"))), settings("", 40));
  EXPECT_EQ(call("load_effect_settings"), ok(settings("", 40)));
  // The set it names is the file ".json", which is not there.
  ::testing::internal::CaptureStdout();
  // The empty name points at a file named ".json", which is absent, so the answer is null.
  // Standard output is captured and discarded.
  EXPECT_EQ(call("load_effects_set"), ok(nullptr));
  ::testing::internal::GetCapturedStdout();

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(call("save_effect_settings", json{{"effectsSettings", settings("", 60)}}), ok(nullptr));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(call("load_effect_settings"), ok(settings("", 60)));
}

TEST_F(FileCommandsTest, FailedWritesAnswerTheirErrorAndKeepTheFiles) {
  // A folder where the file should go: the atomic replace fails.
  fs::create_directory(file("Blocked"));
  // A folder at the target path makes the write fail. The error names the file, and the folder is
  // left in place.
  const auto set = call("save_effects_profile", json{{"effectSetName", "Blocked"}, {"effectSets", kEffects}});
  ASSERT_TRUE(set.contains("err")) << set;
  EXPECT_NE(set.at("err").get<std::string>().find("Blocked.json"), std::string::npos) << set;
  EXPECT_TRUE(fs::is_directory(file("Blocked")));

  // With settings.json as a folder, save_effect_settings answers a "Failed to write to file: "
  // text, while save_effects_settings answers err with a null value.
  fs::create_directory(file("settings"));
  ::testing::internal::CaptureStdout();
  const auto effect_settings = call("save_effect_settings", json{{"effectsSettings", settings("x")}});
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(effect_settings.contains("err")) << effect_settings;
  EXPECT_TRUE(effect_settings.at("err").get<std::string>().starts_with("Failed to write to file: "))
      << effect_settings;
  EXPECT_EQ(call("save_effects_settings", json{{"effectsSettings", settings("x")}}), err(nullptr));
  EXPECT_TRUE(fs::is_directory(file("settings")));

  // A folder named Blocked.json counts as an existing title for save_profile. update_profile's
  // write onto it fails and leaves the folder in place.
  EXPECT_EQ(call("save_profile", json{{"profile", profile("Blocked")}}),
            err("Title should always be unique"));
  const auto update = call("update_profile", json{{"profile", profile("Blocked")}});
  ASSERT_TRUE(update.contains("err")) << update;
  EXPECT_TRUE(fs::is_directory(file("Blocked")));
}

}  // namespace
}  // namespace app
