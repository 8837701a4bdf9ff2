/*
 * Looks up recordings embedded in the program by file name and wraps a found one as a replay file
 * that holds its own copy of the bytes.
 */
#include "telemetry/replay_embedded.hpp"

#include <algorithm>

namespace telemetry {

std::optional<EmbeddedRecording> find_embedded_recording(std::string_view file_name) {
  const auto table = embedded_recordings();
  // This is a binary search, so embedded_recordings() must be sorted ascending by name for entries
  // to be found.
  const auto it = std::lower_bound(
      table.begin(), table.end(), file_name,
      [](const EmbeddedRecording& entry, std::string_view name) { return entry.name < name; });
  if (it == table.end() || it->name != file_name) {
    return std::nullopt;
  }
  return *it;
}

support::Result<ReplayFile, ReplayError> embedded_replay_file(std::string_view name) {
  std::string file_name(name);
  file_name += ".jsonl.gz";
  // Backslashes become slashes, so "a\b" and "a/b" name the same entry.
  std::replace(file_name.begin(), file_name.end(), '\\', '/');
  const auto found = find_embedded_recording(file_name);
  if (!found) {
    return support::fail(ReplayError{ReplayErrorKind::GetFile, {}});
  }
  return ReplayFile::embedded(std::vector<std::uint8_t>(found->bytes.begin(), found->bytes.end()));
}

}  // namespace telemetry
