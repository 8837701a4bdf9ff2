// The firmware-update protocol against the board simulator and a loopback backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/testing/board_simulator.hpp"
#include "fake_backend/fake_backend.hpp"
#include "image_files.hpp"
#include "server_models/client.hpp"
#include "updater/protocol.hpp"

namespace updater {
namespace {

using board::testing::BoardSimulator;
using board::testing::Fault;
using board::testing::FaultKind;
using namespace std::chrono_literals;

// Turns a status into one comparable string. Failed carries the error's display text, the three
// text-bearing kinds carry their text, GroupProgress carries its percent, and every other kind is
// just its name. The expected status lists are written in these forms.
std::string describe(const BoardUpdateStatus& status) {
  switch (status.kind) {
    case StatusKind::Failed:
      return "Failed(" + status.error.display_text() + ")";
    case StatusKind::BoardInfo:
    case StatusKind::ImageInfo:
    case StatusKind::UpdateResult:
      return std::string(to_string(status.kind)) + "(" + status.text + ")";
    case StatusKind::GroupProgress:
      return "GroupProgress(" + std::to_string(status.percent) + ")";
    default:
      return to_string(status.kind);
  }
}

// Each test drives update runs against a simulated board of type 7 as the transport. A fake
// backend accepts registration with tracking id -42 and answers status reports with an empty
// object. Diagnostic lines are captured into out_ and err_.
class ProtocolTest : public ::testing::Test {
 protected:
  ProtocolTest() : simulator_(board_model(7)) {
    backend_.script(std::string(server_models::kUpdateInitiatePath),
                    fake_backend::Reply{200, R"({"tracking_id":-42})"});
    backend_.script(std::string(server_models::kUpdateStatusPath), fake_backend::Reply{200, "{}"});
    env_.transport = &simulator_;
    env_.open_limit = 5s;
    // The recorders take mutex_, and tests take it too before reading out_ or err_.
    env_.diagnostics.out = [this](std::string_view line) { record(out_, line); };
    env_.diagnostics.err = [this](std::string_view line) { record(err_, line); };
  }

  static board::testing::BoardModel board_model(std::uint8_t type) {
    auto model = board::testing::default_board(type);
    // A short restart keeps each successful run quick.
    model.restart_duration = 150ms;
    return model;
  }

  void record(std::vector<std::string>& lines, std::string_view line) {
    std::lock_guard lock(mutex_);
    lines.emplace_back(line);
  }

  // Runs one full update synchronously. image_ keeps the bytes so they can be compared with what
  // the simulator received.
  support::Result<void, UpdateError> run(const testing::ImageSpec& spec) {
    image_ = testing::image_bytes(spec);
    UpdateJob job;
    job.image = image_;
    auto header = board::parse_firmware_header(image_);
    EXPECT_TRUE(header);
    job.header = *header;
    job.base_url = backend_.url();
    // Statuses are appended in emission order, and the expected lists compare the whole sequence.
    job.on_status = [this](BoardUpdateStatus status) { statuses_.push_back(describe(status)); };
    return update_board_firmware(std::move(job), env_);
  }

  std::vector<std::string> status_bodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : backend_.requests(server_models::kUpdateStatusPath)) {
      bodies.push_back(request.body);
    }
    return bodies;
  }

  fake_backend::FakeBackend backend_;
  BoardSimulator simulator_;
  ProtocolEnv env_;
  std::vector<std::uint8_t> image_;
  std::vector<std::string> statuses_;
  std::mutex mutex_;
  std::vector<std::string> out_;
  std::vector<std::string> err_;
};

// The statuses a run on the default board passes through before its first GroupProgress:
// identification, registration, the image check, then the repeated Connecting and BoardOpened
// steps before the transfer.
const std::vector<std::string> kHead = {
    "Connecting",
    "Connected",
    "BoardInfo(Board Type: QVX2, mcu firmware version: 3.1.0, backup firmware version: 3.1.0 , fpga firmware "
    "version: 2.0.1)",
    "Idle",
    "UpdateRegistered",
    "ImageInfo(firmware type: MCU, destination : MAIN , encrypted : false , target device type: QVX2)",
    "CheckingBoard",
    "Connecting",
    "BoardOpened",
    "Connecting",
    "BoardOpened",
    "Connecting",
    "TransferStarting"};

