// The "open_folder" command with a stand-in for xdg-open in PATH (Linux: the desktop opens folders
// through xdg-open when no session bus answers).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A stand-in for xdg-open in PATH that records its arguments; no session bus.
class OpenFolderTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    save("PATH", saved_path_);
    save("DBUS_SESSION_BUS_ADDRESS", saved_bus_);
    const auto bin = dir_ / "bin";
    fs::create_directories(bin);
    record_ = dir_ / "opened";
    fs::create_directories(record_);
    // The command starts its opener detached, so runs may overlap: each writes a file of its own and
    // renames it into place once whole.
    const auto opener = bin / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nrun='" << record_.string()
                          << "'/$$\nprintf '%s|' \"$@\" > \"$run.part\" && mv \"$run.part\" \"$run.run\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
    documents_ = dir_ / "docs";
    fs::create_directories(documents_ / "exports");
    std::ofstream(documents_ / "exports" / "My preset.json") << "{}";
  }
  void TearDown() override {
    restore("PATH", saved_path_);
    restore("DBUS_SESSION_BUS_ADDRESS", saved_bus_);
    AppFixture::TearDown();
  }

  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* value = std::getenv(name)) {
      slot = value;
    }
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  // What each run of the stand-in was given, sorted, once `count` runs have finished (or 60 s passed).
  std::vector<std::string> opened(std::size_t count) {
    std::vector<std::string> runs;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (runs.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      runs.clear();
      for (const auto& entry : fs::directory_iterator(record_)) {
        if (entry.path().extension() == ".run") {
          std::ifstream in(entry.path());
          runs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
      }
    }
    std::sort(runs.begin(), runs.end());
    return runs;
  }

  fs::path record_;
  fs::path documents_;
  std::optional<std::string> saved_path_;
  std::optional<std::string> saved_bus_;
};

TEST_F(OpenFolderTest, ShowsOnlyFoldersInTheUsersFoldersAndNeverOpensAFile) {
  EXPECT_EQ(call("open_folder", json{{"path", (documents_ / "missing.json").string()}}),
            err("Path does not exist"));
  EXPECT_EQ(call("open_folder", json{{"path", "exports"}}), err("Path does not exist"));
  EXPECT_EQ(call("open_folder", json{{"path", "/etc/hostname"}}), err("Path is outside the user's folders"));
  // A link inside Documents that leads out of the user's folders is judged by its target.
  fs::create_directory_symlink("/etc", documents_ / "etc");
  EXPECT_EQ(call("open_folder", json{{"path", (documents_ / "etc").string()}}),
            err("Path is outside the user's folders"));

  EXPECT_EQ(call("open_folder", json{{"path", (documents_ / "exports" / "My preset.json").string()}}),
            ok(nullptr));
  EXPECT_EQ(call("open_folder", json{{"path", (documents_ / "exports").string()}}), ok(nullptr));
  const auto folder = fs::canonical(documents_ / "exports").string();
  EXPECT_EQ(opened(2), (std::vector<std::string>{folder + "|", folder + "|"}));
}

}  // namespace
}  // namespace app
