// The whole telemetry road as shipped: fakegame writes a game's pages, telemetry-watch runs the
// provider with every source and prints what it broadcasts. Each case uses its own mapping names, so
// cases run in parallel with each other and with the other tests.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/child_process.hpp"
#include "platform/testing/shared_memory_leftovers.hpp"
#include "watch_test_support.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/car_state.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace watch_test;

// A child process with its standard output and error in files; killed (by its PID) if still running
// when the test ends.
using Child = platform::testing::ChildProcess;

struct GameCase {
  std::string name;     // fakegame's argument
  std::string variant;  // the Game's log text
  telemetry::Game game;
  float steering_degrees;  // what the fake's 0.5 steering input becomes
};

// Test names and messages show the game's name, not the record's bytes.
void PrintTo(const GameCase& game, std::ostream* out) {
  *out << game.name;
}

class TelemetryRoad : public ::testing::TestWithParam<GameCase> {};

TEST_P(TelemetryRoad, FakeGameBecomesASessionOfCarStatesThatStopsWhenTheGameStops) {
  const auto& game = GetParam();
  const fs::path dir =
      fs::temp_directory_path() / ("rt_road_" + std::to_string(::getpid()) + "_" + game.name);
  fs::create_directories(dir);
  const platform::testing::SharedMemoryLeftovers leftovers("rt_road_");  // the game's pages
  const std::string prefix = leftovers.prefix() + "_" + game.name + "_";

  Child fake({RT_FAKEGAME, game.name, "--hz", "333", "--seconds", "5", "--shm-prefix", prefix},
             dir / "fake.out", dir / "fake.err");
  ASSERT_TRUE(fake.started());
  Child watch({RT_TELEMETRY_WATCH, "--seconds", "8", "--json", "--shm-prefix", prefix, "--log-level", "info"},
              dir / "watch.json", dir / "watch.err");
  ASSERT_TRUE(watch.started());
  ASSERT_EQ(fake.wait(30s), 0) << read_file(dir / "fake.err");
  ASSERT_EQ(watch.wait(30s), 0) << read_file(dir / "watch.err");

  const auto fake_lines = lines_of(read_file(dir / "fake.out"));
  const auto log = lines_of(read_file(dir / "watch.err"));
  const auto json = lines_of(read_file(dir / "watch.json"));
  const std::string all_log = read_file(dir / "watch.err");
  SCOPED_TRACE(all_log.substr(0, 4000));

  // Detected as the right game.
  const std::string detected =
      "Session detected: SessionInfo { game: " + game.variant + ", telemetry_version: 0 }";
  ASSERT_TRUE(index_of(log, detected).has_value());
  const auto started = monotonic_of(log, "session start: SessionInfo { game: " + game.variant);
  const auto stop_line = index_of(log, "session stop after ");
  const auto stopped = monotonic_of(log, "session stop after ");
  const auto fake_stopped = monotonic_of(fake_lines, "fakegame: stopped after");
  ASSERT_TRUE(started && stop_line && stopped && fake_stopped);

  // The game wrote 333 pages a second; the provider sends a car state no sooner than 8 ms after the
  // one before. How many arrive depends on the machine's speed, so only their spacing (by the wall
  // clock stamps of their samples: the span of n car states is at least 8 ms × (n - 1), give or take
  // the time between a sample's stamp and its sending) and their count in the log are checked.
  const double seconds = (*fake_stopped - *started) / 1000.0;
  ASSERT_GT(seconds, 1.0);
  RecordProperty("car_states_per_second", std::to_string(static_cast<double>(json.size()) / seconds));
  ASSERT_GE(json.size(), 2u);
  const auto first_state = telemetry::car_state_from_json(json.front());
  const auto last_state = telemetry::car_state_from_json(json.back());
  ASSERT_TRUE(first_state && last_state);
  const auto span_ms = static_cast<double>(last_state->ms_since_epoch - first_state->ms_since_epoch);
  EXPECT_GE(span_ms + 50.0, 8.0 * static_cast<double>(json.size() - 1)) << "at most one car state per 8 ms";
  EXPECT_NE(log[*stop_line].find("after " + std::to_string(json.size()) + " car states"), std::string::npos);

  // The values the fake wrote.
  bool abs_on = false;
  bool abs_off = false;
  for (const auto& line : json) {
    const bool first = &line == &json.front();
    const auto state = telemetry::car_state_from_json(line);
    ASSERT_TRUE(state.has_value()) << line;
    EXPECT_EQ(state->game, game.game);
    EXPECT_EQ(state->driver_input.steering_angle.degrees, game.steering_degrees);
    EXPECT_NEAR(state->driver_input.steering_angle.radians, game.steering_degrees * 0.017453292F, 1e-4);
    ASSERT_TRUE(state->gear.has_value());
    EXPECT_GE(*state->gear, 1);
    EXPECT_LE(*state->gear, 6);
    EXPECT_GE(state->rpm, 3000);
    EXPECT_LE(state->rpm, 7500);
    EXPECT_GT(state->speed_kph, 40.0F);
    EXPECT_GE(state->wheels.front_left.slip, 0.049F);
    EXPECT_LE(state->wheels.front_left.slip, 0.151F);
    EXPECT_GE(state->wheels.rear_right.suspension_travel, 0.0199F);
    EXPECT_LE(state->wheels.rear_right.suspension_travel, 0.0401F);
    // A session's first car state counts from the sources' creation (the program's start), every
    // later one from the car state before.
    if (!first) {
      EXPECT_LT(state->ms_since_last_update, 200.0);
    }
    (state->abs ? abs_on : abs_off) = true;
  }
  EXPECT_TRUE(abs_on && abs_off);

  // The session stops about 100 ms after the last page write (the read time-out), then detection
  // starts again. The bound leaves room for a loaded machine.
  const double stop_delay = *stopped - *fake_stopped;
  RecordProperty("stop_delay_ms", std::to_string(stop_delay));
  EXPECT_GE(stop_delay, 0.0);
  EXPECT_LE(stop_delay, 1500.0);
  const auto timeout_line = index_of(log, "Timeout getting telemetry");
  ASSERT_TRUE(timeout_line.has_value());
  EXPECT_TRUE(
      index_of(log, "No source detected, starting to check for running game", *timeout_line).has_value());

  fs::remove_all(dir);
}

