// The engine end to end through a private PulseAudio daemon: the effect manager and the board's
// audio output play into null sinks named like the real devices, and what the sinks play is recorded
// from their monitors and checked by measured properties (tone amplitude, RMS per channel).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "../engine_test_support.hpp"
#include "audio/pulse_host.hpp"
#include "audio/testing/pulse_server.hpp"
#include "audio/testing/signal.hpp"
#include "effects/engine.hpp"
#include "effects/render.hpp"
#include "engine/board_audio.hpp"
#include "engine/device_choice.hpp"
#include "engine/effect_manager.hpp"
#include "engine/zone_test.hpp"
#include "profiles/builtin_sets.hpp"
#include "support/log.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/provider.hpp"
#include "telemetry/replay.hpp"
#include "telemetry/replay_embedded.hpp"
#include "telemetry/replay_reader.hpp"
#include "telemetry/sources.hpp"

namespace effects {
namespace {

using audio::testing::CapturedAudio;
using audio::testing::NullSink;
using audio::testing::PulseServer;
using testing::eventually;
using testing::RecordingHooks;
using Z = SeatZone;
using namespace std::chrono_literals;

constexpr double kSilence = 1e-3;  // RMS of a channel that plays nothing

class EngineAudioTest : public ::testing::Test {
 protected:
  void start(std::vector<NullSink> sinks) {
    auto server = PulseServer::start(std::move(sinks));
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    host_ = audio::make_pulse_host({server_->server()});
  }

  std::unique_ptr<EffectManager> make_manager(const SeatDevice& chosen, std::optional<EffectList> initial,
                                              StreamTimings timings = {}) {
    EffectManagerSetup setup;
    setup.device = chosen.device;
    setup.default_config = chosen.config;
    setup.seat = chosen.seat;
    setup.telemetry = broadcast_.subscribe();
    setup.host = host_;
    setup.hooks = hooks_;
    setup.timings = timings;
    if (initial) {
      return std::make_unique<EffectManager>(std::move(setup), std::move(*initial));
    }
    return std::make_unique<EffectManager>(std::move(setup));
  }

  // Feeds the manager's effect thread one car state and waits until it took it.
  void drive(EffectManager& manager, int rpm) {
    const auto before = manager.effect_thread().handled();
    broadcast_.send(testing::rpm_state(rpm));
    ASSERT_TRUE(eventually([&] { return manager.effect_thread().handled() > before; }));
  }

  // Records about `seconds` of a sink's monitor, starting once the stream is well under way. A loaded
  // machine may starve the stream during the recording (an underrun leaves a gap that lowers the
  // measured tone): where the test can count the stream's underruns, such a recording is made again,
  // a few times at most.
  CapturedAudio record(std::string_view sink, double seconds, std::uint32_t rate, std::uint16_t channels) {
    std::this_thread::sleep_for(300ms);
    CapturedAudio audio;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto before = underruns_ ? underruns_() : 0;
      audio = record_now(sink, seconds, rate, channels);
      if (!underruns_ || underruns_() == before) {
        break;
      }
    }
    return audio;
  }

  // The same, starting at once.
  CapturedAudio record_now(std::string_view sink, double seconds, std::uint32_t rate,
                           std::uint16_t channels) {
    auto capture = server_->capture(sink);
    EXPECT_TRUE(capture.has_value()) << capture.error();
    if (!capture) {
      return {};
    }
    const auto wanted = static_cast<std::uintmax_t>(seconds * rate * channels * sizeof(float));
    EXPECT_TRUE(eventually([&] { return (*capture)->bytes_recorded() >= wanted; }, 30s)) << server_->log();
    auto audio = (*capture)->stop();
    EXPECT_TRUE(audio.has_value()) << audio.error();
    return audio.value_or(CapturedAudio{});
  }

  // Every channel: the expected tone amplitude at `frequency`, or silence.
  static void expect_tone(const CapturedAudio& audio, double frequency,
                          const std::vector<double>& amplitudes) {
    ASSERT_EQ(audio.channels, amplitudes.size());
    ASSERT_GT(audio.frames(), audio.rate / 4);
    for (std::size_t c = 0; c < amplitudes.size(); ++c) {
      const auto samples = audio.channel(c);
      if (amplitudes[c] == 0.0) {
        EXPECT_LT(audio::testing::rms(samples), kSilence) << "channel " << c;
      } else {
        EXPECT_NEAR(audio::testing::tone_amplitude(samples, frequency, audio.rate), amplitudes[c], 0.03)
            << "channel " << c;
      }
    }
  }

