// The GTK backend's services besides the window: shell operations for pages, tray, file dialogs,
// global shortcuts, start at login, single instance and process restart.
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "backend_impl.hpp"
#include "internal.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "shell/gtk/desktop_integration.hpp"
#include "support/log.hpp"

namespace shell::gtk {
namespace {

std::shared_ptr<spdlog::logger> log() {
  static const auto logger = support::logger("shell::gtk");
  return logger;
}

CommandResult failure(std::string text) {
  return support::fail(nlohmann::json(std::move(text)));
}

std::optional<std::string> text_arg(const nlohmann::json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) {
    return args[key].get<std::string>();
  }
  return std::nullopt;
}

support::Result<AutostartEntry, std::string> autostart_entry(const App& app) {
  auto folder = AutostartEntry::default_folder();
  if (!folder) {
    return support::fail(folder.error());
  }
  auto program = platform::current_executable();
  if (!program) {
    return support::fail("start at login: the program's path is unknown: " + program.error().message);
  }
  return AutostartEntry(*folder, app.context().identifier, app.context().product_name, *program, {});
}

}  // namespace

// Sends an event through the app's event system. Before an app is attached the event is dropped
// silently, and a failed send is only logged, so callers such as the shortcut key handler never
// see an error.
void GtkBackend::Impl::emit(std::string_view name, const nlohmann::json& payload) {
  if (app == nullptr) {
    return;
  }
  if (auto sent = app->events().emit(name, payload); !sent) {
    log()->warn("{}", sent.error().message);
  }
}

// Single instance ---------------------------------------------------------------------------------
support::Result<void, int> GtkBackend::Impl::acquire_single_instance() {
  // A success result means carry on, and that includes the cases where the lock machinery itself
  // failed, which are only logged. A failure carries an exit code: 0 when another copy took over
  // this start, 1 when that copy could not be told.
  auto folder = runtime_folder();
  if (!folder) {
    log()->warn("{}; more than one copy may run", folder.error());
    return {};
  }
  const auto& name = app->context().identifier;
  // The result is an error, false when another copy holds the lock, or the lock object when this
  // copy got it.
  auto acquired = SingleInstance::acquire(*folder, name);
  if (!acquired) {
    log()->warn("{}; more than one copy may run", acquired.error());
    return {};
  }
  if (!*acquired) {
    std::error_code error;
    // A failed lookup leaves cwd empty rather than stopping the hand-over, so the running copy
    // then receives an empty folder.
    const auto cwd = std::filesystem::current_path(error);
    if (auto told = SingleInstance::notify(*folder, name, options.arguments, cwd); !told) {
      log()->error("{}", told.error());
      return support::fail(1);
    }
    log()->info("another copy is running; it was asked to show its window");
    return support::fail(0);
  }
  // Keeping the lock object in instance holds the lock while the member lives; the restart and
  // shutdown paths reset it to let the lock go.
  instance = std::move(*acquired);
  serve_second_starts();
  return {};
}

void GtkBackend::Impl::serve_second_starts() {
  // The listener's work is posted to the UI thread, and arguments and cwd are captured by value so
  // the job does not depend on the listener's references once it has returned.
  instance->listen([this](const std::vector<std::string>& arguments, const std::filesystem::path& cwd) {
    post([this, arguments, cwd] {
      // A user handler replaces the default fully. Without one, every window in the snapshot is
      // shown, unminimized and focused, and failures of those calls are ignored.
      if (options.on_second_instance) {
        options.on_second_instance(arguments, cwd);
        return;
      }
      for (const auto& window : snapshot()) {
        (void)window->show();
        (void)window->unminimize();
        (void)window->set_focus();
      }
    });
  });
}

// Used after a failed restart let the lock go: takes it back and serves later starts again. Every
// failure is only logged, because this copy keeps running either way.
void GtkBackend::Impl::retake_single_instance() {
  const auto lost = [](const std::string& cause) {
    log()->error("single instance: the lock could not be taken back ({}); another copy may start", cause);
  };
  auto folder = runtime_folder();
  if (!folder) {
    return lost(folder.error());
  }
  auto acquired = SingleInstance::acquire(*folder, app->context().identifier);
  if (!acquired) {
    return lost(acquired.error());
  }
  // Between the release and this call another copy may have taken the lock; this copy then runs
  // without it.
  if (!*acquired) {
    return lost("another copy holds it");
  }
  instance = std::move(*acquired);
  serve_second_starts();
}

