// The iRacing road as shipped: fakegame writes the iRacing mapping and signals its data-valid event,
// telemetry-watch runs the provider with every source and prints what it broadcasts.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/testing/child_process.hpp"
#include "platform/testing/shared_memory_leftovers.hpp"
#include "telemetry/car_state.hpp"
#include "watch_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace watch_test;
using Child = platform::testing::ChildProcess;

struct Road {
  std::vector<std::string> log;
  std::vector<std::string> json;
};

// Runs fakegame iracing for 4 s (60 lines a second) and the watcher for 6 s.
Road drive(const std::string& name, const std::string& sim_mode, bool event = true) {
  const platform::testing::SharedMemoryLeftovers leftovers("rt_road_iracing_");  // the game's mapping
  const std::string tag = leftovers.prefix() + "_" + name;
  const fs::path dir = fs::temp_directory_path() / tag;
  fs::create_directories(dir);
  std::vector<std::string> fake_args = {RT_FAKEGAME, "iracing",    "--hz",   "60",           "--seconds",
                                        "4",         "--sim-mode", sim_mode, "--shm-prefix", tag + "_"};
  if (!event) {
    fake_args.push_back("--no-event");
  }
  Child fake(fake_args, dir / "fake.out", dir / "fake.err");
  Child watch(
      {RT_TELEMETRY_WATCH, "--seconds", "6", "--json", "--shm-prefix", tag + "_", "--log-level", "info"},
      dir / "watch.json", dir / "watch.err");
  EXPECT_TRUE(fake.started() && watch.started());
  EXPECT_EQ(fake.wait(30s), 0) << read_file(dir / "fake.err");
  EXPECT_EQ(watch.wait(30s), 0) << read_file(dir / "watch.err");
  Road road{lines_of(read_file(dir / "watch.err")), lines_of(read_file(dir / "watch.json"))};
  fs::remove_all(dir);
  return road;
}

// What a live drive gives: car states of the scripted drive.
void check_live_drive(const Road& road) {
  ASSERT_TRUE(index_of(road.log, "Session detected: SessionInfo { game: IRacing, telemetry_version: 0 }"));
  ASSERT_TRUE(index_of(road.log, "session stop after "));
  ASSERT_GT(road.json.size(), 30U);
  for (const auto& line : road.json) {
    const auto state = telemetry::car_state_from_json(line);
    ASSERT_TRUE(state.has_value()) << line;
    EXPECT_EQ(state->game, telemetry::Game::IRacing);
    EXPECT_NEAR(state->speed_kph, 108.0F, 1e-3F) << "30 m/s";
    ASSERT_TRUE(state->gear.has_value());
    EXPECT_GE(*state->gear, 1);
    EXPECT_LE(*state->gear, 6);
    // The drive's 3000 to 7500 rpm, as radians a second times 10.
    EXPECT_GE(state->rpm, 3140);
    EXPECT_LE(state->rpm, 7850);
    EXPECT_EQ(state->rpm % 10, 0);
    EXPECT_EQ(state->driver_input.steering_angle.radians, 0.5F);
    EXPECT_GT(state->wheels.front_left.suspension_travel, 0.0F) << "the shock deflection";
  }
}

// The game's own road (data-valid event) and a Proton shared-memory bridge's (the mapping alone).
TEST(IracingRoad, TheFakeGameBecomesAnIracingSessionAt108Kph) {
  for (const bool event : {true, false}) {
    SCOPED_TRACE(event ? "with the event" : "without the event");
    check_live_drive(drive(event ? "full" : "bridge", "full", event));
  }
}

TEST(IracingRoad, AReplayInTheGameGivesEmptyCarStates) {
  const auto road = drive("replay", "replay");
  ASSERT_TRUE(index_of(road.log, "Session detected: SessionInfo { game: IRacing, telemetry_version: 0 }"));
  ASSERT_GT(road.json.size(), 30U);
  for (const auto& line : road.json) {
    const auto state = telemetry::car_state_from_json(line);
    ASSERT_TRUE(state.has_value()) << line;
    EXPECT_EQ(*state, telemetry::CarState{}) << line;
  }
}

}  // namespace
