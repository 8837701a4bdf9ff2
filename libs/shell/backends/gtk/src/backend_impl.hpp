#pragma once
// The GTK backend's inner types (not installed).
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/painting.hpp"
#include "shell/gtk/self_update.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/ui_calls.hpp"

namespace shell::gtk {

inline constexpr const char* kAppScheme = "app";
// Names a file of dialog answers for tests: one line per dialog, a path or "cancel".
inline constexpr const char* kDialogScriptEnv = "RT_SHELL_DIALOG_SCRIPT";
// Event sent when a registered global shortcut is pressed: {"shortcut": text, "state": "Pressed"}.
inline constexpr const char* kShortcutEvent = "global-shortcut";
// Self-update progress: {"event": "Started"|"Progress"|"Finished"|"Installed"|"Failed", "data": ...}.
inline constexpr const char* kUpdateEvent = "updater-download";

class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(GtkBackend::Impl& backend, const WindowConfig& config);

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
  [[nodiscard]] std::string title() const;

  // UI thread only.
  void create(WebKitWebContext* context, bool automation);
  void destroy();
  void deliver_event(const Event& event);
  // An answer that came after its message was handled, for the page named `page` (a document that a
  // reload replaced ignores it); nothing when the window is closed.
  void settle(const std::string& page, std::uint64_t call, const Reply& answer);
  [[nodiscard]] WebKitWebView* view() const { return view_; }
  [[nodiscard]] GtkWidget* widget() const { return widget_; }
  // Any thread.
  [[nodiscard]] bool listens(std::string_view event) const;
  void set_listening(const std::string& event, bool on);

 private:
  support::Result<void, ShellError> on_ui(const char* operation, std::function<void()> job);
  void page_ready();
  void run_script(const std::string& script);
  [[nodiscard]] std::string origin() const;

  static void on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                    gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static void on_map(GtkWidget* widget, gpointer self);
  static void on_unmap(GtkWidget* widget, gpointer self);
  static gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer self);

  GtkBackend::Impl& backend_;
  const std::string label_;
  const WindowConfig config_;
  // UI thread only. Made by create() and released by destroy(), both on the UI thread: widget_ is
  // the top-level window (its view goes with it), content_ our reference to the view's user content
  // manager (the bridge script and the "rt" message handler).
  GtkWidget* widget_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool page_ready_ = false;
  std::deque<std::string> buffered_;  // event scripts held until the page is ready

  mutable std::mutex mutex_;  // guards state_, minimized_, focused_, listened_
  WindowState state_;
  bool minimized_ = false;
  bool focused_ = false;
  std::set<std::string> listened_;
};

// Tray ---------------------------------------------------------------------------------------------
class GtkTray final : public Tray {
 public:
  explicit GtkTray(GtkBackend::Impl& backend) : backend_(backend) {}
  support::Result<std::shared_ptr<TrayIcon>, ShellError> create(TraySpec spec) override;

 private:
  GtkBackend::Impl& backend_;
};

// Dialogs ------------------------------------------------------------------------------------------
// A dialog's caller waits until the dialog answers, or until it is settled without one: its job was
// dropped unshown (the loop had ended), or cancel_all() ran at the exit, which also answers dialogs
// whose job is still queued and every dialog asked later.
class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(GtkBackend::Impl& backend) : backend_(backend) {}
  std::optional<std::filesystem::path> pick_file(const FileDialogOptions& options) override;
  std::optional<std::filesystem::path> save_file(const FileDialogOptions& options) override;
  // UI thread, at the exit: closes open dialogs and settles queued ones; their callers and those of
  // later dialogs get "no file".
  void cancel_all();

 private:
  struct Pending {
    bool shown = false;                       // the job has run (UI thread; read under mutex_)
    GtkFileChooserNative* chooser = nullptr;  // UI thread, while shown
    bool answered = false;
    std::optional<std::filesystem::path> chosen;
  };
  std::optional<std::filesystem::path> ask(bool save, const FileDialogOptions& options);
  std::optional<std::optional<std::filesystem::path>> scripted_answer();
  // Shows the dialog of `pending` unless it was settled meanwhile (UI thread).
  void show(const std::shared_ptr<Pending>& pending, bool save, const FileDialogOptions& options);
  void finish(GtkFileChooserNative* chooser, std::optional<std::filesystem::path> chosen);
  // Gives `pending` its answer, once; false when it had one already.
  bool settle(const std::shared_ptr<Pending>& pending, std::optional<std::filesystem::path> chosen);

  GtkBackend::Impl& backend_;
  std::mutex mutex_;  // guards answered_, closed_, open_ and every Pending's shown, answered, chosen
  std::condition_variable settled_;
  std::size_t answered_ = 0;                    // answers taken from the test script so far
  bool closed_ = false;                         // cancel_all() has run
  std::vector<std::shared_ptr<Pending>> open_;  // asked and not yet answered (queued or shown)
};

