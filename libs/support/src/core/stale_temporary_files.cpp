// Removal of the temporary files write_file_atomically leaves when its process is killed mid-write.
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "process_alive.hpp"
#include "support/atomic_file.hpp"
#include "support/path_text.hpp"

namespace support {
namespace {

// The writer's process id of a name ".<file>.tmp-<pid>-<n>", the form write_file_atomically gives
// its temporary files; nothing for any other name.
std::optional<std::uint64_t> writer_of(const std::string& name) {
  const auto marker = name.rfind(".tmp-");
  if (name.size() < 2 || name.front() != '.' || marker == std::string::npos || marker == 0) {
    return std::nullopt;
  }
  const std::string_view rest = std::string_view(name).substr(marker + 5);
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) {
    return std::nullopt;
  }
  std::uint64_t pid = 0;
  const auto* pid_end = rest.data() + dash;
  if (auto [end, error] = std::from_chars(rest.data(), pid_end, pid);
      error != std::errc{} || end != pid_end) {
    return std::nullopt;
  }
  for (const char c : rest.substr(dash + 1)) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  return pid;
}

}  // namespace

std::size_t remove_stale_temporary_files(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
    std::error_code status_error;
    if (!std::filesystem::is_regular_file(entries->symlink_status(status_error)) || status_error) {
      continue;
    }
    const auto name = path_to_utf8(entries->path().filename());
    if (!name) {
      continue;  // a native name that is no text is none of ours
    }
    const auto pid = writer_of(*name);
    if (!pid || detail::process_alive(*pid)) {
      continue;
    }
    std::error_code remove_error;
    if (std::filesystem::remove(entries->path(), remove_error)) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace support