// Operations --------------------------------------------------------------------------------------
void GtkBackend::Impl::register_operations() {
  auto& target = *app;
  // Listening is tracked per window: the caller's window is marked and the event system is told
  // that interest changed. A caller whose window is no longer found still gets success.
  target.register_operation("event.listen", [this](App&, const Caller& caller, const nlohmann::json& args) {
    const auto event = text_arg(args, "event");
    if (!event) {
      return failure("event.listen: missing required key event");
    }
    if (auto window = find(caller.window)) {
      window->set_listening(*event, true);
      app->events().interest_changed();
    }
    return CommandResult(nlohmann::json());
  });
  target.register_operation("event.unlisten", [this](App&, const Caller& caller, const nlohmann::json& args) {
    const auto event = text_arg(args, "event");
    if (!event) {
      return failure("event.unlisten: missing required key event");
    }
    if (auto window = find(caller.window)) {
      window->set_listening(*event, false);
    }
    return CommandResult(nlohmann::json());
  });
  // Registered under both names below. The payload defaults to JSON null when absent or when args
  // is not an object, and the event then goes out through emit like any other.
  const auto emit_operation = [this](App&, const Caller&, const nlohmann::json& args) {
    const auto event = text_arg(args, "event");
    if (!event) {
      return failure("event.emit: missing required key event");
    }
    emit(*event, args.is_object() && args.contains("payload") ? args["payload"] : nlohmann::json());
    return CommandResult(nlohmann::json());
  };
  target.register_operation("event.emit", emit_operation);
  target.register_operation("event.emit_to", emit_operation);

  // Window queries of the calling window.
  const auto query = [this](const char* name, std::function<nlohmann::json(GtkShellWindow&)> read) {
    app->register_operation(name, [this, name, read](App&, const Caller& caller, const nlohmann::json&) {
      auto window = find(caller.window);
      if (!window) {
        return failure(std::string(name) + " (" + caller.window + "): window not found");
      }
      return CommandResult(read(*window));
    });
  };
  query("window.title", [](GtkShellWindow& window) { return nlohmann::json(window.title()); });
  query("window.inner_size", [](GtkShellWindow& window) {
    // state() is read once, so width and height come from the same snapshot.
    const auto state = window.state();
    return nlohmann::json{{"width", state.width}, {"height", state.height}};
  });
  query("window.outer_position", [](GtkShellWindow& window) {
    const auto state = window.state();
    return nlohmann::json{{"x", state.x}, {"y", state.y}};
  });
  query("window.is_focused", [](GtkShellWindow& window) { return nlohmann::json(window.focused()); });
  query("window.is_minimized", [](GtkShellWindow& window) { return nlohmann::json(window.minimized()); });
  query("window.is_maximized",
        [](GtkShellWindow& window) { return nlohmann::json(window.state().maximized); });
  query("window.is_fullscreen",
        [](GtkShellWindow& window) { return nlohmann::json(window.state().fullscreen); });
  query("window.is_decorated",
        [](GtkShellWindow& window) { return nlohmann::json(window.state().decorated); });
  query("window.scale_factor", [](GtkShellWindow& window) {
    // Without a widget the factor reported is 1.
    return nlohmann::json(window.widget() != nullptr ? gtk_widget_get_scale_factor(window.widget()) : 1);
  });

  target.register_operation(
      "path.resolve_directory", [](App& owner, const Caller&, const nlohmann::json& args) {
        // AppConfig and AppData or AppLocalData come from the app's own paths, and both data names
        // give the same folder. Other names go through the table, for example "Home" gives
        // KnownFolder::Home and then that folder's path, while a name not in the table gives an
        // "unknown folder" failure.
        const auto directory = text_arg(args, "directory");
        if (!directory) {
          return failure("path.resolve_directory: missing required key directory");
        }
        if (*directory == "AppConfig") {
          return CommandResult(nlohmann::json(owner.paths().config.string()));
        }
        if (*directory == "AppData" || *directory == "AppLocalData") {
          return CommandResult(nlohmann::json(owner.paths().data.string()));
        }
        // Static so the table is built once on first use and shared by every later call.
        static const std::map<std::string, platform::KnownFolder> kFolders{
            {"Document", platform::KnownFolder::Documents}, {"Desktop", platform::KnownFolder::Desktop},
            {"Home", platform::KnownFolder::Home},          {"Temp", platform::KnownFolder::Temp},
            {"Config", platform::KnownFolder::UserConfig},  {"Data", platform::KnownFolder::UserData},
            {"Cache", platform::KnownFolder::UserCache}};
        const auto found = kFolders.find(*directory);
        if (found == kFolders.end()) {
          return failure("path.resolve_directory (" + *directory + "): unknown folder");
        }
        auto folder = platform::known_folder(found->second);
        if (!folder) {
          return failure("path.resolve_directory (" + *directory + "): " + folder.error().message);
        }
        return CommandResult(nlohmann::json(folder->string()));
      });

  // Start at login.
  target.register_operation("autostart.is_enabled", [](App& owner, const Caller&, const nlohmann::json&) {
    // Each autostart call builds a fresh entry from the folder and executable path, so nothing
    // about start at login is kept between calls.
    auto entry = autostart_entry(owner);
    if (!entry) {
      return failure(entry.error());
    }
    return CommandResult(nlohmann::json(entry->enabled()));
  });
  target.register_operation("autostart.enable", [](App& owner, const Caller&, const nlohmann::json&) {
    auto entry = autostart_entry(owner);
    if (!entry) {
      return failure(entry.error());
    }
    // A failed enable or disable returns the entry's own error text unchanged.
    if (auto done = entry->enable(); !done) {
      return failure(done.error());
    }
    return CommandResult(nlohmann::json());
  });
  target.register_operation("autostart.disable", [](App& owner, const Caller&, const nlohmann::json&) {
    auto entry = autostart_entry(owner);
    if (!entry) {
      return failure(entry.error());
    }
    if (auto done = entry->disable(); !done) {
      return failure(done.error());
    }
    return CommandResult(nlohmann::json());
  });

  // Global shortcuts (the message handler runs these on the UI thread).
  target.register_operation(
      "global_shortcut.is_registered", [this](App&, const Caller&, const nlohmann::json& args) {
        const auto shortcut = text_arg(args, "shortcut");
        if (!shortcut) {
          return failure("global_shortcut.is_registered: missing required key shortcut");
        }
        // The lookup uses the text exactly as given, so a shortcut must be spelled the same way as
        // when it was registered.
        return CommandResult(nlohmann::json(shortcuts.registered(*shortcut)));
      });
  // Registers in order and stops at the first failure, leaving the earlier ones registered. For
  // example ["A","B","A"] registers A and B, then fails on the second A as already registered.
  const auto register_shortcuts = [this](const Caller& caller, const std::vector<std::string>& list) {
    for (const auto& shortcut : list) {
      if (auto done = shortcuts.register_shortcut(shortcut, caller.window); !done) {
        return failure(done.error());
      }
    }
    return CommandResult(nlohmann::json());
  };
  target.register_operation("global_shortcut.register",
                            [register_shortcuts](App&, const Caller& caller, const nlohmann::json& args) {
                              const auto shortcut = text_arg(args, "shortcut");
                              if (!shortcut) {
                                return failure("global_shortcut.register: missing required key shortcut");
                              }
                              return register_shortcuts(caller, {*shortcut});
                            });
  target.register_operation("global_shortcut.register_all", [register_shortcuts](App&, const Caller& caller,
                                                                                 const nlohmann::json& args) {
    std::vector<std::string> list;
    // A missing or non-array shortcuts key gives an empty list, which succeeds with nothing
    // registered; entries that are not strings are skipped.
    if (args.is_object() && args.contains("shortcuts") && args["shortcuts"].is_array()) {
      for (const auto& item : args["shortcuts"]) {
        if (item.is_string()) {
          list.push_back(item.get<std::string>());
        }
      }
    }
    return register_shortcuts(caller, list);
  });
  target.register_operation("global_shortcut.unregister",
                            [this](App&, const Caller&, const nlohmann::json& args) {
                              const auto shortcut = text_arg(args, "shortcut");
                              if (!shortcut) {
                                return failure("global_shortcut.unregister: missing required key shortcut");
                              }
                              // An unknown shortcut is a no-op, so this reports success either
                              // way.
                              shortcuts.unregister(*shortcut);
                              return CommandResult(nlohmann::json());
                            });
  target.register_operation("global_shortcut.unregister_all",
                            [this](App&, const Caller&, const nlohmann::json&) {
                              shortcuts.unregister_all();
                              return CommandResult(nlohmann::json());
                            });

  // Process.
  target.register_operation("process.restart", [this](App&, const Caller&, const nlohmann::json&) {
    // From the installed folder: after a self-update the running file is no longer there.
    const auto program = install_folder() / program_name();
    // Checked after the path is built; with an empty name the path would be only the install
    // folder.
    if (program_name().empty()) {
      return failure("process.restart: the program's path is unknown");
    }
    std::vector<std::string> arguments;
    // The first element of options.arguments is taken as the program itself, so only the rest are
    // passed on; with one element or none, nothing is passed.
    if (options.arguments.size() > 1) {
      arguments.assign(options.arguments.begin() + 1, options.arguments.end());
    }
    // The new copy must find the single-instance lock free (a copy that finds it taken hands its
    // start to this one and ends); when it cannot be started, this copy goes on and holds it again.
    const bool held = instance != nullptr;
    instance.reset();
    if (auto started = platform::spawn_detached(program, arguments); !started) {
      if (held) {
        retake_single_instance();
      }
      return failure("process.restart: " + started.error().message);
    }
    // Exit is requested only after the new copy has started; the reply still goes back to the
    // caller.
    request_exit(0);
    return CommandResult(nlohmann::json());
  });

  // File dialogs (these calls run on a worker; the dialog itself runs on the UI thread).
  const auto dialog = [this](bool save) {
    // The handler blocks its worker until the user answers, or until the dialog is settled with no
    // file at exit.
    return [this, save](App&, const Caller&, const nlohmann::json& args) {
      FileDialogOptions options_;
      // A missing title becomes an empty one.
      options_.title = text_arg(args, "title").value_or("");
      // An existing directory becomes the start folder; anything else is split, for example
      // "/home/u/notes.txt" gives folder "/home/u" and name "notes.txt". The error from the check
      // is ignored, so an unreadable path counts as not a directory.
      if (const auto path = text_arg(args, "defaultPath")) {
        const std::filesystem::path given(*path);
        std::error_code error;
        if (std::filesystem::is_directory(given, error)) {
          options_.directory = given;
        } else {
          options_.directory = given.parent_path();
          options_.file_name = given.filename().string();
        }
      }
      if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
        for (const auto& filter : args["filters"]) {
          FileFilter item;
          // Every filter element is kept, even one with no name or no extensions, and only string
          // extensions are copied.
          item.name = text_arg(filter, "name").value_or("");
          if (filter.is_object() && filter.contains("extensions") && filter["extensions"].is_array()) {
            for (const auto& extension : filter["extensions"]) {
              if (extension.is_string()) {
                item.extensions.push_back(extension.get<std::string>());
              }
            }
          }
          options_.filters.push_back(std::move(item));
        }
      }
      const auto answer = save ? dialogs.save_file(options_) : dialogs.pick_file(options_);
      // Cancelled or no file gives JSON null; otherwise the chosen path as a string.
      return CommandResult(answer ? nlohmann::json(answer->string()) : nlohmann::json());
    };
  };
  target.register_operation("dialog.open", dialog(false));
  target.register_operation("dialog.save", dialog(true));

  register_updater_operations();
}

