// A scripted session of the UI's commands against the set-up application, with the seat played
// through a private PulseAudio daemon: a profile is saved, listed and made current, paused and
// resumed (flag and tray label), the stored ABS recording drives it onto the seat's channels, and the
// profile goes out and comes back in through scripted dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <set>
#include <thread>

#include "audio/pulse_host.hpp"
#include "audio/testing/pulse_server.hpp"
#include "audio/testing/signal.hpp"
#include "effects/seat.hpp"
#include "runtime_fixture.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr double kSilence = 1e-3;  // RMS of a channel that plays nothing

const json kScenarioProfile = {{"profileName", "Scenario ABS"},
                               {"version", 2},
                               {"author", "scenario"},
                               {"game", "ACC"},
                               {"tags", json::array()},
                               {"isFavourite", false},
                               {"effectSets", json::parse(R"([{"effectName":"abs","activeZones":[
        {"zoneName":"seatFrontLeft","amplitude":1.0},{"zoneName":"backrestMiddleRight","amplitude":1.0}],
        "relativeGain":1.0,"customizations":null}])")}};

class CommandScenarioTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    auto server = audio::testing::PulseServer::start({audio::testing::seat_sink()});
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    backend_.listen_events(app_->events());
    // The provider and the effect streams run on the application's clock: let it follow real time.
    ticker_ = std::jthread([this](std::stop_token stop) {
      auto last = std::chrono::steady_clock::now();
      while (!stop.stop_requested()) {
        std::this_thread::sleep_for(2ms);
        const auto now = std::chrono::steady_clock::now();
        clock_.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last));
        last = now;
      }
    });
    auto custom = options();
    custom.audio_host = [address = server_->server()]() -> std::shared_ptr<audio::Host> {
      return audio::make_pulse_host({address});
    };
    start_set_up(std::move(custom));
  }

  void TearDown() override {
    runtime_.reset();
    ticker_ = {};
    server_.reset();
    RuntimeFixture::TearDown();
  }

  // Waits in real time only (the ticker moves the clock).
  static bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) {
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  audio::testing::CapturedAudio record(double seconds) {
    auto capture = server_->capture("seat_haptics");
    EXPECT_TRUE(capture.has_value()) << capture.error();
    if (!capture) {
      return {};
    }
    const auto wanted = static_cast<std::uintmax_t>(seconds * 48'000 * 8 * sizeof(float));
    EXPECT_TRUE(wait_until([&] { return (*capture)->bytes_recorded() >= wanted; })) << server_->log();
    auto audio = (*capture)->stop();
    EXPECT_TRUE(audio.has_value()) << audio.error();
    return audio.value_or(audio::testing::CapturedAudio{});
  }

  std::string tray_label() {
    const auto icons = backend_.headless_tray().icons();
    return icons.empty() ? "" : icons.back()->items().at(1)->label();
  }
  bool paused() { return app_->state().get<IsPaused>()->value.load(); }

  std::unique_ptr<audio::testing::PulseServer> server_;
  std::jthread ticker_;
};

TEST_F(CommandScenarioTest, ASavedProfilePlaysTheAbsRecordingOnItsZonesAndTravelsThroughTheDialogs) {
  // Save and list the profile.
  ASSERT_EQ(call("save_profile", json{{"profile", kScenarioProfile}}), ok(nullptr));
  const auto listed = call("load_profiles");
  ASSERT_TRUE(listed.contains("ok")) << listed;
  EXPECT_TRUE(std::ranges::any_of(listed["ok"], [](const json& p) { return p == kScenarioProfile; }))
      << listed;

  // Make it current, and name it in the settings so that a session start keeps it.
  const json gain{{"seat", 100}, {"backrest", 100}};
  EXPECT_EQ(call("set_current_effect_set", json{{"effectSetName", "Scenario ABS"}, {"gain", gain}}),
            ok(json{{"effect_set_name", "Scenario ABS"}, {"gain", gain}}));
  EXPECT_EQ(call("save_effects_settings",
                 json{{"effectsSettings",
                       {{"effectSetName", "Scenario ABS"}, {"gain", gain}, {"trayAppEnabled", true}}}}),
            ok(nullptr));

  // Pause and play: the flag and the tray's label follow.
  EXPECT_EQ(call("set_tray_app_enabled", json{{"enabled", true}}), ok(nullptr));
  EXPECT_EQ(tray_label(), "Pause Effects");
  EXPECT_EQ(call("pause_effects"), ok(nullptr));
  EXPECT_TRUE(paused());
  EXPECT_EQ(tray_label(), "Play Effects");
  EXPECT_EQ(call("play_effects"), ok(nullptr));
  EXPECT_FALSE(paused());
  EXPECT_EQ(tray_label(), "Pause Effects");

  // The stored ABS recording: ABS works while the car brakes, 9 s into every 14 s run.
  EXPECT_EQ(call("effect_profile_test", json{{"fileName", "ABS"}}), ok(nullptr));
  ASSERT_TRUE(wait_until([&] { return call("get_game_id") == ok("ACC"); }));
  const auto audio = record(15.0);
  ASSERT_EQ(audio.channels, 8u);
  ASSERT_GT(audio.frames(), 48'000u * 12);
  const std::set<std::size_t> abs_channels = {
      effects::channel_for_zone(effects::SeatLayout::EightChannelSeat, effects::SeatZone::SeatFrontLeft),
      effects::channel_for_zone(effects::SeatLayout::EightChannelSeat,
                                effects::SeatZone::BackrestMiddleRight)};
  for (std::size_t c = 0; c < 8; ++c) {
    const auto samples = audio.channel(c);
    if (!abs_channels.contains(c)) {
      EXPECT_LT(audio::testing::rms(samples), kSilence) << "channel " << c;
      continue;
    }
    // The loudest half second: the ABS pulses, a 42 Hz carrier.
    const std::size_t window = audio.rate / 2;
    std::vector<float> loudest;
    double loudest_rms = 0.0;
    for (std::size_t at = 0; at + window <= samples.size(); at += window / 2) {
      std::vector<float> part(samples.begin() + static_cast<std::ptrdiff_t>(at),
                              samples.begin() + static_cast<std::ptrdiff_t>(at + window));
      if (const double level = audio::testing::rms(part); level > loudest_rms) {
        loudest_rms = level;
        loudest = std::move(part);
      }
    }
    EXPECT_GT(loudest_rms, 0.1) << "channel " << c;
    EXPECT_GT(audio::testing::goertzel_amplitude(loudest, 42.0, audio.rate), 0.1) << "channel " << c;
  }
  EXPECT_EQ(call("stop_telemetry_replay"), ok(nullptr));

  // Out and back in through the dialogs.
  auto& dialogs = backend_.headless_dialogs();
  const auto exported = dir_ / "Scenario ABS.json";
  dialogs.script(exported);
  EXPECT_EQ(call("download_profile", json{{"profile", kScenarioProfile}}), ok(nullptr));
  ASSERT_TRUE(backend_.wait_for_events("download_profile", 1, 30s));
  EXPECT_EQ(backend_.events_named("download_profile")[0].payload, json(folders::path_text(exported)).dump());
  dialogs.script(exported);
  EXPECT_EQ(call("import_profile"), ok(nullptr));
  ASSERT_TRUE(backend_.wait_for_events("import_profile", 1, 30s));
  EXPECT_EQ(json::parse(backend_.events_named("import_profile")[0].payload), kScenarioProfile);
}

}  // namespace
}  // namespace app
