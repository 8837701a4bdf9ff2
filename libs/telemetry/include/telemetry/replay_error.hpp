#pragma once
// Errors of starting a replay, as the replay commands report them.
#include <string>
#include <string_view>

namespace telemetry {

enum class ReplayErrorKind {
  OpenFile,        // "Failed to open file"
  GetFile,         // "Failed to get file": no stored recording of that name
  ReadHeader,      // "Failed to read header (first line)"
  ParseHeader,     // "Failed to parse header"
  ReadFirstLine,   // "Failed to read first telemetry line"
  ParseFirstLine,  // "Failed to parse telemetry line"
  NotRunning,      // "Replay is not running": the replay thread has ended
  NoAnswer,        // "Replay did not answer": the replay thread did not confirm in time
};

// The fixed text of a kind.
std::string_view replay_error_text(ReplayErrorKind kind);

struct ReplayError {
  ReplayErrorKind kind;
  std::string detail;  // the cause, or empty

  // The kind's text, then ": " and the detail when there is one.
  [[nodiscard]] std::string text() const;
};

}  // namespace telemetry
