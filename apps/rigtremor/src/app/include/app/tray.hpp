#pragma once
// The tray icon: "Show App", "Pause Effects"/"Play Effects" and "Quit"; a left click (released) shows
// the window `main`. While an icon exists, closing `main` only hides it (on_run_event).
// The `pause_play` item pauses or resumes through app/playback.hpp. Call from any thread; the backend
// runs the handlers on the UI thread.
#include <string>

#include "support/result.hpp"

namespace shell {
class App;
}

namespace app {

inline constexpr const char* kTrayTooltip = "TarvikHaptics RigTremor Zezuvoz";

// Builds the icon and its menu and stores both in TrayState (an icon already there is replaced).
// Nothing is stored on failure; the error is the shell's text.
support::Result<void, std::string> build_tray(shell::App& app);

// Drops the icon (it leaves the notification area) and its `pause_play` item; nothing without a tray.
void remove_tray(shell::App& app);

// Shows, unminimizes and focuses the window `main` (each failure ignored); nothing without it.
void show_main_window(shell::App& app);

// Relabels the `pause_play` item ("Play Effects" when paused, else "Pause Effects"); nothing without a tray.
void set_pause_play_label(shell::App& app, bool paused);

// A second start of the program: the running one brings its window forward.
void on_second_instance(shell::App& app);

}  // namespace app
