/*
 * Tests installing the LMU plug-in and checking its status against a file tree set up by
 * DriveRootTest, where Windows paths go through at() before files are touched. The fixture puts
 * the game's executable and UserData\player folder in place and builds the plug-in around a
 * generated image. The tests drive install_plugin, plugin_status, read_json_file and
 * run_plugin_setup, then compare file contents, error kinds and display texts. Several cases pin
 * down the order of the steps: the image is written before the variables file is edited, so a
 * failing image write leaves the JSON alone and a failing JSON step leaves the image in place.
 */
#include "rigtremor_plugins/actions.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/atomic_file.hpp"
#include "test_support.hpp"

namespace rigtremor_plugins {
namespace {

using testing::DriveRootTest;

constexpr std::string_view kGame = "C:\\Games\\Le Mans Ultimate";
constexpr std::string_view kVariables =
    "C:\\Games\\Le Mans Ultimate\\UserData\\player\\CustomPluginVariables.json";
constexpr std::string_view kDll = "C:\\Games\\Le Mans Ultimate\\Plugins\\tarvik_plugin.dll";

// A stand-in for the plug-in library: every byte value, and more than one write buffer.
std::shared_ptr<const std::vector<std::uint8_t>> fixture_image() {
  // Since 7 is odd, i * 7 runs through all 256 values within each block of 256, and i / 256 shifts
  // each block so that blocks differ.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(85'504);
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    (*bytes)[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
  }
  return bytes;
}

class PluginInstallTest : public DriveRootTest {
 protected:
  void SetUp() override {
    DriveRootTest::SetUp();
    // With LMU.exe present, the game folder under C:\Games can be found; the runner test shows the
    // missing-location error when it is absent.
    touch(std::string(kGame) + "\\LMU.exe");
    std::filesystem::create_directories(at(std::string(kGame) + "\\UserData\\player"));
  }

  std::string image_text() const { return std::string(image_->begin(), image_->end()); }

  // Declared before plugin_, so it is built first and the plug-in shares the same bytes.
  std::shared_ptr<const std::vector<std::uint8_t>> image_ = fixture_image();
  GamePlugin plugin_ = lmu_plugin(image_);
};

TEST_F(PluginInstallTest, FreshInstallWritesTheImageAndANewVariablesFile) {
  EXPECT_EQ(plugin_.game, telemetry::Game::LMU);
  ASSERT_TRUE(install_plugin(plugin_, places()));
  EXPECT_EQ(read(at(kDll)), image_text());
  // A fresh file holds just our entry, printed with a two-space indent; the leading blank is part
  // of the key.
  EXPECT_EQ(read(at(kVariables)), "{\n  \"tarvik_plugin.dll\": {\n    \" Enabled\": 1\n  }\n}");
  // The forced file keeps the status check from ever passing.
  const auto status = plugin_status(plugin_, places());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().debug_text(),
            "ActionError(FS(Custom { kind: NotFound, error: \"Force Install\" }))");
  EXPECT_EQ(status.error().display(), "ActionError: FS: Force Install");
}

TEST_F(PluginInstallTest, AnExistingFileKeepsOtherMembersAndOurEntryKeepsItsOtherValues) {
  touch(kVariables,
        "{\"zeta.dll\": {\" Enabled\": 1}, \"tarvik_plugin.dll\": {\" Enabled\": 0, \"Rate\": 50},"
        " \"other.dll\": {\" Enabled\": 0, \"Path\": \"x\"}}");
  ASSERT_TRUE(install_plugin(plugin_, places()));
  // Members come back sorted by key. Our entry's " Enabled" goes from 0 to 1 while "Rate" stays,
  // and the other plug-ins' entries are kept whole.
  EXPECT_EQ(read(at(kVariables)),
            "{\n  \"other.dll\": {\n    \" Enabled\": 0,\n    \"Path\": \"x\"\n  },\n"
            "  \"tarvik_plugin.dll\": {\n    \" Enabled\": 1,\n    \"Rate\": 50\n  },\n"
            "  \"zeta.dll\": {\n    \" Enabled\": 1\n  }\n}");
}

// Example: depth 2 gives {"a": {"a": 1}}, two levels of objects.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) {
    text += "{\"a\": ";
  }
  return text + "1" + std::string(depth, '}');
}

