#pragma once
// Test fixtures: a temporary Documents folder with the application's config folder, plain file
// helpers, and a way to make file writes fail even as root (file_size_limit.hpp, per system).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "file_size_limit.hpp"
#include "folders/folders.hpp"
#include "platform/testing/documents_folder.hpp"

namespace profiles_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A symbolic link at `link` to `target`, where the system can make one (the Windows build's C++
// run-time cannot: the cases then run without the link). True when made.
inline bool link_if_possible(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  return !ec;
}

// Every entry of a folder, recursively, as paths relative to it (sorted).
inline std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> names;
  if (!fs::exists(root)) {
    return names;
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Documents is <home>/Documents, a fresh folder; the config folder exists, as the start-up creates it.
class TempDocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    root_ = fs::temp_directory_path() /
            ("profiles_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)));
    fs::remove_all(root_);
    home_ = root_ / "home";
    config_ = home_ / "Documents" / "TarvikHaptics RigTremor Zezuvoz" / "config";
    fs::create_directories(config_);
    documents_.emplace(home_ / "Documents");
  }

  void TearDown() override {
    documents_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  [[nodiscard]] fs::path config_file(const std::string& name) const { return config_ / (name + ".json"); }

  folders::AppFolders app_;
  fs::path root_;  // holds home_ and anything "outside" the Documents folder
  fs::path home_;
  fs::path config_;
  std::optional<platform::testing::DocumentsFolder> documents_;
};

}  // namespace profiles_test
