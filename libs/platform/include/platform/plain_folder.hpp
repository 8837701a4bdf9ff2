#pragma once
// Telling a folder from a link to one, for walks that must never follow links.
//
// The standard library cannot tell on every system: MinGW's std::filesystem::symlink_status follows
// junctions and symbolic links on Windows and reports the folder they lead to.
#include <filesystem>

namespace platform {

// True for a folder that is itself no link: not a symbolic link (POSIX lstat), and on Windows not a
// reparse point of any kind (junction, mount point, symbolic link; FILE_ATTRIBUTE_REPARSE_POINT of
// the entry itself). False for anything else, and when the entry cannot be looked at.
[[nodiscard]] bool is_plain_folder(const std::filesystem::path& path);

}  // namespace platform
