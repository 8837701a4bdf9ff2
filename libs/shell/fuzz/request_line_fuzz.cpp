// One request line of `--headless` through the JSON-lines driver into the application's command
// dispatch: any bytes get an answer line (or none for a blank line), never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/headless/headless_backend.hpp"
#include "shell/headless/json_lines.hpp"
#include "support/clock.hpp"

namespace {

// The headless backend, except that posted jobs run at once (no event loop runs here).
class InlineBackend final : public shell::Backend {
 public:
  int run(shell::App& app, const std::function<void()>& setup,
          const std::function<void(shell::RunEvent&)>& on_event) override {
    return inner_.run(app, setup, on_event);
  }
  std::shared_ptr<shell::Window> window(std::string_view label) override { return inner_.window(label); }
  std::vector<std::shared_ptr<shell::Window>> windows() override { return inner_.windows(); }
  shell::Tray& tray() override { return inner_.tray(); }
  shell::Dialogs& dialogs() override { return inner_.dialogs(); }
  support::Result<void, shell::ShellError> open_url(const std::string& url) override {
    return inner_.open_url(url);
  }
  void post(std::function<void()> job) override { job(); }
  void request_exit(int) override {}
  shell::headless::HeadlessBackend& inner() { return inner_; }

 private:
  shell::headless::HeadlessBackend inner_;
};

struct Harness {
  Harness() {
    shell::ShellContext context;
    context.product_name = "Fuzz";
    context.identifier = "com.example.fuzz";
    context.package.name = "fuzz";
    context.package.version = shell::Version{1, 0, 0};
    shell::WindowConfig main;
    main.label = "main";
    main.visible = false;
    context.windows.push_back(main);
    context.app_origins = {"app://localhost"};
    backend.inner().create_windows(context.windows);
    const auto dir = std::filesystem::temp_directory_path() / "rt-fuzz-request-line";
    shell::AppOptions options;
    options.context = std::move(context);
    options.paths = shell::AppPaths{dir / "config", dir / "data"};
    options.task_workers = 1;
    app = std::make_unique<shell::App>(std::move(options), backend);
    // Every command is answered with its arguments (or its byte count): the dispatch up to a
    // handler is what runs on outside input here.
    app->set_command_handler([](shell::App&, shell::CommandCall& call) {
      if (const auto* args = std::get_if<nlohmann::json>(&call.payload)) {
        call.responder.resolve(*args);
      } else {
        call.responder.resolve(nlohmann::json(std::get<shell::Bytes>(call.payload).size()));
      }
      return true;
    });
    output = std::fopen("/dev/null", "w");
    driver = std::make_unique<shell::headless::JsonLinesDriver>(*app, backend, -1, output,
                                                                shell::headless::JsonLinesOptions{});
  }

  InlineBackend backend;
  std::unique_ptr<shell::App> app;
  std::FILE* output = nullptr;
  std::unique_ptr<shell::headless::JsonLinesDriver> driver;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness* harness = new Harness();  // lives for the whole run
  harness->driver->handle_line(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
