// The connection service over the board simulator, on a virtual clock, reporting to a loopback backend.
#include "devices/connection_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "board/reports.hpp"
#include "board/testing/board_simulator.hpp"
#include "devices_test_support.hpp"
#include "fake_backend/fake_backend.hpp"
#include "server_models/client.hpp"

namespace devices {
namespace {

using board::testing::BoardSimulator;
using board::testing::Fault;
using board::testing::FaultKind;
using fake_backend::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr auto kConnectionPath = server_models::kConnectionLogPath;

// Records each is-connected payload under a mutex, because the service emits from its own thread
// while the test reads from the main thread.
class ConnectionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.script(std::string(kConnectionPath), Reply{200, R"({"id":1})"});
    subscription_ =
        events_.listen([this](const shell::Event& event) -> support::Result<void, shell::EmitError> {
          std::lock_guard lock(mutex_);
          if (event.name == kIsConnectedEvent) {
            // Only the payload "true" counts as connected.
            connected_.push_back(event.payload == "true");
          }
          return {};
        });
  }
  // Stops and joins the service thread before the clock, backend and stores it uses go away.
  void TearDown() override { service_.reset(); }

  void start(BoardSimulator& simulator) {
    BoardConnectionService::Dependencies dependencies;
    dependencies.events = &events_;
    // History goes to the temporary folder through stores_, which the tests then read back as a
    // file.
    dependencies.open_history = [this] { return stores_.open(kConnectionHistoryFile); };
    dependencies.transport = &simulator;
    dependencies.clock = &clock_;
    BoardConnectionService::Options options;
    options.software_version = "0.10.2";
    options.backend.base_url = backend_.url();
    service_ = std::make_unique<BoardConnectionService>(std::move(dependencies), std::move(options));
    // Waiting for the first sleep means every test begins with no pass done.
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
  }

  // One pass: 2 s of the virtual clock, then wait until the service sleeps again.
  void pass() {
    clock_.advance(std::chrono::seconds{2});
    // Once the service sleeps again, the pass's event, report and store write are finished and can
    // be checked.
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
  }

  std::vector<bool> connected() {
    std::lock_guard lock(mutex_);
    return connected_;
  }

  nlohmann::json history() {
    return nlohmann::json::parse(test::read_text(folder_.path() / kConnectionHistoryFile));
  }

  // Computes the token the same way the service does, so tests can match the Authorization header
  // and search the log for it.
  static std::string credential_of(const board::testing::BoardModel& model) {
    return server_models::request_credential(board::hex_upper(model.board_key),
                                             board::hex_upper(model.board_uid));
  }

  support::VirtualClock clock_;
  fake_backend::FakeBackend backend_;
  test::TempFolder folder_;
  // The stores use the system clock, not the virtual one.
  shell::Stores stores_{folder_.path(), support::system_clock()};
  shell::EventBus events_;
  shell::EventBus::Subscription subscription_;
  std::mutex mutex_;  // guards connected_
  std::vector<bool> connected_;
  std::unique_ptr<BoardConnectionService> service_;
};

TEST_F(ConnectionServiceTest, NoBoardSendsFalseEveryPassAndNothingElse) {
  BoardSimulator simulator;
  simulator.unplug();
  start(simulator);
  EXPECT_TRUE(connected().empty()) << "the first pass comes only after the first wait";
  pass();
  pass();
  pass();
  EXPECT_THAT(connected(), ElementsAre(false, false, false));
  // With nothing enumerating, the board is never opened, so there is no report and no history
  // file.
  EXPECT_TRUE(backend_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / kConnectionHistoryFile));
  EXPECT_EQ(simulator.opens(), 0);
}

