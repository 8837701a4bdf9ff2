// The update worker's events over whole runs, against the board simulator and a loopback backend.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board/testing/board_simulator.hpp"
#include "fake_backend/fake_backend.hpp"
#include "image_files.hpp"
#include "server_models/client.hpp"
#include "support/log.hpp"
#include "updater/worker.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;

class WorkerTest : public ::testing::Test {
 protected:
  // Builds a fresh simulator from the default model for the board type, which throws away any
  // fault or unplug left by an earlier case. It then scripts the backend's initiate reply
  // (tracking_id 7) and status reply (an empty object), points the protocol env at the new
  // simulator and discards diagnostics output. The log test calls it again for each case.
  void start(std::uint8_t board_type) {
    auto model = board::testing::default_board(board_type);
    // A 150 ms restart keeps runs that wait out the board's restart short.
    model.restart_duration = 150ms;
    simulator_ = std::make_unique<board::testing::BoardSimulator>(model);
    backend_.script(std::string(server_models::kUpdateInitiatePath),
                    fake_backend::Reply{200, R"({"tracking_id":7})"});
    backend_.script(std::string(server_models::kUpdateStatusPath), fake_backend::Reply{200, "{}"});
    // env_ keeps a raw pointer to the simulator, so simulator_ must outlive every run that uses
    // env_. Calling start again replaces that pointer along with the simulator.
    env_.transport = simulator_.get();
    env_.open_limit = 5s;
    env_.diagnostics.out = [](std::string_view) {};
    env_.diagnostics.err = [](std::string_view) {};
  }

  // Runs the worker on the calling thread and returns every emitted event, serialized with
  // to_json(...).dump(), in the order it was emitted. The flag is set just before the run, and the
  // worker must clear it itself.
  std::vector<std::string> run(std::uint8_t board_type, const UpdaterOptions& images) {
    std::vector<std::string> events;
    WorkerInput input;
    // emit captures the local events by reference, so it is only valid while run_update_worker is
    // running.
    input.emit = [&](const FirmwareUpdaterEvent& event) {
      // The flag is clear by the time the run's last event goes out.
      if (event.type == FirmwareUpdaterEvent::Type::Done) {
        EXPECT_FALSE(running_->load());
      }
      events.push_back(to_json(event).dump());
    };
    input.board_type = board_type;
    input.images = images;
    // An override in server_url_ is used only by the "backend unreachable" case. Otherwise the
    // loopback backend's own URL is used.
    input.images.server_url = server_url_.value_or(backend_.url());
    running_->store(true);
    input.running = running_;
    run_update_worker(std::move(input), env_);
    // The flag is also expected to be clear when a run ends on an Error with no Done after it.
    EXPECT_FALSE(running_->load());
    return events;
  }

  testing::TempFolder folder_;
  fake_backend::FakeBackend backend_;
  std::unique_ptr<board::testing::BoardSimulator> simulator_;
  ProtocolEnv env_;
  // Shared so that the worker's input holds its own reference to the same atomic the fixture reads
  // after input has been moved away.
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::string> server_url_;  // none: the loopback backend
};

// Install order is main, backup, then FPGA, even though the fields are set in another order.
// Progress events grow with image size: the 1100-byte main image gives three (33, 67, 100), the
// 700-byte backup two (50, 100), and the 200-byte FPGA image one (100). The vz_mcu path names no
// file, and the run still succeeds because a type-7 run never reads it.
TEST_F(WorkerTest, Type7InstallsMainBackupAndFpgaInOrder) {
  start(7);
  UpdaterOptions images;
  images.qvx_fpga =
      folder_.write("fpga.bin", testing::image_bytes({.flags = 0x01, .major = 2, .minor = 1, .size = 200}));
  images.qvx_mcu = folder_.write("mcu.bin", testing::image_bytes({.flags = 0x02, .size = 1100}));
  images.qvx_mcu_bk = folder_.write("bk.bin", testing::image_bytes({.flags = 0x06, .size = 700}));
  images.vz_mcu = folder_.path() / "never-read.bin";
  EXPECT_EQ(run(7, images),
            (std::vector<std::string>{
                R"({"type":"StartUpdate","payload":"MainMCU"})", R"({"type":"Progress","payload":33})",
                R"({"type":"Progress","payload":67})", R"({"type":"Progress","payload":100})",
                R"({"type":"UpdateFinished","payload":"MainMCU"})",
                R"({"type":"StartUpdate","payload":"BackMCU"})", R"({"type":"Progress","payload":50})",
                R"({"type":"Progress","payload":100})", R"({"type":"UpdateFinished","payload":"BackMCU"})",
                R"({"type":"StartUpdate","payload":"Fpga"})", R"({"type":"Progress","payload":100})",
                R"({"type":"UpdateFinished","payload":"Fpga"})", R"({"type":"Done"})"}));
  // One transfer to the board and one status report to the backend for each of the three images.
  EXPECT_EQ(simulator_->transfers().size(), 3u);
  EXPECT_EQ(backend_.requests(server_models::kUpdateStatusPath).size(), 3u);
}

