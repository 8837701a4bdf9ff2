#pragma once
// What a backend (gtk: the desktop window; headless: in memory) implements for the shell core:
// windows, the tray, file dialogs and the event loop. Every method may be called from any thread
// unless stated; a backend marshals work onto its UI thread itself.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace shell {

class App;

struct ShellError {
  std::string message;  // "operation (context): cause"
};

// The remembered aspects of a window (one set of flags shared by the window-state file and the
// explicit restore).
enum class StateFlags : std::uint32_t {
  None = 0,
  Size = 1u << 0,
  Position = 1u << 1,
  Maximized = 1u << 2,
  Visible = 1u << 3,
  Decorations = 1u << 4,
  Fullscreen = 1u << 5,
};
constexpr StateFlags operator|(StateFlags a, StateFlags b) {
  return static_cast<StateFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr bool has_flag(StateFlags set, StateFlags flag) {
  return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(flag)) != 0;
}

// Geometry in logical pixels: outer position, inner size.
struct WindowState {
  int x = 0;
  int y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
  bool visible = false;
  bool decorated = true;
  bool fullscreen = false;
};

class Window {
 public:
  virtual ~Window() = default;
  [[nodiscard]] virtual const std::string& label() const = 0;
  [[nodiscard]] virtual WindowState state() const = 0;
  [[nodiscard]] virtual bool minimized() const = 0;
  [[nodiscard]] virtual bool focused() const = 0;
  // Applies the aspects named by `flags` (size and position are clamped to the window's limits).
  virtual support::Result<void, ShellError> apply_state(const WindowState& state, StateFlags flags) = 0;
  virtual support::Result<void, ShellError> show() = 0;
  virtual support::Result<void, ShellError> hide() = 0;
  virtual support::Result<void, ShellError> set_focus() = 0;
  virtual support::Result<void, ShellError> unminimize() = 0;
  // Asks to close: the application's run-event handler may refuse (CloseRequested).
  virtual support::Result<void, ShellError> close() = 0;
};

// Tray -----------------------------------------------------------------------------------------
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayMenuItemSpec {
  std::string id;
  std::string label;
  bool enabled = true;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
  // The same picture at other sizes, for a window manager or tray that shows it larger.
  std::vector<Icon> sizes;
};

struct TraySpec {
  Icon icon;
  std::string tooltip;
  std::vector<TrayMenuItemSpec> menu;
  bool menu_on_left_click = true;
  std::function<void(const std::string& item_id)> on_menu;  // on the UI thread
  std::function<void(const TrayIconEvent&)> on_icon;        // on the UI thread
};

class TrayMenuItem {
 public:
  virtual ~TrayMenuItem() = default;
  [[nodiscard]] virtual std::string id() const = 0;
  [[nodiscard]] virtual std::string label() const = 0;
  // Carried out on the UI thread and awaited.
  virtual support::Result<void, ShellError> set_label(std::string label) = 0;
};

// A tray icon: it stays in the notification area while any handle to it lives.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  [[nodiscard]] virtual std::shared_ptr<TrayMenuItem> item(std::string_view id) = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual support::Result<std::shared_ptr<TrayIcon>, ShellError> create(TraySpec spec) = 0;
};

// Dialogs --------------------------------------------------------------------------------------
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::filesystem::path directory;
  std::string file_name;  // proposed name (save)
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Block until the user answers (call from a worker thread); nothing when cancelled.
  virtual std::optional<std::filesystem::path> pick_file(const FileDialogOptions& options) = 0;
  virtual std::optional<std::filesystem::path> save_file(const FileDialogOptions& options) = 0;
};

// Event loop -----------------------------------------------------------------------------------
enum class RunEventKind { Ready, Exit, CloseRequested };

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  std::string window;          // CloseRequested: the window's label
  bool prevent_close = false;  // CloseRequested: set by the handler to keep the window
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs the event loop on the calling thread until exit is requested: creates the configured windows,
  // calls `setup` once, delivers Ready, then serves calls and events; finally delivers Exit and returns
  // the exit code. `on_event` is called on the loop's thread for every run event.
  virtual int run(App& app, const std::function<void()>& setup,
                  const std::function<void(RunEvent&)>& on_event) = 0;

  [[nodiscard]] virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  [[nodiscard]] virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  virtual Tray& tray() = 0;
  virtual Dialogs& dialogs() = 0;

  // Opens an address in the system's default program (the caller has checked the opener's rule).
  // The address is passed as one argument, never through a command shell.
  virtual support::Result<void, ShellError> open_url(const std::string& url) = 0;

  // Whether the program's start-at-login registration is enabled (a backend without one: false).
  virtual support::Result<bool, ShellError> start_at_login_enabled() { return false; }

  // Runs `job` on the loop's thread (in order); dropped when the loop has ended.
  virtual void post(std::function<void()> job) = 0;
  // Ends the loop with `code` (the first request wins).
  virtual void request_exit(int code) = 0;
};

}  // namespace shell