TEST_F(ConnectionServiceTest, TypeSixBoardIsReportedStoredThenReportedGoneAndBack) {
  BoardSimulator simulator(board::testing::default_board(6));
  const auto model = simulator.model();
  const auto key = board::hex_upper(model.board_key);
  start(simulator);
  pass();
  pass();
  EXPECT_THAT(connected(), ElementsAre(true, true));
  // The second pass finds the board still attached and sends nothing.
  ASSERT_EQ(backend_.requests().size(), 1U);
  const auto connect = backend_.requests()[0];
  EXPECT_EQ(connect.header("Authorization"), "Bearer " + credential_of(model));
  const auto body = nlohmann::ordered_json::parse(connect.body);
  EXPECT_EQ(body["connection_status"], "connect");
  EXPECT_EQ(body["software_version"], "0.10.2");
  EXPECT_EQ(body["firmware_versions"]["mcu_main"]["major"], model.versions.mcu_main.major);
  // A type 6 board reports 14 configurations and carries statistics.
  EXPECT_EQ(body["metadata"]["board_configs"].size(), 14U);
  EXPECT_EQ(body["metadata"]["statistics"]["minute_counter"], model.statistics.minute_counter);
  EXPECT_EQ(body["metadata"]["board_logs"]["boot_counter"], model.logs.boot_counter);

  const auto file_text = test::read_text(folder_.path() / kConnectionHistoryFile);
  const auto stored = nlohmann::ordered_json::parse(file_text)[key];
  std::vector<std::string> members;
  for (const auto& [name, value] : stored.items()) {
    members.push_back(name);
  }
  // The stored entry's members are sorted, and statistics appears because this board type has it.
  EXPECT_THAT(members, ElementsAre("board_configs", "board_logs", "firmware_info", "last_connected_at",
                                   "software_version", "statistics"));
  EXPECT_EQ(stored["board_configs"].size(), 14U);
  EXPECT_EQ(stored["statistics"]["voltage_level"], model.statistics.voltage_level);
  EXPECT_EQ(stored["board_configs"][0]["pipeline_id"], "HeadsetLeft");
  const auto first_seen = stored["last_connected_at"].get<std::string>();

  simulator.unplug();
  pass();
  ASSERT_EQ(backend_.requests().size(), 2U);
  const auto disconnect = backend_.requests()[1];
  // The disconnect uses the same bearer token as the connect it follows.
  EXPECT_EQ(disconnect.header("Authorization"), "Bearer " + credential_of(model));
  EXPECT_EQ(
      disconnect.body,
      R"({"connection_status":"disconnect","firmware_versions":null,"software_version":"0.10.2","metadata":null})");

  simulator.plug();
  pass();
  EXPECT_THAT(connected(), ElementsAre(true, true, false, true));
  ASSERT_EQ(backend_.requests().size(), 3U);
  EXPECT_THAT(backend_.requests()[2].body, HasSubstr(R"("connection_status":"connect")"));
  // Reconnecting overwrites the entry under the same key, so there is still one entry, with a
  // later time text.
  const auto again = history();
  EXPECT_EQ(again.size(), 1U);
  EXPECT_GT(again[key]["last_connected_at"].get<std::string>(), first_seen);
}

TEST_F(ConnectionServiceTest, TypeSevenBoardHasTwelveConfigurationsAndNoStatistics) {
  BoardSimulator simulator(board::testing::default_board(7));
  start(simulator);
  pass();
  ASSERT_EQ(backend_.requests().size(), 1U);
  const auto body = nlohmann::json::parse(backend_.requests()[0].body);
  // A type 7 board has no statistics in either the report or the history entry.
  EXPECT_FALSE(body["metadata"].contains("statistics"));
  const auto entry = history()[board::hex_upper(simulator.model().board_key)];
  EXPECT_EQ(entry["board_configs"].size(), 12U);
  EXPECT_FALSE(entry.contains("statistics"));
  EXPECT_FALSE(entry["firmware_info"]["fpga"].is_null());
}

