#pragma once
// Test fixtures: a temporary Documents folder (HOME points at a fresh folder) with the application's
// config folder, plain file helpers, and a way to make file writes fail even as root.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "folders/folders.hpp"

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

// HOME is a fresh folder (XDG_DOCUMENTS_DIR unset), so Documents is <home>/Documents; the config
// folder exists, as the start-up creates it.
class TempDocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    root_ = fs::temp_directory_path() /
            ("profiles_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)));
    fs::remove_all(root_);
    home_ = root_ / "home";
    save("HOME", saved_home_);
    save("XDG_DOCUMENTS_DIR", saved_documents_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    config_ = home_ / "Documents" / "TarvikHaptics RigTremor Zezuvoz" / "config";
    fs::create_directories(config_);
  }

  void TearDown() override {
    restore("HOME", saved_home_);
    restore("XDG_DOCUMENTS_DIR", saved_documents_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  [[nodiscard]] fs::path config_file(const std::string& name) const { return config_ / (name + ".json"); }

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

  folders::AppFolders app_;
  fs::path root_;  // holds home_ and anything "outside" the Documents folder
  fs::path home_;
  fs::path config_;
  std::optional<std::string> saved_home_;
  std::optional<std::string> saved_documents_;
};

// While alive, this process cannot make a file larger than `bytes`: a longer write fails with EFBIG
// (SIGXFSZ is ignored). Unlike a read-only folder, this also holds for root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    active_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  [[nodiscard]] bool active() const { return active_; }

 private:
  rlimit previous_{};
  sighandler_t previous_handler_ = SIG_DFL;
  bool active_ = false;
};

}  // namespace profiles_test
