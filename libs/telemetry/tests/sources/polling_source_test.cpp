// The source framework with a scripted game: polling-loop texts and cadence, stop handling,
// get_telemetry's common steps, and the cursor each copy of a source keeps.
#include "telemetry/polling_source.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "gamelink/pmr.hpp"
#include "platform/udp_socket.hpp"
#include "telemetry/sources.hpp"
#include "test_support.hpp"

namespace telemetry {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::SteppedClock;

// What the scripted game's read returns: Sample gives the current heading, NoSample gives an empty
// optional with no error, and Block sleeps in 2 ms steps until the budget ends.
enum class ReadMode { Sample, NoSample, Block };

// What the scripted game does; shared by the test and the policy copies.
struct Script {
  // While false, connect keeps sleeping, so an attempt lasts as long as its budget; tests set it
  // true to let the next attempt get a client.
  std::atomic<bool> running{false};
  std::atomic<ReadMode> read_mode{ReadMode::Sample};
  std::atomic<float> heading{0};
  // Pre-incremented in connect, so the first client gets id 1 and the count equals the number of
  // clients made.
  std::atomic<int> clients_made{0};
  // Counts only first_read calls, so a test can tell the attempt's read from later polls through
  // read.
  std::atomic<int> first_reads{0};
};

// A game policy for PollingSource whose copies all hold the same Script through a shared_ptr, so
// one Script steers every copy the framework makes.
class ScriptedGame {
 public:
  // The ACC kind is why the expected texts say "ACC" and are read from the telemetry::source::acc
  // channel.
  static constexpr SourceKind kKind = SourceKind::Acc;
  struct Client {
    int id = 0;
  };
  using Sample = float;  // a heading

  explicit ScriptedGame(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  // Checks running every 100 ms of budget; when budget.sleep reports an end (time-out or stop),
  // the attempt fails with that end. With the game not running, an attempt therefore lasts its
  // full time-out, 1 s for ACC per the cadence test.
  support::Result<Client, gamelink::WaitEnd> connect(const gamelink::WaitBudget& budget) const {
    while (!script_->running) {
      if (auto end = budget.sleep(100ms)) {
        return support::fail(*end);
      }
    }
    return Client{++script_->clients_made};
  }
  // The attempt's read, where a policy has one of its own.
  support::Result<std::optional<Sample>, PollError> first_read(Client& client,
                                                               const gamelink::WaitBudget& budget) const {
    ++script_->first_reads;
    // Same result as read; the only difference is the first_reads count.
    return read(client, budget);
  }
  support::Result<std::optional<Sample>, PollError> read(Client&, const gamelink::WaitBudget& budget) const {
    switch (script_->read_mode.load()) {
      case ReadMode::Sample:
        return std::optional<Sample>(script_->heading.load());
      case ReadMode::NoSample:
        return std::optional<Sample>{};
      case ReadMode::Block:
        break;
    }
    // Block mode: only the budget's end leaves this loop, turned into a PollError by
    // to_poll_abort; with a 100 ms budget the abandoned-poll test sees TimedOut.
    while (true) {
      if (auto end = budget.sleep(2ms)) {
        return support::fail(PollError{to_poll_abort(*end)});
      }
    }
  }
  // Takes yaw_delta against the previous state's heading, so it relies on being given one; a
  // session's first sample gets an empty car state (heading 0). Example: headings 200 then 203
  // give yaw_delta 200 then 3.
  CarState convert(const Sample& heading, const CarState* previous, double ms, support::Uint128 epoch) const {
    CarState state;
    state.game = Game::AssettoCorsaCompetizione;
    state.heading.degrees = heading;
    state.yaw_delta = heading - previous->heading.degrees;
    state.ms_since_last_update = ms;
    state.ms_since_epoch = epoch;
    return state;
  }

 private:
  std::shared_ptr<Script> script_;
};

class PollingSourceTest : public ::testing::Test {
 protected:
  // Virtual clock: budgets, sleeps and the loop's waits run on it, so run_for(6s) covers six
  // seconds without real waiting.
  SteppedClock clock_;
  LogCapture logs_{clock_};
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  std::shared_ptr<PollingSource<ScriptedGame>> driver_ =
      std::make_shared<PollingSource<ScriptedGame>>(ScriptedGame(script_), clock_);
  // Wraps the shared driver_; another TelemetrySource made from driver_ keeps a cursor of its own.
  TelemetrySource source_{driver_};

