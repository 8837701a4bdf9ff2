#pragma once
// The application with its Runtime on a headless shell, a scripted audio host and the board
// simulator, with the Documents folder in a temporary folder: the start-up task and the commands that
// need its services.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/runtime.hpp"
#include "app/states.hpp"
#include "app_fixture.hpp"
#include "audio/fake_host.hpp"
#include "board/testing/board_simulator.hpp"
#include "support/log.hpp"

namespace app::testing {

using namespace std::chrono_literals;

class EventSink final : public shell::AnalyticsSink {
 public:
  void send(std::string_view event, const nlohmann::json& properties) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), properties);
  }
  void flush() override {}
  std::mutex mutex;  // guards events
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RuntimeFixture : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    app_folder_ = dir_ / "docs" / "TarvikHaptics RigTremor Zezuvoz";
    config_ = app_folder_ / "config";
    support::configure_logging({log_}, "debug");
    app_->analytics().set_sink(analytics_);
    events_ =
        app_->events().listen([this](const shell::Event& event) -> support::Result<void, shell::EmitError> {
          if (event.name == "app_state") {
            std::lock_guard lock(mutex_);
            app_states_.push_back(event.payload);
          }
          return {};
        });
  }
  void TearDown() override {
    runtime_.reset();
    support::configure_logging({}, "error");
    AppFixture::TearDown();
  }

  RuntimeOptions options() {
    RuntimeOptions result;
    result.audio_host = [host = host_] { return host; };
    result.transport = &board_;
    result.retry_pause = 20ms;
    result.sources.mapping_prefix = "rt-runtime-test-" + std::to_string(::getpid()) + "-";
    result.firmware_check = [this](shell::App&, std::stop_token) {
      ++firmware_checks_;
      return FirmwareCheckOutcome{updater_};
    };
    result.connection_service = [](shell::App&, std::stop_token) {};
    result.search_places = [this] {
      rigtremor_plugins::SearchPlaces places;
      places.drive_root = dir_ / "drives";
      return places;
    };
    return result;
  }

  void start() {
    runtime_ = std::make_unique<Runtime>(*app_, options());
    runtime_->start_startup_task();
  }

  // The Runtime registered as the application registers it (once per test), started and waited for
  // until start-up has finished and restored the saved effect set. Without `custom`, on options()
  // with the seat added to the scripted host.
  void start_set_up(std::optional<RuntimeOptions> custom = std::nullopt) {
    if (!custom) {
      add_seat();
      custom = options();
    }
    runtime_ = std::make_unique<Runtime>(*app_, std::move(*custom));
    app_->state().manage_or_die(std::shared_ptr<Runtime>(std::shared_ptr<void>(), runtime_.get()));
    runtime_->start_startup_task();
    ASSERT_TRUE(eventually([&] { return count_lines("Profile set: ") == 1; }));
  }

  // Waits (real time, generously) until `done` holds, moving the application's clock on meanwhile
  // (the retry pause runs on it).
  bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) {
        return false;
      }
      std::this_thread::sleep_for(5ms);
      clock_.advance(20ms);
    }
    return true;
  }

  int count_lines(std::string_view text) const {
    int count = 0;
    for (const auto& line : log_->last_formatted()) {
      count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }

  bool set_up() const { return app_->state().get<AppStateSlot>()->lock()->setup; }

  void add_seat() { host_->add_device(audio::fake::simple_device("Tarvik! Haptic Core", 8, 48'000)); }

  std::filesystem::path app_folder_;
  std::filesystem::path config_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_ =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
  std::shared_ptr<EventSink> analytics_ = std::make_shared<EventSink>();
  std::shared_ptr<audio::fake::FakeHost> host_ = std::make_shared<audio::fake::FakeHost>();
  board::testing::BoardSimulator board_;
  std::atomic<int> firmware_checks_{0};
  bool updater_ = false;
  std::mutex mutex_;  // guards app_states_
  std::vector<std::string> app_states_;
  shell::EventBus::Subscription events_;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace app::testing
