/*
 * Tests of replaying gzip telemetry recordings. Each test starts playback through the source's
 * controller with an embedded recording, then polls car states through a Session that holds its
 * own cursor and a fresh 100 ms budget per poll. The fixture's stepping clock advances by every
 * pacing wait, so the time elapsed around a poll shows the wait the replay chose. The log capture
 * lets tests count the replay's log lines or wait for them. Controller commands act on the same
 * source the sessions read: a session sees a stop or a newer start as an error at its next poll,
 * and sim_state shows the session the provider should announce.
 */
#include "telemetry/replay.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>

#include "replay_test_support.hpp"
#include "telemetry/recorder_gzip.hpp"

namespace telemetry {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::recording_of;
using testing::sample_car_state;
using testing::SteppingClock;

// The header line every ACC recording here starts with; kAccSession is the SessionInfo a start
// should return for it.
constexpr const char* kAccReplayHeader = R"({"game":"ACC","telemetry_version":0})";
constexpr SessionInfo kAccSession{Game::AssettoCorsaCompetizione, 0};

// Sample car i with its recorded interval replaced, since that interval is what paces the replay.
CarState car_with_interval(int i, double ms) {
  auto car = sample_car_state(i);
  car.ms_since_last_update = ms;
  return car;
}

// Flattens a poll error into one string so cases compare with EXPECT_EQ: a sim client error gives
// its message, and a PollAbort gives <stopped> or <timed out>.
std::string message_of(const PollError& error) {
  if (const auto* client = std::get_if<gamelink::SimClientError>(&error)) {
    return client->message;
  }
  return std::get<PollAbort>(error) == PollAbort::Stopped ? "<stopped>" : "<timed out>";
}

// One provider session's view of the replay source: its own cursor, polls with a budget.
class Session {
 public:
  Session(ReplaySource& source, support::Clock& clock) : source_(source), clock_(clock) {}
  // Each poll gets a new 100 ms budget counted from the clock's now and bound to this session's
  // stop token, so a shutdown request can end a wait already in progress.
  support::Result<CarState, PollError> poll() {
    const auto budget = gamelink::WaitBudget::from_now(clock_, 100ms, stop_);
    return source_.get_telemetry(cursor_, budget);
  }
  // Polls once and returns only the error text; a successful poll gives the marker <car state>, so
  // a test expecting an error fails with a readable mismatch.
  std::string poll_error() {
    auto polled = poll();
    return polled ? "<car state>" : message_of(polled.error());
  }
  // Gives a test the stop source behind the token passed to every budget, so it can request stop
  // the way a provider shutting down would.
  std::stop_source& shutdown() { return shutdown_; }

 private:
  ReplaySource& source_;
  support::Clock& clock_;
  // This session's position in the replay; tests make a new Session after each start so that
  // reading begins at its first car.
  SourceCursor cursor_;
  std::stop_source shutdown_;
  // Declared after shutdown_ because members initialize in declaration order: shutdown_ must exist
  // before its token is taken here.
  std::stop_token stop_ = shutdown_.get_token();
};

class ReplayTest : public ::testing::Test {
 protected:
  // Gzips the lines into one embedded recording, each ending in a line feed, and starts playing
  // it; the first line is read as the header.
  ReplayStartResult start(std::vector<std::string> lines) {
    return source_.controller().start(ReplayFile::embedded(recording_of(lines)));
  }
  // Builds a recording from a header line, the ACC one by default, followed by each car state as
  // one JSON line.
  ReplayStartResult start(const std::vector<CarState>& cars, std::string header = kAccReplayHeader) {
    std::vector<std::string> lines{std::move(header)};
    for (const auto& car : cars) {
      lines.push_back(to_json(car));
    }
    return start(std::move(lines));
  }