// Shortcuts are unbound first, then workers waiting on dialogs are woken with no file, and last
// the single-instance lock is released.
void GtkBackend::Impl::shutdown_services() {
  shortcuts.unregister_all();
  dialogs.cancel_all();
  instance.reset();
}

// Tray --------------------------------------------------------------------------------------------
namespace {

// A handle callers keep for one tray menu item. It holds its own GTK reference, so it can outlive
// the icon, and it caches the label under a mutex so label() needs no trip to the UI thread.
class GtkMenuItemHandle final : public TrayMenuItem {
 public:
  // UI thread.
  GtkMenuItemHandle(GtkBackend::Impl& backend, std::string id, GtkWidget* item, std::string label)
      : backend_(backend),
        id_(std::move(id)),
        item_(GTK_WIDGET(g_object_ref(item))),
        label_(std::move(label)) {}
  ~GtkMenuItemHandle() override {
    // The unref is posted because the GTK object is handled on the UI thread; the pointer is
    // copied into the job since the handle is gone by then.
    backend_.post([item = item_] { g_object_unref(item); });
  }
  std::string id() const override { return id_; }
  std::string label() const override {
    std::lock_guard lock(mutex_);
    return label_;
  }
  support::Result<void, ShellError> set_label(std::string label) override {
    // label is captured by reference and moved into label_ only after call_on_ui returns; the
    // cached label changes only when that call succeeds.
    auto done = backend_.call_on_ui([this, &label] {
      // An item whose icon has gone is out of its menu: nothing shows it any more.
      if (gtk_widget_get_parent(item_) != nullptr) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(item_), label.c_str());
      }
    });
    if (!done) {
      return support::fail(ShellError{"set tray item label (" + id_ + "): " + done.error()});
    }
    std::lock_guard lock(mutex_);
    label_ = std::move(label);
    return {};
  }

 private:
  GtkBackend::Impl& backend_;
  const std::string id_;
  GtkWidget* item_;           // our reference: the handle may outlive the icon and its menu
  mutable std::mutex mutex_;  // guards label_
  std::string label_;
};

