// The start-up task and the composition root on a headless shell, a scripted audio host and the
// board simulator, with the Documents folder in a temporary folder.
#include "app/runtime.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/effect_manager.hpp"
#include "profiles/profile.hpp"
#include "runtime_fixture.hpp"
#include "telemetry/provider.hpp"
#include "telemetry/recorder.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;

using testing::read_file;

// Each test gets from the fixture a fresh application, a temporary Documents folder, a scripted
// audio host with no device until add_seat() runs, and the board simulator.
class RuntimeTest : public testing::RuntimeFixture {};

TEST_F(RuntimeTest, WithoutTheSeatTheFailureIsLoggedOnceThenTheDeviceCompletesTheSetup) {
  // No seat yet: every start-up pass fails at the device step and is retried after the 20 ms retry
  // pause, which eventually() moves the application's clock through.
  start();
  // Four passes show that the retries went on, while the failure below is still logged only once.
  ASSERT_TRUE(eventually([&] { return count_lines("Setting Seat") >= 4; }));
  EXPECT_EQ(count_lines("Setup failed: "), 1);
  EXPECT_EQ(count_lines("[error] Setup failed: NoDeviceFoundError: No matching device found"), 1);
  EXPECT_FALSE(set_up());
  EXPECT_FALSE(app_->state().get<TelemetryProviderSlot>()->filled());
  // The default settings exist before the device is found, the telemetry folder not yet.
  EXPECT_TRUE(std::filesystem::exists(config_ / "settings.json"));
  EXPECT_FALSE(std::filesystem::exists(app_folder_ / "telemetry"));

  // With the device present, the next retry's pass completes the set-up.
  add_seat();
  ASSERT_TRUE(eventually([&] { return count_lines("Profile set: Ok(())") == 1; }));
  EXPECT_TRUE(set_up());
  EXPECT_EQ(firmware_checks_.load(), count_lines("Setting Seat"));  // before the device step of every pass
  // The successful pass adds no failure line, so the count stays at the first pass's one.
  EXPECT_EQ(count_lines("Setup failed: "), 1);
  EXPECT_EQ(count_lines("SampleRate: SampleRate(48000)"), 1);
  EXPECT_EQ(count_lines("Found seat: Morsani 8 Channel Seat. Seat configuration: [Channels: 8]"), 1);
  EXPECT_EQ(count_lines("Started effects"), 1);
  EXPECT_EQ(count_lines("Setup complete"), 1);
  {
    std::lock_guard lock(mutex_);
    // The failing passes emit no app_state event; only the completed set-up emits one, with setup
    // true.
    EXPECT_EQ(app_states_, std::vector<std::string>{"{\"setup\":true}"});
  }
  for (const auto* name :
       {"Immersive AC GT.json", "Competitive AC GT.json", "Immersive AC Street Cars.json"}) {
    EXPECT_TRUE(std::filesystem::exists(config_ / name)) << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(app_folder_ / "telemetry"));
  EXPECT_EQ(runtime_->ports_path(), app_folder_ / "ports.toml");
  auto& state = app_->state();
  EXPECT_TRUE(state.get<EffectManagerSlot>()->filled());
  EXPECT_TRUE(state.get<SeatSlot>()->filled());
  EXPECT_TRUE(state.get<ReplayControllerSlot>()->filled());
  // ASSERT rather than EXPECT, because the recorder slot is read again after stop().
  ASSERT_TRUE(state.contains<RecorderSlot>());
  EXPECT_TRUE(state.contains<telemetry::ReplayController>());
  EXPECT_TRUE(state.contains<telemetry::TelemetryProvider>());
  // The saved effect set plays: the stream on the seat's device.
  ASSERT_EQ(host_->devices().size(), 1u);
  EXPECT_FALSE(host_->devices()[0]->streams().empty());
  EXPECT_TRUE(host_->devices()[0]->streams().back()->playing());

  // stop() empties the slots the set-up filled and closes every stream opened on the seat's
  // device.
  runtime_->stop();
  EXPECT_FALSE(state.get<EffectManagerSlot>()->filled());
  EXPECT_FALSE(state.get<TelemetryProviderSlot>()->filled());
  EXPECT_FALSE(state.get<RecorderSlot>()->filled());
  for (const auto& stream : host_->devices()[0]->streams()) {
    EXPECT_TRUE(stream->closed());
  }
}

