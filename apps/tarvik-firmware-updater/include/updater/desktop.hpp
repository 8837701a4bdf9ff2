#pragma once
// The updater's window, and the question asked when the user closes it while an update runs.
// Backends: posix (the shell's GTK/WebKitGTK backend) and win32 (none: the window hosts the
// platform's web-view control, whose SDK this build has no access to; only --headless runs).
#include <memory>
#include <string>
#include <vector>

#include "shell/backend.hpp"
#include "support/result.hpp"
#include "updater/options.hpp"

namespace updater {

// The desktop backend, or why no window can be opened ("no display", ...). `arguments` are the
// process's own.
support::Result<std::unique_ptr<shell::Backend>, std::string> make_desktop_backend(
    const CommandLine& line, std::vector<std::string> arguments);

// Asks, in a modal dialog over the updater's window, whether to close while an update runs (a
// board left half flashed may not start). True: close anyway. Runs on the UI thread.
bool confirm_close_while_updating();

inline constexpr const char* kCloseQuestionTitle = "Firmware update in progress";

}  // namespace updater
