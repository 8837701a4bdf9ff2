#pragma once
// Processes: the own executable and starting detached programs.
//
// Backends: posix (posix_spawn, /proc/self/exe) and win32 (CreateProcessW with a command line quoted so
// that the standard C runtime parser gives the child exactly these arguments, GetModuleFileNameW).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/error.hpp"
#include "support/result.hpp"

namespace platform {

using ProcessId = std::uint32_t;

// The absolute path of the running program.
[[nodiscard]] support::Result<std::filesystem::path, Error> current_executable();

// Starts `program` (a path, not searched in PATH) with `arguments` (UTF-8, passed verbatim: no shell,
// no expansion; argv[0] is the program path) and does not wait for it. The child inherits the
// environment and working folder, runs in its own session / process group, and outlives the caller.
// Returns its process id, or NotFound / AccessDenied / System when it could not be started.
[[nodiscard]] support::Result<ProcessId, Error> spawn_detached(const std::filesystem::path& program,
                                                               std::span<const std::string> arguments);

// `path` as an argument of spawn_detached: POSIX its native name (bytes, passed as they are); Windows
// its UTF-8 text, and nothing for a name that is not valid Unicode (a lone surrogate), which no UTF-8
// argument can carry.
[[nodiscard]] std::optional<std::string> path_argument(const std::filesystem::path& path);

}  // namespace platform
