#pragma once
// The headless backend: the shell's interfaces in memory, for tests and for `--headless` runs.
// Windows are records with geometry and visibility, the tray is a clickable model, file dialogs
// answer from a script, opened addresses and emitted events are recorded. The event loop runs on
// the thread that calls run() and executes posted jobs in order.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/context.hpp"
#include "shell/events.hpp"
#include "support/channel.hpp"

namespace shell::headless {

class HeadlessBackend;

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessBackend& backend, const WindowConfig& config);

  const std::string& label() const override { return label_; }
  WindowState state() const override;
  bool minimized() const override;
  bool focused() const override;
  support::Result<void, ShellError> apply_state(const WindowState& state, StateFlags flags) override;
  support::Result<void, ShellError> show() override;
  support::Result<void, ShellError> hide() override;
  support::Result<void, ShellError> set_focus() override;
  support::Result<void, ShellError> unminimize() override;
  support::Result<void, ShellError> close() override;

  // Test hooks.
  void minimize();
  [[nodiscard]] std::string title() const;

 private:
  HeadlessBackend& backend_;
  const std::string label_;
  const WindowConfig config_;
  mutable std::mutex mutex_;  // guards state_, minimized_, focused_
  WindowState state_;
  bool minimized_ = false;
  bool focused_ = false;
};

class HeadlessMenuItem final : public TrayMenuItem {
 public:
  HeadlessMenuItem(std::string id, std::string label) : id_(std::move(id)), label_(std::move(label)) {}
  std::string id() const override { return id_; }
  std::string label() const override;
  support::Result<void, ShellError> set_label(std::string label) override;

 private:
  const std::string id_;
  mutable std::mutex mutex_;  // guards label_
  std::string label_;
};

class HeadlessTrayIcon final : public TrayIcon {
 public:
  explicit HeadlessTrayIcon(TraySpec spec);
  std::shared_ptr<TrayMenuItem> item(std::string_view id) override;

  [[nodiscard]] const TraySpec& spec() const { return spec_; }
  [[nodiscard]] std::vector<std::shared_ptr<HeadlessMenuItem>> items() const { return items_; }

 private:
  TraySpec spec_;
  std::vector<std::shared_ptr<HeadlessMenuItem>> items_;
};

class HeadlessTray final : public Tray {
 public:
  support::Result<std::shared_ptr<TrayIcon>, ShellError> create(TraySpec spec) override;

  // Makes the next create() fail with `message` (once).
  void fail_next_create(std::string message);
  // The icons that are still alive, oldest first.
  [[nodiscard]] std::vector<std::shared_ptr<HeadlessTrayIcon>> icons() const;
  // Chooses a menu item / acts on the newest icon; false without an icon. Runs the handler on the
  // calling thread.
  bool click_menu(const std::string& item_id) const;
  bool icon_event(const TrayIconEvent& event) const;

 private:
  mutable std::mutex mutex_;  // guards icons_ and fail_next_
  std::vector<std::weak_ptr<HeadlessTrayIcon>> icons_;
  std::optional<std::string> fail_next_;
};

class HeadlessDialogs final : public Dialogs {
 public:
  struct Asked {
    enum class Kind { Open, Save } kind;
    FileDialogOptions options;
  };

  std::optional<std::filesystem::path> pick_file(const FileDialogOptions& options) override;
  std::optional<std::filesystem::path> save_file(const FileDialogOptions& options) override;

  // Answers of the next dialogs in order; nothing (or no scripted answer left) means cancelled.
  void script(std::optional<std::filesystem::path> answer);
  [[nodiscard]] std::vector<Asked> asked() const;

 private:
  std::optional<std::filesystem::path> answer(Asked::Kind kind, const FileDialogOptions& options);
  mutable std::mutex mutex_;  // guards answers_ and asked_
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<Asked> asked_;
};

class HeadlessBackend final : public Backend {
 public:
  // `record_events` false: run() records no events (a long `--headless` run would keep them all).
  explicit HeadlessBackend(bool record_events = true) : record_events_(record_events) {}
  HeadlessBackend(const HeadlessBackend&) = delete;
  HeadlessBackend& operator=(const HeadlessBackend&) = delete;
  ~HeadlessBackend() override;

  int run(App& app, const std::function<void()>& setup,
          const std::function<void(RunEvent&)>& on_event) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Tray& tray() override { return tray_; }
  Dialogs& dialogs() override { return dialogs_; }
  support::Result<void, ShellError> open_url(const std::string& url) override;
  support::Result<bool, ShellError> start_at_login_enabled() override;
  void post(std::function<void()> job) override;
  void request_exit(int code) override;

  // Creates the configured windows (run() does it when none exist yet).
  void create_windows(const std::vector<WindowConfig>& configs);
  [[nodiscard]] std::shared_ptr<HeadlessWindow> headless_window(std::string_view label);
  HeadlessTray& headless_tray() { return tray_; }
  HeadlessDialogs& headless_dialogs() { return dialogs_; }
  [[nodiscard]] std::vector<std::string> opened_urls() const;
  // What start_at_login_enabled() answers (none registered at first).
  void set_start_at_login(support::Result<bool, ShellError> answer);

  // Events seen on the bus while run() runs (when recording) or after listen_events().
  void listen_events(EventBus& bus);
  [[nodiscard]] std::vector<Event> events() const;
  [[nodiscard]] std::vector<Event> events_named(std::string_view name) const;
  // Blocks (real time) until `count` events named `name` were recorded, or `timeout` passed.
  bool wait_for_events(std::string_view name, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds{10}) const;
  [[nodiscard]] std::vector<RunEventKind> run_events() const;
  // True while run() is serving its loop.
  [[nodiscard]] bool running() const;

 private:
  friend class HeadlessWindow;
  void close_requested(const std::string& label);

  const bool record_events_;
  HeadlessTray tray_;
  HeadlessDialogs dialogs_;
  support::Channel<std::function<void()>> jobs_;
  const std::function<void(RunEvent&)>* on_event_ = nullptr;  // set while run() runs (loop thread only)

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;
  std::vector<std::string> opened_urls_;
  support::Result<bool, ShellError> start_at_login_ = false;
  std::vector<Event> events_;
  std::vector<RunEventKind> run_events_;
  std::optional<int> exit_code_;
  bool running_ = false;
  EventBus::Subscription subscription_;
};

}  // namespace shell::headless
