// The README's firmware updater recipe, run as written: its commands in a shell, in a folder laid out
// as the repository after `cmake --build --preset dev` (build/dev is this build tree), and the lines
// it says to type, one at a time, each once the previous one is answered.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::ChildProcess;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Recipe {
  std::string commands;            // the shell block
  std::vector<std::string> typed;  // the lines of the block after it
};

// The two fenced blocks that follow the recipe's marker, without the list item's indentation.
Recipe recipe_of(const std::string& readme, const std::string& marker) {
  Recipe recipe;
  std::istringstream lines(readme.substr(readme.find(marker)));
  std::string line;
  int block = 0;
  bool inside = false;
  while (block < 2 && std::getline(lines, line)) {
    const auto text = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (text.starts_with("```")) {
      block += inside ? 1 : 0;
      inside = !inside;
    } else if (inside && block == 0) {
      recipe.commands += text + "\n";
    } else if (inside && !text.empty()) {
      recipe.typed.push_back(text);
    }
  }
  return recipe;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(UpdaterReadmeRecipe, RunsAsWrittenAndUpdatesTheSimulatedBoard) {
  const auto recipe =
      recipe_of(read_text(fs::path(RT_SOURCE_DIR) / "README.md"), "<!-- recipe: firmware updater");
  ASSERT_NE(recipe.commands.find("fake-backend"), std::string::npos) << recipe.commands;
  ASSERT_EQ(recipe.typed.size(), 3u) << recipe.commands;

  const auto folder = fs::temp_directory_path() / ("updater-readme-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "build");
  fs::create_directory_symlink(RT_BINARY_DIR, folder / "build" / "dev");
  fs::create_directory_symlink(fs::path(RT_SOURCE_DIR) / "apps", folder / "apps");
  const auto out = folder / "out.txt";
  // What the README says to do once the updater has ended: `kill %1`.
  ChildProcess shell(
      {"/bin/bash", "-c", "cd '" + folder.string() + "' || exit 9\n" + recipe.commands + "kill %1\nwait\n"},
      out, {}, ChildProcess::Input::Pipe);
  ASSERT_TRUE(shell.started());
  const auto shown = [&](const std::string& text) { return read_text(out).find(text) != std::string::npos; };

  // The backend has printed its address.
  ASSERT_TRUE(eventually([&] { return shown("http://127.0.0.1:"); })) << read_text(out);
  shell.write_input(recipe.typed[0] + "\n");
  ASSERT_TRUE(eventually([&] { return shown(R"({"id":1,"ok":)"); })) << read_text(out);
  EXPECT_TRUE(shown(R"("current_main_firmware_version":"3.1.0")")) << read_text(out);
  EXPECT_TRUE(shown(R"("target_main_firmware_version":"3.2.0")")) << read_text(out);

  shell.write_input(recipe.typed[1] + "\n");
  ASSERT_TRUE(eventually([&] { return shown(R"({"type":"Done"})"); }, 120s)) << read_text(out);
  EXPECT_TRUE(shown(R"({"id":2,"ok":null})")) << read_text(out);
  EXPECT_FALSE(shown(R"({"type":"Error")")) << read_text(out);
  EXPECT_TRUE(shown(R"({"type":"UpdateFinished","payload":"MainMCU"})")) << read_text(out);
  // The backend printed the update's records: registered, then reported as a success.
  EXPECT_TRUE(eventually([&] { return shown("POST /api/board/update/status"); })) << read_text(out);
  EXPECT_TRUE(shown("POST /api/board/update/initiate")) << read_text(out);

  shell.write_input(recipe.typed[2] + "\n");
  EXPECT_EQ(shell.wait(60s), 0) << read_text(out);
  EXPECT_TRUE(shown(R"({"id":3,"ok":null})")) << read_text(out);
  fs::remove_all(folder);
}

}  // namespace