// For board type 6 only the vz images are installed. The qvx_mcu path names no file and is never
// read.
TEST_F(WorkerTest, Type6InstallsMainThenBackup) {
  start(6);
  UpdaterOptions images;
  images.vz_mcu = folder_.write("mcu.bin", testing::image_bytes({.flags = 0x02, .target = 6, .size = 300}));
  images.vz_mcu_bk = folder_.write("bk.bin", testing::image_bytes({.flags = 0x06, .target = 6, .size = 300}));
  images.qvx_mcu = folder_.path() / "never-read.bin";
  EXPECT_EQ(run(6, images),
            (std::vector<std::string>{
                R"({"type":"StartUpdate","payload":"MainMCU"})", R"({"type":"Progress","payload":100})",
                R"({"type":"UpdateFinished","payload":"MainMCU"})",
                R"({"type":"StartUpdate","payload":"BackMCU"})", R"({"type":"Progress","payload":100})",
                R"({"type":"UpdateFinished","payload":"BackMCU"})", R"({"type":"Done"})"}));
}

// Shows how the ending depends on the failure. An unknown board type gives an empty Error followed
// by Done. A family with no images gives Done alone. A missing file stops the run at an empty
// Error and leaves qvx_mcu_bk untried. A wrong target first emits an Error carrying the mismatch
// text, then the empty Error.
TEST_F(WorkerTest, FailuresEndTheRunWithAnEmptyError) {
  start(7);
  const auto good = folder_.write("good.bin", testing::image_bytes({.size = 100}));
  const auto unknown = folder_.write("unknown.bin", testing::image_bytes({.flags = 0x00}));
  // Target 6 against board type 7 is the mismatch the last case expects.
  const auto mismatch = folder_.write("xqt.bin", testing::image_bytes({.target = 6, .size = 100}));
  struct Case {
    const char* name;
    std::uint8_t board_type;
    UpdaterOptions images;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"unknown board type",
       0,
       {.qvx_mcu = good},
       {R"({"type":"Error","payload":""})", R"({"type":"Done"})"}},
      {"no image for the family", 7, {.vz_mcu = good}, {R"({"type":"Done"})"}},
      {"missing file, later images untried",
       7,
       {.qvx_mcu = folder_.path() / "missing.bin", .qvx_mcu_bk = good},
       {R"({"type":"Error","payload":""})"}},
      {"image type unknown", 7, {.qvx_mcu = unknown}, {R"({"type":"Error","payload":""})"}},
      {"image for another board",
       7,
       {.qvx_mcu = mismatch},
       {R"({"type":"StartUpdate","payload":"MainMCU"})",
        R"({"type":"Error","payload":"firmware not for this board : firmware target device pcb revision: 6, target pcb revision 7"})",
        R"({"type":"Error","payload":""})"}},
  };
  // start ran only once for this test, so the simulator and the backend are shared by every case.
  // No case reaches a transfer, and the check after the loop relies on that.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.board_type, c.images), c.events);
  }
  EXPECT_TRUE(simulator_->transfers().empty());
}

