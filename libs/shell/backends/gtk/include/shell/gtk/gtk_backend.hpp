#pragma once
// The desktop backend on GTK 3 and WebKitGTK 4.1: one top-level window with a web view per
// configured window, the page bridge, the tray (ayatana app indicator), file dialogs, the global
// shortcut, start at login, single instance and self-update.
//
// Threads: run() owns the GTK main loop on the calling thread (the UI thread). Every public method
// may be called from any thread: work on GTK objects is marshalled to the UI thread (and awaited
// where a result is needed). Window geometry is mirrored under a lock, so state queries never wait.
//
// The page sees `window.__RT__` (defined by a document-start script, see docs/shell.md):
//   invoke(name, args) -> Promise    a command or a shell operation ("window.close")
//   listen(event, handler) -> Promise<unlisten>
//   ready()                           events buffered so far are delivered (also sent on `load`)
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace shell::gtk {

struct GtkOptions {
  // Runs this script in the page of the first window once it is ready, prints a JSON summary on
  // standard output and ends the loop with 0 (every check passed) or 1.
  std::optional<std::filesystem::path> selftest;
  std::chrono::seconds selftest_timeout{60};
  // How long a call from another thread waits for the UI thread to take its job (window show and
  // hide, tray changes); a job not taken by then is given up and never runs.
  std::chrono::milliseconds ui_call_timeout{10'000};
  // Lets WebKitWebDriver drive the first window.
  bool automation = false;
  // One running copy per user: a second start hands its arguments to the first and ends with 0.
  bool single_instance = true;
  // Called on the UI thread of the first copy when a second one starts (arguments, working folder).
  std::function<void(const std::vector<std::string>&, const std::filesystem::path&)> on_second_instance;
  // The arguments given to the program (process.restart starts it again with them).
  std::vector<std::string> arguments;
  // The installed program folder that a self-update replaces (empty: the program's own folder);
  // process.restart starts the program of that name from it.
  std::filesystem::path install_folder;
};

// True when a display can be opened (DISPLAY or WAYLAND_DISPLAY set and reachable).
bool display_available();

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkOptions options);
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;
  ~GtkBackend() override;

  int run(App& app, const std::function<void()>& setup,
          const std::function<void(RunEvent&)>& on_event) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Tray& tray() override;
  Dialogs& dialogs() override;
  support::Result<void, ShellError> open_url(const std::string& url) override;
  void post(std::function<void()> job) override;
  void request_exit(int code) override;
  // The XDG autostart entry of the program (desktop_integration.hpp).
  support::Result<bool, ShellError> start_at_login_enabled() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell::gtk