TEST_F(RuntimeTest, StoppingDuringTheRetriesBuildsNothingAndReturns) {
  start();
  // Stopping once at least two passes have run puts stop() in the middle of the retry loop.
  ASSERT_TRUE(eventually([&] { return count_lines("Setting Seat") >= 2; }));
  runtime_->stop();
  const auto passes = count_lines("Setting Seat");
  add_seat();
  // One second on the clock is fifty retry pauses and the real sleep gives the task time to run,
  // so a still-running loop would log more passes and find the seat.
  clock_.advance(1s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count_lines("Setting Seat"), passes);
  EXPECT_FALSE(set_up());
}

TEST_F(RuntimeTest, AStartedUpdaterEndsTheStartUp) {
  // The firmware check then reports a started updater, which ends start-up after that pass's check
  // and before its device step.
  updater_ = true;
  add_seat();
  start();
  ASSERT_TRUE(eventually([&] { return firmware_checks_.load() == 1; }));
  // The real pause gives a task that had wrongly gone on time to log a second pass or open a
  // stream.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count_lines("Setting Seat"), 1);
  EXPECT_EQ(count_lines("Setup failed: "), 0);
  EXPECT_FALSE(set_up());
  EXPECT_TRUE(host_->devices()[0]->streams().empty());
}

TEST_F(RuntimeTest, TheMisspelledBuiltInProfileGoesOnlyOnceItsContentIsSavedUnderTheNewName) {
  auto profile = profiles::default_profile();
  profile.profile_name = "Competetive AC GT";
  profile.author = "me";
  std::string text;
  profiles::serialize_profile_v2_pretty(text, profile);
  std::filesystem::create_directories(config_);

  // new_file_differs puts an unrelated file under the corrected name first; old_kept and event are
  // what each case expects for the misspelled file and the analytics.
  struct Case {
    const char* what;
    bool new_file_differs;
    bool old_kept;
    const char* event;
  } cases[] = {
      {"renamed", false, false, nullptr},
      {"a different profile holds the new name", true, true,
       "Failed to save rename profile: Title should always be unique"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty config folder holding only the misspelled profile, plus the
    // unrelated file in the second case.
    std::filesystem::remove_all(config_);
    std::filesystem::create_directories(config_);
    std::ofstream(config_ / "Competetive AC GT.json") << text;
    if (c.new_file_differs) {
      std::ofstream(config_ / "Competitive AC GT.json") << "{\"something\": \"else\"}";
    }
    {
      // The runtime's threads send analytics under the same mutex, so the clear takes it too.
      std::lock_guard lock(analytics_->mutex);
      analytics_->events.clear();
    }
    add_seat();
    start();
    // The case waits on the set-up flag rather than a log count, because the log ring buffer still
    // holds the earlier case's lines.
    ASSERT_TRUE(eventually([&] { return set_up(); }));
    EXPECT_EQ(std::filesystem::exists(config_ / "Competetive AC GT.json"), c.old_kept);
    const auto stored = read_file(config_ / "Competitive AC GT.json");
    if (!c.new_file_differs) {
      auto renamed = profiles::deserialize_profile_v2(stored);
      ASSERT_TRUE(renamed);
      // The saved content keeps its author and only its name is corrected.
      EXPECT_EQ(renamed->profile_name, "Competitive AC GT");
      EXPECT_EQ(renamed->author, "me");
    } else {
      EXPECT_EQ(stored, "{\"something\": \"else\"}");
    }
    std::lock_guard lock(analytics_->mutex);
    if (c.event == nullptr) {
      EXPECT_TRUE(analytics_->events.empty());
    } else {
      ASSERT_EQ(analytics_->events.size(), 1u);
      // A failed rename leaves both files in place and sends one event whose info is the save
      // error's text.
      EXPECT_EQ(analytics_->events[0].first, "rename_competitive");
      EXPECT_EQ(analytics_->events[0].second, (nlohmann::json{{"info", c.event}}));
    }
    // Next case: a new process.
    runtime_.reset();
    *app_->state().get<AppStateSlot>()->lock() = AppState{false};
  }
}

}  // namespace
}  // namespace app
