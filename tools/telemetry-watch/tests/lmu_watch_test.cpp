// The Le Mans Ultimate road as shipped: fakegame lmu-sim publishes the buffers our plug-in would,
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

// The watcher runs 6 s against the game's 4 s, so it outlives the fake game and sees the session
// stop.
TEST(LmuRoad, TheFakePluginBuffersBecomeAnLmuSession) {
  const platform::testing::SharedMemoryLeftovers leftovers("rt_road_lmu_");  // the game's buffers
  // Both processes get the same unique prefix, so they meet on the same buffers and miss any other
  // test's.
  const std::string tag = leftovers.prefix();
  const fs::path dir = fs::temp_directory_path() / tag;
  fs::create_directories(dir);
  Child fake({RT_FAKEGAME, "lmu-sim", "--hz", "100", "--seconds", "4", "--shm-prefix", tag + "_"},
             dir / "fake.out", dir / "fake.err");
  Child watch(
      {RT_TELEMETRY_WATCH, "--seconds", "6", "--json", "--shm-prefix", tag + "_", "--log-level", "info"},
      dir / "watch.json", dir / "watch.err");
  ASSERT_TRUE(fake.started() && watch.started());
  ASSERT_EQ(fake.wait(30s), 0) << read_file(dir / "fake.err");
  ASSERT_EQ(watch.wait(30s), 0) << read_file(dir / "watch.err");
  const auto log = lines_of(read_file(dir / "watch.err"));
  const auto json = lines_of(read_file(dir / "watch.json"));
  // The first 4000 characters of the watcher's log are attached to every failure below.
  SCOPED_TRACE(read_file(dir / "watch.err").substr(0, 4000));

  ASSERT_TRUE(index_of(log, "Session detected: SessionInfo { game: LMU, telemetry_version: 0 }"));
  ASSERT_TRUE(index_of(log, "session stop after "));
  // At 100 Hz for 4 s, more than 50 states is a loose lower bound.
  ASSERT_GT(json.size(), 50U);
  for (const auto& line : json) {
    const auto state = telemetry::car_state_from_json(line);
    ASSERT_TRUE(state.has_value()) << line;
    // Here car states carry no game; the session start names it.
    EXPECT_FALSE(state->game.has_value()) << "the session names the game";
    EXPECT_NEAR(state->speed_kph, 108.0F, 1e-3F);
    ASSERT_TRUE(state->gear.has_value());
    EXPECT_GE(*state->gear, 1);
    EXPECT_LE(*state->gear, 6);
    EXPECT_GE(state->rpm, 3000);
    // Each state must carry the calculated slip of the front-left wheel.
    EXPECT_TRUE(state->wheels.front_left.calculated_slip.has_value());
  }
  fs::remove_all(dir);
}

}  // namespace