// Global shortcuts ---------------------------------------------------------------------------------
class Shortcuts {
 public:
  explicit Shortcuts(GtkBackend::Impl& backend) : backend_(backend) {}
  // UI thread only.
  support::Result<void, std::string> register_shortcut(const std::string& shortcut, std::string window);
  [[nodiscard]] bool registered(const std::string& shortcut) const;
  void unregister(const std::string& shortcut);
  void unregister_all();

 private:
  struct Binding {
    std::string accelerator;
    std::string window;
    std::string shortcut;
    Shortcuts* owner;
  };
  static void on_key(const char* keystring, void* user_data);
  GtkBackend::Impl& backend_;
  std::map<std::string, std::unique_ptr<Binding>> bindings_;  // by shortcut as the page wrote it
};

// The running program's path, or its file name in `install_folder` when that is given.
std::filesystem::path program_as_installed(const std::filesystem::path& install_folder);

struct GtkBackend::Impl {
  explicit Impl(GtkOptions options);

  int run(App& app, const std::function<void()>& setup, const std::function<void(RunEvent&)>& on_event);
  void post(std::function<void()> job);
  void request_exit(int code);
  // Runs `job` on the UI thread and waits for it (directly when already there). A job the UI thread
  // has not taken within GtkOptions::ui_call_timeout, or by the loop's end, never runs (UiCalls), so
  // it may capture the caller's locals by reference.
  support::Result<void, std::string> call_on_ui(std::function<void()> job);
  std::shared_ptr<GtkShellWindow> find(std::string_view label);
  std::vector<std::shared_ptr<GtkShellWindow>> snapshot();
  void close_requested(const std::string& label);
  void page_ready(GtkShellWindow& window);
  void serve_scheme(WebKitURISchemeRequest* request);
  void start_selftest(GtkShellWindow& window);
  void finish_selftest(const std::string& summary);
  void register_operations();
  void register_updater_operations();
  // The installed program folder (GtkOptions::install_folder, else the program's own folder) and the
  // program's file name in it, as they were at start (installed_program).
  [[nodiscard]] std::filesystem::path install_folder() const;
  [[nodiscard]] std::string program_name() const;
  void shutdown_services();
  // Nothing when this process is the running copy; otherwise the exit code of this start.
  support::Result<void, int> acquire_single_instance();
  // Hands later starts to on_second_instance (the lock is held).
  void serve_second_starts();
  // Takes the lock again after a restart whose new copy did not start.
  void retake_single_instance();
  // Emits an event on the application's bus (logged when it fails).
  void emit(std::string_view name, const nlohmann::json& payload);

  GtkOptions options;
  // The program as installed, taken at start: once a self-update has exchanged the folder, the
  // running file is the old one, moved away and deleted ("/proc/self/exe" names it "... (deleted)"),
  // while this path holds the new program. Empty when the program's path is unknown. (Initialised
  // after `options`, which it reads.)
  std::filesystem::path installed_program = program_as_installed(options.install_folder);
  App* app = nullptr;
  const std::function<void(RunEvent&)>* on_event = nullptr;  // set while run() runs (UI thread)
  GMainLoop* loop = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::atomic<bool> accepting{false};
  UiCalls ui_calls;  // open while the loop runs
  // Requested when the loop has ended: work on workers that could hold up the exit stops.
  std::stop_source stopping;
  EventBus::Subscription subscription;
  GtkTray tray{*this};
  GtkDialogs dialogs{*this};
  Shortcuts shortcuts{*this};
  std::unique_ptr<SingleInstance> instance;
  Painting painting;  // chosen at start, before the first view
  bool selftest_started = false;
  bool selftest_done = false;
  guint selftest_timer = 0;

  std::mutex mutex;                               // guards windows, exit_code and pending_update
  std::shared_ptr<UpdateRelease> pending_update;  // found by the last updater.check
  std::vector<std::shared_ptr<GtkShellWindow>> windows;
  std::optional<int> exit_code;
};

}  // namespace shell::gtk
