/*
 * App routes web-view command calls and drives the backend's run loop, holding the options, a
 * clock, the data stores, a task pool and optional window-state saving. Names containing a dot go
 * through a permission check and then a table of named operations. Other names are accepted only
 * from the application's own origin and go to a single command handler. Handlers and operations
 * are copied out under handlers_mutex_ and called without it, so they can be replaced while a call
 * runs. run hands control to the backend, saves window state on exit and on unprevented close
 * requests, and then shuts the task pool down.
 */
#include "shell/app.hpp"

#include "support/log.hpp"

namespace shell {
namespace {

// Builds the text that is both logged and sent back; an empty origin is shown as "none".
std::string origin_refused_text(std::string_view command, std::string_view origin) {
  return "command " + std::string(command) + " refused (origin " +
         std::string(origin.empty() ? "none" : origin) +
         "): commands are accepted only from the application's own pages";
}

}  // namespace

// stores_ is built from *clock_, which relies on clock_ being declared before stores_, since
// members initialize in declaration order.
App::App(AppOptions options, Backend& backend)
    : options_(std::move(options)),
      backend_(backend),
      clock_(options_.clock != nullptr ? options_.clock : &support::system_clock()),
      stores_(options_.paths.data, *clock_),
      tasks_(options_.task_workers) {
  // With no flags set, window_state_ stays null and run never saves window state.
  if (options_.window_state_flags != StateFlags::None) {
    window_state_ = std::make_unique<WindowStateFile>(options_.paths.config / options_.window_state_file,
                                                      options_.window_state_flags);
  }
  register_builtin_operations();
}

App::~App() {
  tasks_.shutdown();
}

support::Result<void, ShellError> App::open_url(const std::string& url) {
  if (!opener_allows(url)) {
    return support::fail(ShellError{"open url (" + url + "): not allowed by the opener's rule"});
  }
  return backend_.open_url(url);
}

void App::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(handlers_mutex_);
  command_handler_ = std::move(handler);
}

void App::register_operation(std::string name, Operation operation) {
  std::lock_guard lock(handlers_mutex_);
  operations_[std::move(name)] = std::move(operation);
}

void App::invoke(CommandCall call) {
  // Computed once: it feeds the Caller passed to permissions and operations, and it gates the
  // undotted commands.
  const bool local = context().is_app_origin(call.origin);
  // Dotted names such as "window.close" are operations. They are not refused for origin here; the
  // permission check decides, with the local flag in hand.
  if (call.name.find('.') != std::string::npos) {
    // An empty webview label falls back to the window label.
    const Caller caller{call.window, call.webview.empty() ? call.window : call.webview, local};
    if (auto allowed = context().permissions.check(call.name, caller); !allowed) {
      call.responder.reject(allowed.error());
      return;
    }
    // Copied out under the lock, so the operation runs unlocked and a concurrent
    // register_operation does not affect this call.
    Operation operation;
    {
      std::lock_guard lock(handlers_mutex_);
      if (const auto found = operations_.find(call.name); found != operations_.end()) {
        operation = found->second;
      }
    }
    // The permission check runs first, so a denied name gets the permission error even when no
    // such operation is registered.
    if (!operation) {
      call.responder.reject(call.name + " not found");
      return;
    }
    // A payload that is not JSON gives the operation null args.
    const nlohmann::json args = std::holds_alternative<nlohmann::json>(call.payload)
                                    ? std::get<nlohmann::json>(call.payload)
                                    : nlohmann::json();
    // Exceptions from an operation become a rejection carrying the name and message, so the caller
    // still gets an answer.
    try {
      auto result = operation(*this, caller, args);
      if (result) {
        call.responder.resolve(*result);
      } else {
        call.responder.reject(result.error());
      }
    } catch (const std::exception& error) {
      call.responder.reject(call.name + " failed: " + error.what());
    }
    return;
  }
  // Undotted commands from any other origin are refused; the refusal is logged as a warning and
  // also sent back.
  if (!local) {
    support::logger("shell")->warn("{}", origin_refused_text(call.name, call.origin));
    call.responder.reject(origin_refused_text(call.name, call.origin));
    return;
  }
  CommandHandler handler;
  {
    std::lock_guard lock(handlers_mutex_);
    handler = command_handler_;
  }
  // No handler, or a handler that returns false, falls through to the not-found rejection.
  if (handler && handler(*this, call)) {
    return;
  }
  call.responder.reject(command_not_found_text(call.name));
}

