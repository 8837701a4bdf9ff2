#pragma once
// The desktop window (GTK 3 and WebKitGTK) lives in a module beside the program, loaded only when a
// window is opened: a headless process maps none of those libraries. The module takes the shell,
// support and platform code from the program, which exports those names (window/exports.list).
#include <string>
#include <vector>

#include "shell/backend.hpp"

namespace app {

inline constexpr const char* kWindowModuleFile = "rigtremor-window.so";
inline constexpr const char* kWindowModuleEntry = "rigtremor_window_backend";

struct WindowModuleOptions {
  std::string selftest;                // run this script in the page and exit 0/1 (empty: none)
  bool automation = false;             // WebKitWebDriver may drive the window
  std::vector<std::string> arguments;  // the command line as given (a restart repeats it)
};

// The module's entry: a new backend owned by the caller, or null when no display can be opened.
// The module stays loaded for the rest of the process.
using WindowModuleEntry = shell::Backend* (*)(const WindowModuleOptions& options);

}  // namespace app
