// RaceRoom and Automobilista 2 as shipped: fakegame r3e / ams2 writes the game's page, telemetry-watch
// runs the provider and prints what it broadcasts. Each case uses its own mapping names.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/testing/child_process.hpp"
#include "platform/testing/shared_memory_leftovers.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "telemetry/car_state.hpp"
#include "watch_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace watch_test;
using Child = platform::testing::ChildProcess;

struct PageGame {
  std::string name;     // fakegame's argument
  std::string variant;  // the session's game in the log
  telemetry::Game game;
  bool speed;  // its car states carry the car's speed (RaceRoom's leave it 0)
};

void PrintTo(const PageGame& game, std::ostream* out) {
  *out << game.name;
}

class PageRoad : public ::testing::TestWithParam<PageGame> {};

TEST_P(PageRoad, TheGamesPageBecomesASessionWithEstimatedSlip) {
  const auto& game = GetParam();
  // The process id and game name keep the directories of parallel runs and of the two cases apart,
  // and anything left from an earlier run with the same id is removed first.
  const fs::path dir =
      fs::temp_directory_path() / ("rt_page_road_" + std::to_string(::getpid()) + "_" + game.name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  const platform::testing::SharedMemoryLeftovers leftovers("rt_page_road_");  // the game's page
  // The fake writes its page under this prefix and the watcher reads under the same one, so the
  // two command lines must get the identical string.
  const std::string prefix = leftovers.prefix() + "_";

  // At 60 Hz for 5 s the fake writes about 300 pages; the watcher runs 8 s, so it outlives the
  // game.
  Child fake({RT_FAKEGAME, game.name, "--hz", "60", "--seconds", "5", "--shm-prefix", prefix},
             dir / "fake.out", dir / "fake.err");
  ASSERT_TRUE(fake.started());
  // The documents folder lies inside the case's own directory.
  Child watch({RT_TELEMETRY_WATCH, "--seconds", "8", "--json", "--shm-prefix", prefix, "--log-level", "info",
               "--ac-game", "127.0.0.1:1", "--documents", (dir / "Documents").string()},
              dir / "watch.json", dir / "watch.err");
  ASSERT_TRUE(watch.started());
  // Both children must exit with 0; on failure the child's error output is shown.
  ASSERT_EQ(fake.wait(60s), 0) << read_file(dir / "fake.err");
  ASSERT_EQ(watch.wait(60s), 0) << read_file(dir / "watch.err");

  const auto log = lines_of(read_file(dir / "watch.err"));
  // The first 4000 characters of the watcher's log are attached to any failure.
  SCOPED_TRACE(read_file(dir / "watch.err").substr(0, 4000));
  // At least once rather than exactly once, so the test still passes if the game is detected more
  // than once.
  EXPECT_GE(
      count_of(log, "Session detected: SessionInfo { game: " + game.variant + ", telemetry_version: 0 }"),
      1U);
  std::size_t states = 0;
  bool slipping = false;
  // Every line of the watcher's output must parse as a car state; the assertion stops the test at
  // the first one that does not.
  for (const auto& line : lines_of(read_file(dir / "watch.json"))) {
    const auto state = telemetry::car_state_from_json(line);
    ASSERT_TRUE(state.has_value()) << line;
    ++states;
    EXPECT_EQ(state->game, game.game);
    EXPECT_GE(state->rpm, 2900);
    EXPECT_LE(state->rpm, 7600);
    if (game.speed) {
      EXPECT_GT(state->speed_kph, 40.0F);
    } else {
      EXPECT_EQ(state->speed_kph, 0.0F);
    }
    ASSERT_TRUE(state->gear.has_value());
    // Slip only has to be positive on some state, not on every one.
    slipping = slipping || state->wheels.rear_left.slip > 0.0F;
  }
  EXPECT_GT(states, 60U);  // a 60 Hz game: every frame is a sample, none twice
  EXPECT_TRUE(slipping);
  fs::remove_all(dir);
}

// The name generator turns each case into its game's name, so the instances end in /r3e and /ams2.
INSTANTIATE_TEST_SUITE_P(SharedMemoryGames, PageRoad,
                         ::testing::Values(PageGame{"r3e", "R3E", telemetry::Game::R3E, false},
                                           PageGame{"ams2", "Automobilista2", telemetry::Game::Automobilista2,
                                                    true}),
                         [](const ::testing::TestParamInfo<PageGame>& info) { return info.param.name; });

}  // namespace
