/*
 * SetUp makes a temporary folder, creates the configured windows in the headless backend, and
 * builds an App over that backend. A test can rebuild the app with make_app. call() sends a
 * CommandCall through App::invoke and blocks on a promise for up to 30 seconds. ok and err build
 * the Reply expected for a JSON value, and the operator== and PrintTo below let gtest compare and
 * print replies. TearDown destroys the App before it deletes the folder.
 */
#pragma once
// A headless application for shell tests: a temporary folder for its per-user files, a virtual
// clock, the headless backend with a window "main", and helpers to call commands as the page would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/headless/headless_backend.hpp"
#include "support/clock.hpp"

namespace shell::testing {

// The only origin listed in test_context's app_origins; calls from any other origin are refused.
inline constexpr const char* kAppOrigin = "app://localhost";

inline std::filesystem::path make_temp_dir() {
  std::random_device random;
  auto dir = std::filesystem::temp_directory_path() / ("shell-test-" + std::to_string(random()));
  std::filesystem::create_directories(dir);
  return dir;
}

// window_state_test expects the width of 1360 and the minimum of 800 by 600: a restored size below
// the minimum is raised to it.
inline WindowConfig main_window_config() {
  WindowConfig config;
  config.label = "main";
  config.title = "Test";
  config.position = WindowPosition{20, 20};
  config.width = 1360;
  config.height = 1285;
  config.min_width = 800;
  config.min_height = 600;
  config.visible = false;
  return config;
}

inline ShellContext test_context() {
  ShellContext context;
  context.product_name = "Test Product";
  context.identifier = "com.example.test";
  context.package.name = "test";
  context.package.version = Version{1, 2, 3};
  context.windows.push_back(main_window_config());
  context.app_origins = {kAppOrigin};
  return context;
}

class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    // The windows exist in the backend before App is built over it.
    backend_.create_windows(test_context().windows);
    make_app(test_context());
  }

  void TearDown() override {
    // The App goes first, before its folders are removed; errors from remove_all are ignored
    // through ec.
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void make_app(ShellContext context, StateFlags window_flags = StateFlags::None) {
    // The old App is destroyed before the new one is built, so only one uses the backend and the
    // folders at a time.
    app_.reset();
    AppOptions options;
    options.context = std::move(context);
    options.paths = AppPaths{dir_ / "config", dir_ / "data"};
    options.clock = &clock_;
    options.window_state_flags = window_flags;
    options.task_workers = 2;
    app_ = std::make_unique<App>(std::move(options), backend_);
  }

  // Calls `name` as the window `main` of the app's own origin and waits for the answer.
  Reply call(const std::string& name, Payload payload = nlohmann::json::object(),
             std::string origin = kAppOrigin, std::string window = "main") {
    // The promise sits in a shared_ptr because the responder's callback holds a copy of it, and
    // that copy can outlive this frame when no answer comes within 30 seconds.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    CommandCall call;
    call.name = name;
    call.payload = std::move(payload);
    call.window = window;
    call.webview = window;
    call.origin = std::move(origin);
    call.responder = Responder(name, [promise](Reply reply) { promise->set_value(std::move(reply)); });
    app_->invoke(std::move(call));
    // On timeout a default Reply is returned, so the test's comparisons fail as well.
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer to " << name;
      return {};
    }
    return answer.get();
  }

  // The value is dumped to JSON, so err("text") expects the quoted JSON string, not the bare text.
  static Reply ok(const nlohmann::json& value) { return Reply{true, value.dump()}; }
  static Reply err(const nlohmann::json& value) { return Reply{false, value.dump()}; }

  std::filesystem::path dir_;
  support::VirtualClock clock_;
  headless::HeadlessBackend backend_;
  std::unique_ptr<App> app_;
};

}  // namespace shell::testing

namespace shell {
// Defined in namespace shell so that gtest's EXPECT_EQ and printing find them through
// argument-dependent lookup on Reply.
inline bool operator==(const Reply& a, const Reply& b) {
  return a.ok == b.ok && a.json == b.json;
}
inline void PrintTo(const Reply& reply, std::ostream* out) {
  *out << (reply.ok ? "ok " : "err ") << reply.json;
}
}  // namespace shell
