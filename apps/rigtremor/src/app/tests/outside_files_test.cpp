// Every file the programs read, with a FIFO or a link to /dev/zero in its place: a FIFO used to block
// the reader in open() for good (settings.json at start-up, ports.toml, the stores), /dev/zero used
// to end in std::bad_alloc. Each reader refuses the entry at once, goes on as it does for a missing or
// broken file, and leaves the entry as it is. Save targets that are no regular file are refused too.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <future>

#include "app_fixture.hpp"
#include "board/update/file.hpp"
#include "devices/connection_service.hpp"
#include "devices/firmware_check.hpp"
#include "effects/settings.hpp"
#include "folders/folders.hpp"
#include "gamelink/f1.hpp"
#include "gamelink/pmr.hpp"
#include "gamelink/ports.hpp"
#include "platform/registry.hpp"
#include "profiles/config_files.hpp"
#include "profiles/profile.hpp"
#include "profiles/profile_store.hpp"
#include "rigtremor_plugins/actions.hpp"
#include "rigtremor_plugins/game_finder.hpp"
#include "shell/kv_store.hpp"
#include "shell/window_state.hpp"
#include "telemetry/replay_reader.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The two kinds of entry put where a reader expects a regular file.
enum class Planted { Fifo, ZeroLink };

const char* text_of(Planted planted) {
  return planted == Planted::Fifo ? "a FIFO" : "a link to /dev/zero";
}

// Makes the entry (its folders first) and says what it is, for the check that it stays so.
fs::file_type plant(const fs::path& path, Planted planted) {
  // Many rows point into folders the fixture has not made, so the parents are created first.
  fs::create_directories(path.parent_path());
  if (planted == Planted::Fifo) {
    // EXPECT rather than ASSERT is used here, so the function still returns fifo. A failed mkfifo
    // therefore also shows up as a wrong type in the later check.
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return fs::file_type::fifo;
  }
  // /dev/zero exists, so following the link reaches an endless device. The returned symlink type
  // is compared through symlink_status, which does not follow the link.
  fs::create_symlink("/dev/zero", path);
  return fs::file_type::symlink;
}

// Runs `read`; a reader caught in a blocking open of the FIFO is let go after a while (by opening the
// FIFO's other end, which ends its wait), so the test fails instead of hanging.
void within_a_while(const std::function<void()>& read, const fs::path& entry) {
  // launch::async forces a separate thread. A reader stuck in open() therefore cannot stop the
  // wait below.
  auto done = std::async(std::launch::async, read);
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
    done.get();
    return;
  }
  ADD_FAILURE() << "the reader of " << entry << " blocked";
  // O_NONBLOCK keeps this open from waiting itself. Opening the write end releases a reader
  // blocked in its open for reading, and closing it at once gives that reader end of file.
  const int writer = ::open(entry.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) {
    ::close(writer);
  }
  // get() waits for the reader to finish and rethrows anything it threw. This is needed because
  // the future from std::async would block in its destructor anyway.
  done.get();
}

class OutsideFilesTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // Events go to the headless backend, so rows can count the import events sent.
    backend_.listen_events(app_->events());
  }
  // Every planted path is derived from the fixture's temporary folder, so nothing outside it is
  // touched.
  fs::path app_folder() const { return dir_ / "docs" / std::string(folders::kProductName); }
  fs::path config() const { return app_folder() / "config"; }
  fs::path game_folder() const { return dir_ / "games" / "Le Mans Ultimate"; }
};