  LogCapture log_;
  SteppingClock clock_;
  // Declared after clock_ because the source takes that clock at construction.
  ReplaySource source_{clock_};
};

TEST_F(ReplayTest, PlaysEveryCarStateAsRecordedPacedByItsRecordedInterval) {
  // Recorded intervals, and the waits they give: a pause of 250 ms is played as one, an interval under
  // the provider's 8 ms spacing is played at 8 ms, NaN and negative ones at that spacing too; hostile
  // pauses (1e9 ms freezes the replay, 1e13 ms overflows the clock) are played as the cap.
  struct Step {
    double recorded_ms;
    std::chrono::microseconds wait;
  };
  const std::vector<Step> steps = {{17.0, 17000us},
                                   {16.6666, 16666us},
                                   {250.0, 250000us},
                                   {3.0, 8000us},
                                   {std::numeric_limits<double>::quiet_NaN(), 8000us},
                                   {-5.0, 8000us},
                                   {1e9, std::chrono::seconds(ReplaySource::kMaxRecordedPause)},
                                   {1e13, std::chrono::seconds(ReplaySource::kMaxRecordedPause)},
                                   {17.0, 17000us}};
  std::vector<CarState> cars;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    cars.push_back(car_with_interval(static_cast<int>(i), steps[i].recorded_ms));
  }
  // This car goes first at 12.5 ms, so cars[i + 1] is the car of steps[i], and the first poll's
  // wait shows that the first line's interval is also honoured.
  auto first = car_with_interval(100, 12.5);
  cars.insert(cars.begin(), first);
  // NaN does not survive the recording (written as null, refused on reading): that line is skipped.
  const auto started = start(cars);
  ASSERT_TRUE(started.has_value()) << started.error().text();
  EXPECT_EQ(*started, kAccSession);
  EXPECT_EQ(source_.sim_state(), kAccSession);

  Session session(source_, clock_);
  auto t0 = clock_.elapsed();
  auto polled = session.poll();
  ASSERT_TRUE(polled.has_value()) << message_of(polled.error());
  EXPECT_EQ(*polled, first) << "the first car state of the file is played too";
  EXPECT_EQ(clock_.elapsed() - t0, 12500us);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The NaN car never reaches the replay, so no poll matches it; the cars index still advances,
    // and the next poll returns cars[i + 1] of the following step.
    if (std::isnan(steps[i].recorded_ms)) {
      continue;
    }
    SCOPED_TRACE(i);
    t0 = clock_.elapsed();
    polled = session.poll();
    ASSERT_TRUE(polled.has_value()) << message_of(polled.error());
    EXPECT_EQ(*polled, cars[i + 1]) << "exactly as recorded, ms_since_epoch included";
    EXPECT_EQ(clock_.elapsed() - t0, steps[i].wait);
  }
  EXPECT_EQ(log_.count("warning telemetry::source::replay: Failed to parse line 7: invalid type: null"), 1);
  EXPECT_EQ(session.poll_error(), "End of file");
  EXPECT_EQ(source_.sim_state(), std::nullopt) << "a finished replay gives up its session";
  // The finished replay has released its file, so the same session now gets No file instead of End
  // of file.
  EXPECT_EQ(session.poll_error(), "No file");
}