std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_F(ProtocolTest, SuccessfulRunSendsEveryStepAndTheImageAndRecordsIt) {
  ASSERT_TRUE(run({.flags = 0x02, .major = 3, .minor = 2, .build = 0, .target = 7, .size = 1100}));
  // 1100 bytes in groups of 512 make three groups, so progress is group_percent(0,3)=33, (1,3)=67
  // and (2,3)=100.
  EXPECT_EQ(statuses_, joined(kHead, {"GroupProgress(33)", "GroupProgress(67)", "GroupProgress(100)",
                                      "TransferEnding", "Connecting", "BoardReturned",
                                      "UpdateResult(Update Succeed: NEW MCU VERSION: 3.2.0)", "Idle"}));
  const auto transfers = simulator_.transfers();
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_TRUE(transfers[0].complete);
  EXPECT_EQ(transfers[0].image, image_);
  EXPECT_EQ(transfers[0].announced_size, 1100u);
  // Every connection the run opened has been closed again.
  EXPECT_EQ(simulator_.open_connections(), 0);

  const auto initiate = backend_.requests(server_models::kUpdateInitiatePath);
  ASSERT_EQ(initiate.size(), 1u);
  EXPECT_EQ(
      initiate[0].body,
      R"({"image_type":2,"image_pcb_revision":7,"old_firmware_version":"3.1.0","new_firmware_version":"3.2.0"})");
  const auto model = simulator_.model();
  // The bearer credential is built from the simulated board's key and uid, both in upper-case hex.
  EXPECT_EQ(initiate[0].header("Authorization"),
            "Bearer " + server_models::request_credential(board::hex_upper(model.board_key),
                                                          board::hex_upper(model.board_uid)));
  EXPECT_EQ(status_bodies(), std::vector<std::string>{R"({"tracking_id":-42,"status":"success"})"});
}

TEST_F(ProtocolTest, FailuresStopAtTheirStepAndAreReported) {
  struct Case {
    const char* name;
    testing::ImageSpec image;
    std::vector<Fault> faults;
    std::vector<std::string> tail;  // after the common head (empty head for early failures)
    std::string error;
    bool head = true;
  };
  // With skip 1 the first acknowledgement passes, so the failure lands on a later group and the
  // error names group 1.
  Fault ack_bits{.kind = FaultKind::AckStatus, .skip = 1, .status = 0x00200000};
  // Three read errors exhaust group 0's attempts; ReadErrorsAreRetriedWithTheirLines shows that
  // two are survived.
  Fault read_errors{.kind = FaultKind::ReadError, .command = board::kCmdDataChunk, .times = 3};
  // The last case's head differs from kHead, because target 0 changes the image info text. It is
  // therefore checked by membership and final status, not by whole-sequence equality. Its reply
  // fault skips the first versions reply, so the reply after the restart reports another version.
  const std::vector<Case> cases = {
      {"acknowledgement failure bits",
       {},
       {ack_bits},
       {"GroupProgress(33)", "GroupProgress(67)", "Idle"},
       "generic failure: Update Failed in group: 1"},
      {"read errors exhaust the attempts",
       {},
       {read_errors},
       {"GroupProgress(33)", "Idle"},
       "generic failure: Update Failed in group: 0"},
      {"board reports another version after the restart",
       {.target = 0, .size = 600},
       {Fault{.kind = FaultKind::ReplyBytes,
              .command = board::kCmdFirmwareVersions,
              .skip = 1,
              .bytes = {5, 1, 0, 0}}},
       {"ImageInfo(firmware type: MCU, destination : MAIN , encrypted : false , target device type: (old "
        "header "
        "file does not provide this information))",
        "Failed(generic failure: Update Failed: CURRENT MCU VERSION: 1.0.0)", "Idle"},
       "generic failure: Update Failed: CURRENT MCU VERSION: 1.0.0",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    statuses_.clear();
    // Only statuses and backend requests are cleared, so each case checks the records of its own
    // run.
    backend_.clear_requests();
    for (const auto& fault : c.faults) {
      simulator_.add_fault(fault);
    }
    auto result = run(c.image);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display_text(), c.error);
    if (c.head) {
      EXPECT_EQ(statuses_, joined(kHead, c.tail));
    } else {
      for (const auto& expected : c.tail) {
        EXPECT_NE(std::find(statuses_.begin(), statuses_.end(), expected), statuses_.end()) << expected;
      }
      // The last expected status must also be the final one emitted.
      EXPECT_EQ(statuses_.back(), c.tail.back());
    }
    // Each failure sends exactly one status report, whose failed.error equals the error's display
    // text.
    ASSERT_EQ(status_bodies().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(status_bodies()[0])["status"]["failed"]["error"], c.error);
  }
}

