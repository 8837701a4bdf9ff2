#pragma once
// Process logging and the one-time clean-up of old temporary files.
//
// Log files live in the folder "tarvik" inside the per-user temporary folder (Linux: the user's state
// folder; Windows: the user's temporary folder), created with mode 0700: the current file
// "<stem>_rCURRENT.log", rotated daily and at every start, the three newest rotated files kept. Every
// line that passes the level specification also goes to standard error (never to standard output).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/logging.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"

namespace app {

using shell::kLogFolderName;
inline constexpr std::string_view kCleanupMarker = ".cleanup_done";

// The per-user folder of the log folder and of the clean-up.
support::Result<std::filesystem::path, std::string> user_temp_folder();

// The stem of a program path ("C:\\x\\rigtremor.exe" and "/usr/bin/rigtremor" give "rigtremor").
std::string program_stem(std::string_view program_path);

// The level specification and the logger's start, shared with the firmware updater.
using shell::log_specification;
using shell::start_logging;

// Once per installation (until `<temp>/tarvik/.cleanup_done` exists): deletes, directly in
// `temp_folder`, the files named "slip_debug_*.csv" and "<stem>*.log" (stem empty: only the first
// kind). Only regular files that belong to the current user are deleted; symbolic links are never
// followed. A failed deletion is logged as a warning and the rest goes on; nothing here fails.
void cleanup_temp_files(const std::filesystem::path& temp_folder, std::string_view stem);

// True when `path` is a regular file (not followed through a link) owned by the current user.
bool is_own_regular_file(const std::filesystem::path& path);

}  // namespace app