TEST_F(ReplayTest, ARecordingThatCannotBePlayedIsRefusedByTheStartCommand) {
  const std::string car = to_json(sample_car_state(1));
  auto null_speed = sample_car_state(2);
  // An infinite speed is written as null, as the NaN interval is above, so this car fails to parse
  // when it is read back.
  null_speed.speed_kph = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error_start;
  };
  // Each case fails at a different stage of start: reading the header line, parsing it, reading
  // the first car line, or parsing that car.
  const std::vector<Case> cases = {
      {"empty gzip", gzip_bytes("").value(), "Failed to read header (first line): the recording is empty"},
      {"not gzip", std::vector<std::uint8_t>(car.begin(), car.end()),
       "Failed to read header (first line): read recording: corrupt gzip data"},
      {"100 kB first line", gzip_bytes(std::string(100'000, ' ')).value(),
       "Failed to read header (first line): read recording (line 1): line longer than 65536 bytes"},
      {"header is a car state", recording_of({car, car}),
       "Failed to parse header: missing field `telemetry_version`"},
      {"unknown game", recording_of({R"({"game":"acc","telemetry_version":0})", car}),
       "Failed to parse header: unknown variant `acc`"},
      {"header only", recording_of({kAccReplayHeader}),
       "Failed to read first telemetry line: the recording has no car state"},
      {"first car state unreadable", recording_of({kAccReplayHeader, to_json(null_speed)}),
       "Failed to parse telemetry line: invalid type: null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = source_.controller().start(ReplayFile::embedded(c.bytes));
    ASSERT_FALSE(started.has_value());
    // rfind at position 0 is a prefix check: the error text must begin with error_start, and the
    // log must hold that same prefix once at error level.
    EXPECT_EQ(started.error().text().rfind(c.error_start, 0), 0u) << started.error().text();
    // A refused start leaves no session for the provider to announce.
    EXPECT_EQ(source_.sim_state(), std::nullopt);
    EXPECT_EQ(log_.count("error telemetry::source::replay: " + c.error_start), 1);
  }
}

TEST_F(ReplayTest, AHeaderEndingInCarriageReturnIsAccepted) {
  // With the line feed added by recording_of, both lines end in CR LF, and both must still parse.
  const auto started = start(
      std::vector<std::string>{std::string(kAccReplayHeader) + "\r", to_json(sample_car_state(0)) + "\r"});
  ASSERT_TRUE(started.has_value()) << started.error().text();
  Session session(source_, clock_);
  EXPECT_EQ(session.poll().value(), sample_car_state(0));
}

TEST_F(ReplayTest, LogsTheCommandWithoutTheRecordingsBytes) {
  const auto bytes = recording_of({kAccReplayHeader, to_json(sample_car_state(0))});
  ASSERT_TRUE(source_.controller().start(ReplayFile::embedded(bytes)).has_value());
  // Only the size of the embedded bytes appears in the logged command, never the bytes themselves.
  EXPECT_EQ(log_.count("info telemetry::source::replay: StartReplayCommand { fd: EmbeddedFile(<" +
                       std::to_string(bytes.size()) + " bytes>) }"),
            1);
  EXPECT_EQ(log_.count("debug telemetry::source::replay: File header: " + std::string(kAccReplayHeader)), 1);
  // Only the start of the first car line is matched; it is logged at debug level.
  EXPECT_EQ(log_.count("debug telemetry::source::replay: First telemetry line: {\"game\":\"ACC\""), 1);
}

TEST_F(ReplayTest, TooManyUnreadableLinesInARowEndTheReplay) {
  std::vector<std::string> lines{kAccReplayHeader, to_json(sample_car_state(0))};
  // kMaxSkippedLines + 1 unreadable lines in a row, one more than allowed, so the good car after
  // them is never reached.
  for (int i = 0; i <= ReplaySource::kMaxSkippedLines; ++i) {
    lines.push_back("not json");
  }
  lines.push_back(to_json(sample_car_state(1)));
  ASSERT_TRUE(start(lines).has_value());
  Session session(source_, clock_);
  ASSERT_TRUE(session.poll().has_value());
  EXPECT_EQ(session.poll_error(), "Error reading line: more than 1000 unreadable lines in a row");
  EXPECT_EQ(source_.sim_state(), std::nullopt);
}

TEST_F(ReplayTest, ACorruptTailEndsTheReplayWithAReadError) {
  std::vector<CarState> cars;
  // 3000 cars make the gzip stream long enough that cutting a quarter off still leaves many whole
  // lines before the cut.
  for (int i = 0; i < 3000; ++i) {
    cars.push_back(sample_car_state(i));
  }
  std::string text = std::string(kAccReplayHeader) + "\n";
  for (const auto& car : cars) {
    text += to_json(car) + "\n";
  }
  auto bytes = gzip_bytes(text).value();
  bytes.resize(bytes.size() * 3 / 4);  // truncated, as by a crash while recording
  ASSERT_TRUE(source_.controller().start(ReplayFile::embedded(bytes)).has_value());
  Session session(source_, clock_);
  int played = 0;
  for (;;) {
    auto polled = session.poll();
    if (!polled) {
      EXPECT_EQ(
          message_of(polled.error()).rfind("Error reading line: read recording: the gzip data ends early", 0),
          0u)
          << message_of(polled.error());
      break;
    }
    ASSERT_EQ(*polled, cars[static_cast<std::size_t>(played)]);
    ++played;
  }
  // More than 1000 cars played shows that lines before the cut are delivered in order before the
  // read error ends the replay.
  EXPECT_GT(played, 1000);
}

TEST_F(ReplayTest, StopEndsThePlayingSessionAtItsNextPoll) {
  ASSERT_TRUE(start(std::vector<CarState>{sample_car_state(0), sample_car_state(1), sample_car_state(2)}));
  Session session(source_, clock_);
  ASSERT_TRUE(session.poll().has_value());
  ASSERT_TRUE(source_.controller().stop());
  // Waits in real time for the Replay stopped log line, so the checks below run after the stop has
  // been carried out.
  ASSERT_TRUE(log_.wait_for("info telemetry::source::replay: Replay stopped"));
  EXPECT_EQ(log_.count("info telemetry::source::replay: Stopping replay"), 1);
  EXPECT_EQ(source_.sim_state(), std::nullopt);
  EXPECT_EQ(session.poll_error(), "Replay stopped");
}

TEST_F(ReplayTest, StopsSentWhileNothingPlaysDoNotEndALaterReplay) {
  ASSERT_TRUE(source_.controller().stop());
  ASSERT_TRUE(source_.controller().stop());
  // Both idle stops are carried out before any replay starts; neither may stay pending and end one
  // of the replays started later.
  ASSERT_TRUE(log_.wait_for("Replay stopped", 2));
  for (int replay = 0; replay < 2; ++replay) {
    SCOPED_TRACE(replay);
    ASSERT_TRUE(start(std::vector<CarState>{sample_car_state(0), sample_car_state(1)}));
    Session session(source_, clock_);
    EXPECT_TRUE(session.poll().has_value());
    EXPECT_TRUE(session.poll().has_value());
    EXPECT_EQ(session.poll_error(), "End of file");
  }
}

TEST_F(ReplayTest, ANewStartDuringPlaybackSwitchesToTheNewRecording) {
  ASSERT_TRUE(start(std::vector<CarState>{sample_car_state(0), sample_car_state(1), sample_car_state(2)}));
  Session first(source_, clock_);
  ASSERT_EQ(first.poll().value(), sample_car_state(0));

  auto other = sample_car_state(50);
  other.game = Game::IRacing;
  // A recording with another game and telemetry version, so sim_state shows which recording is the
  // current one.
  const auto started = start(std::vector<CarState>{other}, R"({"game":"iRacing","telemetry_version":3})");
  ASSERT_TRUE(started.has_value());
  const SessionInfo iracing{Game::IRacing, 3};
  EXPECT_EQ(source_.sim_state(), iracing);
  // The running session ends, so the provider announces the new recording's session.
  EXPECT_EQ(first.poll_error(), "Replay switched to another recording");
  // Reporting the switch to the old session leaves the new recording's session in place.
  EXPECT_EQ(source_.sim_state(), iracing);
  Session second(source_, clock_);
  EXPECT_EQ(second.poll().value(), other);
  EXPECT_EQ(second.poll_error(), "End of file");
}

TEST_F(ReplayTest, OnlyAPlaybackThatEndsByItselfTellsTheListener) {
  std::atomic<int> ended{0};
  // Counts calls of the end listener.
  source_.controller().on_ended([&] { ++ended; });
  const auto two = std::vector<CarState>{sample_car_state(0), sample_car_state(1)};

  // Replaced by a newer Start: the first recording's session ends, the newer plays to its end.
  ASSERT_TRUE(start(two));
  Session first(source_, clock_);
  ASSERT_TRUE(first.poll().has_value());
  ASSERT_TRUE(start(two));
  EXPECT_EQ(first.poll_error(), "Replay switched to another recording");
  EXPECT_EQ(ended, 0);
  Session second(source_, clock_);
  ASSERT_TRUE(second.poll().has_value());
  ASSERT_TRUE(second.poll().has_value());
  EXPECT_EQ(second.poll_error(), "End of file");
  // Only the newer recording reaching End of file counts; the replaced one did not call the
  // listener.
  EXPECT_EQ(ended, 1);

  // Stopped by the user.
  ASSERT_TRUE(start(two));
  Session stopped(source_, clock_);
  ASSERT_TRUE(stopped.poll().has_value());
  ASSERT_TRUE(source_.controller().stop());
  ASSERT_TRUE(log_.wait_for("info telemetry::source::replay: Replay stopped"));
  EXPECT_EQ(stopped.poll_error(), "Replay stopped");
  EXPECT_EQ(ended, 1);

  // Unreadable on: ends by itself.
  std::vector<std::string> lines{kAccReplayHeader, to_json(sample_car_state(0))};
  // One unreadable line more than allowed, so this replay ends on its own with a read error, and
  // that counts as ending by itself.
  lines.insert(lines.end(), ReplaySource::kMaxSkippedLines + 1, "not json");
  ASSERT_TRUE(start(lines));
  Session unreadable(source_, clock_);
  ASSERT_TRUE(unreadable.poll().has_value());
  EXPECT_EQ(unreadable.poll_error().rfind("Error reading line", 0), 0u);
  EXPECT_EQ(ended, 2);

  // A removed listener is not called.
  source_.controller().on_ended({});
  ASSERT_TRUE(start(two));
  Session last(source_, clock_);
  ASSERT_TRUE(last.poll().has_value());
  ASSERT_TRUE(last.poll().has_value());
  EXPECT_EQ(last.poll_error(), "End of file");
  EXPECT_EQ(ended, 2);
}

TEST_F(ReplayTest, AFailedStartLeavesThePlayingRecordingAlone) {
  ASSERT_TRUE(start(std::vector<CarState>{sample_car_state(0), sample_car_state(1)}));
  Session session(source_, clock_);
  ASSERT_TRUE(session.poll().has_value());
  // A header-only recording is refused at start, and the playing recording keeps both its session
  // and its next car for the running session.
  ASSERT_FALSE(start(std::vector<std::string>{kAccReplayHeader}).has_value());
  EXPECT_EQ(source_.sim_state(), kAccSession);
  EXPECT_EQ(session.poll().value(), sample_car_state(1));
}

// Waits run on a virtual clock here, so the test can see a poll parked in its pacing wait.
class ReplayWaitTest : public ::testing::Test {
 protected:
  LogCapture log_;
  support::VirtualClock clock_;
  ReplaySource source_{clock_};
};

TEST_F(ReplayWaitTest, CommandsAndShutdownEndALongRecordedPauseAtOnce) {
  struct Case {
    const char* name;
    std::function<void(ReplaySource&, Session&)> interrupt;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"stop", [](ReplaySource& s, Session&) { s.controller().stop(); }, "Replay stopped"},
      {"new start",
       [](ReplaySource& s, Session&) {
         s.controller().start(
             ReplayFile::embedded(recording_of({kAccReplayHeader, to_json(sample_car_state(9))})));
       },
       "Replay switched to another recording"},
      {"provider shutdown", [](ReplaySource&, Session& session) { session.shutdown().request_stop(); },
       "<stopped>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A recorded pause of 600 000 ms, ten minutes, so the first poll parks in a long pacing wait
    // unless something interrupts it.
    const auto bytes = recording_of({kAccReplayHeader, to_json(car_with_interval(0, 600'000.0))});
    ASSERT_TRUE(source_.controller().start(ReplayFile::embedded(bytes)).has_value());
    Session session(source_, clock_);
    // The poll runs on another thread so this thread can interrupt it; the lambda uses session by
    // reference, so the future is settled before session leaves scope.
    auto pending = std::async(std::launch::async, [&] { return session.poll_error(); });
    // Interrupting only after the clock reports one sleeper makes sure the poll is already parked
    // in its pacing wait.
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    c.interrupt(source_, session);
    // 20 s of real time is a generous bound; a ready future shows the interrupt ended the pause
    // instead of the ten minutes running out.
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(pending.get(), c.error);
  }
}

TEST(ReplayControllerTest, CommandsToAReplayThatHasEndedFail) {
  std::optional<ReplayController> controller;
  {
    ReplaySource source;
    controller = source.controller();
  }
  EXPECT_FALSE(controller->stop());
  auto started = controller->start(ReplayFile::embedded(recording_of({kAccReplayHeader})));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().text(), "Replay is not running");
}

}  // namespace
}  // namespace telemetry
