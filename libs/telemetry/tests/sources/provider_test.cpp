// The telemetry provider against scripted sources on a stepped virtual clock: which candidate
// becomes current, the 8 ms throttle, the read time-out, and the restart after a session ends.
#include "telemetry/provider.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "test_support.hpp"

namespace telemetry {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::LogCapture;
using testing::SteppedClock;

// A source whose session and polls the test scripts. Every poll runs the next step of the script;
// with no step left it fails with "script ended".
class ScriptedSource final : public SourceDriver {
 public:
  using Step = std::function<support::Result<CarState, PollError>(const gamelink::WaitBudget&)>;

  // Stands in for one candidate source; the kind decides whether starts take a prepared session
  // (non-replay) or leave it as is (Replay).
  explicit ScriptedSource(SourceKind kind) : kind_(kind) {}

  [[nodiscard]] SourceKind kind() const override { return kind_; }
  [[nodiscard]] std::optional<SessionInfo> sim_state() const override {
    std::lock_guard lock(mutex_);
    return session_;
  }
  // Counts starts; a non-replay source takes the session prepared by connect_on_next_start, and
  // the exchange clears it so only one start connects.
  void start_polling() override {
    std::lock_guard lock(mutex_);
    ++starts_;
    if (kind_ != SourceKind::Replay) {
      session_ = std::exchange(connect_on_start_, std::nullopt);
    }
  }
  void stop_polling() override {
    std::lock_guard lock(mutex_);
    ++stops_;
  }
  // Pops the next step under the lock and runs it outside it, so a step that sleeps (silent)
  // doesn't keep report or start_polling waiting. With no step left it fails with ClientGoneAway
  // "script ended", which the tests find in the provider's error log.
  support::Result<CarState, PollError> get_telemetry(SourceCursor&,
                                                     const gamelink::WaitBudget& budget) override {
    Step step;
    {
      std::lock_guard lock(mutex_);
      ++polls_;
      if (steps_.empty()) {
        return support::fail(PollError{gamelink::SimClientError::gone_away("script ended")});
      }
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    return step(budget);
  }

  // Acts as the polling thread having connected: the provider's next pass reads this session.
  void report(SessionInfo session) {
    std::lock_guard lock(mutex_);
    session_ = session;
  }
  // The polling thread of the next start connects at once.
  void connect_on_next_start(SessionInfo session) {
    std::lock_guard lock(mutex_);
    connect_on_start_ = session;
  }
  void script(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  int starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  int stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
  }

 private:
  const SourceKind kind_;
  // Shared by the provider's threads and the test thread.
  mutable std::mutex mutex_;  // guards everything below
  std::optional<SessionInfo> session_;
  std::optional<SessionInfo> connect_on_start_;
  std::deque<Step> steps_;
  int starts_ = 0;
  int stops_ = 0;
  int polls_ = 0;
};

// A poll that never gets data: it waits until its budget ends (the read time-out or shutdown).
support::Result<CarState, PollError> silent(const gamelink::WaitBudget& budget) {
  while (true) {
    if (auto end = budget.sleep(2ms)) {
      return support::fail(PollError{to_poll_abort(*end)});
    }
  }
}

// A car state marked only by its lap, so a test can tell which scripted step produced each sent
// state.
CarState lap(std::uint32_t n) {
  CarState state;
  state.lap = n;
  return state;
}

class ProviderTest : public ::testing::Test {
 protected:
  // Candidates keep the order in which they were added; an earlier one wins when several report
  // sessions.
  std::shared_ptr<ScriptedSource> add(SourceKind kind) {
    auto source = std::make_shared<ScriptedSource>(kind);
    sources_.push_back(source);
    return source;
  }
  void start() {
    std::vector<TelemetrySource> candidates;
    for (const auto& source : sources_) {
      candidates.emplace_back(source);
    }
    // The provider is made on the virtual clock and subscribed right after, before any session is
    // reported.
    provider_.emplace(std::move(candidates), clock_);
    receiver_ = provider_->subscribe();
  }
  // Starts the provider; then `source`'s polling thread connects and the next pass finds it. (A
  // session reported before subscribe() could be broadcast before the test listens.)
  void start_with_session(const std::shared_ptr<ScriptedSource>& source, SessionInfo session) {
    start();
    // Waits for the first start so the session is reported while polling runs, then one step moves
    // the clock to the next pass.
    ASSERT_TRUE(eventually([&] { return source->starts() == 1; }));
    source->report(session);
    ASSERT_TRUE(clock_.step());
  }
  // The next message (real-time wait; generous).
  TelemetryMessage next() {
    // Real-time wait; with no message it records a failure and returns a StopSession so
    // session_messages ends.
    auto received = receiver_.recv(10s);
    EXPECT_TRUE(received.message.has_value()) << "no message";
    return received.message.value_or(TelemetryMessage{StopSession{}});
  }
  // Messages until (and with) the next StopSession.
  std::vector<TelemetryMessage> session_messages() {
    std::vector<TelemetryMessage> messages;
    do {
      messages.push_back(next());
    } while (!std::holds_alternative<StopSession>(messages.back()));
    return messages;
  }

