// The effect manager on a scripted device: starting, stopping and replacing the stream, the truth of
// its answers, the restart after a lost device, and the effect thread's handling of the broadcast.
#include "engine/effect_manager.hpp"

#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "audio/fake_host.hpp"
#include "engine_test_support.hpp"
#include "profiles/builtin_sets.hpp"
#include "support/log.hpp"
#include "support/testing/latch.hpp"

namespace effects {
namespace {

using testing::eventually;
using testing::list_of;
using testing::RecordingHooks;
using testing::rpm_state;
using testing::scripted;
using Z = SeatZone;
using namespace std::chrono_literals;

// The same name is given to the fake device, to the fixture's Seat and to every replacement script
// a test installs, so all of them describe one seat.
constexpr const char* kSeatName = "Tarvik! Haptic Core";

// "name [zone amplitude ...] seat/backrest" for every effect of a list.
std::vector<std::string> describe(const EffectList& list) {
  std::vector<std::string> out;
  for (const auto& effect : list) {
    std::ostringstream text;
    text << effect->name() << " [";
    for (const auto& zone : effect->active_zones()) {
      // Each zone adds its text, a space, its amplitude and a trailing space, so two descriptions
      // are equal only when names, zones in order, amplitudes and both gains all match.
      text << zone_debug_text(zone.zone) << " " << zone.amplitude << " ";
    }
    text << "] " << effect->zone_gains().seat << "/" << effect->zone_gains().backrest;
    out.push_back(text.str());
  }
  return out;
}

std::vector<std::string> builtin(telemetry::Game game, profiles::EffectSetType type, float seat,
                                 float backrest) {
  // Loads the game's built-in set at 48000 Hz with the given seat and backrest gains, giving the
  // description that a switched list is compared against.
  auto list = profiles::load_internal_effect_set(game, type, 48'000, seat, backrest, default_effect_env());
  EXPECT_TRUE(list.has_value());
  // A failed load is already recorded by EXPECT_TRUE; returning an empty vector then makes the
  // caller's comparison fail too, instead of dereferencing an empty result.
  return list ? describe(*list) : std::vector<std::string>{};
}

// Each test gets one fake host holding one eight-channel 48000 Hz float device, a broadcast of
// 1024 slots, recording hooks, a virtual clock and an eight-channel seat, all handed to the
// manager that make builds.
class EffectManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<EffectManager> make(EffectList initial) {
    EffectManagerSetup setup;
    setup.device = device;
    // The device script's default config becomes the manager's; with this device it gives 8
    // channels, 48000 Hz and a 512-frame buffer, as the first test checks.
    setup.default_config = *device->script().default_config;
    setup.seat = seat;
    // Every manager gets a fresh subscription; tests send on the fixture's broadcast and the
    // effect thread reads from this one.
    setup.telemetry = broadcast.subscribe();
    setup.hooks = hooks;
    // Passing the virtual clock lets a test step the stream thread's retry sleeps with advance
    // instead of waiting in real time.
    setup.clock = &clock;
    return std::make_unique<EffectManager>(std::move(setup), std::move(initial));
  }

  std::vector<std::string> playing_list(EffectManager& manager) {
    // Describes the manager's current list through with_effects; tests compare this with builtin
    // to see whether a session start switched sets.
    return manager.effect_list()->with_effects([](const EffectList& list) { return describe(list); });
  }

  // Sends `message` and waits until the effect thread has handled it.
  void deliver(EffectManager& manager, telemetry::TelemetryMessage message) {
    // The handled count is read before sending, so the wait ends once the thread has handled one
    // more message; because every deliver waits like this, that message is this one, and tests can
    // check logs and hooks right after.
    const auto before = manager.effect_thread().handled();
    broadcast.send(std::move(message));
    // An ASSERT inside a helper ends only the helper; the calling test goes on and fails on its
    // own checks if the thread never caught up.
    ASSERT_TRUE(eventually([&] { return manager.effect_thread().handled() > before; }));
  }

  // Declared before device because device's initializer calls host.add_device, and members are
  // initialized in declaration order.
  audio::fake::FakeHost host;
  std::shared_ptr<audio::fake::FakeDevice> device =
      host.add_device(audio::fake::simple_device(kSeatName, 8, 48'000, audio::SampleFormat::F32));
  // The skip test builds its own four-slot broadcast instead, to force a receiver that falls
  // behind.
  support::Broadcast<telemetry::TelemetryMessage> broadcast{1024};
  std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
  // Sleeps on this clock are ended by advance, which lets the lost-device tests step the retries
  // one at a time.
  support::VirtualClock clock;
  Seat seat{SeatLayout::EightChannelSeat, kSeatName};
};

TEST_F(EffectManagerTest, StartingTwiceStartsOneStreamThatPlaysTheList) {
  auto manager = make(list_of(scripted({{Z::SeatMiddleLeft, 1.0f}}, 0.5f)));
  EXPECT_EQ(manager->output_config(), (OutputConfig{8, 48'000, 512}));
  EXPECT_FALSE(manager->stream_running());
  ASSERT_TRUE(manager->start_stream(seat).has_value());
  // A second start on a running manager succeeds without building anything, so the device still
  // holds one stream.
  ASSERT_TRUE(manager->start_stream(seat).has_value());
  ASSERT_EQ(device->streams().size(), 1u);
  EXPECT_TRUE(manager->stream_running());
  EXPECT_EQ(manager->stream_state(), StreamThread::State::Playing);
  const auto frame = device->last_stream()->pull<float>(1);
  // SeatMiddleLeft is channel 4 of the eight-channel seat: zone amplitude 1 × sample 0.5 × seat
  // gain 1 gives 0.5 there and zero elsewhere.
  EXPECT_EQ(frame, (std::vector<float>{0, 0, 0, 0, 0.5f, 0, 0, 0}));
}

TEST_F(EffectManagerTest, WithoutASeatNothingStarts) {
  auto manager = make({});
  // With no seat the call fails with PlaybackError before the device is touched, which the zero
  // build count confirms.
  const auto started = manager->start_stream(std::nullopt);
  ASSERT_FALSE(started.has_value());
  EXPECT_STREQ(started.error().debug_text(), "PlaybackError");
  EXPECT_FALSE(manager->stream_running());
  EXPECT_EQ(device->build_attempts(), 0u);
}

TEST_F(EffectManagerTest, StopClosesTheStreamAndSaysSoAndStoppingAStoppedManagerDoesNothing) {
  auto manager = make({});
  // Stopping before any start is allowed, and a normal start follows it.
  manager->stop_stream();
  ASSERT_TRUE(manager->start_stream(seat).has_value());
  auto stream = device->last_stream();
  ::testing::internal::CaptureStdout();
  manager->stop_stream();
  // The stop prints exactly this line on stdout, and the stream is closed by the time it returns.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Received stop\n");
  EXPECT_TRUE(stream->closed());
  EXPECT_FALSE(manager->stream_running());
  // A second stop with no stream running must also return normally.
  manager->stop_stream();

  // Started again: a new stream.
  ASSERT_TRUE(manager->start_stream(seat).has_value());
  // Restarting builds a second stream; the closed first one is not reopened.
  EXPECT_EQ(device->streams().size(), 2u);
  EXPECT_TRUE(device->last_stream()->playing());
}

TEST_F(EffectManagerTest, DestroyingTheManagerClosesItsStream) {
  auto manager = make({});
  ASSERT_TRUE(manager->start_stream(seat).has_value());
  auto stream = device->last_stream();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Resetting the pointer runs the manager's destructor, which closes the stream; stdout shows the
  // stop receive failing on a closed channel and stderr the manager's own line, and both texts are
  // compared exactly.
  manager.reset();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Could not receive stop signal: receiving on a closed channel\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Effect manager Drop\n");
  EXPECT_TRUE(stream->closed());
}

TEST_F(EffectManagerTest, SetEffectsOnAStoppedManagerReplacesTheListAndStartsNothing) {
  auto manager = make(list_of(scripted({{Z::SeatFrontLeft, 1.0f}}, 0.5f)));
  // Replacing the list of a stopped manager succeeds and builds nothing; the new list waits for
  // the next start.
  ASSERT_TRUE(manager->set_effects(list_of(scripted({{Z::SeatFrontRight, 1.0f}}, 0.25f)), seat).has_value());
  EXPECT_FALSE(manager->stream_running());
  EXPECT_EQ(device->build_attempts(), 0u);
  ASSERT_TRUE(manager->start_stream(seat).has_value());
  // Channel 1 holds SeatFrontRight, so 0.25 there shows that the replacement list is playing, not
  // the initial 0.5.
  EXPECT_EQ(device->last_stream()->pull<float>(1)[1], 0.25f);
}

TEST_F(EffectManagerTest, SetEffectsOnARunningManagerRestartsTheStreamWithTheNewList) {
  auto manager = make(list_of(scripted({{Z::SeatFrontLeft, 1.0f}}, 0.5f)));
  ASSERT_TRUE(manager->start_stream(seat).has_value());
  auto first = device->last_stream();
  ::testing::internal::CaptureStdout();
  // On a running manager the replacement stops the stream (the stdout line), closes it and builds
  // a second one.
  ASSERT_TRUE(manager->set_effects(list_of(scripted({{Z::SeatFrontRight, 1.0f}}, 0.25f)), seat).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Received stop\n");
  EXPECT_TRUE(first->closed());
  ASSERT_EQ(device->streams().size(), 2u);
  EXPECT_TRUE(device->last_stream()->playing());
  // Only channel 1 carries a sample, so the initial SeatFrontLeft effect is gone from the new
  // stream.
  EXPECT_EQ(device->last_stream()->pull<float>(1), (std::vector<float>{0, 0.25f, 0, 0, 0, 0, 0, 0}));
}

TEST_F(EffectManagerTest, AStreamThatCannotBeBuiltOrStartedIsReportedAndALaterStartTriesAgain) {
  auto manager = make({});
  // The first pass makes building fail and the second makes play fail; each must leave no stream
  // thread (state nullopt) and a non-empty reason.
  for (const bool fail_build : {true, false}) {
    SCOPED_TRACE(fail_build ? "build fails" : "play fails");
    auto script = audio::fake::simple_device(kSeatName, 8);
    script.fail_build = fail_build;
    script.fail_play = !fail_build;
    // set_script changes the same device object, so the fixture's device pointer sees each script.
    device->set_script(script);
    const auto started = manager->start_stream(seat);
    ASSERT_FALSE(started.has_value());
    EXPECT_FALSE(started.error().reason.empty());
    EXPECT_FALSE(manager->stream_running());
    EXPECT_EQ(manager->stream_state(), std::nullopt);
  }
  // With a working script the next start succeeds, so neither failure leaves the manager unable to
  // start.
  device->set_script(audio::fake::simple_device(kSeatName, 8));
  ASSERT_TRUE(manager->start_stream(seat).has_value());
  EXPECT_TRUE(manager->stream_running());
  EXPECT_TRUE(device->last_stream()->playing());
}

TEST_F(EffectManagerTest, SetEffectsReportsARestartThatFails) {
  auto manager = make({});
  ASSERT_TRUE(manager->start_stream(seat).has_value());
  ::testing::internal::CaptureStdout();
  // With no seat the restart fails after the running stream was already stopped, so the manager
  // ends with nothing running; stdout is captured only to keep the stop line out of the output.
  EXPECT_FALSE(manager->set_effects({}, std::nullopt).has_value());
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(manager->stream_running());
}

TEST_F(EffectManagerTest, ALostDeviceIsBuiltAgainOnceItIsBack) {
  auto manager = make(list_of(scripted({{Z::SeatFrontLeft, 1.0f}}, 0.5f)));
  ASSERT_TRUE(manager->start_stream(seat).has_value());
  auto first = device->last_stream();

  ::testing::internal::CaptureStdout();
  device->unplug();  // the stream reports DeviceNotAvailable
  ASSERT_TRUE(eventually([&] { return manager->stream_state() == StreamThread::State::Lost; }));
  // Waits until the stream thread sleeps on the virtual clock before a retry; only then does
  // advancing the clock reach that sleep.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // While the device is away every attempt fails and the thread keeps trying; play answers success.
  const auto attempts = device->build_attempts();
  clock.advance(1s);
  // After one second the thread makes at least one more build attempt, which fails, and sleeps
  // again; both conditions together show one full retry round.
  ASSERT_TRUE(eventually([&] { return device->build_attempts() > attempts && clock.sleepers() == 1; }));
  EXPECT_EQ(manager->stream_state(), StreamThread::State::Lost);
  EXPECT_TRUE(manager->start_stream(seat).has_value());

  device->replug();
  // After replug, the next advance lets the retry build a stream that plays.
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return manager->stream_state() == StreamThread::State::Playing; }));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("device not available"), std::string::npos) << printed;
  // The whole outage counts as one restart, however many attempts failed.
  EXPECT_EQ(manager->stream_restarts(), 1u);
  auto second = device->last_stream();
  ASSERT_NE(second, first);
  EXPECT_TRUE(second->playing());
  // The rebuilt stream plays the same list: SeatFrontLeft on channel 0 at 0.5.
  EXPECT_EQ(second->pull<float>(1)[0], 0.5f);

  ::testing::internal::CaptureStdout();
  manager->stop_stream();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Received stop\n");
  EXPECT_TRUE(second->closed());
}

TEST_F(EffectManagerTest, StoppingWhileTheDeviceIsAwayEndsTheRetries) {
  auto manager = make({});
  ASSERT_TRUE(manager->start_stream(seat).has_value());
  ::testing::internal::CaptureStdout();
  device->unplug();
  ASSERT_TRUE(eventually([&] { return manager->stream_state() == StreamThread::State::Lost; }));
  // Stopping during Lost ends the retries.
  manager->stop_stream();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // Searched for rather than compared, because the captured text also holds the report printed
  // when the device was lost.
  EXPECT_NE(printed.find("Received stop\n"), std::string::npos) << printed;
  EXPECT_FALSE(manager->stream_running());
}

TEST_F(EffectManagerTest, ANewListWhileTheDeviceIsAwayIsPlayedOnceItIsBack) {
  auto manager = make(list_of(scripted({{Z::SeatFrontLeft, 1.0f}}, 0.5f)));
  ASSERT_TRUE(manager->start_stream(seat).has_value());
  ::testing::internal::CaptureStdout();
  device->unplug();
  ASSERT_TRUE(eventually([&] { return manager->stream_state() == StreamThread::State::Lost; }));
  // A list set while the device is away answers success and leaves the state Lost; nothing is
  // built until the device returns.
  EXPECT_TRUE(manager->set_effects(list_of(scripted({{Z::SeatFrontRight, 1.0f}}, 0.25f)), seat).has_value());
  EXPECT_EQ(manager->stream_state(), StreamThread::State::Lost);
  device->replug();
  // Waiting for the sleeping retry before advancing keeps the one-second step from landing before
  // the thread sleeps.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return manager->stream_state() == StreamThread::State::Playing; }));
  ::testing::internal::GetCapturedStdout();
  // The rebuilt stream plays the list set during the outage: 0.25 on channel 1.
  EXPECT_EQ(device->last_stream()->pull<float>(1), (std::vector<float>{0, 0.25f, 0, 0, 0, 0, 0, 0}));
}

TEST_F(EffectManagerTest, CarStatesUpdateEveryEffectInListOrder) {
  auto first = std::make_shared<testing::EffectLog>();
  auto second = std::make_shared<testing::EffectLog>();
  // Both effects have no zones and value 0, so only their logs matter; list_of keeps them in
  // argument order.
  auto manager = make(list_of(scripted({}, 0.0f, {1, 1}, first), scripted({}, 0.0f, {1, 1}, second)));
  deliver(*manager, rpm_state(3000));
  deliver(*manager, rpm_state(4000));
  EXPECT_EQ(first->calls, (std::vector<std::string>{"update(3000)", "update(4000)"}));
  EXPECT_EQ(second->calls, (std::vector<std::string>{"update(3000)", "update(4000)"}));
}

TEST_F(EffectManagerTest, ACompetitiveSessionStartSwitchesToTheGamesSetWhileTheStreamPlays) {
  auto manager = make(list_of(scripted({{Z::SeatFrontLeft, 1.0f}}, 0.5f)));
  ASSERT_TRUE(manager->start_stream(seat).has_value());
  // The settings name a built-in set in upper case, with seat gain 0.5 and backrest gain 0.7.
  hooks->set_settings(UserSettings{"INTERNAL:COMPETITIVE", {0.5f, 0.7f}, false});
  deliver(*manager, telemetry::StartSession{{telemetry::Game::IRacing, 0}});
  // The list becomes the game's built-in competitive set with those gains, compared by
  // description.
  EXPECT_EQ(playing_list(*manager),
            builtin(telemetry::Game::IRacing, profiles::EffectSetType::Competitive, 0.5f, 0.7f));
  EXPECT_EQ(hooks->game(), telemetry::Game::IRacing);
  // The hooks hold the game, and one analytics event whose value is the optional_game_text form of
  // that game.
  EXPECT_EQ(hooks->events(), (std::vector<std::string>{"Start_End game=Some(IRacing)"}));
  // The stream was not restarted.
  EXPECT_EQ(device->streams().size(), 1u);
  EXPECT_TRUE(device->last_stream()->playing());
}

TEST_F(EffectManagerTest, OtherSetNamesLeaveTheListAsItIs) {
  auto manager = make(list_of(scripted({{Z::SeatFrontLeft, 1.0f}}, 0.5f)));
  const auto before = playing_list(*manager);
  // A lower-case name, a user's own set name and the upper-case name with a leading space all
  // leave the list unchanged.
  for (const char* name : {"internal:immersive", "My GT3 set", " INTERNAL:IMMERSIVE"}) {
    SCOPED_TRACE(name);
    hooks->set_settings(UserSettings{name, {0.5f, 0.5f}, false});
    deliver(*manager, telemetry::StartSession{{telemetry::Game::AssettoCorsaCompetizione, 0}});
    EXPECT_EQ(playing_list(*manager), before);
  }
}

TEST_F(EffectManagerTest, MissingSettingsStartTheSessionWithTheDefaultSet) {
  auto manager = make(list_of(scripted({{Z::SeatFrontLeft, 1.0f}}, 0.5f)));
  // With no settings at all, the session starts with the immersive set at 0.8 for both gains.
  hooks->set_settings(std::nullopt);
  deliver(*manager, telemetry::StartSession{{telemetry::Game::F1_25, 0}});
  EXPECT_EQ(playing_list(*manager),
            builtin(telemetry::Game::F1_25, profiles::EffectSetType::Immersive, 0.8f, 0.8f));
}

TEST_F(EffectManagerTest, ASessionStopSilencesEveryEffectAndForgetsTheGame) {
  auto log = std::make_shared<testing::EffectLog>();
  // "mine" names no built-in set, so the scripted effect stays in place through the start and its
  // log records the stop.
  hooks->set_settings(UserSettings{"mine", {0.8f, 0.8f}, false});
  auto manager = make(list_of(scripted({}, 0.0f, {1, 1}, log)));
  deliver(*manager, telemetry::StartSession{{telemetry::Game::IRacing, 0}});
  deliver(*manager, rpm_state(5000));
  // A stop sends each effect update(0) and then reset, and clears the hooks' game slot.
  deliver(*manager, telemetry::StopSession{});
  EXPECT_EQ(hooks->game(), std::nullopt);
  // A second stop repeats the silencing and still records Game_End, now with game None.
  deliver(*manager, telemetry::StopSession{});
  EXPECT_EQ(log->calls,
            (std::vector<std::string>{"update(5000)", "update(0)", "reset", "update(0)", "reset"}));
  EXPECT_EQ(hooks->events(), (std::vector<std::string>{"Start_End game=Some(IRacing)",
                                                       "Game_End game=Some(IRacing)", "Game_End game=None"}));
}

// Between sessions the stream idles; a session start, or a car state without one, ends that before
// the effects take the car state, and a stream started meanwhile is built as the session stands.
TEST_F(EffectManagerTest, TheStreamIdlesBetweenSessionsAndNotWhileOnePlays) {
  auto manager = make(list_of(scripted({{Z::SeatFrontLeft, 1.0f}}, 0.5f)));
  ASSERT_TRUE(manager->start_stream(seat).has_value());
  // Checks the manager's idle answer against the stream itself each time, then returns the
  // stream's.
  const auto idle = [&] {
    EXPECT_EQ(manager->stream_idle(), device->last_stream()->idle());
    return device->last_stream()->idle();
  };
  EXPECT_TRUE(idle()) << "no session yet";
  deliver(*manager, telemetry::StartSession{{telemetry::Game::AssettoCorsaCompetizione, 0}});
  EXPECT_FALSE(idle());
  deliver(*manager, rpm_state(3000));
  EXPECT_FALSE(idle());
  manager->stop_stream();
  // Stopping and starting in the middle of a session builds a second stream that starts out
  // playing, not idle.
  ASSERT_TRUE(manager->start_stream(seat).has_value());
  EXPECT_EQ(device->streams().size(), 2u);
  EXPECT_FALSE(idle()) << "a stream started during a session";
  deliver(*manager, telemetry::StopSession{});
  EXPECT_TRUE(idle());
  // A session that began before the effect thread subscribed shows only by its car states.
  deliver(*manager, rpm_state(3000));
  EXPECT_FALSE(idle());
  deliver(*manager, telemetry::StopSession{});
  // A list set between sessions restarts the stream, and the third stream starts idle.
  ASSERT_TRUE(manager->set_effects(list_of(scripted({{Z::SeatFrontRight, 1.0f}}, 0.25f)), seat).has_value());
  EXPECT_EQ(device->streams().size(), 3u);
  EXPECT_TRUE(idle()) << "restarted between sessions";
}

// Captures the effect manager's log lines for one test.
class LogCapture {
 public:
  // Routes logging at debug level into text_ for the life of this object.
  LogCapture() {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(text_);
    support::configure_logging({sink_}, "debug");
  }
  // On exit, hands logging an empty sink list at error level, so later tests stop writing into
  // this object's stream.
  ~LogCapture() { support::configure_logging({}, "error"); }
  std::string text() {
    // Flushes so that lines logged so far are in text_ before it is read.
    sink_->flush();
    return text_.str();
  }

 private:
  // Declared before sink_: the sink writes into text_, and members are destroyed in reverse order,
  // so the sink goes first.
  std::ostringstream text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// An effect whose first update waits until the test lets it go.
class BlockingEffect final : public Effect {
 public:
  std::string name() const override { return "blocking"; }
  std::span<const ZoneAmplitude> active_zones() const override { return {}; }
  ZoneGains zone_gains() const override { return {}; }
  // The first update counts down entered and then blocks on release, holding the effect thread
  // inside this call while the test keeps sending.
  void update(const telemetry::CarState& state) override {
    if (first_) {
      first_ = false;
      entered.count_down();
      release.wait();
    }
    rpms.push_back(state.rpm);
    last_rpm = state.rpm;
  }
  void reset() override {}
  float gain() const override { return 1.0f; }
  std::optional<Customizations> customizations() const override { return std::nullopt; }
  float next_sample() override { return 0.0f; }
  OscillatorState output_state() const override { return {}; }

  support::testing::Latch entered{1};
  support::testing::Latch release{1};
  std::vector<int> rpms;  // read by the test once last_rpm shows the last one
  // Atomic because the test polls it from its own thread; it stays -1 until the first update
  // finishes.
  std::atomic<int> last_rpm{-1};

 private:
  // Read and written only by the thread that calls update.
  bool first_ = true;
};

TEST_F(EffectManagerTest, AReceiverThatFellBehindSkipsWhatItLostAndGoesOn) {
  LogCapture logs;
  // Four slots, so a receiver more than four messages behind loses the oldest ones.
  support::Broadcast<telemetry::TelemetryMessage> small(4);
  auto owned = std::make_unique<BlockingEffect>();
  BlockingEffect& effect = *owned;
  auto list = std::make_shared<SharedEffectList>(list_of(std::move(owned)));
  // The effect thread is built directly on the small broadcast, with no manager or stream.
  EffectThread thread(small.subscribe(), list, hooks, 48'000, default_effect_env());

  small.send(rpm_state(1));
  effect.entered.wait();  // the thread holds message 1 while the broadcast goes on
  for (int rpm = 2; rpm <= 10; ++rpm) {
    small.send(rpm_state(rpm));  // the ring keeps the last four (7..10): 2..6 are lost
  }
  effect.release.count_down();
  ASSERT_TRUE(eventually([&] { return effect.last_rpm.load() == 10; }));
  // Messages 2 to 6 are the five that were lost, and the thread logs that count.
  EXPECT_NE(logs.text().find("Skipped 5 messages"), std::string::npos) << logs.text();
  // After the skip, the thread goes on with the oldest message still held, 7, then 8 to 10.
  EXPECT_EQ(effect.rpms, (std::vector<int>{1, 7, 8, 9, 10}));
}

TEST_F(EffectManagerTest, AClosedBroadcastSilencesEveryEffectAndEndsTheEffectThread) {
  LogCapture logs;
  auto log = std::make_shared<testing::EffectLog>();
  auto manager = make(list_of(scripted({}, 0.0f, {1, 1}, log)));
  EXPECT_TRUE(manager->effect_thread().running());
  deliver(*manager, rpm_state(5000));
  // Closing the broadcast makes the next receive fail with Closed; the thread logs it, silences
  // each effect with update(0) and reset, and ends.
  broadcast.close();
  ASSERT_TRUE(eventually([&] { return !manager->effect_thread().running(); }));
  EXPECT_NE(logs.text().find("Error receiving telemetry: Closed"), std::string::npos) << logs.text();
  EXPECT_EQ(log->calls, (std::vector<std::string>{"update(5000)", "update(0)", "reset"}));
}

TEST_F(EffectManagerTest, StoppingTheEffectThreadSilencesEveryEffect) {
  auto log = std::make_shared<testing::EffectLog>();
  auto manager = make(list_of(scripted({}, 0.0f, {1, 1}, log)));
  deliver(*manager, rpm_state(4000));
  // Keeps the shared list alive past the manager.
  auto list = manager->effect_list();
  // Destroying the manager stops its effect thread, which silences the effect the same way a
  // closed broadcast does.
  manager.reset();
  EXPECT_EQ(log->calls, (std::vector<std::string>{"update(4000)", "update(0)", "reset"}));
}

TEST(OptionalGameText, NamesTheVariant) {
  // These are the texts that follow "game=" in the hooks' events.
  EXPECT_EQ(optional_game_text(std::nullopt), "None");
  EXPECT_EQ(optional_game_text(telemetry::Game::AssettoCorsaCompetizione), "Some(AssettoCorsaCompetizione)");
}

}  // namespace
}  // namespace effects