// Owns the indicator and its menu. GtkTray::create builds it once on the UI thread, and items_
// keeps the item handles in menu order.
class GtkTrayIcon final : public TrayIcon {
 public:
  GtkTrayIcon(GtkBackend::Impl& backend, TraySpec spec) : backend_(backend), spec_(std::move(spec)) {}
  ~GtkTrayIcon() override {
    // GTK objects go on the UI thread; after the loop has ended the process is ending anyway.
    auto* indicator = indicator_;
    auto* menu = menu_;
    // Both pointers are still null only when build never created them; the posted job first sets
    // the indicator passive, then drops the references.
    if (indicator == nullptr && menu == nullptr) {
      return;  // never built
    }
    backend_.post([indicator, menu] {
      if (indicator != nullptr) {
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator);
      }
      if (menu != nullptr) {
        g_object_unref(menu);
      }
    });
  }

  std::shared_ptr<TrayMenuItem> item(std::string_view id) override {
    // Linear search in menu order: the first item with a matching id wins, and an unknown id gives
    // nullptr.
    for (const auto& item : items_) {
      if (item->id() == id) {
        return item;
      }
    }
    return nullptr;
  }

  // UI thread.
  support::Result<void, ShellError> build(const std::string& identifier,
                                          const std::filesystem::path& icon_folder) {
    std::string icon_name;
    // The largest size: the panel scales it to its own icon size.
    const Icon* largest = &spec_.icon;
    // Picks by width, for example a 32-wide base with sizes 16 and 64 gives the 64 one.
    for (const auto& other : spec_.icon.sizes) {
      if (other.width > largest->width) {
        largest = &other;
      }
    }
    // The pixbuf is saved as "<identifier>-tray.png" in the icon folder, and the indicator is
    // pointed at that folder to load it by name. With no pixbuf or a failed save, the generic
    // theme icon name is used instead.
    if (auto pixbuf = icon_pixbuf(*largest)) {
      icon_name = identifier + "-tray";
      const auto file = icon_folder / (icon_name + ".png");
      GError* raw = nullptr;
      if (gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &raw, nullptr) == FALSE) {
        GErrorPtr error(raw);
        log()->warn("tray icon ({}): {}", file.string(), error ? error->message : "not written");
        icon_name.clear();
      }
    }
    indicator_ = app_indicator_new(identifier.c_str(),
                                   icon_name.empty() ? "application-x-executable" : icon_name.c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr) {
      return support::fail(
          ShellError{"create tray icon (" + identifier + "): the indicator was not created"});
    }
    if (!icon_name.empty()) {
      app_indicator_set_icon_theme_path(indicator_, icon_folder.c_str());
      app_indicator_set_icon_full(indicator_, icon_name.c_str(), spec_.tooltip.c_str());
    }
    app_indicator_set_title(indicator_, spec_.tooltip.c_str());
    menu_ = gtk_menu_new();
    // Sinking the floating reference makes menu_ owned here, so the destructor's unref releases
    // it.
    g_object_ref_sink(menu_);
    for (const auto& item_spec : spec_.menu) {
      GtkWidget* item = gtk_menu_item_new_with_label(item_spec.label.c_str());
      gtk_widget_set_sensitive(item, item_spec.enabled ? TRUE : FALSE);
      auto handle = std::make_shared<GtkMenuItemHandle>(backend_, item_spec.id, item, item_spec.label);
      // The id lives on the widget with g_free as its destructor, so the activate handler reads it
      // from the widget alone, without touching the handle or the icon.
      g_object_set_data_full(G_OBJECT(item), "rt-item-id", g_strdup(item_spec.id.c_str()), g_free);
      // The handler keeps its own copy of the callback: a choice may still arrive after the icon
      // object has gone and before its menu is released on the UI thread.
      using OnMenu = std::function<void(const std::string&)>;
      // The destroy-notify lambda deletes the heap copy of the callback when the handler's closure
      // is destroyed with the item.
      g_signal_connect_data(
          item, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer on_menu) {
            // An empty callback or a missing id means the choice is ignored.
            const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(activated), "rt-item-id"));
            const auto& callback = *static_cast<OnMenu*>(on_menu);
            if (callback && id != nullptr) {
              callback(id);
            }
          }),
          new OnMenu(spec_.on_menu),
          +[](gpointer on_menu, GClosure*) { delete static_cast<OnMenu*>(on_menu); }, GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
      gtk_widget_show(item);
      items_.push_back(std::move(handle));
    }
    // The menu is attached and the indicator made active only after every item is in place.
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

 private:
  GtkBackend::Impl& backend_;
  TraySpec spec_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::shared_ptr<GtkMenuItemHandle>> items_;
};

}  // namespace

