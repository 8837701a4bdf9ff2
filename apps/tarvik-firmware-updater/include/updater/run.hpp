#pragma once
// The updater's entry: command line, built-in configuration, shell, setup hook and commands.
#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "support/result.hpp"
#include "updater/options.hpp"

namespace updater {

inline constexpr const char* kProductName = "tarvik-firmware-updater";
inline constexpr const char* kIdentifier = "com.tarvik-firmware-updater";
inline constexpr const char* kVersionText = "0.1.2";
inline constexpr const char* kWindowTitle = "TarvikHaptics Firmware Updater";
inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kAppOrigin = "app://localhost";
inline constexpr const char* kDevUrl = "http://localhost:1420/";
inline constexpr int kContextFailureExitCode = 101;
// Exit code when another updater already runs for this user.
inline constexpr int kAlreadyRunningExitCode = 3;

// The built-in configuration: identity, the window `main` (1100 x 800, visible), the permission
// table of the page, the embedded web files.
support::Result<shell::ShellContext, std::string> updater_context();

// `arguments`: the process's own (the window's automation and restart use them).
int run_updater(const CommandLine& line, const std::vector<std::string>& arguments);

// main(): the process's arguments, read as UTF-8 (on Windows from the wide command line).
int updater_entry(int argc, char** argv);

}  // namespace updater
