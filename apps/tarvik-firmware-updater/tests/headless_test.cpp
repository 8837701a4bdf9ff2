// The shipped updater, run headless through its JSON lines, with the simulated board preloaded
// (libhidapi-fake.so) and a loopback backend.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_backend/fake_backend.hpp"
#include "image_files.hpp"
#include "platform/testing/child_process.hpp"

namespace updater {
namespace {

using platform::testing::ChildProcess;
using namespace std::chrono_literals;

// Reads the whole file; a file that cannot be opened, such as output not written yet, gives empty
// text.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own temporary folder, a fake backend scripted to answer initiate and status,
// a simulated board of type 7, an executable parent script that only creates a marker file, and
// one 1100-byte image.
class HeadlessUpdaterTest : public ::testing::Test {
 protected:
  HeadlessUpdaterTest() {
    backend_.script("/api/board/update/initiate", fake_backend::Reply{200, R"({"tracking_id":5})"});
    backend_.script("/api/board/update/status", fake_backend::Reply{200, "{}"});
    // The simulated board reads this file through RT_FAKE_BOARD; tests that need another board
    // rewrite it before starting the updater.
    std::ofstream(folder_.path() / "board.json") << R"({"board_type": 7, "restart_ms": 200})";
    marker_ = folder_.path() / "parent-ran";
    parent_ = folder_.path() / "parent.sh";
    std::ofstream(parent_) << "#!/bin/sh\ntouch '" << marker_.string() << "'\n";
    ::chmod(parent_.c_str(), 0755);
    image_ = folder_.write("qvx/mcu.bin", testing::image_bytes({.size = 1100}));
    // The lock's folder: private, as the updater takes no other (and of this test only).
    std::filesystem::create_directory(runtime());
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
  }

  std::filesystem::path runtime() const { return folder_.path() / "run"; }