support::Result<std::shared_ptr<TrayIcon>, ShellError> GtkTray::create(TraySpec spec) {
  // built starts as a failure, so a UI hop that returns without running build is never taken for
  // success.
  auto icon = std::make_shared<GtkTrayIcon>(backend_, std::move(spec));
  support::Result<void, ShellError> built = support::fail(ShellError{"create tray icon: not built"});
  auto folder = runtime_folder();
  if (!folder) {
    return support::fail(ShellError{"create tray icon: " + folder.error()});
  }
  // Without an app, the indicator id and the icon file name use "tray".
  const std::string identifier = backend_.app != nullptr ? backend_.app->context().identifier : "tray";
  // The lambda captures built and icon by reference, and built is read only after call_on_ui has
  // returned.
  auto done = backend_.call_on_ui([&] { built = icon->build(identifier, *folder); });
  if (!done) {
    return support::fail(ShellError{"create tray icon: " + done.error()});
  }
  if (!built) {
    return support::fail(built.error());
  }
  return std::shared_ptr<TrayIcon>(icon);
}

// Dialogs -----------------------------------------------------------------------------------------
std::optional<std::filesystem::path> GtkDialogs::pick_file(const FileDialogOptions& options) {
  return ask(false, options);
}

std::optional<std::filesystem::path> GtkDialogs::save_file(const FileDialogOptions& options) {
  return ask(true, options);
}

