#pragma once
// Whole-file writes that never leave a half-written file: the bytes go to a new temporary file in
// the same folder, are flushed to disk, and the temporary file then replaces the target by rename.
// On failure the previous file (if any) is untouched and no temporary file is left behind.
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

}  // namespace support