TEST_F(ConnectionServiceTest, UnreadableVersionsAndLogsAreNullAndLeftOut) {
  BoardSimulator simulator(board::testing::default_board(7));
  simulator.add_fault(Fault{FaultKind::NoReply, board::kCmdFirmwareVersions, 0, board::testing::kAlways});
  simulator.add_fault(Fault{FaultKind::WrongReplyId, board::kCmdLogs, 0, board::testing::kAlways, 0x13});
  start(simulator);
  pass();
  ASSERT_EQ(backend_.requests().size(), 1U);
  const auto body = nlohmann::json::parse(backend_.requests()[0].body);
  // Unreadable versions become null in the report. Logs with a wrong reply id are left out of the
  // report's metadata but stored as null in history.
  EXPECT_TRUE(body["firmware_versions"].is_null());
  EXPECT_FALSE(body["metadata"].contains("board_logs"));
  const auto entry = history()[board::hex_upper(simulator.model().board_key)];
  EXPECT_TRUE(entry["firmware_info"].is_null());
  EXPECT_TRUE(entry["board_logs"].is_null());
}

TEST_F(ConnectionServiceTest, BoardThatFailsToOpenIsRetriedNextPass) {
  BoardSimulator simulator(board::testing::default_board(7));
  // The fault fires only on the first open. Detection does not open the board, so that pass still
  // emits true.
  simulator.add_fault(Fault{FaultKind::OpenError, std::nullopt, 0, 1});
  start(simulator);
  pass();
  EXPECT_THAT(connected(), ElementsAre(true));
  EXPECT_TRUE(backend_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / kConnectionHistoryFile));
  // attached_ stayed false, so this pass opens the board and reports.
  pass();
  EXPECT_EQ(backend_.requests().size(), 1U);
  EXPECT_EQ(history().size(), 1U);
}

TEST_F(ConnectionServiceTest, BoardWithoutDeviceInformationIsNeverReportedNorReportedGone) {
  BoardSimulator simulator(board::testing::default_board(7));
  // Without device information the board never opens, so it is never counted as attached, and the
  // later unplug has no credential to report with.
  simulator.add_fault(Fault{FaultKind::NoReply, board::kCmdDeviceInfo, 0, board::testing::kAlways});
  start(simulator);
  pass();
  pass();
  simulator.unplug();
  pass();
  EXPECT_THAT(connected(), ElementsAre(true, true, false));
  EXPECT_TRUE(backend_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / kConnectionHistoryFile));
}

TEST_F(ConnectionServiceTest, BackendFailureIsLoggedWithoutCredentialAndHistoryStillStored) {
  test::LogCapture log;
  // A 500 reply makes the report fail. The history entry is still written, and the credential must
  // not appear in any log line.
  backend_.script(std::string(kConnectionPath), Reply{500, R"({"error":"database_error","message":null})"});
  BoardSimulator simulator(board::testing::default_board(7));
  start(simulator);
  pass();
  EXPECT_TRUE(
      log.contains("Board connection report failed: API error [500 Internal Server Error]: ErrorResponse { "
                   "error: DatabaseError, "
                   "message: None }"));
  const auto credential = credential_of(simulator.model());
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find(credential), std::string::npos) << line;
  }
  EXPECT_EQ(history().size(), 1U);
}

TEST_F(ConnectionServiceTest, StopCancelsAReportTheBackendNeverAnswers) {
  // The backend holds its reply for five minutes. The stop token passed to the post must end the
  // wait, or stop() would block.
  backend_.script(std::string(kConnectionPath), Reply{200, R"({"id":1})", std::chrono::minutes{5}});
  BoardSimulator simulator(board::testing::default_board(7));
  start(simulator);
  clock_.advance(std::chrono::seconds{2});
  ASSERT_TRUE(backend_.wait_for_requests(1));
  service_->stop();  // returns only once the thread has ended
  EXPECT_EQ(backend_.requests().size(), 1U);
}

}  // namespace
}  // namespace devices