std::optional<std::optional<std::filesystem::path>> GtkDialogs::scripted_answer() {
  // Test hook: when the environment variable names a file, each dialog takes its next line in
  // order, and "cancel" or running past the end means no file. The outer nullopt means no script;
  // the inner one means cancelled. For example, with lines "a" and "cancel", the first dialog gets
  // a and the second and third get no file.
  const char* script = std::getenv(kDialogScriptEnv);
  if (script == nullptr || *script == '\0') {
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  std::ifstream file(script);
  std::string line;
  // The file is read again from the start on every call, skipping answered_ lines; answered_ grows
  // only when a line is actually taken.
  for (std::size_t i = 0; i <= answered_ && std::getline(file, line); ++i) {
    if (i < answered_) {
      continue;
    }
    ++answered_;
    if (line == "cancel") {
      return std::optional<std::filesystem::path>();
    }
    return std::optional<std::filesystem::path>(line);
  }
  return std::optional<std::filesystem::path>();  // no answer left: cancelled
}

std::optional<std::filesystem::path> GtkDialogs::ask(bool save, const FileDialogOptions& options) {
  if (auto scripted = scripted_answer()) {
    log()->info("file dialog \"{}\" answered from the test script", options.title);
    return *scripted;
  }
  // On the UI thread, the wait below would block the very loop that must show the dialog.
  if (g_main_context_is_owner(g_main_context_default()) != FALSE) {
    log()->error("file dialog \"{}\": asked on the UI thread, which it would block; cancelled",
                 options.title);
    return std::nullopt;
  }
  // The Pending is shared by this worker, the posted job, finish and cancel_all; each of them
  // changes it only under mutex_.
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard lock(mutex_);
    // closed_ is set by cancel_all, and from then on no new dialog is queued.
    if (closed_) {
      log()->info("file dialog \"{}\": the program is ending; cancelled", options.title);
      return std::nullopt;
    }
    open_.push_back(pending);
  }
  // A job the loop drops without running it (it had ended) answers "no file" as it goes.
  struct Unshown {
    Unshown(GtkDialogs* dialogs, std::shared_ptr<Pending> pending)
        : dialogs(dialogs), pending(std::move(pending)) {}
    Unshown(const Unshown&) = delete;
    Unshown& operator=(const Unshown&) = delete;
    GtkDialogs* dialogs;
    std::shared_ptr<Pending> pending;
    // Runs when its last owner goes. If show never marked the dialog shown, settle answers no
    // file, so the worker below does not wait forever.
    ~Unshown() {
      bool shown = false;
      {
        std::lock_guard lock(dialogs->mutex_);
        shown = pending->shown;
      }
      if (!shown) {
        dialogs->settle(pending, std::nullopt);
      }
    }
  };
  auto unshown = std::make_shared<Unshown>(this, pending);
  // The posted job holds its own copy of unshown, so the Unshown destructor runs once the job has
  // run or has been dropped unrun.
  backend_.post([this, save, options, pending, unshown] { show(pending, save, options); });
  // Dropping this copy leaves the job's copy as the only one.
  unshown.reset();
  std::unique_lock lock(mutex_);
  // Woken by settle, whether it is called from finish, cancel_all or Unshown; the predicate checks
  // this dialog's own flag, so wakeups meant for other dialogs are ignored.
  settled_.wait(lock, [&] { return pending->answered; });
  return pending->chosen;
}