  // After an outage, from the moment the device is back: the tone is heard on `channel` again, and then
  // plays on exactly the channels of `amplitudes`. The rebuild's pace (its pauses and searches) is
  // checked on a virtual clock by the stream's own tests; here the wait is generous, so a loaded
  // machine does not fail it, and how long it took is recorded.
  void expect_back(std::string_view sink, double frequency, const std::vector<double>& amplitudes,
                   std::size_t channel) {
    const auto started = std::chrono::steady_clock::now();
    std::optional<double> back;
    while (!back && std::chrono::steady_clock::now() - started < 30s) {
      const auto audio = record_now(sink, 1.0, 48'000, static_cast<std::uint16_t>(amplitudes.size()));
      ASSERT_GT(audio.frames(), 48'000u / 2);
      back = seconds_until_sound(audio.channel(channel), audio.rate);
    }
    ASSERT_TRUE(back.has_value()) << "no sound on channel " << channel << " within 30 s\n" << server_->log();
    RecordProperty("back_after_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         std::chrono::steady_clock::now() - started)
                                                         .count()));
    expect_tone(record(sink, 0.5, 48'000, static_cast<std::uint16_t>(amplitudes.size())), frequency,
                amplitudes);
  }

  // Seconds from the start of `samples` to the first 5 ms whose RMS is clearly above silence.
  static std::optional<double> seconds_until_sound(const std::vector<float>& samples, std::uint32_t rate) {
    const std::size_t window = rate / 200;
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
      const std::vector<float> part(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                    samples.begin() + static_cast<std::ptrdiff_t>(at + window));
      if (audio::testing::rms(part) > 0.05) {
        return static_cast<double>(at) / rate;
      }
    }
    return std::nullopt;
  }

  // The sink played nothing for about `seconds`.
  void expect_silent(std::string_view sink, double seconds, std::uint16_t channels) {
    const auto audio = record_now(sink, seconds, 48'000, channels);
    ASSERT_GT(audio.frames(), 0u);
    for (std::size_t c = 0; c < channels; ++c) {
      EXPECT_LT(audio::testing::rms(audio.channel(c)), kSilence) << sink << " channel " << c;
    }
  }

  std::unique_ptr<PulseServer> server_;
  std::shared_ptr<audio::Host> host_;
  std::function<std::uint64_t()> underruns_;  // of the stream under test, where the test can tell
  support::Broadcast<telemetry::TelemetryMessage> broadcast_{1024};
  std::shared_ptr<RecordingHooks> hooks_ = std::make_shared<RecordingHooks>();
};

// An engine effect on three zones: seat front left (channel 0), seat middle right (channel 5) and
// backrest middle left (channel 6, backrest gain), seat gain 0.8, backrest gain 0.6.
EffectList engine_on_three_zones(std::uint32_t rate) {
  EffectList list;
  list.push_back(std::make_unique<Engine>(
      ZoneList{{Z::SeatFrontLeft, 0.6f}, {Z::SeatMiddleRight, 0.3f}, {Z::BackrestMiddleLeft, 0.5f}}, 0.8f,
      0.6f, rate, 1.0f));
  return list;
}

struct SeatSinkCase {
  const char* name;
  NullSink sink;
  audio::SampleFormat format;
};

class EngineOnTheSeat : public EngineAudioTest, public ::testing::WithParamInterface<SeatSinkCase> {};

TEST_P(EngineOnTheSeat, At3000RpmPlays50HzOnExactlyTheChannelsOfItsZones) {
  const SeatSinkCase& c = GetParam();
  start({c.sink});
  auto chosen = choose_seat_device(*host_);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().display();
  EXPECT_EQ(chosen->seat, (Seat{SeatLayout::EightChannelSeat, c.sink.description}));
  auto manager = make_manager(*chosen, engine_on_three_zones(chosen->config.sample_rate));
  EXPECT_EQ(manager->sample_format(), c.format);
  ASSERT_TRUE(manager->start_stream(chosen->seat).has_value());
  drive(*manager, 3000);  // 3000 rpm: 50 Hz at full amplitude

  const auto audio = record(c.sink.name, 0.6, 48'000, 8);
  // gain × amplitude: 0.8 × 0.6, 0.8 × 0.3, 0.6 × 0.5
  expect_tone(audio, 50.0, {0.48, 0.0, 0.0, 0.0, 0.0, 0.24, 0.30, 0.0});
}

INSTANTIATE_TEST_SUITE_P(
    EngineAudio, EngineOnTheSeat,
    ::testing::Values(SeatSinkCase{"Float32Seat", audio::testing::seat_sink(), audio::SampleFormat::F32},
                      SeatSinkCase{"S32Seat", audio::testing::s32_sink(), audio::SampleFormat::I32}),
    [](const auto& info) { return std::string(info.param.name); });

// Between sessions the stream idles with a second of samples queued. When a session starts, the
// first car state is heard as soon as a tone that a plain stream (never idle) starts at the same
// moment: within a buffer or two of it, not after the queue.
TEST_F(EngineAudioTest, AfterIdlingASessionsFirstCarStateIsHeardAsSoonAsAPlainStreamsTone) {
  start({audio::testing::seat_sink()});
  auto chosen = choose_seat_device(*host_);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().display();
  hooks_->set_settings(UserSettings{"mine", {0.8f, 0.8f}, false});  // the list below stays in place
  auto manager = make_manager(*chosen, engine_on_three_zones(chosen->config.sample_rate));
  ASSERT_TRUE(manager->start_stream(chosen->seat).has_value());
  EXPECT_TRUE(manager->stream_idle());

  std::atomic<bool> loud{false};
  std::atomic<int> calls{0};
  double phase = 0.0;  // the plain stream's audio thread's
  auto plain = chosen->device->build_output_stream(
      {8, 48'000, 512}, audio::SampleFormat::F32,
      [&](const audio::OutputBuffer& buffer) {
        const auto out = buffer.as<float>();
        for (std::size_t frame = 0; frame < buffer.frames(); ++frame) {
          for (std::size_t c = 0; c < 8; ++c) {
            out[frame * 8 + c] = c == 7 && loud.load() ? static_cast<float>(0.5 * std::sin(phase)) : 0.0f;
          }
          phase += 2 * std::numbers::pi * 50.0 / 48'000;
        }
        calls.fetch_add(1);
      },
      nullptr);
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  ASSERT_TRUE((*plain)->play().has_value());
  ASSERT_TRUE(eventually([&] { return calls.load() > 0; }));
  std::this_thread::sleep_for(1500ms);  // the idle stream has its queue full

  auto capture = server_->capture("seat_haptics");
  ASSERT_TRUE(capture.has_value()) << capture.error();
  ASSERT_TRUE(eventually([&] { return (*capture)->bytes_recorded() > 48'000u * 32 / 5; }));
  loud = true;
  broadcast_.send(telemetry::StartSession{{telemetry::Game::AssettoCorsaCompetizione, 0}});
  drive(*manager, 3000);
  const auto wanted = (*capture)->bytes_recorded() + 48'000u * 32 * 3 / 2;
  ASSERT_TRUE(eventually([&] { return (*capture)->bytes_recorded() >= wanted; }, 30s));
  auto audio = (*capture)->stop();
  ASSERT_TRUE(audio.has_value()) << audio.error();
  EXPECT_FALSE(manager->stream_idle());
  const auto heard_plain = seconds_until_sound(audio->channel(7), audio->rate);
  const auto heard_session = seconds_until_sound(audio->channel(0), audio->rate);
  ASSERT_TRUE(heard_plain.has_value());
  ASSERT_TRUE(heard_session.has_value()) << "the session's tone was not heard";
  RecordProperty("later_than_plain_ms", static_cast<int>((*heard_session - *heard_plain) * 1000.0));
  // The engine's tone takes over at its sine's first zero crossing, half a period (10 ms) in.
  EXPECT_LT(*heard_session - *heard_plain, 0.25);

  broadcast_.send(telemetry::StopSession{});
  EXPECT_TRUE(eventually([&] { return manager->stream_idle(); }));
  (*plain)->close();
}

// Shutdown of the telemetry side (the provider gone, its broadcast closed) while the stream lives on:
// the effect thread silences every effect before it ends, so the last tone does not keep playing.
TEST_F(EngineAudioTest, AClosedBroadcastLeavesTheLivingStreamSilent) {
  start({audio::testing::seat_sink()});
  auto chosen = choose_seat_device(*host_);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().display();
  auto manager = make_manager(*chosen, engine_on_three_zones(chosen->config.sample_rate));
  ASSERT_TRUE(manager->start_stream(chosen->seat).has_value());
  drive(*manager, 3000);
  // The tone plays first (a loaded machine may need a few blocks before it is steady).
  ASSERT_TRUE(eventually([&] {
    const auto playing = record(audio::testing::seat_sink().name, 0.3, 48'000, 8);
    return playing.channels == 8u &&
           std::abs(audio::testing::tone_amplitude(playing.channel(0), 50.0, playing.rate) - 0.48) < 0.03;
  }));

  broadcast_.close();
  ASSERT_TRUE(eventually([&] { return !manager->effect_thread().running(); }));
  EXPECT_TRUE(manager->stream_running());
  const auto after = record(audio::testing::seat_sink().name, 0.5, 48'000, 8);
  ASSERT_EQ(after.channels, 8u);
  for (std::size_t c = 0; c < after.channels; ++c) {
    EXPECT_LT(audio::testing::rms(after.channel(c)), kSilence) << "channel " << c;
  }
}

TEST_F(EngineAudioTest, WithoutTheSeatTheTwoChannelDebugDevicePlaysSeatZonesLeftAndBackrestZonesRight) {
  start({audio::testing::debug_sink()});
  auto chosen = choose_seat_device(*host_);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().display();
  EXPECT_EQ(chosen->seat, (Seat{SeatLayout::HeadPhones, "Debug Tarvik (Realtek(R) Audio)"}));
  EffectList list;
  list.push_back(std::make_unique<Engine>(ZoneList{{Z::SeatFrontLeft, 0.6f}, {Z::BackrestBottomLeft, 0.5f}},
                                          0.8f, 0.6f, chosen->config.sample_rate, 1.0f));
  auto manager = make_manager(*chosen, std::move(list));
  EXPECT_EQ(manager->output_config().channels, 2);
  ASSERT_TRUE(manager->start_stream(chosen->seat).has_value());
  drive(*manager, 3000);
  expect_tone(record("debug_tarvik", 0.6, 48'000, 2), 50.0, {0.48, 0.30});
}

// The first `seconds` of a stored recording as scenario events at their recorded times.
std::vector<ScenarioEvent> recording_events(std::string_view name, double seconds) {
  std::vector<ScenarioEvent> events;
  auto file = telemetry::embedded_replay_file(name);
  EXPECT_TRUE(file.has_value());
  if (!file) {
    return events;
  }
  auto reader = telemetry::ReplayLineReader::create(std::move(*file));
  EXPECT_TRUE(reader.has_value());
  if (!reader) {
    return events;
  }
  bool header = true;
  double at_ms = 0.0;
  while (auto line = reader->next_line()) {
    if (!*line) {
      break;
    }
    if (header) {
      header = false;
      continue;
    }
    auto state = telemetry::car_state_from_json(**line);
    if (!state) {
      continue;
    }
    if (!events.empty()) {
      at_ms += static_cast<double>(state->ms_since_last_update);
    }
    if (at_ms > seconds * 1000.0) {
      break;
    }
    events.push_back({std::chrono::nanoseconds(static_cast<std::int64_t>(at_ms * 1e6)), *state});
  }
  return events;
}

// RMS per channel of an interleaved eight-channel mix between two times.
std::vector<double> channel_levels(const std::vector<float>& mix, double from_s, double to_s) {
  std::vector<double> levels;
  const auto first = static_cast<std::size_t>(from_s * 48'000);
  const auto last = std::min(mix.size() / 8, static_cast<std::size_t>(to_s * 48'000));
  for (std::size_t c = 0; c < 8; ++c) {
    std::vector<float> channel;
    for (std::size_t f = first; f < last; ++f) {
      channel.push_back(mix[f * 8 + c]);
    }
    levels.push_back(audio::testing::rms(channel));
  }
  return levels;
}

// Per channel of an interleaved eight-channel mix: the share of the half-second windows between two
// times in which it sounds (RMS above 0.01).
std::vector<double> sounding_shares(const std::vector<float>& mix, double from_s, double to_s) {
  std::vector<double> shares(8, 0.0);
  int windows = 0;
  for (double at = from_s; at + 0.5 <= to_s; at += 0.5, ++windows) {
    const auto levels = channel_levels(mix, at, at + 0.5);
    for (std::size_t c = 0; c < 8; ++c) {
      shares[c] += levels[c] > 0.01 ? 1.0 : 0.0;
    }
  }
  for (auto& share : shares) {
    share /= std::max(windows, 1);
  }
  return shares;
}

TEST_F(EngineAudioTest, AFullBuiltInSetDrivenByARecordingPlaysOnTheChannelsAnOfflineRenderingPredicts) {
  // What the set for ACC makes of the recording's first thirteen seconds (a lap's straight, braking
  // with ABS, a corner and a slide of the rear wheels), rendered offline.
  const auto events = recording_events("ACC Game", 13.0);
  ASSERT_GT(events.size(), 1000u);
  OfflineEnv offline;
  auto reference_set = profiles::load_internal_effect_set(telemetry::Game::AssettoCorsaCompetizione,
                                                          profiles::EffectSetType::Immersive, 48'000, 0.8f,
                                                          0.8f, offline.env());
  ASSERT_TRUE(reference_set.has_value());
  const auto reference =
      render_mix(*reference_set, offline, events, 48'000, 13 * 48'000, SeatLayout::EightChannelSeat);
  // Channels that play through most of the capture below, and channels silent all along. A channel
  // that sounds only now and then (a brief slip near its threshold) is neither: the live stream takes
  // the car states at its own pace, so a peak the offline rendering plays may fall between them.
  const auto active = channel_levels(reference, 0.5, 12.0);
  const auto sounding = sounding_shares(reference, 0.5, 12.0);
  const auto whole = channel_levels(reference, 0.0, 13.0);

  start({audio::testing::seat_sink()});
  auto chosen = choose_seat_device(*host_);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().display();
  std::vector<telemetry::TelemetrySource> sources;
  sources.push_back(telemetry::make_source(telemetry::SourceKind::Replay));
  auto controller = telemetry::replay_controller(sources);
  ASSERT_TRUE(controller.has_value());
  telemetry::TelemetryProvider provider(std::move(sources));

  EffectManagerSetup setup;
  setup.device = chosen->device;
  setup.default_config = chosen->config;
  setup.seat = chosen->seat;
  setup.telemetry = provider.subscribe();
  setup.hooks = hooks_;  // the default settings: "INTERNAL:IMMERSIVE" at 0.8 / 0.8
  EffectManager manager(std::move(setup));
  ASSERT_TRUE(manager.start_stream(chosen->seat).has_value());

  auto recording = telemetry::embedded_replay_file("ACC Game");
  ASSERT_TRUE(recording.has_value());
  auto session = controller->start(std::move(*recording));
  ASSERT_TRUE(session.has_value()) << session.error().text();
  ASSERT_TRUE(eventually([&] { return hooks_->game() == telemetry::Game::AssettoCorsaCompetizione; }));
  // The session start put the built-in set for ACC in place of the initial one (AC's).
  std::vector<std::string> names;
  manager.effect_list()->with_effects([&](const EffectList& list) {
    for (const auto& effect : list) {
      names.push_back(effect->name());
    }
  });
  std::vector<std::string> expected_names;
  for (const auto& effect : *reference_set) {
    expected_names.push_back(effect->name());
  }
  EXPECT_EQ(names, expected_names);

  const auto audio = record("seat_haptics", 12.0, 48'000, 8);
  ASSERT_GT(audio.frames(), 48'000u * 10);
  int playing = 0;
  for (std::size_t c = 0; c < 8; ++c) {
    const double level = audio::testing::rms(audio.channel(c));
    if (sounding[c] >= 0.5) {
      ++playing;
      EXPECT_GT(level, 0.3 * active[c]) << "channel " << c << " offline " << active[c] << ", sounding in "
                                        << sounding[c] * 100 << " % of the capture";
    } else if (whole[c] == 0.0) {
      EXPECT_LT(level, kSilence) << "channel " << c;
    }
    EXPECT_LE(audio::testing::peak(audio.channel(c)), 1.0) << "channel " << c;
  }
  EXPECT_GE(playing, 4);  // engine, gear, ABS and road on the seat's front and backrest's bottom
  controller->stop();
}

TEST_F(EngineAudioTest, AnUnloadedSinkFailsTheStreamWhichPlaysAgainOnceTheSinkIsBackAndNeverElsewhere) {
  start({audio::testing::seat_sink(), audio::testing::debug_sink()});
  auto chosen = choose_seat_device(*host_);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().display();
  ASSERT_EQ(chosen->seat.layout, SeatLayout::EightChannelSeat);
  auto manager = make_manager(*chosen, engine_on_three_zones(48'000));
  ASSERT_TRUE(manager->start_stream(chosen->seat).has_value());
  drive(*manager, 3000);
  const std::vector<double> expected = {0.48, 0.0, 0.0, 0.0, 0.0, 0.24, 0.30, 0.0};
  expect_tone(record("seat_haptics", 0.5, 48'000, 8), 50.0, expected);

  ASSERT_TRUE(server_->unload_sink("seat_haptics").has_value());
  ASSERT_TRUE(eventually([&] { return manager->stream_state() == StreamThread::State::Lost; }))
      << "no stream error after the sink was unloaded";
  // Attempts fail while the sink is away; the stream is still the manager's and plays nowhere else.
  expect_silent("debug_tarvik", 1.5, 2);
  EXPECT_EQ(manager->stream_state(), StreamThread::State::Lost);
  EXPECT_TRUE(manager->stream_running());

  ASSERT_TRUE(server_->load_sink(audio::testing::seat_sink()).has_value());
  expect_back("seat_haptics", 50.0, expected, 0);
  EXPECT_EQ(manager->stream_state(), StreamThread::State::Playing);
  EXPECT_EQ(manager->stream_restarts(), 1u);
}

TEST_F(EngineAudioTest, AfterASoundServerRestartTheSeatPlaysAgainOnItsOwnChannels) {
  start({audio::testing::seat_sink(), audio::testing::debug_sink()});
  auto chosen = choose_seat_device(*host_);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().display();
  auto manager = make_manager(*chosen, engine_on_three_zones(48'000));
  ASSERT_TRUE(manager->start_stream(chosen->seat).has_value());
  drive(*manager, 3000);
  const std::vector<double> expected = {0.48, 0.0, 0.0, 0.0, 0.0, 0.24, 0.30, 0.0};
  expect_tone(record("seat_haptics", 0.5, 48'000, 8), 50.0, expected);

  auto restarted = server_->restart();
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  expect_back("seat_haptics", 50.0, expected, 0);
  EXPECT_EQ(manager->stream_state(), StreamThread::State::Playing);
  EXPECT_GE(manager->stream_restarts(), 1u);
  expect_silent("debug_tarvik", 0.5, 2);
}

// An effect playing a constant that, when told to, holds the audio thread once for half a second.
class StallingEffect final : public Effect {
 public:
  explicit StallingEffect(std::shared_ptr<std::atomic<bool>> stall) : stall_(std::move(stall)) {}
  std::string name() const override { return "stalling"; }
  std::span<const ZoneAmplitude> active_zones() const override { return zones_; }
  ZoneGains zone_gains() const override { return {1.0f, 1.0f}; }
  void update(const telemetry::CarState&) override {}
  void reset() override {}
  float gain() const override { return 1.0f; }
  std::optional<Customizations> customizations() const override { return std::nullopt; }
  float next_sample() override {
    if (stall_->exchange(false)) {
      std::this_thread::sleep_for(500ms);
    }
    return 0.2f;
  }
  OscillatorState output_state() const override { return {}; }

 private:
  std::shared_ptr<std::atomic<bool>> stall_;
  std::array<ZoneAmplitude, 1> zones_{{{Z::SeatFrontLeft, 1.0f}}};
};

TEST_F(EngineAudioTest, AStalledAudioThreadIsAnUnderrunTheManagerCountsAndLogs) {
  std::ostringstream text;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
  support::configure_logging({sink}, "warn");
  start({audio::testing::seat_sink()});
  auto chosen = choose_seat_device(*host_);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().display();
  auto stall = std::make_shared<std::atomic<bool>>(false);
  EffectList list;
  list.push_back(std::make_unique<StallingEffect>(stall));
  auto manager = make_manager(*chosen, std::move(list));
  ASSERT_TRUE(manager->start_stream(chosen->seat).has_value());
  drive(*manager, 3000);  // a session's buffering, not the queue of an idle stream
  std::this_thread::sleep_for(300ms);
  const auto before = manager->underruns();
  *stall = true;
  EXPECT_TRUE(eventually([&] { return manager->underruns() > before; })) << server_->log();
  EXPECT_TRUE(eventually([&] {
    sink->flush();
    return text.str().find("Output stream underrun: output stream (Tarvik! Haptic Core): underrun") !=
           std::string::npos;
  })) << text.str();
  EXPECT_EQ(manager->stream_state(), StreamThread::State::Playing);
  EXPECT_EQ(manager->stream_restarts(), 0u);
  manager.reset();
  support::configure_logging({}, "error");
}

// Counts the board output's underrun warnings, its only report of one.
class UnderrunWarnings final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  [[nodiscard]] std::uint64_t count() const { return count_.load(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    if (std::string_view(message.payload.data(), message.payload.size()).find("Audio stream underrun") !=
        std::string_view::npos) {
      count_.fetch_add(1);
    }
  }
  void flush_() override {}

 private:
  std::atomic<std::uint64_t> count_{0};
};

// Logs warnings too, to standard error and `sink`, while it lives; then errors only, as by default.
class WarningsAlsoTo {
 public:
  explicit WarningsAlsoTo(spdlog::sink_ptr sink) {
    support::configure_logging({std::make_shared<spdlog::sinks::stderr_color_sink_mt>(), std::move(sink)},
                               "warn");
  }
  ~WarningsAlsoTo() {
    support::configure_logging({std::make_shared<spdlog::sinks::stderr_color_sink_mt>()}, "error");
  }
  WarningsAlsoTo(const WarningsAlsoTo&) = delete;
  WarningsAlsoTo& operator=(const WarningsAlsoTo&) = delete;
};

TEST_F(EngineAudioTest, TheBoardsZoneTestToneSurvivesAnUnplugOfItsDeviceAndASoundServerRestart) {
  const auto warnings = std::make_shared<UnderrunWarnings>();
  const WarningsAlsoTo logging(warnings);
  underruns_ = [warnings] { return warnings->count(); };
  start({audio::testing::seat_sink()});
  board::AudioManager output(host_, board::MixMode::Priority);
  ASSERT_TRUE(output.open().has_value());
  output.start_restart_watcher();
  ASSERT_EQ(output.sample_rate(), 48'000u);
  auto [producer, consumer] = board::make_frame_ring(board::kZoneTestRingCapacity);
  output.add_source(std::move(consumer), board::kZoneTestPriority);
  const auto channel = board::zone_test_channel(3);
  ASSERT_EQ(channel, 4);
  auto oscillators = board::zone_test_oscillators(channel, *output.sample_rate());
  std::jthread tone([&producer, &oscillators](std::stop_token stop) {
    board::produce_test_tone(producer, oscillators, 120s, support::system_clock(), stop);
  });
  ASSERT_TRUE(output.play());
  const std::vector<double> expected = {0.0, 0.0, 0.0, 0.0, 0.8, 0.0, 0.0, 0.0};
  expect_tone(record("seat_haptics", 0.5, 48'000, 8), 100.0, expected);

  ASSERT_TRUE(server_->unload_sink("seat_haptics").has_value());
  ASSERT_TRUE(eventually([&] { return !output.running(); })) << "no stream error after the sink was unloaded";
  ASSERT_TRUE(server_->load_sink(audio::testing::seat_sink()).has_value());
  expect_back("seat_haptics", 100.0, expected, 4);
  EXPECT_EQ(output.restarts(), 1u);
  EXPECT_EQ(output.device_name(), "Tarvik! Haptic Core");

  auto restarted = server_->restart();
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  expect_back("seat_haptics", 100.0, expected, 4);
  EXPECT_GE(output.restarts(), 2u);
  tone.request_stop();
}

}  // namespace
}  // namespace effects
