// fakegame's pages are POSIX shared memory (and, for iRacing, a named semaphore): they stay in /dev/shm
// after the process unless it removes them. Every usual way of ending it must leave none behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/child_process.hpp"
#include "platform/testing/shared_memory_leftovers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::ChildProcess;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The /dev/shm entries of `prefix`: shared memory, and named semaphores ("sem." first).
std::vector<std::string> entries_of(const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/dev/shm")) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(prefix) || name.starts_with("sem." + prefix)) {
      found.push_back(name);
    }
  }
  return found;
}

struct StopCase {
  std::string name;
  std::string game;
  // Ends the running game; the game's own exit code follows (-1: not waited for here).
  std::function<void(std::unique_ptr<ChildProcess>&)> stop;
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

class FakegameStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(FakegameStop, LeavesNoPagesBehind) {
  const auto& c = GetParam();
  const platform::testing::SharedMemoryLeftovers leftovers("rt_fakegame_stop_");
  const auto prefix = leftovers.prefix() + "_" + c.name + "_";
  const fs::path out = fs::temp_directory_path() / (prefix + "out.txt");
  auto game = std::make_unique<ChildProcess>(
      std::vector<std::string>{RT_FAKEGAME, c.game, "--hz", "100", "--seconds", "60", "--shm-prefix", prefix},
      out, fs::path{}, ChildProcess::Input::Pipe);
  ASSERT_TRUE(game->started());
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (read_file(out).find("fakegame: writing") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(read_file(out).find("fakegame: writing"), std::string::npos) << read_file(out);
  ASSERT_FALSE(entries_of(prefix).empty()) << "the game made no pages under " << prefix;

  c.stop(game);
  EXPECT_EQ(entries_of(prefix), std::vector<std::string>{}) << read_file(out);
  fs::remove(out);
}

void expect_exit_after(std::unique_ptr<ChildProcess>& game, int signal) {
  game->signal(signal);
  EXPECT_EQ(game->wait(60s), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FakegameStop,
    ::testing::Values(
        // What a test's helper does when the test is done with the game (or gives up on it).
        StopCase{"helper_goes_away", "acc", [](auto& game) { game.reset(); }},
        StopCase{"sigterm", "iracing", [](auto& game) { expect_exit_after(game, SIGTERM); }},
        StopCase{"sigint", "lmu-sim", [](auto& game) { expect_exit_after(game, SIGINT); }},
        StopCase{"quit_line", "ams2",
                 [](auto& game) {
                   EXPECT_TRUE(game->write_input("quit\n"));
                   EXPECT_EQ(game->wait(60s), 0);
                 }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