bool App::navigation_allowed(std::string_view url) const {
  // about:blank is where a web view starts; everything else must be the application's own content.
  return url == "about:blank" || context().is_app_origin(url);
}

int App::run(SetupHook setup, RunEventHandler on_event) {
  const int code = backend_.run(
      *this, [&] { setup(*this); },
      [&](RunEvent& event) {
        // On Exit, windows are saved before the caller's handler sees the event. A failed save is
        // only logged.
        if (event.kind == RunEventKind::Exit && window_state_) {
          if (auto saved = window_state_->save_windows(backend_); !saved) {
            support::logger("shell")->warn("{}", saved.error().message);
          }
        }
        on_event(*this, event);
        // On CloseRequested, saving waits until on_event has run, so a handler that sets
        // prevent_close keeps the window state unsaved.
        if (event.kind == RunEventKind::CloseRequested && !event.prevent_close && window_state_) {
          if (auto saved = window_state_->save_windows(backend_); !saved) {
            support::logger("shell")->warn("{}", saved.error().message);
          }
        }
      });
  // Runs once the backend's loop returns; the destructor calls shutdown again.
  tasks_.shutdown();
  return code;
}

void App::register_builtin_operations() {
  // Built-ins go into the same table as user operations, so a later register_operation with the
  // same name replaces them.
  register_operation("app.version", [](App& app, const Caller&, const nlohmann::json&) -> CommandResult {
    return nlohmann::json(app.context().package.version.to_string());
  });
  register_operation("app.name", [](App& app, const Caller&, const nlohmann::json&) -> CommandResult {
    return nlohmann::json(app.context().product_name);
  });
  register_operation("app.update_host", [](App& app, const Caller&, const nlohmann::json&) -> CommandResult {
    return nlohmann::json(app.context().updater.host);
  });
  register_operation("app.identifier", [](App& app, const Caller&, const nlohmann::json&) -> CommandResult {
    return nlohmann::json(app.context().identifier);
  });
  register_operation(
      "window.close", [](App& app, const Caller& caller, const nlohmann::json&) -> CommandResult {
        // Acts on the caller's own window, not on one named in args.
        auto window = app.window(caller.window);
        if (!window) {
          return support::fail(nlohmann::json("window.close (" + caller.window + "): window not found"));
        }
        if (auto closed = window->close(); !closed) {
          return support::fail(nlohmann::json(closed.error().message));
        }
        return nlohmann::json();
      });
  register_operation(
      "window.is_visible", [](App& app, const Caller& caller, const nlohmann::json&) -> CommandResult {
        auto window = app.window(caller.window);
        if (!window) {
          return support::fail(nlohmann::json("window.is_visible (" + caller.window + "): window not found"));
        }
        return nlohmann::json(window->state().visible);
      });
  register_operation("process.exit",
                     [](App& app, const Caller&, const nlohmann::json& args) -> CommandResult {
                       // The exit code defaults to 0, and only an integer "code" overrides it:
                       // {"code": 3} exits with 3, while {"code": "3"} exits with 0.
                       int code = 0;
                       if (args.is_object() && args.contains("code") && args["code"].is_number_integer()) {
                         code = args["code"].get<int>();
                       }
                       app.exit(code);
                       return nlohmann::json();
                     });
  register_operation("shell.open", [](App& app, const Caller&, const nlohmann::json& args) -> CommandResult {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
      return support::fail(nlohmann::json("shell.open: missing required key path"));
    }
    // Goes through App::open_url, so the opener's URL rule applies here as well.
    if (auto opened = app.open_url(args["path"].get<std::string>()); !opened) {
      return support::fail(nlohmann::json(opened.error().message));
    }
    return nlohmann::json();
  });
  register_operation(
      "analytics.track", [](App& app, const Caller&, const nlohmann::json& args) -> CommandResult {
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
          return support::fail(nlohmann::json("analytics.track: missing required key event"));
        }
        // "properties" defaults to an empty object; when it is present, any JSON type is passed on
        // unchanged.
        const auto properties = args.contains("properties") ? args["properties"] : nlohmann::json::object();
        app.analytics().track(args["event"].get<std::string>(), properties);
        return nlohmann::json();
      });
}

}  // namespace shell
