/*
 * Tests the recorder at two levels. run_recorder and session_file_name are driven on the test
 * thread over a pre-filled broadcast. The Recorder service runs its own thread and subscribes
 * through a factory. The checks cover file names (long game name, pinned clock, counting up past
 * existing files), gzip content (a header line, then one compact JSON car state per line), one
 * file per session with nothing overwritten, lag reporting and a folder that cannot be created.
 * The service tests cover start, stop, restart and destruction. Log lines are counted through
 * LogCapture to show which paths ran.
 */
#include "telemetry/recorder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "replay_test_support.hpp"
#include "support/broadcast.hpp"
#include "support/clock.hpp"

namespace telemetry {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::recording_lines;
using testing::sample_car_state;
using testing::TempFolder;

constexpr SessionInfo kAcc{Game::AssettoCorsaCompetizione, 0};
// The header is compact JSON with the game's short name and the telemetry version from the
// SessionInfo.
constexpr const char* kAccHeader = R"({"game":"ACC","telemetry_version":0})";

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // File names use local time; pin the zone so the expected names are fixed.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  // 2023-11-14 22:13:20 UTC.
  support::VirtualClock clock_{support::Clock::SystemTime{std::chrono::milliseconds{1'700'000'000'000}}};
  // Capacity 1024 exceeds anything a test queues, so only the lag test, with its own small
  // broadcast, drops messages.
  support::Broadcast<TelemetryMessage> broadcast_{1024};
  TempFolder temp_;
  LogCapture log_;
  // Several levels under the temp folder, so the recorder must create missing folders; a file
  // placed at "Documents" makes that fail.
  fs::path folder() const { return temp_.path() / "Documents" / "tarvik" / "telemetry"; }

  // Counter 0 adds no suffix; counter 2 gives "..._Assetto Corsa Competizione_2.jsonl.gz".
  fs::path name_for(std::string_view game_long_name, int counter = 0) const {
    std::string name = "session_2023-11-14_22-13_" + std::string(game_long_name);
    if (counter > 0) {
      name += "_" + std::to_string(counter);
    }
    return folder() / (name + ".jsonl.gz");
  }

  // Runs the recording loop on this thread over what has been broadcast, until the close.
  void record_all(bool close = true) {
    // Subscribing before the sends lets the receiver get every queued message.
    auto receiver = broadcast_.subscribe();
    for (auto& message : pending_) {
      broadcast_.send(message);
    }
    if (close) {
      broadcast_.close();
    }
    std::optional<WritableFileForSession> file;
    // A default stop_token can never be stopped, so the loop ends only when the closed channel is
    // drained; without the close, this call would not return.
    run_recorder(std::stop_token{}, receiver, folder(), file, clock_);
  }
  void queue(TelemetryMessage message) { pending_.push_back(std::move(message)); }

  std::vector<TelemetryMessage> pending_;
};

TEST_F(RecorderTest, SessionFileNamesUseTheLongNameAndCountUp) {
  fs::create_directories(folder());
  struct Case {
    SessionInfo session;
    const char* long_name;
  };
  for (const auto& c :
       {Case{kAcc, "Assetto Corsa Competizione"}, Case{{Game::Automobilista2, 0}, "Automobilista 2"},
        Case{{Game::F1_24, 0}, "F1 24"}}) {
    EXPECT_EQ(session_file_name(folder(), c.session, clock_), name_for(c.long_name));
    // A one-byte file at each candidate name makes session_file_name move on to _1, then _2.
    testing::write_bytes(name_for(c.long_name), {1});
    EXPECT_EQ(session_file_name(folder(), c.session, clock_), name_for(c.long_name, 1));
    testing::write_bytes(name_for(c.long_name, 1), {1});
    EXPECT_EQ(session_file_name(folder(), c.session, clock_), name_for(c.long_name, 2));
  }
}

