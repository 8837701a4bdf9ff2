/*
 * Each test gets a fresh, randomly named folder under the temp directory, created in SetUp and
 * removed in TearDown, plus an in-memory registry. places() bundles both with a diagnostics sink
 * that appends to lines_, while at() and touch() map Windows paths into the root.
 */
#pragma once
// A drive root in a temporary folder ("C:\X" is <root>/C/X) and an in-memory registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.hpp"
#include "rigtremor_plugins/game_finder.hpp"

namespace rigtremor_plugins::testing {

class DriveRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() / ("rt-plugins-" + std::to_string(random()));
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Needs a Windows path that windows_path can map, because its result is dereferenced as is.
  std::filesystem::path at(std::string_view windows) const { return *windows_path(windows, root_); }

  // Creates the file (and its folders) at a Windows path.
  std::filesystem::path touch(std::string_view windows, std::string_view content = "") const {
    const auto path = at(windows);
    std::filesystem::create_directories(path.parent_path());
    // Binary mode writes the content bytes as given, keeping for example a vdf's \r\n line ends.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  SearchPlaces places() const {
    SearchPlaces result;
    result.registry = &registry_;
    result.drive_root = root_;
    // lines_ is mutable so that the sink made by this const helper can append to it.
    result.diagnostics = [this](std::string_view line) { lines_.emplace_back(line); };
    return result;
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path root_;
  platform::MemoryRegistry registry_;
  mutable std::vector<std::string> lines_;
  const std::vector<std::string> lmu_executables_ = {"Le Mans Ultimate.exe", "LMU.exe"};
};

}  // namespace rigtremor_plugins::testing
