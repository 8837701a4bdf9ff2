/*
 * Turns a replay error kind into a fixed English message, and a ReplayError into that message plus
 * its detail. For example, ReadHeader with the detail "the recording is empty" gives "Failed to
 * read header (first line): the recording is empty".
 */
#include "telemetry/replay_error.hpp"

namespace telemetry {

std::string_view replay_error_text(ReplayErrorKind kind) {
  switch (kind) {
    case ReplayErrorKind::OpenFile:
      return "Failed to open file";
    case ReplayErrorKind::GetFile:
      return "Failed to get file";
    case ReplayErrorKind::ReadHeader:
      return "Failed to read header (first line)";
    case ReplayErrorKind::ParseHeader:
      return "Failed to parse header";
    case ReplayErrorKind::ReadFirstLine:
      return "Failed to read first telemetry line";
    case ReplayErrorKind::ParseFirstLine:
      return "Failed to parse telemetry line";
    case ReplayErrorKind::NotRunning:
      return "Replay is not running";
    case ReplayErrorKind::NoAnswer:
      return "Replay did not answer";
  }
  // Reached for a kind value that none of the cases above lists.
  return "Replay failed";
}

std::string ReplayError::text() const {
  std::string out(replay_error_text(kind));
  // An empty detail leaves the message alone, with no trailing ": ".
  if (!detail.empty()) {
    out += ": ";
    out += detail;
  }
  return out;
}

}  // namespace telemetry
