#pragma once
// Showing a file or folder in the platform's file manager: the folder that holds the item, with the
// item selected. Nothing is ever opened, run or passed through a shell: the file manager only shows
// the item.
//
// Windows: the Explorer with "/select," and the path. Linux and other POSIX systems: the session
// bus' org.freedesktop.FileManager1 ShowItems (2 s time-out); without it, `xdg-open` (found in PATH,
// started directly) on the folder that holds the item, never on the item: xdg-open would open a
// file with its default program, or run it.
#include <filesystem>
#include <string>

#include "support/result.hpp"

namespace app {

// `path` must be absolute and exist. Does not wait for the file manager. Error: the system's text
// when no file manager can be started; on Windows also a name that is not valid Unicode, which the
// Explorer's arguments cannot carry.
support::Result<void, std::string> reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace app
