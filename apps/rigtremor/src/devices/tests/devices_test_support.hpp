/*
 * Each test gets a folder named by process id and a process-wide counter, which is removed with
 * its contents on destruction. A LogCapture redirects logging only for its own scope.
 */
#pragma once
// Shared by the device service tests: a temporary folder and a log capture.
#include <spdlog/sinks/ringbuffer_sink.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/log.hpp"

namespace devices::test {

class TempFolder {
 public:
  TempFolder() {
    // The counter is static and atomic, so two folders made in one process, even on different
    // threads, never share a name. The pid keeps parallel test processes apart.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("rt-devices-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Clears anything an earlier process with the same pid left behind, so each folder starts
    // empty.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Routes every logger into a ring buffer at debug level while it lives.
class LogCapture {
 public:
  // The ring buffer holds only the 512 newest formatted lines, so older lines drop out of lines()
  // and contains().
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    support::configure_logging({sink_}, "debug");
  }
  // When the capture ends, logging gets an empty sink list at error level.
  ~LogCapture() { support::configure_logging({}, "error"); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<std::string> lines() const { return sink_->last_formatted(); }
  // A substring match over the kept lines; it is false when nothing was logged.
  [[nodiscard]] bool contains(const std::string& text) const {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace devices::test