TEST_F(OutsideFilesTest, EveryReadFileRefusesAFifoOrADeviceAndLeavesItAsItIs) {
  support::VirtualClock clock;
  // The JSON edit for CustomPluginVariables.json is the plugin's second action. at(1) and std::get
  // throw if that slot is missing or holds another kind.
  const auto lmu = rigtremor_plugins::lmu_plugin(nullptr);
  const auto& custom_variables = std::get<rigtremor_plugins::JsonEdit>(lmu.actions.at(1));
  // Each row gives a label, a path computed after SetUp, and a reader. The reader's checks hold
  // only if it fell back as it would for a missing file.
  struct Row {
    const char* file;
    std::function<fs::path()> where;
    std::function<void(const fs::path&)> read;  // checks that the reader refused and went on
  };
  const Row rows[] = {
      {"settings.json", [&] { return config() / "settings.json"; },
       [&](const fs::path&) {
         // Defaults here mean the entry was treated as absent rather than read.
         EXPECT_EQ(profiles::read_user_settings({}), effects::default_user_settings());
         EXPECT_FALSE(profiles::load_config_json({}, "settings"));
         // The command answers with the built-in defaults: the immersive set, 80/80 gain and the
         // tray off.
         EXPECT_EQ(call("load_effect_settings"),
                   ok(json::parse(R"({"effectSetName":"INTERNAL:IMMERSIVE","gain":{"seat":80,"backrest":80},
                                      "trayAppEnabled":false})")));
       }},
      {"a profile or effect set", [&] { return config() / "Kx.json"; },
       [&](const fs::path&) {
         // Listing succeeds and skips the entry, instead of failing the whole folder.
         const auto listed = profiles::load_profile_files({});
         ASSERT_TRUE(listed) << listed.error().display();
         EXPECT_TRUE(listed->empty());
         EXPECT_FALSE(profiles::load_config_json({}, "Kx"));
         EXPECT_FALSE(profiles::read_text_file(config() / "Kx.json"));
       }},
      {"ports.toml", [&] { return app_folder() / "ports.toml"; },
       [&](const fs::path& path) {
         gamelink::PortsConfig ports;
         // init falls back to the defaults. F1 25 therefore keeps loopback and the given port
         // 20777.
         ports.init(path);
         EXPECT_EQ(ports.endpoint_for(gamelink::UdpGame::F1_25, platform::IpAddress::v4_loopback(), 20777)
                       .to_string(),
                   "127.0.0.1:20777");
       }},
      {"firmware_update_attempts.json", [&] { return dir_ / "data" / devices::kUpdateAttemptsFile; },
       [&](const fs::path&) {
         // The message names the refusal, which tells it apart from a missing or unparsable store.
         const auto store = app_->stores().open(devices::kUpdateAttemptsFile);
         ASSERT_FALSE(store);
         EXPECT_NE(store.error().message.find("not a regular file"), std::string::npos)
             << store.error().message;
       }},
      {"connected_boards_history.json", [&] { return dir_ / "data" / devices::kConnectionHistoryFile; },
       [&](const fs::path&) {
         const auto store = app_->stores().open(devices::kConnectionHistoryFile);
         ASSERT_FALSE(store);
         EXPECT_NE(store.error().message.find("not a regular file"), std::string::npos)
             << store.error().message;
         // The command passes the store's failure on instead of answering as if there were no
         // history.
         EXPECT_TRUE(call("get_all_connected_boards").contains("err")) << "answered with the store's error";
       }},
      {"the window-state file", [&] { return dir_ / "config" / ".window-state.json"; },
       [&](const fs::path& path) {
         // Both directions are checked: loading gives no saved windows, and saving refuses to
         // write over the entry.
         const shell::WindowStateFile file(path, shell::StateFlags::Size);
         EXPECT_TRUE(file.load().empty());
         EXPECT_FALSE(file.save({{"main", shell::WindowState{}}}));
       }},
      {"an imported profile", [&] { return dir_ / "import" / "chosen.json"; },
       [&](const fs::path& path) {
         // The scripted dialog returns the planted path. drain_tasks runs the queued import, so
         // the absence of events is checked after the work has run.
         backend_.headless_dialogs().script(path);
         EXPECT_EQ(call("import_profile"), ok(nullptr));
         drain_tasks();
         EXPECT_TRUE(backend_.events_named("import_profile").empty());
       }},
      {"F1's hardware_settings_config.xml",
       [&] { return gamelink::f1_settings_path(gamelink::F1Edition::F1_2025, dir_ / "docs").value(); },
       [&](const fs::path&) {
         // Preparing fails as an I/O error, not as a parse error, because nothing was read.
         const auto prepared = gamelink::prepare_f1_settings(gamelink::F1Edition::F1_2025, dir_ / "docs");
         ASSERT_FALSE(prepared);
         EXPECT_EQ(prepared.error().kind, gamelink::F1SettingsErrorKind::IoError);
       }},
      {"Project Motor Racing's settings.xml",
       [&] { return gamelink::pmr_settings_path(dir_ / "docs").value(); },
       [&](const fs::path&) {
         const auto prepared = gamelink::prepare_pmr_settings(dir_ / "docs");
         ASSERT_FALSE(prepared);
         EXPECT_EQ(prepared.error().kind, gamelink::PmrSettingsErrorKind::IoError);
       }},
      {"CustomPluginVariables.json",
       [&] { return game_folder() / "UserData" / "player" / "CustomPluginVariables.json"; },
       [&](const fs::path&) {
         // With create set, the reader must still refuse, and must not replace the entry with a
         // fresh file.
         for (const bool create : {false, true}) {
           EXPECT_FALSE(rigtremor_plugins::read_json_file(custom_variables, game_folder(), create)) << create;
         }
       }},
      {"Steam's libraryfolders.vdf",
       [&] { return dir_ / "drives" / "C" / "Steam" / "steamapps" / "libraryfolders.vdf"; },
       [&](const fs::path&) {
         platform::MemoryRegistry registry;
         // The registry points Steam at C:\Steam, and drive_root maps drive C under the temporary
         // drives folder. The finder therefore reaches the planted libraryfolders.vdf.
         registry.set_string(platform::RegistryRoot::LocalMachine, "SOFTWARE\\WOW6432Node\\Valve\\Steam",
                             "InstallPath", "C:\\Steam");
         rigtremor_plugins::SearchPlaces places;
         places.registry = &registry;
         places.drive_root = dir_ / "drives";
         const std::vector<std::string> executables = {"LMU.exe"};
         // The game folder is not found because the library list cannot be read.
         EXPECT_FALSE(rigtremor_plugins::find_game_folder("Le Mans Ultimate", executables, places));
       }},
      {"a recording to replay", [&] { return dir_ / "telemetry" / "session.jsonl.gz"; },
       [&](const fs::path& path) {
         const auto file = telemetry::ReplayFile::open(path);
         ASSERT_FALSE(file);
         // The refusal happens at opening, before any gzip or line parsing.
         EXPECT_EQ(file.error().kind, telemetry::ReplayErrorKind::OpenFile);
       }},
      {"a firmware image (the application's check, the updater's options)",
       [&] { return dir_ / "resources" / "qvx" / "firmware_mcu.bin"; },
       [&](const fs::path& path) {
         const auto bytes = board::read_file_bytes(path);
         ASSERT_FALSE(bytes);
         // Firmware images go through the same regular-file check as the stores.
         EXPECT_NE(bytes.error().find("not a regular file"), std::string::npos) << bytes.error();
       }},
  };
  // Each row runs with each kind. The entry is removed after each row, so the next kind can be
  // planted at the same path.
  for (const auto planted : {Planted::Fifo, Planted::ZeroLink}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.file) + " as " + text_of(planted));
      const auto path = row.where();
      const auto type = plant(path, planted);
      within_a_while([&] { row.read(path); }, path);
      // A link must still be a link, and a FIFO still a FIFO. Neither may have been replaced by a
      // regular file.
      EXPECT_EQ(fs::symlink_status(path).type(), type) << "left as it is";
      fs::remove(path);
    }
  }
}