TEST(TelemetryRoadPause, APauseLongerThanTheReadTimeoutEndsTheSessionAndTheResumedGameIsFoundAgain) {
  const fs::path dir = fs::temp_directory_path() / ("rt_road_pause_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const platform::testing::SharedMemoryLeftovers leftovers("rt_road_pause_");  // the game's pages
  const std::string prefix = leftovers.prefix() + "_";

  Child fake({RT_FAKEGAME, "acc", "--hz", "333", "--seconds", "7", "--pause-at", "2", "--pause-for", "2.5",
              "--shm-prefix", prefix},
             dir / "fake.out", dir / "fake.err");
  ASSERT_TRUE(fake.started());
  Child watch({RT_TELEMETRY_WATCH, "--seconds", "9", "--json", "--shm-prefix", prefix, "--log-level", "info"},
              dir / "watch.json", dir / "watch.err");
  ASSERT_TRUE(watch.started());
  ASSERT_EQ(fake.wait(30s), 0);
  ASSERT_EQ(watch.wait(30s), 0);

  const auto fake_lines = lines_of(read_file(dir / "fake.out"));
  const auto log = lines_of(read_file(dir / "watch.err"));
  SCOPED_TRACE(read_file(dir / "watch.err").substr(0, 4000));
  const std::string detected =
      "Session detected: SessionInfo { game: AssettoCorsaCompetizione, telemetry_version: 0 }";
  EXPECT_EQ(count_of(log, detected), 2U);
  EXPECT_EQ(count_of(log, "session stop after "), 2U);

  const auto paused = monotonic_of(fake_lines, "fakegame: paused");
  const auto resumed = monotonic_of(fake_lines, "fakegame: resumed");
  const auto first_stop = monotonic_of(log, "session stop after ");
  const auto first_stop_line = index_of(log, "session stop after ");
  ASSERT_TRUE(paused && resumed && first_stop && first_stop_line);
  EXPECT_GE(*first_stop - *paused, 0.0);
  EXPECT_LE(*first_stop - *paused, 1500.0);
  const auto second_start = monotonic_of(log, "session start: ", *first_stop_line);
  ASSERT_TRUE(second_start.has_value());
  EXPECT_GT(*second_start, *resumed) << "found again only once the pages move";

  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    AssettoCorsaFamily, TelemetryRoad,
    ::testing::Values(GameCase{"acc", "AssettoCorsaCompetizione", telemetry::Game::AssettoCorsaCompetizione,
                               141.5F},
                      GameCase{"acevo", "AssettoCorsaEvo", telemetry::Game::AssettoCorsaEvo, 0.0F},
                      GameCase{"acrally", "AssettoCorsaRally", telemetry::Game::AssettoCorsaRally, 0.0F}),
    [](const ::testing::TestParamInfo<GameCase>& info) { return info.param.name; });

}  // namespace
