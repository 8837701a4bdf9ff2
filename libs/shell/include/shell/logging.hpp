#pragma once
// Process logging: the level specification, the line format, and a file that rotates by day.
//
// Specification: comma-separated entries, each a level ("off", "error", "warn", "info", "debug",
// "trace", any case) or "<module path>=<level>", optionally followed by "/" and a text that a
// message must contain. A module entry applies to the target of that path and to every target
// below it ("app_lib" covers "app_lib::paths"); the longest matching module wins, then the bare
// level; a target that nothing matches is not logged.
//
// Lines: the local time "%Y-%m-%d %H:%M:%S.mmm", a blank, the level in capitals in brackets, a
// blank and the message ("2024-05-01 12:00:00.042 [ERROR] Setup failed: ..."); the target is not
// written. Each line is written and flushed at once.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/sink.h>

#include "support/clock.hpp"
#include "support/file_read.hpp"
#include "support/result.hpp"

namespace shell {

class LogSpec {
 public:
  // Error text: "parse log specification (<text>): <cause>".
  static support::Result<LogSpec, std::string> parse(std::string_view text);

  [[nodiscard]] bool enabled(std::string_view target, spdlog::level::level_enum level,
                             std::string_view message) const;
  // The most verbose level any entry allows (what loggers must let through to the sink).
  [[nodiscard]] spdlog::level::level_enum most_verbose() const;

 private:
  struct Directive {
    std::string module;  // empty: the bare level
    spdlog::level::level_enum level = spdlog::level::off;
  };
  std::vector<Directive> directives_;  // longest module first
  std::optional<std::string> filter_;
};

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" (critical counts as ERROR).
std::string_view level_label(spdlog::level::level_enum level);
// One line without its line end.
std::string format_log_line(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                            std::string_view message);

// The log file of one program in `folder`: "<stem>_rCURRENT.log", moved to
// "<stem>_r<%Y-%m-%d_%H-%M-%S>.log" (local time of the move; "_2", "_3", ... appended when that name
// exists) when the local day changes and at open when a current file of an earlier run exists. Only
// the `keep` newest rotated files remain. The folder is created with mode 0700 when missing.
// The rules of every file from outside (support::open_regular_file_to_append): a link to a folder or
// to a regular file is followed (a rotated link goes, never what it leads to); anything else in the
// folder's or the current file's place (a FIFO, device, socket, folder, a link that leads nowhere)
// is refused without blocking and left as it is. Thread-compatible (the sink serializes calls).
class LogFile {
 public:
  // Errors: "open log folder (<folder>): <cause>", "open log file (<path>): <cause>".
  static support::Result<std::unique_ptr<LogFile>, std::string> open(std::filesystem::path folder,
                                                                     std::string stem, support::Clock& clock,
                                                                     std::size_t keep = 3);
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // Appends `line` and a line feed, flushed; rotates first when the local day has changed. While no
  // current file can be opened, the line is dropped (the next attempt comes with the next day).
  void write_line(std::string_view line);
  [[nodiscard]] std::filesystem::path current_path() const;

 private:
  LogFile(std::filesystem::path folder, std::string stem, support::Clock& clock, std::size_t keep);
  support::Result<void, std::string> begin();
  // Moves the current file aside (when one is there) and begins a new one.
  support::Result<void, std::string> rotate();
  void prune() const;

  std::filesystem::path folder_;
  std::string stem_;
  support::Clock& clock_;
  std::size_t keep_;
  support::UniqueFile file_;  // null while no current file could be opened
  int begun_day_ = -1;        // local days since the epoch when the current file was begun
};

// The sink of the process's loggers: filters by the level filter and writes the line to the log
// file and to the console stream (standard error).
class LogSink final : public spdlog::sinks::sink {
 public:
  LogSink(LogSpec spec, std::unique_ptr<LogFile> file, std::FILE* console);

  void log(const spdlog::details::log_msg& message) override;
  void flush() override;
  // The line format is fixed.
  void set_pattern(const std::string& /*pattern*/) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter> /*formatter*/) override {}

 private:
  const LogSpec spec_;
  std::mutex mutex_;  // guards file_ and writes to console_
  std::unique_ptr<LogFile> file_;
  std::FILE* console_;
};

// The folder, in a per-user temporary folder, that holds the programs' log files.
inline constexpr std::string_view kLogFolderName = "tarvik";

// The level specification from an environment variable's value: the value when it is set, not empty
// and valid UTF-8, else "error".
std::string log_specification(const char* value);

// Starts the process's logger with the level filter `spec_text`, writing to the LogFile of `stem` in
// `log_folder` (or the reason there is none) and to standard error. Fails (with the text to report)
// only when the filter does not parse. A log file that cannot be opened leaves the program its lines
// on standard error: the result then holds why, for the program to say so there.
support::Result<std::optional<std::string>, std::string> start_logging(
    const std::string& spec_text, const support::Result<std::filesystem::path, std::string>& log_folder,
    const std::string& stem, support::Clock& clock);

}  // namespace shell
