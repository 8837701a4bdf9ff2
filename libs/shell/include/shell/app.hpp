#pragma once
// The application handle: what commands, background tasks and the backend share. It owns the
// managed-state registry, the event bus, the task pool, the key-value stores, the analytics facade
// and the shell context, and routes every call of a page:
//   1. a page that is not the application's own origin may call no application command;
//   2. a name with a "." is a shell operation ("window.close"): checked against the permission
//      table, then run when the shell registered it ("<name> not found" otherwise);
//   3. any other name goes to the application's command handler; a name it does not know is
//      answered "Command <name> not found".
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/analytics.hpp"
#include "shell/backend.hpp"
#include "shell/command.hpp"
#include "shell/context.hpp"
#include "shell/events.hpp"
#include "shell/kv_store.hpp"
#include "shell/router.hpp"
#include "shell/state_registry.hpp"
#include "shell/task_pool.hpp"
#include "shell/window_state.hpp"
#include "support/clock.hpp"

namespace shell {

// The per-user folders the shell resolves for the application (named after its identifier).
struct AppPaths {
  std::filesystem::path config;  // window-state file
  std::filesystem::path data;    // key-value store files
};

struct AppOptions {
  ShellContext context;
  AppPaths paths;
  support::Clock* clock = nullptr;  // null: the system clock
  // Window-state persistence: the remembered aspects (None: not used) and the file's name.
  StateFlags window_state_flags = StateFlags::None;
  std::string window_state_file = ".window-state.json";
  std::size_t task_workers = 0;  // 0: one per core
};

class App {
 public:
  using CommandHandler = std::function<bool(App&, CommandCall&)>;
  using Operation = std::function<CommandResult(App&, const Caller&, const nlohmann::json& args)>;
  using SetupHook = std::function<void(App&)>;
  using RunEventHandler = std::function<void(App&, RunEvent&)>;

  App(AppOptions options, Backend& backend);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  StateRegistry& state() { return state_; }
  EventBus& events() { return events_; }
  TaskPool& tasks() { return tasks_; }
  Analytics& analytics() { return analytics_; }
  Stores& stores() { return stores_; }
  Backend& backend() { return backend_; }
  support::Clock& clock() { return *clock_; }
  [[nodiscard]] const ShellContext& context() const { return options_.context; }
  [[nodiscard]] const AppPaths& paths() const { return options_.paths; }
  // Null when window-state persistence is not used.
  [[nodiscard]] const WindowStateFile* window_state() const { return window_state_.get(); }

  [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) { return backend_.window(label); }
  // Asks the event loop to end with `code` (the run-event handler then sees Exit). Any thread.
  void exit(int code) { backend_.request_exit(code); }

  // Opens an address in the system's default program when the opener's rule allows it.
  support::Result<void, ShellError> open_url(const std::string& url);

  void set_command_handler(CommandHandler handler);
  // A shell operation callable by pages (subject to the permission table).
  void register_operation(std::string name, Operation operation);

  // Routes one call of a page (see above). The answer goes through the call's responder.
  void invoke(CommandCall call);
  // True when the window may navigate to `url` (only the application's own origin).
  [[nodiscard]] bool navigation_allowed(std::string_view url) const;

  // Runs the backend's event loop until exit; returns the exit code. Window states are saved when a
  // window closes and when the application exits (before `on_event` sees Exit); queued task
  // commands finish before run returns.
  int run(SetupHook setup, RunEventHandler on_event);

 private:
  void register_builtin_operations();

  AppOptions options_;
  Backend& backend_;
  support::Clock* clock_;
  StateRegistry state_;
  EventBus events_;
  Analytics analytics_;
  Stores stores_;
  std::unique_ptr<WindowStateFile> window_state_;
  std::mutex handlers_mutex_;  // guards command_handler_ and operations_
  CommandHandler command_handler_;
  std::map<std::string, Operation, std::less<>> operations_;
  TaskPool tasks_;  // last: its workers stop before the rest goes away
};

}  // namespace shell