  SteppedClock clock_;
  LogCapture logs_{clock_};
  std::vector<std::shared_ptr<ScriptedSource>> sources_;
  // Optional so a test can destroy the provider mid-session.
  std::optional<TelemetryProvider> provider_;
  support::BroadcastReceiver<TelemetryMessage> receiver_;
};

TEST_F(ProviderTest, EarlierCandidateWinsAndEveryGamePollingThreadIsStopped) {
  auto acc = add(SourceKind::Acc);
  auto ac = add(SourceKind::Ac);
  auto evo = add(SourceKind::AcEvo);
  auto replay = add(SourceKind::Replay);
  // AC's poll never answers, so the session started below stays open while the stops are counted.
  ac->script(silent);
  start();
  ASSERT_TRUE(eventually([&] { return acc->starts() == 1 && replay->starts() == 1; }));
  // ACC reports nothing, so AC, the earliest candidate with a session, wins over AcEvo and Replay.
  ac->report({Game::AssettoCorsa, 0});
  evo->report({Game::AssettoCorsaEvo, 0});
  replay->report({Game::F1_25, 3});
  // Each step moves the virtual clock to the next detection pass.
  ASSERT_TRUE(clock_.step());  // the next pass, 1 s later

  const auto first = next();
  ASSERT_TRUE(std::holds_alternative<StartSession>(first));
  EXPECT_EQ(std::get<StartSession>(first).session, (SessionInfo{Game::AssettoCorsa, 0}));
  EXPECT_EQ(provider_->current_session(), (SessionInfo{Game::AssettoCorsa, 0}));
  EXPECT_EQ(logs_.count("Session detected: SessionInfo { game: AssettoCorsa, telemetry_version: 0 }"), 1);
  EXPECT_EQ(logs_.count("Current telemetry provider: Some(Telemetry Source: AC)"), 1);
  EXPECT_EQ(acc->stops(), 1);
  EXPECT_EQ(ac->stops(), 1) << "the chosen source's polling thread stops too";
  EXPECT_EQ(evo->stops(), 1);
  EXPECT_EQ(replay->stops(), 0) << "the replay is never told to stop";
  EXPECT_EQ(logs_.texts("telemetry::source::ac_evo"),
            std::vector<std::string>{"stopping ACEVO polling loop"});
  EXPECT_TRUE(logs_.texts("telemetry::source::replay").empty());
  EXPECT_EQ(acc->starts(), 1) << "passes of one waiting period start the threads once";
}

TEST_F(ProviderTest, ReplayIsChosenOnlyWhenNoGameReportsASession) {
  auto acc = add(SourceKind::Acc);
  auto replay = add(SourceKind::Replay);
  replay->script(silent);
  start();
  ASSERT_TRUE(eventually([&] { return acc->starts() == 1; }));
  replay->report({Game::F1_25, 3});
  ASSERT_TRUE(clock_.step());
  const auto first = next();
  ASSERT_TRUE(std::holds_alternative<StartSession>(first));
  EXPECT_EQ(std::get<StartSession>(first).session, (SessionInfo{Game::F1_25, 3}));
}

TEST_F(ProviderTest, CarStatesAreSentNoCloserThanEightMilliseconds) {
  auto acc = add(SourceKind::Acc);
  // A game that delivers a sample every 2 ms (virtual), 20 samples.
  for (std::uint32_t n = 1; n <= 20; ++n) {
    // Each step advances the clock 2 ms, so states come at 2, 4, …, 40 ms; at one per 8 ms, laps
    // 4, 8, 12, 16 and 20 are sent. The script then ends, closing the session.
    acc->script([this, n](const gamelink::WaitBudget&) -> support::Result<CarState, PollError> {
      clock_.advance(2ms);
      return lap(n);
    });
  }
  start_with_session(acc, {Game::AssettoCorsaCompetizione, 0});
  const auto messages = session_messages();
  ASSERT_TRUE(std::holds_alternative<StartSession>(messages.front()));
  std::vector<std::uint32_t> laps;
  for (const auto& message : messages) {
    if (const auto* state = std::get_if<CarState>(&message)) {
      laps.push_back(state->lap);
    }
  }
  EXPECT_EQ(laps, (std::vector<std::uint32_t>{4, 8, 12, 16, 20})) << "the first one 8 ms after StartSession";
  EXPECT_TRUE(logs_.wait_for("Error getting telemetry: ClientGoneAway - script ended"));
}

TEST_F(ProviderTest, ASourceThatStopsAnsweringIsDroppedAfterTheReadTimeout) {
  auto acc = add(SourceKind::Acc);
  // The poll never answers, so only the 100 ms read time-out ends it, measured exactly on the
  // virtual clock.
  acc->script(silent);
  start_with_session(acc, {Game::AssettoCorsaCompetizione, 0});
  ASSERT_TRUE(std::holds_alternative<StartSession>(next()));
  const auto started = clock_.steady_now();
  ASSERT_TRUE(clock_.run_for(100ms));
  ASSERT_TRUE(std::holds_alternative<StopSession>(next()));
  EXPECT_EQ(clock_.steady_now() - started, 100ms);
  EXPECT_TRUE(logs_.wait_for("Timeout getting telemetry"));
}

TEST_F(ProviderTest, AnEndedSessionRestartsDetectionAndTheNextSessionIsFound) {
  auto acc = add(SourceKind::Acc);
  auto replay = add(SourceKind::Replay);
  // One state within 8 ms of StartSession is held back, then the script ends the session.
  acc->script([](const gamelink::WaitBudget&) -> support::Result<CarState, PollError> { return lap(1); });
  start_with_session(acc, {Game::AssettoCorsaCompetizione, 0});
  auto first = session_messages();
  EXPECT_EQ(first.size(), 2U) << "StartSession, StopSession (the one car state came within 8 ms)";
  EXPECT_TRUE(logs_.wait_for("Error getting telemetry: ClientGoneAway - script ended"));

  // Ending a session starts every candidate's polling again, the replay included.
  ASSERT_TRUE(eventually([&] { return acc->starts() == 2; })) << "every polling thread starts again";
  EXPECT_EQ(replay->starts(), 2);
  EXPECT_EQ(logs_.count("No source detected, starting to check for running game"), 2);
  EXPECT_EQ(logs_.count("Starting polling for running game"), 2);
  EXPECT_FALSE(provider_->current_session().has_value());

  acc->script(silent);
  // The game connects again: the next pass should find this session.
  acc->report({Game::AssettoCorsaCompetizione, 0});  // the game connects again
  ASSERT_TRUE(clock_.step());
  const auto second = next();
  ASSERT_TRUE(std::holds_alternative<StartSession>(second));
  EXPECT_EQ(provider_->current_session(), (SessionInfo{Game::AssettoCorsaCompetizione, 0}));
  EXPECT_EQ(logs_.count("No source detected, starting to check for running game"), 2);
  EXPECT_EQ(logs_.count("Starting telemetry read loop"), 2);
}

TEST_F(ProviderTest, ShutdownDuringASessionBroadcastsStopSessionBeforeTheBroadcastCloses) {
  auto acc = add(SourceKind::Acc);
  acc->script(silent);
  start_with_session(acc, {Game::AssettoCorsaCompetizione, 0});
  ASSERT_TRUE(std::holds_alternative<StartSession>(next()));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));  // inside the poll
  // Destroying the provider mid-poll must still broadcast StopSession before the broadcast closes.
  provider_.reset();
  ASSERT_TRUE(std::holds_alternative<StopSession>(next()));
  EXPECT_EQ(receiver_.recv(1s).status, support::RecvStatus::Closed);
}

TEST_F(ProviderTest, RunsWithoutSubscribersAndStopsCleanly) {
  auto acc = add(SourceKind::Acc);
  // The polling thread connects at its first start, so the provider reads the five 10 ms steps
  // with nobody subscribed.
  acc->connect_on_next_start({Game::AssettoCorsaCompetizione, 0});
  for (std::uint32_t n = 1; n <= 5; ++n) {
    acc->script([this, n](const gamelink::WaitBudget&) -> support::Result<CarState, PollError> {
      clock_.advance(10ms);
      return lap(n);
    });
  }
  std::vector<TelemetrySource> candidates{TelemetrySource(acc)};
  TelemetryProvider provider(std::move(candidates), clock_);
  ASSERT_TRUE(logs_.wait_for("Error getting telemetry: ClientGoneAway - script ended"));
  for (const auto& line : logs_.lines()) {
    if (line.level >= spdlog::level::err) {
      EXPECT_EQ(line.text, "Error getting telemetry: ClientGoneAway - script ended") << "nothing else failed";
    }
  }
}

}  // namespace
}  // namespace telemetry
