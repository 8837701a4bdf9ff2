// shell_gtk_host: the GTK backend around a small application, for the gui tests. It serves a
// folder of pages, answers a few test commands, and prints one JSON line per bus event, tray choice
// and second start on standard output (the tests read them).
//
//   shell_gtk_host --identifier ID --data DIR --assets DIR [--title T] [--geometry X,Y,W,H]
//                  [--min-size W,H] [--show] [--tray] [--selftest FILE] [--automation]
//                  [--no-event-lines] [--ui-call-timeout-ms N]
//   commands: echo (answers its arguments), fail (rejects), emit_from_worker {n} (a worker thread
//   emits "worker_event"), late {delay_ms, value} (answers value from another thread after the
//   delay), emit_burst {event, n} (a task emits n events {i}, then answers n), report (prints
//   {"report": arguments}), relabel {id, label} (tray item), exit {code}, show_from_worker {busy}
//   (a task shows the window and answers null or the error; with busy the UI thread is held until
//   that call has returned), ask_file {title, after_exit} (a task asks for a file, at once or once
//   the loop has ended, and prints {"asked": title, "path": path or null}; answers null at once),
//   listened {event} (whether a listener takes the event), wait_listened {event} (a thread answers
//   true once one does); events named "unprinted.*" are not printed and only a page takes them
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/asset_pack.hpp"
#include "shell/gtk/gtk_backend.hpp"

namespace {

std::mutex g_output_mutex;

void print_line(const nlohmann::json& line) {
  std::lock_guard lock(g_output_mutex);
  std::fprintf(stdout, "%s\n", line.dump().c_str());
  std::fflush(stdout);
}

// Answers calls from its own thread once their delay has passed, as a slow backend does.
class LateAnswers {
 public:
  LateAnswers() : thread_([this](std::stop_token stop) { run(stop); }) {}

  void add(std::chrono::milliseconds delay, shell::Responder responder, nlohmann::json value) {
    {
      std::lock_guard lock(mutex_);
      due_.emplace(std::chrono::steady_clock::now() + delay, Entry{std::move(responder), std::move(value)});
      changed_ = true;
    }
    wake_.notify_one();
  }

 private:
  struct Entry {
    shell::Responder responder;
    nlohmann::json value;
  };

  void run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      changed_ = false;
      if (due_.empty()) {
        wake_.wait(lock, stop, [&] { return changed_; });
        continue;
      }
      const auto first = due_.begin();
      if (first->first > std::chrono::steady_clock::now()) {
        wake_.wait_until(lock, stop, first->first, [&] { return changed_; });
        continue;
      }
      auto entry = std::move(first->second);
      due_.erase(first);
      lock.unlock();
      entry.responder.resolve(entry.value);
      lock.lock();
    }
  }

  std::mutex mutex_;  // guards due_ and changed_
  std::condition_variable_any wake_;
  std::multimap<std::chrono::steady_clock::time_point, Entry> due_;
  bool changed_ = false;  // due_ got an entry since the thread last looked
  std::jthread thread_;   // last: stopped and joined before the entries go
};

std::vector<int> numbers(const std::string& text) {
  std::vector<int> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find(',', start), text.size());
    out.push_back(std::atoi(text.substr(start, end - start).c_str()));
    start = end + 1;
  }
  return out;
}

const char* const kOperations[] = {"app.version",
                                   "event.listen",
                                   "event.unlisten",
                                   "event.emit",
                                   "window.close",
                                   "window.title",
                                   "window.inner_size",
                                   "window.outer_position",
                                   "window.is_visible",
                                   "window.is_focused",
                                   "window.is_minimized",
                                   "window.is_maximized",
                                   "dialog.open",
                                   "dialog.save",
                                   "autostart.enable",
                                   "autostart.disable",
                                   "autostart.is_enabled",
                                   "global_shortcut.is_registered",
                                   "global_shortcut.register",
                                   "global_shortcut.unregister_all",
                                   "process.exit",
                                   "process.restart",
                                   "path.resolve_directory",
                                   "updater.check",
                                   "updater.download_and_install"};

}  // namespace

