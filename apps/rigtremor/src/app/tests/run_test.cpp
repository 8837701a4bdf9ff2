/*
 * Exercises the application's run loop against a headless shell backend. RunTest sends analytics
 * to a recording sink, and run_loop builds a Runtime with a fake audio host, a simulated board and
 * a drive root under dir_, then runs app_->run with setup_app. A helper thread waits for the
 * backend to serve and then drives it, posting jobs that run on the UI thread. Each callback must
 * end the loop by closing the window or calling exit, or app_->run never returns. Further tests
 * cover tray and start-at-login combinations and the registration of empty state slots.
 */
#include "app/run.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app_fixture.hpp"
#include "audio/fake_host.hpp"
#include "board/testing/board_simulator.hpp"

namespace app {
namespace {

using testing::AppFixture;

// send and flush can come from threads other than the test's, hence the mutex; "<flush>" in the
// list shows where a flush falls among the events.
class RecordingSink final : public shell::AnalyticsSink {
 public:
  void send(std::string_view event, const nlohmann::json&) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event);
  }
  // Tests read events only after run_loop returns, when no other thread still writes them.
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
  // `adjust` changes the runtime's options first.
  int run_loop(std::function<void()> during, const std::function<void(RuntimeOptions&)>& adjust = {}) {
    RuntimeOptions options;
    options.audio_host = [] { return std::make_shared<audio::fake::FakeHost>(); };
    options.transport = &board_;
    options.search_places = [this] {
      rigtremor_plugins::SearchPlaces places;
      places.drive_root = dir_ / "drives";
      return places;
    };
    if (adjust) {
      adjust(options);
    }
    Runtime runtime(*app_, std::move(options));
    // Polls backend_.running() every 1 ms so `during` only starts once the loop serves jobs and
    // windows.
    std::thread helper([&] {
      while (!backend_.running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      during();
    });
    // The helper is joined only after the loop ends, so `during` must end the loop itself,
    // directly or through a posted job.
    const int code = app_->run([&](shell::App& app) { setup_app(app, runtime); }, on_run_event);
    helper.join();
    runtime.stop();
    return code;
  }

  // Shared because the application's analytics keeps a reference to it.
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
  // With no tray, closing the main window ends the loop: the exit event is sent and then flushed.
  EXPECT_EQ(sink_->events, (std::vector<std::string>{"app_started", "app_exited", "<flush>"}));
}

TEST_F(RunTest, WithATrayIconClosingTheMainWindowOnlyHidesIt) {
  const int code = run_loop([&] {
    auto icon = backend_.tray().create(shell::TraySpec{});
    ASSERT_TRUE(icon);
    *app_->state().get<TrayState>()->icon.lock() = *icon;
    ASSERT_TRUE(backend_.window("main")->close());
    // Posted after the close so the check runs on the UI thread once the close has been handled.
    backend_.post([&] {
      // The close was refused before this job ran.
      auto window = backend_.headless_window("main");
      ASSERT_TRUE(window);
      EXPECT_FALSE(window->state().visible);
      // Only the start event so far: hiding the window did not end the application.
      EXPECT_EQ(sink_->events, std::vector<std::string>{"app_started"});
      app_->exit(0);  // the tray's quit
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(sink_->events, (std::vector<std::string>{"app_started", "app_exited", "<flush>"}));
}

TEST_F(RunTest, ThePluginSetupRunsOnAThreadOfItsOwnWhileTheWindowServes) {
  // The game search (Start Menu and Desktop walks, then the plug-in's file writes) held up, as on a
  // slow or busy disk: the window is shown and the UI thread runs jobs all the same.
  std::promise<void> disk;
  auto disk_free = disk.get_future().share();
  std::promise<std::thread::id> searching;
  auto search_thread = searching.get_future();
  std::promise<std::thread::id> served;
  auto ui_thread = served.get_future();
  // The search is still held when the job is posted, so the job only runs, and ui_thread only
  // becomes ready, if the UI thread is not blocked by the plug-in setup; distinct thread ids prove
  // the search ran elsewhere.
  const auto check = [&] {
    ASSERT_EQ(search_thread.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    backend_.post([&] {
      EXPECT_TRUE(backend_.headless_window("main")->state().visible);
      served.set_value(std::this_thread::get_id());
    });
    ASSERT_EQ(ui_thread.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the UI thread waits for the plug-in setup";
    EXPECT_NE(ui_thread.get(), search_thread.get());
  };
  const int code = run_loop(
      [&] {
        check();
        // The disk is released only after the check, so the setup then finishes before the posted
        // exit.
        disk.set_value();
        backend_.post([&] { app_->exit(0); });
      },
      [&](RuntimeOptions& options) {
        // The default search_places is captured by value first, so the replacement calls the old
        // function instead of itself.
        options.search_places = [&, places = options.search_places] {
          searching.set_value(std::this_thread::get_id());
          disk_free.wait();
          return places();
        };
      });
  EXPECT_EQ(code, 0);
}

// The tray flag as settings.json holds it (or no readable settings), the start-at-login registration
// as the shell reports it (or a failed query), and a tray that cannot be built.
enum class TraySetting { Off, On, Unreadable };
enum class Login { Off, On, QueryFails };

struct TrayStartCase {
  const char* what;
  TraySetting tray;
  Login login;
  // window_shown and icon are the expected outcomes; the other fields choose the inputs.
  bool tray_fails;
  bool window_shown;
  bool icon;
};

class TrayStartTest : public RunTest, public ::testing::WithParamInterface<TrayStartCase> {};

TEST_P(TrayStartTest, TheWindowStaysHiddenOnlyWithTheTrayOnAndStartAtLoginOn) {
  const auto& c = GetParam();
  const auto config = dir_ / "docs" / "TarvikHaptics RigTremor Zezuvoz" / "config";
  std::filesystem::create_directories(config);
  // The JSON is cut off mid-value, so the settings cannot be parsed and the tray flag is unknown.
  if (c.tray == TraySetting::Unreadable) {
    std::ofstream(config / "settings.json") << R"({"effectSetName":"INTERNAL:IMMERSIVE","trayAppEnabled":tr)";
  } else {
    std::ofstream(config / "settings.json")
        << R"({"effectSetName":"INTERNAL:IMMERSIVE","gain":{"seat":80,"backrest":80},"trayAppEnabled":)"
        << (c.tray == TraySetting::On ? "true" : "false") << "}";
  }
  if (c.login == Login::QueryFails) {
    // A failed query counts as not starting at login, so the window is shown.
    backend_.set_start_at_login(support::fail(shell::ShellError{"start at login: no configuration folder"}));
  } else {
    backend_.set_start_at_login(c.login == Login::On);
  }
  if (c.tray_fails) {
    backend_.headless_tray().fail_next_create("no notification area");
  }
  const int code = run_loop([&] {
    backend_.post([&] {
      EXPECT_EQ(backend_.headless_window("main")->state().visible, c.window_shown);
      // Only the "both" case leaves an icon, in TrayState and in the backend alike.
      EXPECT_EQ(static_cast<bool>(*app_->state().get<TrayState>()->icon.lock()), c.icon);
      EXPECT_EQ(backend_.headless_tray().icons().size(), c.icon ? 1u : 0u);
      app_->exit(0);
    });
  });
  EXPECT_EQ(code, 0);
}

// Each case's `what` becomes the test's name, so the names must be unique and valid as
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Starts, TrayStartTest,
    ::testing::Values(
        TrayStartCase{"neither", TraySetting::Off, Login::Off, false, true, false},
        TrayStartCase{"tray_only", TraySetting::On, Login::Off, false, true, false},
        TrayStartCase{"login_only", TraySetting::Off, Login::On, false, true, false},
        TrayStartCase{"both", TraySetting::On, Login::On, false, false, true},
        // Hidden all the same: a second start shows the window.
        TrayStartCase{"both_tray_fails", TraySetting::On, Login::On, true, false, false},
        TrayStartCase{"login_query_fails", TraySetting::On, Login::QueryFails, false, true, false},
        TrayStartCase{"settings_unreadable", TraySetting::Unreadable, Login::On, false, true, false}),
    [](const ::testing::TestParamInfo<TrayStartCase>& info) { return std::string(info.param.what); });

// Checks the state right after setup, before run: every slot registered at start is present and
// empty or false.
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
  // manage returns true when it adds a slot and false for a type already held, which keeps the
  // first value.
  EXPECT_TRUE(state.manage(std::make_shared<RecorderSlot>()));
  EXPECT_FALSE(state.manage(std::make_shared<RecorderSlot>()));
  EXPECT_EQ(serialize_app_state(AppState{true}), "{\"setup\":true}");
  EXPECT_EQ(debug_text(SampleRate{48000}), "SampleRate(48000)");
}

TEST(RunDeathTest, RegisteringTheStartSlotsTwiceIsFatal) {
  // The "threadsafe" style runs the death statement in a freshly started process, which suits a
  // test binary that starts threads; unlike manage, registering the start slots twice aborts with
  // "already managed".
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
