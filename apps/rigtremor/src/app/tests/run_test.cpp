#include "app/run.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app_fixture.hpp"
#include "audio/fake_host.hpp"
#include "board/testing/board_simulator.hpp"

namespace app {
namespace {

using testing::AppFixture;

class RecordingSink final : public shell::AnalyticsSink {
 public:
  void send(std::string_view event, const nlohmann::json&) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event);
  }
  void flush() override {
    std::lock_guard lock(mutex);
    events.emplace_back("<flush>");
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

class RunTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    app_->analytics().set_sink(sink_);
  }

  // Runs the loop with the application's hooks; `during` runs on another thread once the loop serves.
  int run_loop(std::function<void()> during) {
    RuntimeOptions options;
    options.audio_host = [] { return std::make_shared<audio::fake::FakeHost>(); };
    options.transport = &board_;
    options.search_places = [this] {
      rigtremor_plugins::SearchPlaces places;
      places.drive_root = dir_ / "drives";
      return places;
    };
    Runtime runtime(*app_, std::move(options));
    std::thread helper([&] {
      while (!backend_.running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      during();
    });
    const int code = app_->run([&](shell::App& app) { setup_app(app, runtime, false); }, on_run_event);
    helper.join();
    runtime.stop();
    return code;
  }

  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  board::testing::BoardSimulator board_;
};

TEST_F(RunTest, SetupShowsTheMainWindowAndClosingItWithoutATrayEndsTheApplication) {
  const int code = run_loop([&] {
    auto window = backend_.headless_window("main");
    EXPECT_TRUE(window->state().visible);
    EXPECT_TRUE(window->focused());
    ASSERT_TRUE(window->close());
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(sink_->events, (std::vector<std::string>{"app_started", "app_exited", "<flush>"}));
}

TEST_F(RunTest, WithATrayIconClosingTheMainWindowOnlyHidesIt) {
  const int code = run_loop([&] {
    auto icon = backend_.tray().create(shell::TraySpec{});
    ASSERT_TRUE(icon);
    *app_->state().get<TrayState>()->icon.lock() = *icon;
    ASSERT_TRUE(backend_.window("main")->close());
    backend_.post([&] {
      // The close was refused before this job ran.
      auto window = backend_.headless_window("main");
      ASSERT_TRUE(window);
      EXPECT_FALSE(window->state().visible);
      EXPECT_EQ(sink_->events, std::vector<std::string>{"app_started"});
      app_->exit(0);  // the tray's quit
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(sink_->events, (std::vector<std::string>{"app_started", "app_exited", "<flush>"}));
}

TEST_F(RunTest, TheSlotsAreRegisteredEmptyAtStart) {
  auto& state = app_->state();
  EXPECT_FALSE(state.get<AppStateSlot>()->lock()->setup);
  EXPECT_FALSE(state.get<ReplayControllerSlot>()->filled());
  EXPECT_FALSE(state.get<TelemetryProviderSlot>()->filled());
  EXPECT_FALSE(state.get<SampleRateSlot>()->lock()->has_value());
  EXPECT_FALSE(state.get<EffectManagerSlot>()->filled());
  EXPECT_FALSE(state.get<SeatSlot>()->filled());
  EXPECT_FALSE(state.get<GameSlot>()->lock()->has_value());
  EXPECT_FALSE(*state.get<TrayState>()->icon.lock());
  EXPECT_FALSE(state.get<IsPaused>()->value.load());
  // Later registrations keep the first value.
  EXPECT_FALSE(state.contains<RecorderSlot>());
  EXPECT_TRUE(state.manage(std::make_shared<RecorderSlot>()));
  EXPECT_FALSE(state.manage(std::make_shared<RecorderSlot>()));
  EXPECT_EQ(serialize_app_state(AppState{true}), "{\"setup\":true}");
  EXPECT_EQ(debug_text(SampleRate{48000}), "SampleRate(48000)");
}

TEST(RunDeathTest, RegisteringTheStartSlotsTwiceIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        shell::StateRegistry registry;
        register_start_slots(registry);
        register_start_slots(registry);
      },
      "already managed");
}

}  // namespace
}  // namespace app