// Closing is held back only while the board may be written: during each image's report to the
// backend, after a success or a failure alike, the board is let go; the next image takes it again.
TEST_F(WorkerTest, TheBoardIsInUseUntilEachImagesReportToTheBackend) {
  start(7);
  // The same two paths are scripted again, with delayed replies (see the comment below), after
  // start has scripted them.
  backend_.script(std::string(server_models::kUpdateInitiatePath),
                  fake_backend::Reply{200, R"({"tracking_id":7})", 1s});
  backend_.script(std::string(server_models::kUpdateStatusPath), fake_backend::Reply{200, "{}", 1s});
  WorkerInput input;
  input.emit = [](const FirmwareUpdaterEvent&) {};
  input.board_type = 7;
  // The main image succeeds and the backup, with target 6 on a type-7 board, fails. That gives the
  // four requests: two registrations, a success report and a failure report.
  input.images.qvx_mcu = folder_.write("mcu.bin", testing::image_bytes({.size = 300}));
  input.images.qvx_mcu_bk = folder_.write("xqt.bin", testing::image_bytes({.flags = 0x06, .target = 6}));
  input.images.server_url = backend_.url();
  running_->store(true);
  input.running = running_;
  input.board_in_use->store(true);  // as do_update leaves it
  // Copied before input is moved into the worker thread, because input.board_in_use cannot be read
  // after the move.
  const auto board_in_use = input.board_in_use;
  // The lambda captures input and env_ by reference, so the thread must be joined before they go
  // out of scope.
  std::thread worker([&] { run_update_worker(std::move(input), env_); });
  // Each request is answered a second late: the flags are looked at while it waits.
  const std::vector<std::pair<const char*, bool>> requests = {
      {"registration of the main image", true},
      {"report of the main image's success", false},
      {"registration of the backup image", true},
      {"report of the backup image's failure", false}};
  // Step i waits until i+1 requests have arrived and then reads the flags while that request is
  // still unanswered. board_in_use should be true during each registration and false during each
  // report, and running should stay true throughout.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].first);
    ASSERT_TRUE(backend_.wait_for_requests(i + 1, 30s));
    EXPECT_EQ(board_in_use->load(), requests[i].second);
    EXPECT_TRUE(running_->load());
  }
  worker.join();
  // After the run both flags are clear and exactly the four requests were made.
  EXPECT_FALSE(board_in_use->load());
  EXPECT_FALSE(running_->load());
  EXPECT_EQ(backend_.requests().size(), 4u);
}