TEST_F(RecorderTest, RecordsOneSessionAsHeaderThenCompactCarStates) {
  auto with_nan = sample_car_state(2);
  // A NaN speed must come out as JSON null, checked on the fourth line.
  with_nan.speed_kph = std::numeric_limits<float>::quiet_NaN();
  queue(StartSession{kAcc});
  queue(sample_car_state(0));
  queue(sample_car_state(1));
  queue(with_nan);
  queue(StopSession{});
  record_all();

  const auto path = name_for("Assetto Corsa Competizione");
  const auto bytes = testing::read_bytes(path);
  ASSERT_GE(bytes.size(), kGzipHeader.size());
  EXPECT_TRUE(std::equal(kGzipHeader.begin(), kGzipHeader.end(), bytes.begin()));
  EXPECT_TRUE(testing::gzip_tool_accepts(path));
  const auto lines = recording_lines(path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], kAccHeader);
  EXPECT_EQ(lines[1], to_json(sample_car_state(0)));
  EXPECT_EQ(lines[2], to_json(sample_car_state(1)));
  EXPECT_NE(lines[3].find(R"("speed_kph":null)"), std::string::npos);
  // No spaces in a car-state line: records are written compactly.
  EXPECT_EQ(lines[1].find(' '), std::string::npos);
  EXPECT_EQ(log_.count("StopSession received - flushing file"), 1);
  EXPECT_EQ(log_.count("flushed telemetry to file"), 1);
  EXPECT_EQ(log_.count("flushing WritableFileForSession"), 1);
}