// The save dialog's answer is the user's to choose: a FIFO, a link or a device node there was
// replaced by a regular file (as root, /dev/null and /dev/full were).
TEST_F(OutsideFilesTest, AnExportReplacesOnlyARegularFileOrWritesThroughALinkToOne) {
  const auto folder = dir_ / "export";
  fs::create_directories(folder);
  // owner_all lets the export create and replace files in the folder whatever the umask.
  fs::permissions(folder, fs::perms::owner_all);
  const auto real = folder / "real.json";
  std::ofstream(real) << "old";
  const auto profile = json::parse(R"({"profileName":"Track day","version":2,"author":"me","game":"ACC",
                                       "tags":[],"isFavourite":false,"effectSets":[]})");
  struct Case {
    const char* what;
    bool needs_root;  // mknod
    std::function<fs::path()> make;
    // When this is set, the profile must land in that file and one event follows. A refused target
    // gets neither.
    std::optional<fs::path> written;  // the file that gets the profile; nothing: refused, no event
  };
  const Case cases[] = {
      {"a FIFO", false,
       [&] {
         ::mkfifo((folder / "fifo.json").c_str(), 0600);
         return folder / "fifo.json";
       },
       std::nullopt},
      {"a device node like /dev/null", true,
       [&] {
         ::mknod((folder / "null").c_str(), S_IFCHR | 0666, makedev(1, 3));
         return folder / "null";
       },
       std::nullopt},
      {"a device node like /dev/full", true,
       [&] {
         ::mknod((folder / "full").c_str(), S_IFCHR | 0666, makedev(1, 7));
         return folder / "full";
       },
       std::nullopt},
      {"a link that leads nowhere", false,
       [&] {
         // The target never exists. The last check confirms that the export did not create it
         // through the link.
         fs::create_symlink(folder / "nothing.json", folder / "dangling.json");
         return folder / "dangling.json";
       },
       std::nullopt},
      {"a link to a regular file", false,
       [&] {
         fs::create_symlink(real, folder / "link.json");
         return folder / "link.json";
       },
       real},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without root, the device-node cases are skipped rather than failed.
    if (c.needs_root && ::geteuid() != 0) {
      continue;
    }
    const auto target = c.make();
    // The type is recorded before the call, so the check after it shows the entry was neither
    // replaced nor removed.
    const auto type = fs::symlink_status(target).type();
    const auto before = backend_.events_named("download_profile").size();
    backend_.headless_dialogs().script(target);
    // The command answers null at once, and the save runs as a queued task. drain_tasks must run
    // before the checks.
    EXPECT_EQ(call("download_profile", json{{"profile", profile}}), ok(nullptr));
    drain_tasks();
    EXPECT_EQ(fs::symlink_status(target).type(), type) << "left as it is";
    const auto events = backend_.events_named("download_profile");
    // Counting from before makes each case independent of the earlier cases' events.
    ASSERT_EQ(events.size(), before + (c.written ? 1 : 0));
    if (c.written) {
      std::ifstream in(*c.written);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(json::parse(text), profile);
    }
  }
  // The dangling link's target was never created by any case.
  EXPECT_FALSE(fs::exists(folder / "nothing.json"));
}

}  // namespace
}  // namespace app
