#pragma once
// Process entry and application assembly.
//
// app_entry parses the command line and calls run, which: starts logging, runs the one-time
// clean-up, builds the shell context (configuration and embedded assets) on a thread with an 8 MiB
// stack, creates the backend (the desktop window, or the in-memory one with --headless), registers
// the managed-state slots, the shell's plug-in settings (window state, analytics, panic report),
// the command handler and the setup hook, and runs the event loop until the application exits.
//
// `rigtremor --headless` speaks JSON lines on standard input and output (shell/headless/json_lines.hpp);
// its logs go to the log file and standard error only.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/car_state_stream.hpp"
#include "app/runtime.hpp"
#include "app/states.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "support/result.hpp"

namespace app {

struct RunOptions {
  bool headless = false;
  std::string shm_prefix;              // inserted into the games' mapping names (tests keep apart with it)
  std::size_t car_state_every = 1;     // --headless: print every n-th car_state event (0: none)
  std::string selftest;                // --selftest FILE.js: run the script in the page, exit 0/1
  bool automation = false;             // --automation: WebKitWebDriver may drive the window
  std::vector<std::string> arguments;  // the command line as given (a restart repeats it)
};

// The remembered aspects of windows (the window-state file and the setup hook's restore).
inline constexpr shell::StateFlags kWindowStateFlags =
    shell::StateFlags::Size | shell::StateFlags::Position | shell::StateFlags::Maximized |
    shell::StateFlags::Decorations | shell::StateFlags::Fullscreen;

// Exit code when the built-in context cannot be built.
inline constexpr int kContextFailureExitCode = 101;

int app_entry(int argc, char** argv);
int run(const RunOptions& options, const std::string& program_path);

// Runs `build` on a new thread with an 8 MiB stack and waits for it. Fails when the thread cannot be
// created ("unable to create thread with 8MiB stack: <cause>").
support::Result<support::Result<shell::ShellContext, std::string>, std::string> build_on_large_stack(
    const std::function<support::Result<shell::ShellContext, std::string>()>& build);

// The desktop backend of this build; null when there is none or no display can be opened (then only
// --headless runs); an error when the window's code cannot be loaded.
support::Result<std::unique_ptr<shell::Backend>, std::string> make_desktop_backend(const RunOptions& options);

// The setup hook, on the UI thread before Ready: starts the game plug-in setup, the start-up task
// and the car-state stream (each on threads of the runtime), then either keeps the window hidden
// with a tray icon (the tray enabled in the settings and the program's start-at-login registration
// enabled) or restores, shows and focuses the window `main`. A tray that cannot be built is logged
// and the window stays hidden. Never fails.
void setup_app(shell::App& app, Runtime& runtime);

// Ready: "app_started"; Exit: "app_exited" and a flush of the analytics queue; a close request of
// `main` while a tray icon exists: refused, the window is hidden instead.
void on_run_event(shell::App& app, shell::RunEvent& event);

}  // namespace app
