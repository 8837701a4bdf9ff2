#pragma once
// Whole-file writes that never leave a half-written file: the bytes go to a new temporary file in
// the same folder, are flushed to disk, and the temporary file then replaces the target by rename.
// On failure the previous file (if any) is untouched and no temporary file is left behind.
//
// Only a regular file is replaced (or a new one created): a symbolic link is followed to the regular
// file it leads to, which is replaced while the link stays; a link that leads nowhere or to anything
// else, a FIFO, a device, a socket or a folder in the target's place is refused and left as it is
// ("write file (<path>): a FIFO, not a regular file; left as it is"). Windows: the same for folders,
// devices (NUL, CON, COM1, ...) and links.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "support/result.hpp"

namespace support {

struct FileError {
  std::string message;  // "write file (<path>): <cause>"
  // The system's error of the step that failed: errno values (generic category) on POSIX, Windows
  // error codes (system category) on Windows. Its message() names no path, for texts that leave the
  // machine.
  std::error_code cause;
};

Result<void, FileError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Removes, directly in `folder`, the temporary files write_file_atomically leaves when its process is
// killed mid-write: regular files named ".<file>.tmp-<pid>-<n>" whose process <pid> no longer runs.
// Those of running processes (a write under way) and every other entry stay. Returns how many were
// removed; a folder that cannot be listed removes nothing.
std::size_t remove_stale_temporary_files(const std::filesystem::path& folder);

}  // namespace support
