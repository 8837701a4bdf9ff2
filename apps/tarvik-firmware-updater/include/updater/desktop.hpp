#pragma once
// The updater's window: the GTK/WebKitGTK backend of the shell, and the question asked when the
// user closes the window while an update runs.
#include <memory>
#include <string>
#include <vector>

#include "shell/backend.hpp"
#include "updater/options.hpp"

namespace updater {

// The desktop backend, or null when no display can be opened. `arguments` are the process's own.
std::unique_ptr<shell::Backend> make_desktop_backend(const CommandLine& line,
                                                     std::vector<std::string> arguments);

// Asks, in a modal dialog over the updater's window, whether to close while an update runs (a
// board left half flashed may not start). True: close anyway. Runs on the UI thread.
bool confirm_close_while_updating();

inline constexpr const char* kCloseQuestionTitle = "Firmware update in progress";

}  // namespace updater