TEST_F(ProtocolTest, ReadErrorsAreRetriedWithTheirLines) {
  simulator_.add_fault(
      Fault{.kind = FaultKind::ReadError, .command = board::kCmdDataChunk, .skip = 0, .times = 2});
  ASSERT_TRUE(run({}));
  std::lock_guard lock(mutex_);
  // Each retry line gives the group index and the attempts left, counting down from 2.
  EXPECT_EQ(out_, (std::vector<std::string>{"Retry 0, remaining tryies 2", "Retry 0, remaining tryies 1"}));
  // Two failures produce four error lines; only the first line's prefix is checked.
  ASSERT_EQ(err_.size(), 4u);
  EXPECT_TRUE(err_[0].starts_with("Failed check_update with: "));
  // After the retries, the board still holds the exact image.
  EXPECT_EQ(simulator_.transfers().at(0).image, image_);
}

TEST_F(ProtocolTest, TargetMismatchFailsAfterRegistrationBeforeAnyTransferReport) {
  // Target 6 differs from the board's 7, so the run fails right after registration, before any
  // CheckingBoard step.
  auto result = run({.target = 6});
  ASSERT_FALSE(result);
  const std::string text =
      "firmware not for this board : firmware target device pcb revision: 6, target pcb revision 7";
  EXPECT_EQ(result.error().display_text(), text);
  EXPECT_EQ(statuses_, (std::vector<std::string>{kHead[0], kHead[1], kHead[2], "Idle", "UpdateRegistered",
                                                 "Failed(" + text + ")", "Idle"}));
  for (const auto& report : simulator_.written()) {
    // Byte 1 of each written buffer holds the command, and no begin-transfer was ever sent.
    EXPECT_NE(report.at(1), board::kCmdBeginTransfer);
  }
  std::lock_guard lock(mutex_);
  // The only normal output line names the board type.
  EXPECT_EQ(out_, std::vector<std::string>{"========> QVX2"});
}

