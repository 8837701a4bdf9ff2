#pragma once
// The application's command table and slots on a headless shell: what the UI sees before the
// start-up task has filled any service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "app/states.hpp"
#include "platform/testing/documents_folder.hpp"
#include "shell/app.hpp"
#include "shell/headless/headless_backend.hpp"
#include "support/clock.hpp"
#include "support/testing/latch.hpp"

namespace app::testing {

inline std::filesystem::path make_temp_dir() {
  std::random_device random;
  auto dir = std::filesystem::temp_directory_path() / ("rigtremor-app-test-" + std::to_string(random()));
  std::filesystem::create_directories(dir);
  return dir;
}

class AppFixture : public ::testing::Test {
 protected:
  static constexpr int kTaskWorkers = 2;

  void SetUp() override {
    dir_ = make_temp_dir();
    // The application's folders (Documents/<product>) live in the test's folder.
    // It exists, as a user's does: Windows does not resolve a known folder that is missing.
    std::filesystem::create_directories(dir_ / "docs");
    documents_folder_.emplace(dir_ / "docs");
    auto context = app_context(shell::AssetTable{});
    ASSERT_TRUE(context) << context.error();
    shell::AppOptions options;
    options.context = std::move(*context);
    options.paths = shell::AppPaths{dir_ / "config", dir_ / "data"};
    options.clock = &clock_;
    options.task_workers = kTaskWorkers;
    backend_.create_windows(options.context.windows);
    app_ = std::make_unique<shell::App>(std::move(options), backend_);
    register_start_slots(app_->state());
    install_invoke_handler(*app_, std::make_shared<const shell::Router>(make_command_router()));
  }

  void TearDown() override {
    app_.reset();
    documents_folder_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Calls `name` from the window `main` and waits for the answer: {"ok": value} or {"err": value}.
  nlohmann::json call(const std::string& name, shell::Payload payload = nlohmann::json::object()) {
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    auto answer = promise->get_future();
    shell::CommandCall call;
    call.name = name;
    call.payload = std::move(payload);
    call.window = "main";
    call.webview = "main";
    call.origin = std::string(kAppOrigin);
    call.responder =
        shell::Responder(name, [promise](shell::Reply reply) { promise->set_value(std::move(reply)); });
    app_->invoke(std::move(call));
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer to " << name;
      return nullptr;
    }
    const auto reply = answer.get();
    return nlohmann::json{{reply.ok ? "ok" : "err", nlohmann::json::parse(reply.json)}};
  }

  // Returns once every task queued so far (dialog workers) has ended: as many tasks as the pool has
  // workers meet at a latch, which they can only do when no earlier task holds a worker.
  void drain_tasks() {
    auto meet = std::make_shared<support::testing::Latch>(kTaskWorkers);
    auto done = std::make_shared<support::testing::Latch>(kTaskWorkers);
    for (int i = 0; i < kTaskWorkers; ++i) {
      app_->tasks().spawn([meet, done](std::stop_token) {
        meet->arrive_and_wait();
        done->count_down();
      });
    }
    done->wait();
  }

  static nlohmann::json ok(nlohmann::json value) { return {{"ok", std::move(value)}}; }
  static nlohmann::json err(nlohmann::json value) { return {{"err", std::move(value)}}; }

  std::filesystem::path dir_;
  std::optional<platform::testing::DocumentsFolder> documents_folder_;
  support::VirtualClock clock_;
  shell::headless::HeadlessBackend backend_;
  std::unique_ptr<shell::App> app_;
};

}  // namespace app::testing