  std::vector<std::string> acc_texts() const { return logs_.texts("telemetry::source::acc"); }

  // Runs the polling loop until it has stored a client, then stops the loop.
  void connect_and_stop_polling() {
    script_->running = true;
    source_.start_source();
    // "got data" is logged once an attempt has read a sample and stored its client.
    ASSERT_TRUE(logs_.wait_for("got data"));
    // Stopping leaves the client in the slot, so later get_telemetry calls in the test use it
    // without a polling thread.
    source_.stop_source();
    EXPECT_EQ(driver_->running_threads(), 0U) << "stop_source joins the loop";
    EXPECT_EQ(script_->first_reads, 1) << "the attempt reads with the policy's first_read";
  }
};

TEST_F(PollingSourceTest, GameNotRunningLogsAttemptAndNoDataOncePerPass) {
  source_.start_source();
  // Six virtual seconds give room for at least two attempts of 1 s each plus the waits between
  // them.
  ASSERT_TRUE(clock_.run_for(6s));
  ASSERT_TRUE(logs_.wait_for("ACC: no data being sent within 1s", 2));

  std::vector<support::Clock::SteadyTime> attempts;
  for (const auto& line : logs_.lines()) {
    if (line.text == "attempting to connect to ACC") {
      EXPECT_EQ(line.level, spdlog::level::debug);
      attempts.push_back(line.at);
    }
  }
  ASSERT_GE(attempts.size(), 2U);
  // Each pass is the 1 s attempt time-out followed by the 1 s wait, so attempts start at least 2 s
  // apart.
  EXPECT_GE(attempts[1] - attempts[0], 2s) << "attempt time-out 1 s plus the 1 s wait";
  EXPECT_EQ(acc_texts().front(), "starting ACC polling loop");
  // No attempt ever got a client, so no session was reported.
  EXPECT_FALSE(source_.sim_state().has_value());
}

TEST_F(PollingSourceTest, StopDuringAnAttemptEndsTheLoopAtOnceAndJoinsIt) {
  source_.start_source();
  // The loop is asleep in connect's budget; the clock stays still, so only the stop itself can end
  // that sleep.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));  // inside the attempt; the virtual clock never moves
  source_.stop_source();
  EXPECT_EQ(driver_->running_threads(), 0U);
  EXPECT_EQ(acc_texts(),
            (std::vector<std::string>{"starting ACC polling loop", "attempting to connect to ACC",
                                      "stopping ACC polling loop"}));
  EXPECT_FALSE(source_.sim_state().has_value());
  EXPECT_FALSE(driver_->client_present());
}

TEST_F(PollingSourceTest, StopDuringThePassWaitEndsTheLoopAtOnce) {
  script_->running = true;
  source_.start_source();
  ASSERT_TRUE(logs_.wait_for("got data"));
  // After "got data" the loop's only sleep is the wait between passes.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));  // the 1 s wait
  source_.stop_source();
  EXPECT_EQ(driver_->running_threads(), 0U);
  EXPECT_TRUE(source_.sim_state().has_value()) << "a session stays reported after the loop ends";
  EXPECT_TRUE(driver_->client_present()) << "the client stays in the slot";
}

TEST_F(PollingSourceTest, StartSourceJoinsThePreviousLoopFirst) {
  source_.start_source();
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // Called while the first loop runs: it logs one stop, joins that loop, then starts a new one,
  // leaving exactly one thread.
  source_.start_source();
  EXPECT_EQ(driver_->running_threads(), 1U);
  EXPECT_EQ(logs_.count("stopping ACC polling loop"), 1);
  EXPECT_TRUE(logs_.wait_for("starting ACC polling loop", 2));
}

// Every game source's connection attempt ends at once when its polling stops, whatever it waits for:
// the shared-memory games' pages (no game running), F1's and Assetto Corsa's first datagrams (no game
// sends), Project Motor Racing's RaceInfo (the game is in its menus: telemetry but no RaceInfo).
TEST(PollingSourceStop, EveryGameSourcesAttemptEndsAtOnceOnAStop) {
  // Gives the UDP games their addresses (folder.options() and the PMR address the sender below
  // targets).
  testing::UdpGameFolder folder;
  // Sends PMR telemetry every 3 ms but never RaceInfo, so PMR's attempt gets datagrams yet keeps
  // waiting for RaceInfo.
  std::jthread pmr_in_menus([&folder](std::stop_token stop) {
    auto socket = platform::UdpSocket::bind({platform::IpAddress::v4_loopback(), 0});
    while (!stop.stop_requested()) {
      (void)socket->send_to(gamelink::encode_pmr_telemetry({}), folder.pmr_address());
      std::this_thread::sleep_for(3ms);
    }
  });
  // A bound socket that never sends, used as AC's game address so AC's attempt waits for a first
  // datagram.
  auto silent_ac = platform::UdpSocket::bind({platform::IpAddress::v4_loopback(), 0});
  SourceOptions options;
  // A random prefix keeps this run's shared-memory mapping names apart from any other run's.
  options.mapping_prefix = "rt_stop_" + std::to_string(std::random_device{}()) + "_";
  options.udp = folder.options();
  options.ac_game = *silent_ac->local_address();
  for (std::size_t i = 0; i < kSourceKindCount; ++i) {
    const auto kind = static_cast<SourceKind>(i);
    // Replay is left out of this stop check.
    if (kind == SourceKind::Replay) {
      continue;
    }
    auto source = make_source(kind, options);
    source.start_source();
    // Real time, so each source is inside its connection attempt when the stop arrives.
    std::this_thread::sleep_for(300ms);  // inside the attempt
    const auto before = std::chrono::steady_clock::now();
    source.stop_source();
    // At rest within a few milliseconds; generous for a loaded machine, and still far below the
    // attempts' waits (PMR's RaceInfo wait ran out only with its 10 s attempt).
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms) << to_string(kind);
    EXPECT_FALSE(source.sim_state().has_value()) << to_string(kind);
  }
}

TEST_F(PollingSourceTest, ConnectedLoopOnlyWaitsAndStartSourceClearsTheSession) {
  script_->running = true;
  source_.start_source();
  ASSERT_TRUE(logs_.wait_for("got data"));
  // Five more virtual seconds of passes with the client present.
  ASSERT_TRUE(clock_.run_for(5s));
  EXPECT_EQ(logs_.count("attempting to connect to ACC"), 1) << "a present client needs no attempt";
  EXPECT_EQ(script_->clients_made, 1);

  // The session stays reported until the next start.
  script_->running = false;  // the game has gone: the session stays until the next start
  EXPECT_TRUE(source_.sim_state().has_value());
  source_.stop_source();
  source_.start_source();
  EXPECT_FALSE(source_.sim_state().has_value());
  EXPECT_FALSE(driver_->client_present()) << "start_source releases the client left in the slot";
}

TEST_F(PollingSourceTest, EmptySlotFailsWithNoClient) {
  // The slot is empty because no loop ever connected, so this fails with ClientGoneAway "No
  // client".
  const auto polled = source_.get_telemetry(gamelink::WaitBudget::from_now(clock_, 100ms));
  ASSERT_FALSE(polled.has_value());
  const auto* error = std::get_if<gamelink::SimClientError>(&polled.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, gamelink::SimClientErrorKind::ClientGoneAway);
  EXPECT_EQ(error->display(), "ClientGoneAway - No client");
}

TEST_F(PollingSourceTest, ASessionsFirstSampleCountsFromTheSourcesCreation) {
  connect_and_stop_polling();
  // The first sample's ms_since_last_update is counted from the source's creation: 1500 ms here.
  clock_.advance(1500ms);  // the provider made the source this long before the session
  script_->heading = 200.0F;
  auto first = source_.get_telemetry(gamelink::WaitBudget::from_now(clock_, 100ms));
  ASSERT_TRUE(first.has_value());
  EXPECT_DOUBLE_EQ(first->ms_since_last_update, 1500.0) << "the time since the source was made";
  EXPECT_EQ(first->yaw_delta, 200.0F) << "against the empty car state's heading 0";
  EXPECT_EQ(first->ms_since_epoch, clock_.unix_millis());

  clock_.advance(2ms);
  script_->heading = 203.0F;
  // Same cursor: 2 ms since the first sample and 203 - 200 = 3 degrees of yaw.
  auto second = source_.get_telemetry(gamelink::WaitBudget::from_now(clock_, 100ms));
  ASSERT_TRUE(second.has_value());
  EXPECT_DOUBLE_EQ(second->ms_since_last_update, 2.0);
  EXPECT_EQ(second->yaw_delta, 3.0F);

  TelemetrySource next_session = TelemetrySource(driver_);  // a new copy, as the provider makes
  clock_.advance(5ms);
  // A new copy starts a fresh cursor: 1500 + 2 + 5 = 1507 ms since creation, and yaw against
  // heading 0 gives 203.
  auto fresh = next_session.get_telemetry(gamelink::WaitBudget::from_now(clock_, 100ms));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_DOUBLE_EQ(fresh->ms_since_last_update, 1507.0) << "again from the source's creation";
  EXPECT_EQ(fresh->yaw_delta, 203.0F) << "again against heading 0";
}

TEST_F(PollingSourceTest, NoSampleKeepsTheClient) {
  connect_and_stop_polling();
  script_->read_mode = ReadMode::NoSample;
  // An empty read fails with TelemetryReadError, but the client stays for the next poll.
  const auto polled = source_.get_telemetry(gamelink::WaitBudget::from_now(clock_, 100ms));
  ASSERT_FALSE(polled.has_value());
  const auto& error = std::get<gamelink::SimClientError>(polled.error());
  EXPECT_EQ(error.display(), "TelemetryReadError - could not get sim state");
  EXPECT_TRUE(driver_->client_present());
}

TEST_F(PollingSourceTest, AbandonedPollReleasesTheClient) {
  connect_and_stop_polling();
  script_->read_mode = ReadMode::Block;
  auto pending = std::async(std::launch::async, [&] {
    return source_.get_telemetry(gamelink::WaitBudget::from_now(clock_, 100ms));
  });
  // Moves the virtual clock through the poll's 100 ms budget while the async call sleeps in Block
  // mode.
  ASSERT_TRUE(clock_.run_for(100ms));
  const auto polled = pending.get();
  ASSERT_FALSE(polled.has_value());
  EXPECT_EQ(std::get<PollAbort>(polled.error()), PollAbort::TimedOut);
  // A poll that ran out of budget releases the client, so the next poll fails with "No client"
  // even with samples available again.
  EXPECT_FALSE(driver_->client_present());

  script_->read_mode = ReadMode::Sample;
  const auto after = source_.get_telemetry(gamelink::WaitBudget::from_now(clock_, 100ms));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(std::get<gamelink::SimClientError>(after.error()).message, "No client");
}

TEST(SourceTraits, VariantsInCandidateOrderWithTheirTexts) {
  EXPECT_EQ(to_string(SourceKind::Acc), "Telemetry Source: ACC");
  EXPECT_EQ(to_string(SourceKind::F1), "Telemetry Source: F1");
  EXPECT_EQ(to_string(SourceKind::Replay), "Telemetry Source: Replay");
  EXPECT_EQ(source_traits(SourceKind::F1).game, Game::F1_24);
  EXPECT_EQ(source_traits(SourceKind::R3e).no_data_text, "r3r: no data being sent within 1s");
  EXPECT_EQ(source_traits(SourceKind::Pmr).attempt_timeout, 10s);
  EXPECT_TRUE(source_traits(SourceKind::Pmr).lifecycle_at_info);
  EXPECT_EQ(source_traits(SourceKind::Ac).attempt_timeout, 30s);
  EXPECT_EQ(source_traits(SourceKind::Ams2).got_data_text, "AMS2: got data");
}

}  // namespace
}  // namespace telemetry