// A run that ends before the backend registered it is reported all the same: with tracking id 0, and
// with the empty credential when it ended before the board was identified.
TEST_F(ProtocolTest, EarlyFailuresAreReportedWithTrackingIdZero) {
  const auto model = simulator_.model();
  const std::string credential =
      server_models::request_credential(board::hex_upper(model.board_key), board::hex_upper(model.board_uid));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> statuses;
    std::string error;
    // This flag decides the expected Authorization header below.
    bool identified;  // the credential was formed
  };
  const std::string refused =
      "server error: API error [403 Forbidden]: ErrorResponse { error: Unauthorized, message: Some(\"no\") }";
  // In this order: a fault of the last case stays.
  const std::vector<Case> cases = {
      {"no board at the start",
       [this] { simulator_.unplug(); },
       {"Connecting", "Failed(Board not connect)", "Idle"},
       "Board not connect",
       false},
      {"registration refused",
       [this] {
         // This overrides the fixture's 200 reply. The loop restores it after each run, so later
         // cases register normally.
         backend_.script(std::string(server_models::kUpdateInitiatePath),
                         fake_backend::Reply{403, R"({"error":"unauthorized","message":"no"})"});
       },
       {kHead[0], kHead[1], kHead[2], "Idle", "Idle"},
       refused,
       true},
      {"board cannot be opened",
       [this] { simulator_.add_fault(Fault{.kind = FaultKind::OpenError}); },
       {"Connecting", "Connected", "Failed(Please unplug and replug the USB connection, then try again)",
        "Idle"},
       "Please unplug and replug the USB connection, then try again",
       false},
      {"versions unreadable",
       [this] {
         // kAlways leaves every versions request unanswered, so identification fails with the same
         // error as no board.
         simulator_.add_fault(Fault{.kind = FaultKind::NoReply,
                                    .command = board::kCmdFirmwareVersions,
                                    .times = board::testing::kAlways});
       },
       {"Connecting", "Connected", "Idle"},
       "Board not connect",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    statuses_.clear();
    backend_.clear_requests();
    c.arrange();
    auto result = run({});
    // These calls undo the unplug and the refused registration before the next case.
    simulator_.plug();
    backend_.script(std::string(server_models::kUpdateInitiatePath),
                    fake_backend::Reply{200, R"({"tracking_id":-42})"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display_text(), c.error);
    EXPECT_EQ(statuses_, c.statuses);
    EXPECT_TRUE(simulator_.transfers().empty());
    const auto reports = backend_.requests(server_models::kUpdateStatusPath);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(reports[0].body),
              (nlohmann::json{{"tracking_id", 0}, {"status", {{"failed", {{"error", c.error}}}}}}));
    // Exactly one Authorization header is sent, even when there is no credential.
    EXPECT_EQ(reports[0].header_count("Authorization"), 1u);
    // "Bearer " alone without a credential; HTTP does not count a value's trailing blank.
    EXPECT_EQ(reports[0].header("Authorization"), c.identified ? "Bearer " + credential : "Bearer");
  }
}

TEST_F(ProtocolTest, AStopCancelsTheRegistrationTheBackendNeverAnswers) {
  backend_.script(std::string(server_models::kUpdateInitiatePath),
                  fake_backend::Reply{200, R"({"tracking_id":1})", 60s});
  std::stop_source stop;
  env_.stop = stop.get_token();
  // The stop is requested only once the initiate request has reached the backend, so it cancels
  // that pending request. The jthread joins when it goes out of scope.
  std::jthread stopper([&] {
    backend_.wait_for_requests(1);
    stop.request_stop();
  });
  auto result = run({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, UpdateErrorKind::ServerError);
  EXPECT_NE(result.error().display_text().find("request cancelled"), std::string::npos)
      << result.error().display_text();
  // A cancelled run sends no status report, unlike the early failures, which report with tracking
  // id 0.
  EXPECT_TRUE(status_bodies().empty());
  EXPECT_TRUE(simulator_.transfers().empty());
}

TEST_F(ProtocolTest, NoBoardAtTheStartFailsAfterTheSearch) {
  simulator_.unplug();
  auto result = run({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display_text(), "Board not connect");
  // The board is searched for 12 times before the run gives up, and registration is never
  // attempted.
  EXPECT_EQ(simulator_.enumerations(), 12);
  EXPECT_TRUE(backend_.requests(server_models::kUpdateInitiatePath).empty());
}

TEST_F(ProtocolTest, BoardNotBackAfterTheRestartFails) {
  // A 60 s restart outlasts the fixture's 5 s open_limit.
  simulator_.update([](board::testing::BoardModel& model) { model.restart_duration = 60s; });
  // 300 bytes fit in a single group, so the only progress reported is 100.
  auto result = run({.size = 300});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display_text(), "Board not connect");
  EXPECT_EQ(statuses_, joined(kHead, {"GroupProgress(100)", "TransferEnding", "Connecting",
                                      "Failed(Board not connect)", "Idle"}));
  EXPECT_EQ(nlohmann::json::parse(status_bodies().at(0))["status"]["failed"]["error"], "Board not connect");
}

TEST(GroupPercent, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(group_percent(0, 1), 100);
  EXPECT_EQ(group_percent(0, 3), 33);
  EXPECT_EQ(group_percent(1, 3), 67);
  EXPECT_EQ(group_percent(0, 8), 13);   // 12.5
  EXPECT_EQ(group_percent(0, 200), 1);  // 0.5
}

}  // namespace
}  // namespace updater
