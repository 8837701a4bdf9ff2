/*
 * Finds a program's file stem and cleans the user temporary folder once per folder. Leftover
 * slip_debug_*.csv files and logs starting with the stem are removed, but only if they are regular
 * files the user owns. Afterwards the log folder is created and a marker file is written, so later
 * starts skip the sweep.
 */
#include "app/logging_setup.hpp"

#include <fstream>

#include "support/log.hpp"
#include "support/utf8.hpp"

namespace app {

// Strips the folders and the last extension. For example, "C:\bin\rig.tremor.exe" gives
// "rig.tremor". A leading dot is kept, so ".hidden" stays ".hidden".
std::string program_stem(std::string_view program_path) {
  const auto slash = program_path.find_last_of("/\\");
  auto name = slash == std::string_view::npos ? program_path : program_path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot != 0) {
    name = name.substr(0, dot);
  }
  return std::string(name);
}

void cleanup_temp_files(const std::filesystem::path& temp_folder, std::string_view stem) {
  const auto log_folder = temp_folder / kLogFolderName;
  const auto marker = log_folder / kCleanupMarker;
  std::error_code ec;
  // symlink_status makes even a dangling link named like the marker count as present.
  if (std::filesystem::exists(std::filesystem::symlink_status(marker, ec))) {
    return;
  }
  const auto log = support::logger("app_lib");
  for (auto it = std::filesystem::directory_iterator(temp_folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto text = support::lossy_path_text(it->path().filename());
    const bool slip_debug = text.size() >= 11 && text.starts_with("slip_debug_") && text.ends_with(".csv");
    // An empty stem turns off log matching, since every name starts with "".
    const bool old_log = !stem.empty() && text.starts_with(stem) && text.ends_with(".log");
    if ((!slip_debug && !old_log) || !is_own_regular_file(it->path())) {
      continue;
    }
    std::error_code removal;
    if (!std::filesystem::remove(it->path(), removal) && removal) {
      log->warn("Failed to remove temp file \"{}\": {}", support::lossy_path_text(it->path()),
                removal.message());
    }
  }
  std::error_code ignored;
  // Only a folder made here is made private: a link to a folder of the user's stays as it is.
  if (std::filesystem::create_directories(log_folder, ignored)) {
    std::filesystem::permissions(log_folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ignored);
  }
  // The marker write is not checked. If it fails, the sweep simply runs again on the next start.
  std::ofstream(marker, std::ios::binary | std::ios::trunc);
}

}  // namespace app