  // Builds an env command line that drops the display variables, points HOME and the XDG config,
  // data and runtime folders into the test folder, and preloads the fake hidapi. The updater's
  // config, lock and log files therefore stay in this folder, and it talks to the simulated board.
  std::vector<std::string> command(const std::vector<std::string>& arguments) const {
    const auto home = folder_.path() / "home";
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-u",
                                     "DISPLAY",
                                     "-u",
                                     "WAYLAND_DISPLAY",
                                     "HOME=" + home.string(),
                                     "XDG_CONFIG_HOME=" + (home / "config").string(),
                                     "XDG_DATA_HOME=" + (home / "data").string(),
                                     "XDG_RUNTIME_DIR=" + runtime().string(),
                                     "LD_PRELOAD=" RT_HIDAPI_FAKE,
                                     "RT_FAKE_BOARD=" + (folder_.path() / "board.json").string(),
                                     UPDATER_EXE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  // stdin is a pipe for the JSON commands; stdout and stderr go to name.out and name.err, which
  // the tests read while the process runs.
  std::unique_ptr<ChildProcess> start(const std::string& name, const std::vector<std::string>& arguments) {
    auto child = std::make_unique<ChildProcess>(command(arguments), folder_.path() / (name + ".out"),
                                                folder_.path() / (name + ".err"), ChildProcess::Input::Pipe);
    EXPECT_TRUE(child->started());
    return child;
  }

  // Parses without exceptions: a line that is not JSON, such as one still being written, becomes a
  // discarded value, which is_object rejects in every matcher.
  std::vector<nlohmann::json> lines(const std::string& name) const {
    std::vector<nlohmann::json> parsed;
    std::istringstream text(read_text(folder_.path() / (name + ".out")));
    for (std::string line; std::getline(text, line);) {
      parsed.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return parsed;
  }

  // Waits until a line satisfies `match`; returns it (null on time-out).
  nlohmann::json wait_line(const std::string& name, const std::function<bool(const nlohmann::json&)>& match,
                           std::chrono::seconds timeout = 60s) const {
    // Polls by rereading the whole output every 50 ms, so a line counts no matter how late it was
    // written, as long as it comes before the deadline.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& line : lines(name)) {
        if (match(line)) {
          return line;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }

  // value gives -1 for lines without an id, and no command here uses -1.
  nlohmann::json answer(const std::string& name, int id) const {
    return wait_line(
        name, [id](const nlohmann::json& line) { return line.is_object() && line.value("id", -1) == id; });
  }

  // Whether the --parent program ran (it is not waited for: it may come a little later).
  bool parent_ran() const {
    // Gives the updater up to 20 s after its exit to run the parent script.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(marker_) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
    }
    return std::filesystem::exists(marker_);
  }

  testing::TempFolder folder_;
  fake_backend::FakeBackend backend_;
  std::filesystem::path marker_;
  std::filesystem::path parent_;
  std::filesystem::path image_;
};

TEST_F(HeadlessUpdaterTest, UpdatesRefusesOverlapsAndClosesIntoTheParent) {
  auto updater = start("updater", {"--headless", "--parent", parent_.string(), "--server-url", backend_.url(),
                                   "--qvx-mcu", image_.string()});
  updater->write_input(R"({"id":1,"cmd":"board_info"})"
                       "\n");
  // Only --qvx-mcu is given, so only target_main_firmware_version has a value.
  EXPECT_EQ(
      answer("updater", 1),
      nlohmann::json::parse(
          R"({"id":1,"ok":{"board_type":"QVX2","current_bkup_firmware_version":"3.1.0","current_fpga_firmware_version":"2.0.1","current_main_firmware_version":"3.1.0","target_bkup_firmware_version":null,"target_fpga_firmware_version":null,"target_main_firmware_version":"3.2.0"}})"));

  // Sent together: the first do_update is accepted, and the next two arrive while that run is
  // going, so the second do_update and the close are refused.
  updater->write_input(R"({"id":2,"cmd":"do_update"})"
                       "\n"
                       R"({"id":3,"cmd":"do_update"})"
                       "\n"
                       R"({"id":4,"cmd":"close"})"
                       "\n");
  EXPECT_EQ(answer("updater", 2), nlohmann::json::parse(R"({"id":2,"ok":null})"));
  EXPECT_EQ(answer("updater", 3), nlohmann::json::parse(R"({"id":3,"err":"update already running"})"));
  EXPECT_EQ(answer("updater", 4),
            nlohmann::json::parse(R"({"id":4,"err":"update running: close is refused until it has ended"})"));

  // A second updater is refused while the first runs.
  auto second = start("second", {"--headless"});
  // Both processes share XDG_RUNTIME_DIR, where the lock lives, so the second one exits with code
  // 3.
  EXPECT_EQ(second->wait(30s), 3);
  EXPECT_NE(read_text(folder_.path() / "second.err").find("another firmware updater is running"),
            std::string::npos);

  // Waits for Done before reading the events, so the whole run's events are in the file.
  ASSERT_FALSE(wait_line("updater", [](const nlohmann::json& line) {
                 return line.is_object() && line.contains("event") &&
                        line["payload"] == nlohmann::json{{"type", "Done"}};
               }).is_null());
  // Keeps only firmware-updater-event lines and compares them as raw text, so the field order of
  // the output is checked too.
  std::vector<std::string> events;
  std::istringstream text(read_text(folder_.path() / "updater.out"));
  for (std::string line; std::getline(text, line);) {
    if (line.find(R"("event":"firmware-updater-event")") != std::string::npos) {
      events.push_back(line);
    }
  }
  const std::string head = R"({"event":"firmware-updater-event","payload":)";
  // One image for MainMCU: StartUpdate comes from BoardInfo, each Progress from a GroupProgress,
  // UpdateFinished from UpdateResult, and Done from the worker's finish.
  EXPECT_EQ(events,
            (std::vector<std::string>{
                head + R"({"type":"StartUpdate","payload":"MainMCU"}})",
                head + R"({"type":"Progress","payload":33}})", head + R"({"type":"Progress","payload":67}})",
                head + R"({"type":"Progress","payload":100}})",
                head + R"({"type":"UpdateFinished","payload":"MainMCU"}})", head + R"({"type":"Done"}})"}));

  updater->write_input(R"({"id":5,"cmd":"close"})"
                       "\n");
  // After Done, the close is accepted and the updater exits with 0, then runs the --parent script.
  EXPECT_EQ(updater->wait(30s), 0);
  EXPECT_TRUE(parent_ran());
  // The status endpoint is asked only once for the whole run.
  EXPECT_EQ(backend_.requests("/api/board/update/status").size(), 1u);
}

TEST_F(HeadlessUpdaterTest, CloseWhileAFailedRunStillReportsToTheBackendEndsAtOnce) {
  // An image for the other board fails once the backend has registered it; the backend then takes a
  // minute to answer the failure's report. The board is let go before that report.
  const auto other = folder_.write("qvx/xqt.bin", testing::image_bytes({.target = 6, .size = 1100}));
  // The status reply is held back 60 s, much longer than the 20 s the close is given below.
  backend_.script("/api/board/update/status", fake_backend::Reply{200, "{}", 60s});
  auto updater = start("updater", {"--headless", "--parent", parent_.string(), "--server-url", backend_.url(),
                                   "--qvx-mcu", other.string()});
  updater->write_input(R"({"id":1,"cmd":"do_update"})"
                       "\n");
  EXPECT_EQ(answer("updater", 1), nlohmann::json::parse(R"({"id":1,"ok":null})"));
  ASSERT_FALSE(wait_line("updater", [](const nlohmann::json& line) {
                 return line.is_object() && line.contains("event") && line["payload"]["type"] == "Error";
               }).is_null());
  // Two requests reached the backend, one of them the delayed status report, so the updater is now
  // waiting on that reply.
  ASSERT_TRUE(backend_.wait_for_requests(2, 30s));
  ASSERT_EQ(backend_.requests("/api/board/update/status").size(), 1u);

  updater->write_input(R"({"id":2,"cmd":"close"})"
                       "\n");
  // Close is accepted although the status report has had no answer yet.
  EXPECT_EQ(answer("updater", 2), nlohmann::json::parse(R"({"id":2,"ok":null})"));
  // Long before the report's answer is due.
  EXPECT_EQ(updater->wait(20s), 0);
  EXPECT_TRUE(parent_ran());
}

TEST_F(HeadlessUpdaterTest, NoBoardRefusesTheUpdateAndCloseWithoutParentOnlyExits) {
  // present false makes the simulated board absent, so do_update and board_info are refused with
  // the texts below.
  std::ofstream(folder_.path() / "board.json") << R"({"present": false})";
  auto updater = start("updater", {"--headless", "--qvx-mcu", image_.string()});
  updater->write_input(R"({"id":1,"cmd":"do_update"})"
                       "\n"
                       R"({"id":2,"cmd":"board_info"})"
                       "\n"
                       R"({"id":3,"cmd":"close"})"
                       "\n");
  EXPECT_EQ(answer("updater", 1),
            nlohmann::json::parse(R"({"id":1,"err":"Please Make Sure Tarvik Haptic Device Is Connected"})"));
  EXPECT_EQ(answer("updater", 2), nlohmann::json::parse(R"({"id":2,"err":"Please Connect Board"})"));
  // No --parent was given, so the exit leaves no marker file.
  EXPECT_EQ(updater->wait(30s), 0);
  EXPECT_FALSE(std::filesystem::exists(marker_));
}

TEST_F(HeadlessUpdaterTest, AFailedUpdateLeavesItsCauseInTheUpdatersLogFile) {
  // A board that is not ready for a transfer: the UI gets the empty Error, the log file the cause.
  std::ofstream(folder_.path() / "board.json") << R"({"board_type": 7, "transfer_status": 1})";
  auto updater = start("updater", {"--headless", "--server-url", backend_.url(), "--parent", parent_.string(),
                                   "--qvx-mcu", image_.string()});
  updater->write_input(R"({"id":1,"cmd":"do_update"})"
                       "\n");
  ASSERT_FALSE(wait_line("updater",
                         [](const nlohmann::json& line) {
                           return line.is_object() && line.contains("event") &&
                                  line["payload"] == nlohmann::json{{"type", "Error"}, {"payload", ""}};
                         })
                   .is_null())
      << read_text(folder_.path() / "updater.out");
  updater->write_input(R"({"id":2,"cmd":"close"})"
                       "\n");
  EXPECT_EQ(updater->wait(30s), 0);
  // Beside the application's logs: the user's state folder (HOME/.local/state here), "tarvik".
  const auto log = read_text(folder_.path() / "home" / ".local" / "state" / "tarvik" /
                             "tarvik-firmware-updater_rCURRENT.log");
  // The first line holds the cause from the board query; the second is run_update_worker's line
  // naming the image, so the log keeps both the cause and the failed image.
  EXPECT_NE(log.find("[ERROR] Firmware update failed (query the board's transfer status): Error in decoding "
                     "response: Somethings wrong"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[ERROR] Firmware update failed (" + image_.string() + "): Board not connect"),
            std::string::npos)
      << log;
}

// What another program or a mistake may leave in the log's place. A FIFO blocked the updater's start
// for good; a link to a folder as the log folder was refused. Now the log follows the link, and what it
// cannot open leaves the updater running with its console log, which says so.
TEST_F(HeadlessUpdaterTest, HostileEntriesInTheLogsPlaceNeitherHangNorStopTheUpdater) {
  namespace fs = std::filesystem;
  const auto state = folder_.path() / "home" / ".local" / "state";
  const auto log_folder = state / "tarvik";
  const auto log = log_folder / "tarvik-firmware-updater_rCURRENT.log";
  const std::string no_log_file = "tarvik-firmware-updater: no log file, logging to the console only: ";
  // plant creates the hostile entry, err_has is the text stderr must contain, and planted and left
  // name the entry and the type it must still have after the run.
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string err_has;  // empty: the log file is written
    fs::path planted;     // the entry, which stays what it is
    fs::file_type left;
  };
  const Case cases[] = {
      {"a FIFO where the log file belongs",
       [&] {
         fs::create_directories(log_folder);
         ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
       },
       no_log_file + "open log file (" + log.string() + "): a FIFO, not a regular file\n", log,
       fs::file_type::fifo},
      {"a folder where the log file belongs", [&] { fs::create_directories(log); },
       no_log_file + "open log file (" + log.string() + "): a folder, not a regular file\n", log,
       fs::file_type::directory},
      {"a FIFO where the log folder belongs",
       [&] {
         fs::create_directories(state);
         ASSERT_EQ(::mkfifo(log_folder.c_str(), 0600), 0);
       },
       no_log_file + "open log folder (" + log_folder.string() + "): not a folder\n", log_folder,
       fs::file_type::fifo},
      {"the log folder is a link to a folder",
       [&] {
         fs::create_directories(state);
         fs::create_directories(folder_.path() / "logs");
         fs::create_directory_symlink(folder_.path() / "logs", log_folder);
       },
       "", log_folder, fs::file_type::symlink},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are removed first, so each case starts from a fresh home and no earlier case's
    // entry remains.
    fs::remove_all(folder_.path() / "home");
    fs::remove_all(folder_.path() / "logs");
    c.plant();
    // A new name for each case keeps each run's .out and .err files apart.
    const auto name = "updater" + std::to_string(run++);
    auto updater = start(name, {"--headless"});
    updater->write_input(R"({"id":1,"cmd":"board_info"})"
                         "\n"
                         R"({"id":2,"cmd":"close"})"
                         "\n");
    // The updater must answer and exit with 0 in every case, with a log file or without one.
    EXPECT_FALSE(answer(name, 1).is_null());
    EXPECT_EQ(updater->wait(30s), 0);
    const auto err = read_text(folder_.path() / (name + ".err"));
    // In the link case, the log is written through the link into the logs folder, and stderr lacks
    // the console-only notice.
    if (c.err_has.empty()) {
      EXPECT_EQ(err.find(no_log_file), std::string::npos) << err;
      EXPECT_TRUE(fs::exists(folder_.path() / "logs" / "tarvik-firmware-updater_rCURRENT.log"));
    } else {
      EXPECT_NE(err.find(c.err_has), std::string::npos) << err;
    }
    // symlink_status does not follow links, so the link case checks that the link itself is left,
    // not its target folder.
    EXPECT_EQ(fs::symlink_status(c.planted).type(), c.left);
  }
}

}  // namespace
}  // namespace updater