TEST_F(RecorderTest, EachSessionGetsItsOwnFileAndNothingIsTruncated) {
  fs::create_directories(folder());
  const auto existing = name_for("Assetto Corsa Competizione");
  // The first session's usual name is taken, so it must go to _1 and leave these four bytes
  // untouched.
  testing::write_bytes(existing, {'k', 'e', 'e', 'p'});
  queue(StartSession{kAcc});
  queue(sample_car_state(0));
  queue(StopSession{});
  queue(sample_car_state(1));  // between sessions: dropped with a warning
  queue(StartSession{kAcc});
  queue(sample_car_state(2));
  queue(StartSession{{Game::IRacing, 0}});  // no stop in between: the open file is completed
  queue(sample_car_state(3));
  record_all();  // the close completes the last file

  EXPECT_EQ(testing::read_bytes(existing), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  struct Expected {
    fs::path path;
    std::vector<std::string> lines;
  };
  const std::vector<Expected> files = {
      {name_for("Assetto Corsa Competizione", 1), {kAccHeader, to_json(sample_car_state(0))}},
      {name_for("Assetto Corsa Competizione", 2), {kAccHeader, to_json(sample_car_state(2))}},
      {name_for("iRacing"), {R"({"game":"iRacing","telemetry_version":0})", to_json(sample_car_state(3))}},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    EXPECT_TRUE(testing::gzip_tool_accepts(f.path));
    EXPECT_EQ(recording_lines(f.path), f.lines);
  }
  // Exactly one warning for the car state between sessions, and one error for the start that
  // overlapped an open session.
  EXPECT_EQ(log_.count("warning telemetry::recorder: Attempting to write to closed file"), 1);
  EXPECT_EQ(
      log_.count("error telemetry::recorder: Attempting to record session while session is already running - "
                 "closing current file and starting new one"),
      1);
  EXPECT_EQ(log_.count("Telemetry channel closed - stopping telemetry recording"), 1);
}

TEST_F(RecorderTest, LaggingReceiverReportsTheSkippedMessages) {
  support::Broadcast<TelemetryMessage> small(4);
  auto receiver = small.subscribe();
  small.send(StartSession{kAcc});
  // One start and nine states make 10 messages into a capacity of 4, so the receiver lags and 6
  // are skipped.
  for (int i = 0; i < 9; ++i) {
    small.send(sample_car_state(i));
  }
  small.close();
  std::optional<WritableFileForSession> file;
  run_recorder(std::stop_token{}, receiver, folder(), file, clock_);
  EXPECT_EQ(log_.count("warning telemetry::recorder: Telemetry channel lagging behind - skipping 6 frame(s)"),
            1);
  // The session start was lost too, so the last four car states had no file to go to.
  EXPECT_EQ(log_.count("Attempting to write to closed file"), 4);
}

// The 50 car states of a session whose file failed give no closed-file warnings; the failure is
// logged once, at the start.
TEST_F(RecorderTest, AFolderThatCannotBeCreatedLogsOneErrorPerSession) {
  testing::write_bytes(temp_.path() / "Documents", {1});  // a file where a folder should be
  queue(StartSession{kAcc});
  for (int i = 0; i < 50; ++i) {
    queue(sample_car_state(i));
  }
  queue(StopSession{});
  record_all();
  EXPECT_EQ(log_.count("error telemetry::recorder: Failed to create session file: create telemetry folder"),
            1);
  EXPECT_EQ(log_.count("Attempting to write to closed file"), 0);
}

class RecorderServiceTest : public RecorderTest {
 protected:
  Recorder make_recorder() {
    // A subscribe factory lets each start take a fresh receiver, which receiver_count checks.
    return Recorder([this] { return broadcast_.subscribe(); }, folder(), clock_);
  }
};

TEST_F(RecorderServiceTest, StartDuringASessionCreatesTheFileAtOnce) {
  auto recorder = make_recorder();
  // Starting with a session creates its file at once, before any message arrives.
  ASSERT_TRUE(recorder.start(kAcc));
  const auto path = name_for("Assetto Corsa Competizione");
  EXPECT_TRUE(fs::exists(path));
  broadcast_.send(sample_car_state(7));
  broadcast_.send(StopSession{});
  ASSERT_TRUE(log_.wait_for("flushed telemetry to file"));
  EXPECT_EQ(recording_lines(path), (std::vector<std::string>{kAccHeader, to_json(sample_car_state(7))}));
  EXPECT_TRUE(recorder.stop());
  // The second stop finds nothing running and returns false.
  EXPECT_FALSE(recorder.stop());
}

TEST_F(RecorderServiceTest, StopEndsAtOnceAndCompletesTheFile) {
  auto recorder = make_recorder();
  ASSERT_TRUE(recorder.start(kAcc));
  EXPECT_TRUE(recorder.recording());
  // Nothing more is broadcast: the stop must not wait for a message.
  EXPECT_TRUE(recorder.stop());
  EXPECT_FALSE(recorder.recording());
  const auto path = name_for("Assetto Corsa Competizione");
  EXPECT_TRUE(testing::gzip_tool_accepts(path));
  EXPECT_EQ(recording_lines(path), std::vector<std::string>{kAccHeader});
  EXPECT_EQ(log_.count("info telemetry::recorder: stopping telemetry recording"), 1);
}

// The second start completes the first file with only its header and opens the _1 name, and the
// first thread's receiver is released.
TEST_F(RecorderServiceTest, ASecondStartStopsTheFirstRecordingCleanly) {
  auto recorder = make_recorder();
  ASSERT_TRUE(recorder.start(kAcc));
  ASSERT_TRUE(recorder.start(kAcc));
  const auto first = name_for("Assetto Corsa Competizione");
  const auto second = name_for("Assetto Corsa Competizione", 1);
  EXPECT_TRUE(testing::gzip_tool_accepts(first)) << "the first recording was completed by the second start";
  EXPECT_EQ(broadcast_.receiver_count(), 1u) << "only one recording thread listens";
  broadcast_.send(sample_car_state(1));
  broadcast_.send(StopSession{});
  // Two flushes are expected: one when the second start completed the first file, one at the
  // StopSession.
  ASSERT_TRUE(log_.wait_for("flushed telemetry to file", 2));
  EXPECT_EQ(recording_lines(first), std::vector<std::string>{kAccHeader});
  EXPECT_EQ(recording_lines(second), (std::vector<std::string>{kAccHeader, to_json(sample_car_state(1))}));
}

TEST_F(RecorderServiceTest, AStartWhoseSessionFileCannotBeCreatedSaysWhyAndRecordsNothing) {
  fs::create_directories(folder().parent_path());
  { std::ofstream blocker(folder()); }  // a file where the folder should be
  auto recorder = make_recorder();
  const auto started = recorder.start(kAcc);
  ASSERT_FALSE(started.has_value());
  EXPECT_FALSE(started.error().message.empty());
  EXPECT_FALSE(recorder.recording());
  // A failed start leaves no receiver subscribed.
  EXPECT_EQ(broadcast_.receiver_count(), 0u);
}

TEST_F(RecorderServiceTest, DestroyingTheRecorderCompletesARunningRecording) {
  const auto path = name_for("Assetto Corsa Competizione");
  {
    auto recorder = make_recorder();
    // Started with no session, so the file appears only after the broadcast StartSession; the loop
    // polls for it for up to 20 s.
    ASSERT_TRUE(recorder.start(std::nullopt));
    broadcast_.send(StartSession{kAcc});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(fs::exists(path));
    for (int i = 0; i < 1000; ++i) {
      broadcast_.send(sample_car_state(i));
    }
  }
  // Destruction may cut off states still queued. The file must still be complete gzip, and
  // whatever lines it holds must be the states in order with none skipped.
  EXPECT_TRUE(testing::gzip_tool_accepts(path));
  const auto lines = recording_lines(path);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], kAccHeader);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i], to_json(sample_car_state(static_cast<int>(i - 1))));
  }
}

}  // namespace
}  // namespace telemetry
