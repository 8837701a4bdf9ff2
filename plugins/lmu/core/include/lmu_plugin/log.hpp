#pragma once
// The plug-in's debug log: "UserData/Log/LMU_tarvik_DebugOutput.txt" under the game's working folder,
// filtered by a level mask and a source mask (both set through the game's custom variables).
//
// Each line: "HH:MM:SS.mmm TID:0x%04lx  " (local time, thread), "operation(line) : ", "ERROR: " or
// "WARNING: " for those levels, the message. Writes go through a 2,048-byte buffer; after a line the
// file is flushed when more than 10 s (tick counter) have passed since the last flush, and close()
// (shut-down) flushes whatever is left. Nothing is formatted for a message the filter drops. A file
// that cannot be opened is skipped silently and tried again at the next message.
//
// The clock, the thread id and the folder are injected (Environment), so the output is reproducible.
// The open file belongs to the process (LogFile, kept with the settings): every plug-in object's log
// writes through the one stream, so lines stay whole and in order, and a deletion closes the only
// handle on the file (Windows deletes no file another stream holds open). Not thread-safe by design
// (no lock of its own): the game calls the plug-in from two threads. Each line goes out in one write,
// so the C library's stream lock keeps lines whole.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace lmu_plugin {

struct LocalTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// What the plug-in asks of its host process.
class Environment {
 public:
  virtual ~Environment() = default;
  [[nodiscard]] virtual LocalTime local_time() = 0;
  // Milliseconds of a monotonic tick counter (the Windows tick count in the game).
  [[nodiscard]] virtual std::uint64_t tick_ms() = 0;
  [[nodiscard]] virtual std::uint32_t thread_id() = 0;
};

// The portable environment: the steady clock, the C library's local time and a hash of the thread id.
Environment& default_environment();

// Level bits.
enum Level : std::int32_t {
  kError = 1,
  kInfo = 2,
  kDebug = 4,
  kWarning = 8,
  kSync = 16,
  kCallTrace = 64,
  kVehicleTrace = 128,
};
// Source bits.
enum Source : std::int32_t {
  kGeneral = 1,
  kDirectMemory = 2,
  kTelemetry = 4,
  kScoring = 8,
  kRules = 16,
  kForceFeedback = 64,
  kGraphics = 128,
  kWeather = 256,
  kPhysicsOptions = 512,
  kHWControl = 1024,
  kWeatherControl = 2048,
  kRulesControl = 4096,
  kPitMenu = 16384,
};

// The two masks of the filter (the custom variables DebugOutputLevel and DebugOutputSource). The
// plug-in keeps one per process, in its settings: every plug-in object's log reads the same masks.
struct LogFilter {
  std::int32_t level = 0;   // 0..255
  std::int32_t source = 1;  // 1..32,767
};

// The debug log's open file and the tick of its last flush: one per process.
struct LogFile {
  std::FILE* stream = nullptr;   // absent until the first message that passes the filter
  std::uint64_t last_flush = 0;  // tick; 0 at load
};

// The reporting operation and line of a message.
struct Where {
  const char* operation;
  int line;
};
#define LMU_HERE (::lmu_plugin::Where{__func__, __LINE__})

class Log {
 public:
  // `game_folder`: the game's working folder; the files live in its "UserData/Log". `filter` and
  // `file` (the process's) must outlive the log.
  Log(Environment& environment, std::filesystem::path game_folder, LogFilter& filter, LogFile& file)
      : environment_(environment),
        folder_(std::move(game_folder) / "UserData" / "Log"),
        filter_(filter),
        file_(file) {}
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  // Closes the process's stream: another object's next line opens it again.
  ~Log() { close(); }

  // Level mask kept in 0..255 (below 1 gives 0, above 254 gives 255); source mask in 1..32,767.
  void set_level(std::int32_t level);
  void set_source(std::int32_t source);
  [[nodiscard]] std::int32_t level() const { return filter_.level; }
  [[nodiscard]] std::int32_t source() const { return filter_.source; }

  [[nodiscard]] bool enabled(std::int32_t level, std::int32_t sources) const {
    return (filter_.level & level) != 0 && (filter_.source & sources) != 0;
  }
  // printf-style; `format` is only expanded when the filter passes.
  void print(std::int32_t level, std::int32_t sources, Where where, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  // The trace after a failed Windows call: the code and, when the system has one, its description.
  void system_error(Where where, std::uint32_t code, std::string_view description);

  // Deletes the log file, closing it first; the next message starts a new one.
  void remove_file();
  // Flushes and closes the file (shut-down); a later message opens it again.
  void close();

  [[nodiscard]] std::filesystem::path path() const { return folder_ / "LMU_tarvik_DebugOutput.txt"; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  [[nodiscard]] Environment& environment() { return environment_; }

 private:
  void write_line(std::int32_t level, Where where, std::string_view message);

  Environment& environment_;
  std::filesystem::path folder_;
  LogFilter& filter_;
  LogFile& file_;
};

}  // namespace lmu_plugin
