#pragma once
// The program's command-line arguments as UTF-8, and paths made from them.
//
// Backends: posix (argv as given) and win32 (the wide command line split by CommandLineToArgvW: the
// narrow argv goes through the ANSI code page and loses characters outside it, e.g. in a user's
// folder name).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// argv[0] first. `argc`/`argv` are main's; the Windows backend reads the process's own command line.
[[nodiscard]] std::vector<std::string> utf8_arguments(int argc, char** argv);

// A path from UTF-8 text, every character kept on every system (ill-formed sequences, which
// utf8_arguments never gives, become U+FFFD).
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace platform