TEST_F(PluginInstallTest, UnparsableNonObjectOrTooDeeplyNestedVariablesAreLeftUntouchedAndReported) {
  // The cases are a truncated object, an array, a byte order mark followed by text that is not
  // JSON, 257 levels of objects and 70,000 levels of arrays.
  const std::string texts[] = {"{\"other.dll\": {\" Enabled\": 1},", "[1, 2]", "\xEF\xBB\xBFnot json",
                               // Written back, these would take one stack frame per level.
                               nested_objects(257), std::string(70'000, '[') + std::string(70'000, ']')};
  for (const auto& text : texts) {
    touch(kVariables, text);
    EXPECT_FALSE(plugin_status(plugin_, places()));
    const auto installed = install_plugin(plugin_, places());
    ASSERT_FALSE(installed) << text;
    // rfind from position 0 is a starts-with test on the display text.
    EXPECT_EQ(installed.error().display().rfind(
                  "ActionError: FS: read JSON (UserData/player/CustomPluginVariables.json)", 0),
              0u)
        << installed.error().display();
    EXPECT_EQ(read(at(kVariables)), text);
  }
  // One outer object around 255 nested ones makes 256 levels, the most that is accepted.
  touch(kVariables, "{\"other.dll\": " + nested_objects(255) + "}");
  ASSERT_TRUE(install_plugin(plugin_, places())) << "256 levels are within the limit";
}

// The display text goes to usage analytics: the system's message and number, never the path, which
// holds the user's name.
TEST_F(PluginInstallTest, AFailedWriteReportsTheSystemsMessageWithoutThePath) {
  // A folder standing where the DLL belongs makes the image write fail.
  std::filesystem::create_directories(at(kDll) / "in the way");
  const auto installed = install_plugin(plugin_, places());
  ASSERT_FALSE(installed);
  const auto text = installed.error().display();
  EXPECT_TRUE(std::regex_match(text, std::regex("FS: [^/\\\\]+ \\(os error [0-9]+\\)"))) << text;
  EXPECT_EQ(text.find("tarvik_plugin"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(at(kVariables))) << "the JSON edit waits for the next start";
}

TEST_F(PluginInstallTest, FilesAreRewrittenOnlyWhenTheirContentDiffers) {
  ASSERT_TRUE(install_plugin(plugin_, places()));
  // A second name for the installed file: an atomic rewrite would put a new file under the first.
  const auto witness = at(kDll).parent_path() / "witness.dll";
  // If the second install replaced the file instead of leaving it, the witness would keep the old
  // file and equivalent would fail.
  std::filesystem::create_hard_link(at(kDll), witness);
  const auto variables_before = std::filesystem::last_write_time(at(kVariables));
  ASSERT_TRUE(install_plugin(plugin_, places()));
  EXPECT_TRUE(std::filesystem::equivalent(at(kDll), witness));
  std::filesystem::remove(witness);
  // An unchanged variables file keeps its modification time.
  EXPECT_EQ(std::filesystem::last_write_time(at(kVariables)), variables_before);

  // Different bytes at the DLL path force a rewrite with the image.
  touch(kDll, "an older build");
  ASSERT_TRUE(install_plugin(plugin_, places()));
  EXPECT_EQ(read(at(kDll)), image_text());
}

// The display of the system's error when a file is made in a folder that does not exist (Windows:
// ERROR_PATH_NOT_FOUND, elsewhere ENOENT).
std::string missing_folder_error(const std::filesystem::path& folder) {
  // The expected text is built from the platform's own error for the same situation, so the test
  // holds on any system.
  const auto written = support::write_file_atomically(folder / "no such folder" / "file.json", "");
  EXPECT_FALSE(written);
  // If the write unexpectedly succeeds, an empty error code gives a text that fails the comparison
  // instead of reading an absent error.
  const auto cause = written ? std::error_code{} : written.error().cause;
  return cause.message() + " (os error " + std::to_string(cause.value()) + ")";
}

TEST_F(PluginInstallTest, MissingUserDataFolderFailsAfterTheImageIsWritten) {
  std::filesystem::remove_all(at(std::string(kGame) + "\\UserData"));
  const auto installed = install_plugin(plugin_, places());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().display(), "ActionError: FS: " + missing_folder_error(at(std::string(kGame))));
  EXPECT_EQ(read(at(kDll)), image_text());
  // The install does not create the missing folder.
  EXPECT_FALSE(std::filesystem::exists(at(std::string(kGame) + "\\UserData")));
}

// A missing variables file is made empty when it is read for an edit (the edit's write follows), and
// only then; the status check, which does not create, reports it missing.
TEST_F(PluginInstallTest, AMissingVariablesFileIsWrittenEmptyWhenReadForAnEdit) {
  // The second action of the LMU plug-in is its JSON edit; with false, the read does not create
  // the file.
  const auto& edit = std::get<JsonEdit>(plugin_.actions[1]);
  const auto game = at(std::string(kGame));
  const auto checked = read_json_file(edit, game, false);
  ASSERT_FALSE(checked);
  EXPECT_EQ(std::get<FsError>(checked.error().error).kind, FsError::Kind::NotFound);
  EXPECT_FALSE(std::filesystem::exists(at(kVariables)));

  const auto created = read_json_file(edit, game, true);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(*created, nlohmann::json::object());
  ASSERT_TRUE(std::filesystem::is_regular_file(at(kVariables)));
  EXPECT_EQ(read(at(kVariables)), "");
}

TEST_F(PluginInstallTest, APluginsFolderThatCannotBeMadeIsAnFsErrorAndTheVariablesStay) {
  touch(std::string(kGame) + "\\Plugins", "a file where the folder belongs");
  const auto installed = install_plugin(plugin_, places());
  ASSERT_FALSE(installed);
  // This failure's display starts with "FS: ", without the ActionError prefix that the other
  // install errors carry.
  EXPECT_EQ(installed.error().display().rfind("FS: ", 0), 0u) << installed.error().display();
  EXPECT_FALSE(std::filesystem::exists(at(kVariables)));
}

TEST(LmuEnabledCheck, OnlyTheInteger1Passes) {
  EXPECT_TRUE(lmu_enabled_check(nlohmann::json::parse(R"({" Enabled": 1, "x": 2})")));
  // A float 1.0, a string, a boolean, other integers, the key without its leading blank and a
  // non-object all fail with MissingKey.
  for (const char* text : {R"({" Enabled": 1.0})", R"({" Enabled": "1"})", R"({" Enabled": true})",
                           R"({" Enabled": 0})", R"({" Enabled": 2})", R"({"Enabled": 1})", "1"}) {
    const auto checked = lmu_enabled_check(nlohmann::json::parse(text));
    ASSERT_FALSE(checked) << text;
    EXPECT_EQ(checked.error(), AddJsonError::MissingKey);
  }
}

TEST_F(PluginInstallTest, StatusOfANonForcedPluginReadsTheVariables) {
  auto plugin = plugin_;
  // Turning off force_install on the first file makes the status check depend on the variables
  // file.
  std::get<std::vector<PluginFile>>(plugin.actions[0])[0].force_install = false;
  auto status = plugin_status(plugin, places());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().display(), "ActionError: FS: Path does not exits");
  ASSERT_TRUE(install_plugin(plugin, places()));
  EXPECT_TRUE(plugin_status(plugin, places()));
  // 1.0 is not the integer 1, so the check fails again.
  touch(kVariables, "{\"tarvik_plugin.dll\": {\" Enabled\": 1.0}}");
  status = plugin_status(plugin, places());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().debug_text(), "ActionError(AddJson(MissingKey))");
}