void GtkDialogs::show(const std::shared_ptr<Pending>& pending, bool save, const FileDialogOptions& options) {
  {
    std::lock_guard lock(mutex_);
    // shown is set under the lock before answered is checked, which pairs with the check in
    // Unshown.
    pending->shown = true;
    if (pending->answered) {
      return;  // cancelled at the exit before its turn came
    }
  }
  // No parent window is given, and the two null labels leave the button labels at their defaults.
  auto* chooser = gtk_file_chooser_native_new(
      options.title.c_str(), nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  if (!options.directory.empty()) {
    gtk_file_chooser_set_current_folder(file_chooser, options.directory.c_str());
  }
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    if (!options.file_name.empty()) {
      gtk_file_chooser_set_current_name(file_chooser, options.file_name.c_str());
    }
  }
  for (const auto& filter : options.filters) {
    auto* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      // Each extension becomes a glob pattern, for example "png" gives "*.png".
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(file_chooser, gtk_filter);
  }
  // Kept on the Pending so finish can match the response to its dialog and cancel_all can destroy
  // it.
  pending->chooser = chooser;
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* self = static_cast<GtkDialogs*>(data);
                     std::optional<std::filesystem::path> chosen;
                     // Any response but accept gives no file, and so does an accepted choice that
                     // has no local file name.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         chosen = std::filesystem::path(file);
                         g_free(file);
                       }
                     }
                     self->finish(GTK_FILE_CHOOSER_NATIVE(dialog), chosen);
                   }),
                   this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// The first answer wins: a dialog that is already answered returns false and keeps its result.
// Every waiter is notified because dialogs share one condition variable, and each checks its own
// flag.
bool GtkDialogs::settle(const std::shared_ptr<Pending>& pending,
                        std::optional<std::filesystem::path> chosen) {
  {
    std::lock_guard lock(mutex_);
    if (pending->answered) {
      return false;
    }
    pending->answered = true;
    pending->chosen = std::move(chosen);
    std::erase(open_, pending);
  }
  settled_.notify_all();
  return true;
}