int main(int argc, char** argv) {
  std::string identifier = "com.example.shell-host";
  std::filesystem::path data;
  std::filesystem::path assets;
  shell::WindowConfig window;
  window.label = "main";
  window.title = "Shell Host";
  window.visible = false;
  bool show = false;
  bool tray = false;
  bool event_lines = true;
  shell::gtk::GtkOptions options;
  std::string update_endpoint;
  std::string update_key;
  for (int i = 0; i < argc; ++i) {
    options.arguments.emplace_back(argv[i]);
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--identifier") {
      identifier = value();
    } else if (arg == "--data") {
      data = value();
    } else if (arg == "--assets") {
      assets = value();
    } else if (arg == "--title") {
      window.title = value();
    } else if (arg == "--geometry") {
      const auto n = numbers(value());
      if (n.size() == 4) {
        window.position = shell::WindowPosition{n[0], n[1]};
        window.width = static_cast<std::uint32_t>(n[2]);
        window.height = static_cast<std::uint32_t>(n[3]);
      }
    } else if (arg == "--min-size") {
      const auto n = numbers(value());
      if (n.size() == 2) {
        window.min_width = static_cast<std::uint32_t>(n[0]);
        window.min_height = static_cast<std::uint32_t>(n[1]);
      }
    } else if (arg == "--show") {
      show = true;
    } else if (arg == "--tray") {
      tray = true;
    } else if (arg == "--selftest") {
      options.selftest = value();
    } else if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--no-event-lines") {
      event_lines = false;
    } else if (arg == "--update-endpoint") {
      update_endpoint = value();
    } else if (arg == "--update-key") {
      update_key = value();
    } else if (arg == "--install-folder") {
      options.install_folder = value();
    } else if (arg == "--ui-call-timeout-ms") {
      options.ui_call_timeout = std::chrono::milliseconds{std::atoi(value().c_str())};
    }
  }

  shell::PackedAssets packed;
  if (!assets.empty()) {
    auto files = shell::collect_files(assets);
    auto made = files ? shell::pack_assets(std::move(*files), 1) : support::fail(files.error());
    if (!made) {
      std::fprintf(stderr, "shell_gtk_host: %s\n", made.error().c_str());
      return 2;
    }
    packed = std::move(*made);
  }

  shell::AppOptions app_options;
  auto& context = app_options.context;
  context.product_name = "Shell Host";
  context.identifier = identifier;
  context.package = shell::PackageInfo{"shell-host", shell::Version{1, 0, 0}, "", ""};
  context.windows = {window};
  context.app_origins = {"app://localhost"};
  context.assets = packed.table();
  context.updater.endpoints = {update_endpoint};
  context.updater.public_key = update_key;
  // One solid colour a size, 16 x 16 first: the tests read which sizes the window and the tray got.
  const auto square = [](std::uint32_t size, std::uint8_t red) {
    shell::Icon icon{size, size, {}, {}};
    for (std::uint32_t pixel = 0; pixel < size * size; ++pixel) {
      icon.rgba.insert(icon.rgba.end(), {red, 0x40, 0x80, 0xff});
    }
    return icon;
  };
  context.default_icon = square(16, 0x10);
  context.default_icon.sizes = {square(48, 0x30), square(32, 0x20)};
  for (const char* operation : kOperations) {
    context.permissions.grant(operation, shell::Grant{{"main"}, {}, true});
  }
  app_options.paths = shell::AppPaths{data / "config", data / "data"};
  app_options.window_state_flags = shell::StateFlags::Size | shell::StateFlags::Position;

  options.on_second_instance = nullptr;
  shell::gtk::GtkBackend backend(options);
  shell::App app(std::move(app_options), backend);

  LateAnswers late;
  // Opened by the Exit run event: the loop has ended.
  std::promise<void> loop_ended;
  std::shared_future<void> ended = loop_ended.get_future().share();
  app.set_command_handler([&late, ended](shell::App& owner, shell::CommandCall& call) {
    const auto args = std::holds_alternative<nlohmann::json>(call.payload)
                          ? std::get<nlohmann::json>(call.payload)
                          : nlohmann::json();
    if (call.name == "echo") {
      call.responder.resolve(args);
    } else if (call.name == "fail") {
      call.responder.reject("failed on purpose");
    } else if (call.name == "emit_from_worker") {
      const int n = args.value("n", 0);
      std::thread([&owner, n, responder = call.responder] {
        (void)owner.events().emit("worker_event", nlohmann::json{{"n", n}});
        responder.resolve(nullptr);
      }).detach();
    } else if (call.name == "listened") {
      call.responder.resolve(owner.events().listened(args.value("event", std::string())));
    } else if (call.name == "wait_listened") {
      std::thread([&owner, event = args.value("event", std::string()), responder = call.responder] {
        responder.resolve(owner.events().wait_until_listened(event, std::stop_token{}));
      }).detach();
    } else if (call.name == "late") {
      late.add(std::chrono::milliseconds{args.value("delay_ms", 0)}, call.responder,
               args.value("value", nlohmann::json()));
    } else if (call.name == "emit_burst") {
      const auto event = args.value("event", std::string("burst_event"));
      const int n = args.value("n", 0);
      if (!owner.tasks().spawn([&owner, event, n, responder = call.responder](std::stop_token stop) {
            for (int i = 0; i < n && !stop.stop_requested(); ++i) {
              (void)owner.events().emit(event, nlohmann::json{{"i", i}});
            }
            responder.resolve(n);
          })) {
        call.responder.reject("the application is ending");
      }
    } else if (call.name == "report") {
      print_line(nlohmann::json{{"report", args}});
      call.responder.resolve(nullptr);
    } else if (call.name == "relabel") {
      auto icon = owner.state().try_get<std::shared_ptr<shell::TrayIcon>>();
      auto item = icon && *icon ? (*icon)->item(args.value("id", "")) : nullptr;
      if (!item) {
        call.responder.reject("no such tray item");
      } else if (auto done = item->set_label(args.value("label", "")); !done) {
        call.responder.reject(done.error().message);
      } else {
        call.responder.resolve(nullptr);
      }
    } else if (call.name == "exit") {
      owner.exit(args.value("code", 0));
      call.responder.resolve(nullptr);
    } else if (call.name == "show_from_worker") {
      const bool busy = args.value("busy", false);
      auto shown = std::make_shared<std::promise<nlohmann::json>>();
      auto answer = shown->get_future();
      if (!owner.tasks().spawn([&owner, shown](std::stop_token) {
            auto window = owner.window("main");
            auto done = window ? window->show() : support::fail(shell::ShellError{"no window"});
            shown->set_value(done ? nlohmann::json() : nlohmann::json(done.error().message));
          })) {
        call.responder.reject("the application is ending");
      } else if (busy) {
        // The UI thread (this one) stays busy until the worker's call has returned.
        call.responder.resolve(answer.wait_for(std::chrono::seconds{60}) == std::future_status::ready
                                   ? answer.get()
                                   : nlohmann::json("the worker did not return"));
      } else {
        std::thread([answer = std::move(answer), responder = call.responder]() mutable {
          responder.resolve(answer.get());
        }).detach();
      }
    } else if (call.name == "ask_file") {
      const auto title = args.value("title", std::string("Pick"));
      const bool after_exit = args.value("after_exit", false);
      if (!owner.tasks().spawn([&owner, title, after_exit, ended](std::stop_token) {
            if (after_exit) {
              ended.wait();
            }
            shell::FileDialogOptions options;
            options.title = title;
            const auto path = owner.backend().dialogs().pick_file(options);
            print_line(
                nlohmann::json{{"asked", title}, {"path", path ? nlohmann::json(path->string()) : nullptr}});
          })) {
        call.responder.reject("the application is ending");
      } else {
        call.responder.resolve(nullptr);
      }
    } else {
      return false;
    }
    return true;
  });
  auto printer = app.events().listen(
      [event_lines](const shell::Event& event) -> support::Result<void, shell::EmitError> {
        if (event_lines) {
          print_line(nlohmann::json{{"event", event.name},
                                    {"payload", nlohmann::json::parse(event.payload, nullptr, false)}});
        }
        return {};
      },
      // Events named "unprinted.*" are the page's alone: a stream only the window may take.
      [](std::string_view name) { return !name.starts_with("unprinted."); });

  const int code = app.run(
      [&](shell::App& owner) {
        if (tray) {
          shell::TraySpec spec;
          spec.icon = owner.context().default_icon;
          spec.tooltip = "Shell Host";
          spec.menu = {
              {"show", "Show App", true}, {"pause_play", "Pause Effects", true}, {"quit", "Quit", true}};
          spec.on_menu = [&owner](const std::string& id) {
            print_line(nlohmann::json{{"tray", id}});
            (void)owner.events().emit("tray_menu", nlohmann::json{{"id", id}});
            if (id == "quit") {
              owner.exit(0);
            }
          };
          auto icon = owner.backend().tray().create(std::move(spec));
          if (!icon) {
            print_line(nlohmann::json{{"tray_error", icon.error().message}});
          } else {
            owner.state().manage(std::make_shared<std::shared_ptr<shell::TrayIcon>>(*icon));
          }
        }
        if (auto main_window = owner.window("main")) {
          if (const auto* remembered = owner.window_state()) {
            (void)remembered->restore(*main_window, shell::StateFlags::Size | shell::StateFlags::Position);
          }
          if (show) {
            (void)main_window->show();
            (void)main_window->set_focus();
          }
        }
        print_line(nlohmann::json{{"ready", true}, {"pid", static_cast<int>(::getpid())}});
      },
      [&loop_ended](shell::App&, shell::RunEvent& event) {
        if (event.kind == shell::RunEventKind::CloseRequested) {
          print_line(nlohmann::json{{"close_requested", event.window}});
        } else if (event.kind == shell::RunEventKind::Exit) {
          loop_ended.set_value();
        }
      });
  print_line(nlohmann::json{{"exit", code}});
  return code;
}