TEST_F(DriveRootTest, RunnerStopsWhenTheGameIsMissingAndSkipsWithoutAnImage) {
  const auto plugin = lmu_plugin(fixture_image());
  const auto status = plugin_status(plugin, places());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().debug_text(), "MissingLocation(\"Le Mans Ultimate\")");
  EXPECT_EQ(status.error().display(), "Missing Location: Le Mans Ultimate");
  // With the game missing, the runner reports nothing and does no setup.
  EXPECT_EQ(run_plugin_setup(plugin, places()), std::nullopt);

  touch("C:\\Games\\Le Mans Ultimate\\LMU.exe");
  // Without an image, the runner skips the plug-in: no error and no Plugins folder.
  EXPECT_EQ(run_plugin_setup(lmu_plugin(nullptr), places()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(at("C:\\Games\\Le Mans Ultimate\\Plugins")));
  // With an image but no UserData folder the install error comes back for the caller to report.
  const auto error = run_plugin_setup(plugin, places());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->display(), "ActionError: FS: " + missing_folder_error(at("C:\\Games\\Le Mans Ultimate")));
}

#ifdef RT_EMBEDS_LMU_PLUGIN
// The carried image is the cross-built DLL, and the runner installs exactly its bytes.
TEST_F(DriveRootTest, TheCarriedImageIsTheGamePluginDllAndIsInstalled) {
  const auto image = lmu_plugin_image();
  ASSERT_NE(image, nullptr);
  ASSERT_GT(image->size(), 1'024U);
  // "MZ" is the signature at the start of a Windows executable image.
  EXPECT_EQ((*image)[0], 'M');
  EXPECT_EQ((*image)[1], 'Z');
  const std::string bytes(image->begin(), image->end());
  for (const char* name :
       {"GetPluginName", "GetPluginType", "GetPluginVersion", "CreatePluginObject", "DestroyPluginObject"}) {
    // Each exported function name must appear somewhere in the bytes.
    EXPECT_NE(bytes.find(name), std::string::npos) << name;
  }
  touch(std::string(kGame) + "\\LMU.exe");
  std::filesystem::create_directories(at(std::string(kGame) + "\\UserData\\player"));
  EXPECT_FALSE(run_plugin_setup(lmu_plugin(image), places()).has_value());
  EXPECT_EQ(read(at(kDll)), bytes);
}
#endif

}  // namespace
}  // namespace rigtremor_plugins