void GtkDialogs::finish(GtkFileChooserNative* chooser, std::optional<std::filesystem::path> chosen) {
  std::shared_ptr<Pending> done;
  {
    std::lock_guard lock(mutex_);
    for (const auto& pending : open_) {
      if (pending->chooser == chooser) {
        done = pending;
        break;
      }
    }
  }
  // Only the settle that succeeds releases the chooser, so finish and cancel_all never both unref
  // it.
  if (done && settle(done, std::move(chosen))) {
    done->chooser = nullptr;
    g_object_unref(chooser);
  }
}

void GtkDialogs::cancel_all() {
  std::vector<std::shared_ptr<Pending>> open;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // A copy is taken because settle takes the same lock and erases from open_.
    open = open_;
  }
  for (const auto& pending : open) {
    // A null chooser means show has not run yet; settle alone frees the worker, and show later
    // returns because the dialog is already answered.
    if (settle(pending, std::nullopt) && pending->chooser != nullptr) {
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(pending->chooser));
      g_object_unref(pending->chooser);
      pending->chooser = nullptr;
    }
  }
}

// Global shortcuts --------------------------------------------------------------------------------
support::Result<void, std::string> Shortcuts::register_shortcut(const std::string& shortcut,
                                                                std::string window) {
  // Keybinder is set up once per process, on the first registration, through this run-once static.
  static const bool initialised = [] {
    keybinder_init();
    keybinder_set_use_cooked_accelerators(FALSE);
    return true;
  }();
  (void)initialised;
  // Duplicates are rejected before keybinder is touched.
  if (bindings_.contains(shortcut)) {
    return support::fail("global_shortcut.register (" + shortcut + "): already registered");
  }
  auto accelerator = to_gtk_accelerator(shortcut);
  if (!accelerator) {
    return support::fail("global_shortcut.register: " + accelerator.error());
  }
  // The Binding's address is the user_data that keybinder hands to on_key, so it lives on the heap
  // and keeps the same address while the map changes.
  auto binding = std::make_unique<Binding>(Binding{*accelerator, std::move(window), shortcut, this});
  if (keybinder_bind(binding->accelerator.c_str(), &Shortcuts::on_key, binding.get()) == FALSE) {
    // On failure the binding is freed when the function returns, and the map is left unchanged.
    return support::fail("global_shortcut.register (" + shortcut + "): the key is taken by another program");
  }
  bindings_[shortcut] = std::move(binding);
  return {};
}

bool Shortcuts::registered(const std::string& shortcut) const {
  return bindings_.contains(shortcut);
}

void Shortcuts::unregister(const std::string& shortcut) {
  const auto found = bindings_.find(shortcut);
  if (found == bindings_.end()) {
    return;
  }
  // Unbound before it is erased, so on_key is no longer given the pointer once it is freed.
  keybinder_unbind(found->second->accelerator.c_str(), &Shortcuts::on_key);
  bindings_.erase(found);
}

void Shortcuts::unregister_all() {
  // Takes the first key each time because unregister erases it; an entry that is missing just
  // leaves the loop.
  while (!bindings_.empty()) {
    unregister(bindings_.begin()->first);
  }
}

void Shortcuts::on_key(const char* /*keystring*/, void* user_data) {
  // Emits the shortcut text as it was registered, with state always "Pressed"; the window stored
  // in the Binding is not used here.
  auto* binding = static_cast<Binding*>(user_data);
  binding->owner->backend_.emit(kShortcutEvent,
                                nlohmann::json{{"shortcut", binding->shortcut}, {"state", "Pressed"}});
}

// Public face -------------------------------------------------------------------------------------
support::Result<bool, ShellError> GtkBackend::start_at_login_enabled() {
  // Without a running app there is no identifier for the entry, so this reports an error instead
  // of false.
  if (impl_->app == nullptr) {
    return support::fail(ShellError{"start at login: the application is not running"});
  }
  auto entry = autostart_entry(*impl_->app);
  if (!entry) {
    return support::fail(ShellError{std::move(entry.error())});
  }
  return entry->enabled();
}

}  // namespace shell::gtk