// Every logger into a ring buffer while it lives.
class LogLines {
 public:
  // Keeps the last 512 formatted lines from every logger, with logging set to debug level so debug
  // lines are captured too.
  LogLines() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    support::configure_logging({sink_}, "debug");
  }
  // Resets logging to no sinks at error level, so only one LogLines should be alive at a time.
  ~LogLines() { support::configure_logging({}, "error"); }
  // Copying is deleted so that no second destructor resets the global logging setup.
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;
  // Joins the buffered lines, oldest first. Lines pushed out of the 512-line ring are lost.
  [[nodiscard]] std::string text() const {
    std::string all;
    for (const auto& line : sink_->last_formatted()) {
      all += line;
    }
    return all;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// A faulty board, image or backend: the UI gets the events as they are (a failed run ends with an
// empty Error), and the log says what failed and why.
TEST_F(WorkerTest, EveryFailureLeavesItsCauseInTheLog) {
  using board::testing::Fault;
  using board::testing::FaultKind;
  using board::testing::kAlways;
  // The 1100-byte image is installed as qvx_mcu in every case that sets no qvx_mcu of its own.
  const auto image = folder_.write("mcu.bin", testing::image_bytes({.size = 1100}));
  auto short_image = testing::image_bytes({});
  // Cut to 31 bytes, which image_target_version rejects as "invalid file" (see the last test).
  short_image.resize(31);
  struct Case {
    std::string name;
    std::function<void()> arrange;  // faults, the model, the backend's replies
    std::string cause;              // in the log line "Firmware update failed (...)"
    std::uint8_t board_type = 7;
    UpdaterOptions images = {};
    std::string last_event = R"({"type":"Error","payload":""})";
    std::string detail = {};  // a second line's text, where the first cannot tell
  };
  // Each helper returns an arrange callback that captures this rather than the simulator or
  // backend. It therefore acts on whatever start created for that case, not on the objects that
  // existed when the table was built.
  const auto fault = [this](Fault f) { return [this, f] { simulator_->add_fault(f); }; };
  const auto initiate = [this](fake_backend::Reply reply) {
    return [this, reply] { backend_.script(std::string(server_models::kUpdateInitiatePath), reply); };
  };
  // Every backend case expects this prefix. The loop below also checks that it is followed by the
  // URL actually used and then "): ".
  const std::string backend = "(register the update with the backend at ";
  const std::string kFailed = R"({"type":"Error","payload":""})";
  // Unless a case overrides them, the board type is 7 and the last event is the empty Error. The
  // unknown board type and the unreported outcome cases end with Done instead.
  const std::vector<Case> cases = {
      {"unknown board type",
       {},
       "(board type): the board reports a type other than 6 or 7",
       0,
       {},
       R"({"type":"Done"})"},
      {"missing image file", {}, "missing.bin): ", 7, {.qvx_mcu = folder_.path() / "missing.bin"}},
      {"image shorter than its header",
       {},
       "short.bin): invalid file",
       7,
       {.qvx_mcu = folder_.write("short.bin", short_image)}},
      {"image of no known type",
       {},
       "unknown.bin): Unknown device: UNKNOWN",
       7,
       {.qvx_mcu = folder_.write("unknown.bin", testing::image_bytes({.flags = 0x00}))}},
      {"no board", [this] { simulator_->unplug(); },
       "(find the board): no board with vendor id 1FC9 and product id 832B in 12 searches"},
      {"board cannot be opened", fault({.kind = FaultKind::OpenError, .times = kAlways}),
       "(open the board and read its device information): "},
      {"device information unanswered",
       fault({.kind = FaultKind::NoReply, .command = board::kCmdDeviceInfo, .times = kAlways}),
       "(open the board and read its device information): Initialize Error: "},
      {"versions unreadable",
       fault({.kind = FaultKind::NoReply, .command = board::kCmdFirmwareVersions, .times = kAlways}),
       "(read the board's firmware versions): Error in decoding response: "},
      {"image for another board",
       {},
       "(check the image's board type): firmware target device pcb revision: 6, target pcb revision 7",
       7,
       {.qvx_mcu = folder_.write("xqt.bin", testing::image_bytes({.target = 6}))}},
      {"transfer not ready", [this] { simulator_->update([](auto& model) { model.transfer_status = 1; }); },
       "(query the board's transfer status): Error in decoding response: Somethings wrong"},
      {"transfer status unanswered",
       fault({.kind = FaultKind::NoReply, .command = board::kCmdTransferStatus, .times = kAlways}),
       "(query the board's transfer status): Error in decoding response: Recived ReportID : 0, [0, "},
      {"board cannot be opened for the transfer",
       fault({.kind = FaultKind::OpenError, .skip = 1, .times = kAlways}),
       "(open the board for the transfer): "},
      {"acknowledgement refused", fault({.kind = FaultKind::AckStatus, .skip = 1, .status = 0x00200000}),
       "(send image group 1): the board refused it (acknowledgement status word 00200000)"},
      {"acknowledgement unreadable",
       fault({.kind = FaultKind::ReadError, .command = board::kCmdDataChunk, .times = 3}),
       "(send image group 0): no acknowledgement could be read in 3 attempts: "},
      {"board gone mid-transfer",
       fault({.kind = FaultKind::Unplug, .command = board::kCmdDataChunk, .skip = 20}),
       "(send image group 1): no acknowledgement could be read in 3 attempts: "},
      {"returned board cannot be opened", fault({.kind = FaultKind::OpenError, .skip = 4, .times = kAlways}),
       "(open the board after its restart): "},
      {"returned board's versions unreadable",
       fault(
           {.kind = FaultKind::NoReply, .command = board::kCmdFirmwareVersions, .skip = 1, .times = kAlways}),
       "(read the versions after the restart): Error in decoding response: "},
      {"returned board runs another version",
       fault({.kind = FaultKind::ReplyBytes,
              .command = board::kCmdFirmwareVersions,
              .skip = 1,
              .bytes = {5, 1, 0, 0}}),
       "(confirm the new firmware): Update Failed: CURRENT MCU VERSION: 1.0.0"},
      {"backend refuses", initiate({403, R"({"error":"unauthorized","message":"no"})"}), backend},
      {"backend fails",
       initiate({500, "internal error", {}, "text/plain"}),
       backend,
       7,
       {},
       kFailed,
       "Backend reply not understood (/api/board/update/initiate, HTTP 500 Internal Server Error, 14 bytes)"},
      {"backend answers no JSON",
       initiate({200, "<html>", {}, "text/html"}),
       backend,
       7,
       {},
       kFailed,
       "Backend reply not understood (/api/board/update/initiate, HTTP 2xx, 6 bytes)"},
      {"backend answers no tracking id",
       initiate({200, "{}"}),
       backend,
       7,
       {},
       kFailed,
       "missing field `tracking_id`"},
      {"backend answers a text tracking id",
       initiate({200, R"({"tracking_id":"7"})"}),
       backend,
       7,
       {},
       kFailed,
       "invalid type: string"},
      {"backend answers nothing",
       initiate({200, ""}),
       backend,
       7,
       {},
       kFailed,
       "Backend reply not understood (/api/board/update/initiate, HTTP 2xx, 0 bytes)"},
      {"backend has no such path", initiate({404, R"({"error":"not_found"})"}), backend},
      {"backend redirects",
       initiate({302, ""}),
       backend,
       7,
       {},
       kFailed,
       "Backend reply not understood (/api/board/update/initiate, HTTP 302 Found, 0 bytes)"},
      {"backend too slow", initiate({200, R"({"tracking_id":7})", std::chrono::milliseconds(3000)}), backend},
      {"backend unreachable", [this] { server_url_ = "http://127.0.0.1:1"; }, backend},
      {"outcome not reported",
       [this] {
         // Only the status report fails, so the run still ends with Done and the log records that
         // the outcome was not reported.
         backend_.script(std::string(server_models::kUpdateStatusPath), fake_backend::Reply{500, "down"});
       },
       "Firmware update outcome not reported (backend at ",
       7,
       {},
       R"({"type":"Done"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh simulator and freshly scripted backend replies, even the case that
    // runs with board type 0.
    start(7);
    // Cleared so that the unreachable URL set by one case does not carry over to the next.
    server_url_.reset();
    env_.open_limit = 1s;
    // 500 ms is well below the 3000 ms delay in the "backend too slow" case.
    env_.total_timeout = 500ms;
    // Runs after start so that faults and scripted replies land on this case's simulator and
    // backend.
    if (c.arrange) {
      c.arrange();
    }
    UpdaterOptions images = c.images;
    if (!images.qvx_mcu) {
      images.qvx_mcu = image;
    }
    // Created after arrange and destroyed at the end of the iteration, so the text holds only this
    // case's log lines, each case getting a new buffer.
    const LogLines log;
    const auto events = run(c.board_type, images);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), c.last_event);
    const auto text = log.text();
    EXPECT_NE(text.find(c.cause), std::string::npos) << text;
    EXPECT_NE(text.find(c.detail), std::string::npos) << text;
    // The URL expected here is the override if one was set, otherwise the loopback backend's URL.
    if (c.cause == backend) {
      EXPECT_NE(text.find(backend + (server_url_ ? *server_url_ : backend_.url()) + "): "), std::string::npos)
          << text;
    }
  }
}

// The header's major, minor and build fields are joined with dots, so 4, 0, 12 gives "4.0.12". A
// 31-byte file gives the error "invalid file". A missing file gives no value, and its error text
// is not checked.
TEST(ImageTargetVersion, ReadsTheHeaderVersion) {
  testing::TempFolder folder;
  EXPECT_EQ(image_target_version(
                folder.write("a.bin", testing::image_bytes({.major = 4, .minor = 0, .build = 12}))),
            "4.0.12");
  auto short_file = testing::image_bytes({});
  short_file.resize(31);
  EXPECT_EQ(image_target_version(folder.write("short.bin", short_file)).error(), "invalid file");
  EXPECT_FALSE(image_target_version(folder.path() / "missing.bin"));
}

}  // namespace
}  // namespace updater
