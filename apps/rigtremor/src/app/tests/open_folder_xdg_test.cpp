// The "open_folder" command with a stand-in for xdg-open in PATH (Linux: the desktop opens folders
// through xdg-open when no file manager answers on the session bus).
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

TEST_F(OpenFolderTest, ShowsTheFolderHoldingAnyExistingItemAndNeverOpensTheItem) {
  // Another drive or folder than the user's: what the user chose is shown all the same.
  const auto elsewhere = dir_ / "other drive" / "presets";
  fs::create_directories(elsewhere / "sub folder");
  std::ofstream(elsewhere / "-n My preset.json") << "{}";
  fs::create_directory_symlink(elsewhere, documents_ / "link to presets");
  struct Case {
    const char* what;
    fs::path path;
    std::string shown;  // the folder given to xdg-open
  };
  const std::vector<Case> cases = {
      {"exported profile in Documents", documents_ / "exports" / "My preset.json",
       (documents_ / "exports").string()},
      {"file outside the user's folders", elsewhere / "-n My preset.json", elsewhere.string()},
      {"folder: the folder that holds it", elsewhere / "sub folder", elsewhere.string()},
      {"through a link: the link's own folder", documents_ / "link to presets" / "-n My preset.json",
       (documents_ / "link to presets").string()},
      {"system file", "/etc/hostname", "/etc"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(call("open_folder", json{{"path", c.path.string()}}), ok(nullptr));
    expected.push_back(c.shown + "|");  // one argument each
  }
  // A relative path is taken from the working folder and shown by its absolute path.
  const auto working = fs::current_path();
  fs::current_path(elsewhere);
  EXPECT_EQ(call("open_folder", json{{"path", "-n My preset.json"}}), ok(nullptr));
  fs::current_path(working);
  expected.push_back(elsewhere.string() + "|");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened(cases.size() + 1), expected);
}

TEST_F(OpenFolderTest, NothingAtThePathStartsNothing) {
  for (const auto& path :
       {(documents_ / "missing.json").string(), std::string("missing relative"), std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(call("open_folder", json{{"path", path}}), err("Path does not exist"));
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(opened(0).empty());
}

}  // namespace
}  // namespace app
