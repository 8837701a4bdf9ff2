/*
 * Tests the offline rendering and mixing of effects. FrameMixer places each effect's weighted
 * sample on the channels of a seat layout, adding effects together, and the code under test limits
 * the result. The tests check that scenario events and timers apply at the right frame, and that
 * per-effect tracks mixed afterwards equal mixing while rendering. They also check that block
 * mixing equals frame-by-frame mixing bit for bit on each vector path, and cover WAV encoding and
 * writing. FixedEffect is a test double whose constant sample and update and reset log make
 * routing and timing visible. SilenceCounter wraps a real effect to count the blocks it reports
 * silent.
 */
#include "effects/render.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "effects/effect_kinds.hpp"
#include "effects/settings.hpp"
#include "effects/vector_paths.hpp"
#include "effects/wav.hpp"
#include "effects_test_support.hpp"

namespace effects {
namespace {

using testing::kRate;

// An effect with a fixed sample that records when it was updated.
class FixedEffect final : public Effect {
 public:
  // The sample and gains stay fixed; only the frame count and the logs change.
  FixedEffect(ZoneList zones, float sample, ZoneGains gains = {1.0f, 1.0f})
      : zones_(std::move(zones)), sample_(sample), gains_(gains) {}

  std::string name() const override { return "fixed"; }
  std::span<const ZoneAmplitude> active_zones() const override { return zones_; }
  ZoneGains zone_gains() const override { return gains_; }
  // Records how many samples had been pulled when the update came, so a test sees at which frame
  // each event landed.
  void update(const telemetry::CarState& state) override { updates.emplace_back(frames, state.rpm); }
  void reset() override { resets.push_back(frames); }
  float gain() const override { return 1.0f; }
  std::optional<Customizations> customizations() const override { return std::nullopt; }
  // Each call is one frame, so frames counts every sample pulled, by any mixer.
  float next_sample() override {
    ++frames;
    return sample_;
  }
  OscillatorState output_state() const override { return {}; }

  std::vector<std::pair<std::size_t, int>> updates;  // (frames produced before, rpm)
  std::vector<std::size_t> resets;
  std::size_t frames = 0;

 private:
  ZoneList zones_;
  float sample_;
  ZoneGains gains_;
};

// The comma fold pushes in argument order, so effects[0] is the first argument.
template <class... Effects>
EffectList list_of(Effects... effects) {
  EffectList list;
  (list.push_back(std::make_unique<FixedEffect>(std::move(effects))), ...);
  return list;
}

// A new mixer per call, but the effects keep their state between calls.
std::vector<float> mix_one_frame(const EffectList& effects, SeatLayout layout) {
  FrameMixer mixer(effects, layout);
  std::vector<float> frame(mixer.channels());
  mixer.mix(frame);
  return frame;
}

TEST(Mixing, EffectsOnOneZoneAddUp) {
  const auto effects = list_of(FixedEffect({{SeatZone::SeatFrontLeft, 0.5f}}, 0.5f),
                               FixedEffect({{SeatZone::SeatFrontLeft, 1.0f}}, 0.125f));
  // 0.5 × 0.5 + 1.0 × 0.125 = 0.375 on channel 0.
  EXPECT_EQ(mix_one_frame(effects, SeatLayout::EightChannelSeat),
            (std::vector<float>{0.375f, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Mixing, WithinOneEffectTheLaterZoneOnASharedChannelWins) {
  const auto effects =
      list_of(FixedEffect({{SeatZone::SeatFrontLeft, 0.25f}, {SeatZone::SeatFrontRight, 0.5f}}, 1.0f));
  // On four channels both zones land on channel 3, where the later 0.5 replaces the 0.25 rather
  // than adding to it.
  EXPECT_EQ(mix_one_frame(effects, SeatLayout::FourChannelSeat), (std::vector<float>{0, 0, 0, 0.5f}));
  EXPECT_EQ(mix_one_frame(effects, SeatLayout::EightChannelSeat),
            (std::vector<float>{0.25f, 0.5f, 0, 0, 0, 0, 0, 0}));
}

TEST(Mixing, BackrestZonesTakeTheBackrestGainAndSumsAreLimited) {
  const auto effects =
      list_of(FixedEffect({{SeatZone::SeatMiddleLeft, 1.0f}, {SeatZone::BackrestMiddleLeft, 1.0f}}, 1.0f,
                          {1.3f, 0.25f}),
              FixedEffect({{SeatZone::BackrestBottomRight, 1.0f}}, -1.5f));
  // Seat middle left: 1 × 1.3 limited to 1.0 on channel 4; backrest middle left: 1 × 0.25 on
  // channel 6; backrest bottom right: −1.5 limited to −1.0 on channel 3.
  EXPECT_EQ(mix_one_frame(effects, SeatLayout::EightChannelSeat),
            (std::vector<float>{0, 0, 0, -1.0f, 1.0f, 0, 0.25f, 0}));
  // Headphones: 1.3 on the seat channel; 0.25 − 1.5 on the backrest channel.
  EXPECT_EQ(mix_one_frame(effects, SeatLayout::HeadPhones), (std::vector<float>{1.0f, -1.0f}));
}

TEST(Mixing, EffectsWithoutZonesStillAdvance) {
  const auto effects = list_of(FixedEffect({}, 1.0f));
  mix_one_frame(effects, SeatLayout::HeadPhones);
  mix_one_frame(effects, SeatLayout::HeadPhones);
  // A zoneless effect is still pulled once per mixed frame.
  EXPECT_EQ(dynamic_cast<const FixedEffect&>(*effects[0]).frames, 2u);
}

TEST(ScenarioPlayer, EventsApplyBeforeTheFirstFrameAtOrAfterTheirTime) {
  const auto effects = list_of(FixedEffect({}, 0.0f));
  const std::vector<ScenarioEvent> events = {
      testing::at_ms(0.0, testing::rpm_state(1)), testing::at_ms(1.0, testing::rpm_state(2)),
      testing::at_ms(1.01, testing::rpm_state(3)), testing::stop_at_ms(2.0)};
  OfflineEnv env;
  render_effects(effects, env, events, kRate, 200);
  const auto& effect = dynamic_cast<const FixedEffect&>(*effects[0]);
  // Frame 48 at 1 ms means 48 frames per millisecond; 1.01 ms is frame 48.48, applied before frame
  // 49; the stop at 2 ms (frame 96) sends an empty state (rpm 0).
  EXPECT_EQ(effect.updates, (std::vector<std::pair<std::size_t, int>>{{0, 1}, {48, 2}, {49, 3}, {96, 0}}));
  EXPECT_EQ(effect.resets, (std::vector<std::size_t>{96}));
}

TEST(ScenarioPlayer, TimersFireAtTheirDeadlineBetweenEvents) {
  OfflineEnv env;
  std::vector<std::chrono::nanoseconds> fired;
  // Started out of deadline order; they fire in deadline order, each seeing now() at its own
  // deadline.
  env.timers().start(std::chrono::microseconds(1500), [&] { fired.push_back(env.now()); });
  env.timers().start(std::chrono::microseconds(500), [&] { fired.push_back(env.now()); });
  env.advance_to(std::chrono::milliseconds(3));
  EXPECT_EQ(fired, (std::vector<std::chrono::nanoseconds>{std::chrono::microseconds(500),
                                                          std::chrono::microseconds(1500)}));
  EXPECT_EQ(env.now(), std::chrono::milliseconds(3));
}

TEST(Rendering, TracksKeepEachEffectsSignalAndRouteItPerZone) {
  const auto effects = list_of(FixedEffect({{SeatZone::SeatFrontLeft, 0.5f},
                                            {SeatZone::BackrestBottomLeft, 1.0f},
                                            {SeatZone::SeatFrontLeft, 0.25f}},
                                           0.8f, {0.5f, 2.0f}));
  OfflineEnv env;
  const Rendering rendering = render_effects(effects, env, {}, kRate, 10);
  ASSERT_EQ(rendering.frames(), 10u);
  EXPECT_EQ(rendering.tracks[0].name, "fixed");
  // Front-left appears twice and the later weight wins: 0.8 × 0.25 × seat gain 0.5 = 0.1.
  EXPECT_EQ(rendering.tracks[0].zone_samples(SeatZone::SeatFrontLeft), std::vector<float>(10, 0.1f));
  // 0.8 × 1.0 × backrest gain 2.0 = 1.6; tracks are not limited, only mixes.
  EXPECT_EQ(rendering.tracks[0].zone_samples(SeatZone::BackrestBottomLeft), std::vector<float>(10, 1.6f));
  EXPECT_TRUE(rendering.tracks[0].zone_samples(SeatZone::SeatMiddleLeft).empty());
}

TEST(Rendering, MixingTracksLaterEqualsMixingWhileRendering) {
  // Separate environments, since each effect set runs on its own environment's timers.
  OfflineEnv env_a;
  OfflineEnv env_b;
  const auto make = [](OfflineEnv& env) {
    EffectList list = make_engine({{SeatZone::SeatFrontLeft, 1.0f}, {SeatZone::SeatFrontRight, 0.5f}}, 0.8f,
                                  0.6f, kRate, UiEffect{"engine", {}, 1.0f, std::nullopt}, env.env());
    for (auto& effect : make_abs({{SeatZone::SeatFrontRight, 1.0f}}, 0.8f, 0.6f, kRate,
                                 UiEffect{"abs", {}, 1.5f, std::nullopt}, env.env())) {
      list.push_back(std::move(effect));
    }
    return list;
  };
  auto state = testing::rpm_state(4000);
  // ABS on, so the ABS effect sounds alongside the engine.
  state.abs = true;
  const std::vector<ScenarioEvent> events = {testing::at_ms(0, state)};
  const auto a = make(env_a);
  const auto b = make(env_b);
  const auto tracks = render_effects(a, env_a, events, kRate, 4800);
  EXPECT_EQ(mix_channels(tracks, SeatLayout::FourChannelSeat),
            render_mix(b, env_b, events, kRate, 4800, SeatLayout::FourChannelSeat));
}

// Forwards to an effect and counts the blocks it reports silent.
class SilenceCounter final : public Effect {
 public:
  // Keeps a pointer to the counter, which must outlive the wrapper.
  SilenceCounter(EffectPtr inner, int& silent_blocks)
      : inner_(std::move(inner)), silent_blocks_(&silent_blocks) {}
  std::string name() const override { return inner_->name(); }
  std::span<const ZoneAmplitude> active_zones() const override { return inner_->active_zones(); }
  ZoneGains zone_gains() const override { return inner_->zone_gains(); }
  void update(const telemetry::CarState& state) override { inner_->update(state); }
  void reset() override { inner_->reset(); }
  float gain() const override { return inner_->gain(); }
  std::optional<Customizations> customizations() const override { return inner_->customizations(); }
  float next_sample() override { return inner_->next_sample(); }
  // Only block calls are counted; next_sample passes through uncounted.
  bool next_samples(std::span<float> out) override {
    const bool written = inner_->next_samples(out);
    *silent_blocks_ += written ? 0 : 1;
    return written;
  }
  OscillatorState output_state() const override { return inner_->output_state(); }

 private:
  EffectPtr inner_;
  int* silent_blocks_;
};

void check_block_mixing_equals_frame_mixing();

TEST(Rendering, BlockMixingEqualsFrameMixingBitForBit) {
  // Every built-in kind, each with a zone; two identical sets, one mixed a frame at a time, one in
  // blocks of uneven sizes, fed the same car states (amplitude changes land inside blocks); on every
  // vector path this processor has.
  for (const VectorPath path : {VectorPath::Baseline, VectorPath::Avx2, VectorPath::Avx512}) {
    limit_vector_path(path);
    SCOPED_TRACE(::testing::Message() << "path " << static_cast<int>(vector_path()));
    check_block_mixing_equals_frame_mixing();
  }
  // Ends on the widest setting so the following tests do not run on the narrowed path.
  limit_vector_path(VectorPath::Avx512);
}

void check_block_mixing_equals_frame_mixing() {
  const auto make = [](OfflineEnv& env) {
    EffectList list;
    const auto add = [&list](EffectList more) {
      for (auto& effect : more) {
        list.push_back(std::move(effect));
      }
    };
    // Effects that fall silent now and then (wheel slip, ABS, gear shift) come first, between and
    // last on channel 0, so the block mixer leaves out leading, middle and trailing terms.
    add(make_wheel_slip({{SeatZone::BackrestMiddleRight, 1.0f}, {SeatZone::SeatFrontLeft, 0.4f}}, 0.8f, 0.6f,
                        kRate, UiEffect{"wheel_slip", {}, 1.0f, std::nullopt}, env.env()));
    add(make_engine({{SeatZone::SeatFrontLeft, 1.0f}, {SeatZone::BackrestBottomLeft, 0.5f}}, 0.8f, 0.6f,
                    kRate, UiEffect{"engine", {}, 1.0f, std::nullopt}, env.env()));
    add(make_abs({{SeatZone::SeatFrontRight, 1.0f}, {SeatZone::SeatFrontLeft, 0.3f}}, 0.8f, 0.6f, kRate,
                 UiEffect{"abs", {}, 1.5f, std::nullopt}, env.env()));
    add(make_road_feel({{SeatZone::SeatMiddleLeft, 0.9f}}, 0.8f, 0.6f, kRate,
                       UiEffect{"road_feel", {}, 1.0f, std::nullopt}, env.env()));
    add(make_gear_shift({{SeatZone::SeatFrontLeft, 0.7f}}, 0.8f, 0.6f, kRate,
                        UiEffect{"gearShift", {}, 1.0f, std::nullopt}, env.env()));
    return list;
  };
  OfflineEnv env_frames;
  OfflineEnv env_blocks;
  const EffectList by_frame = make(env_frames);
  int silent_blocks = 0;
  int silent_mixes = 0;  // every effect silent
  EffectList by_block;
  for (auto& effect : make(env_blocks)) {
    // Every wrapper adds to the one shared counter.
    by_block.push_back(std::make_unique<SilenceCounter>(std::move(effect), silent_blocks));
  }
  FrameMixer frame_mixer(by_frame, SeatLayout::EightChannelSeat);
  FrameMixer block_mixer(by_block, SeatLayout::EightChannelSeat);
  const std::size_t channels = frame_mixer.channels();
  const std::array<std::size_t, 6> block_sizes = {1, 7, 256, 100, 37, 255};
  // The largest block size, 256, must fit within kBlockFrames.
  std::vector<float> expected(FrameMixer::kBlockFrames * channels);
  std::vector<float> got(FrameMixer::kBlockFrames * channels);
  // Car states for 90 steps, then the end of the session and 40 steps of fading to silence.
  for (int step = 0; step < 130; ++step) {
    // RPM climbs by 97 a step and the gear by one every 10 steps; ABS is off on every third step
    // and on steps 20–29 of every 30.
    auto state = testing::rpm_state(3000 + 97 * step);
    state.abs = step % 3 != 0 && step % 30 < 20;
    state.gear = 1 + step / 10;
    state.speed_kph = 80.0f + static_cast<float>(step);
    for (auto* wheel : {&state.wheels.front_left, &state.wheels.front_right, &state.wheels.rear_left,
                        &state.wheels.rear_right}) {
      // Slip is 0 on every fourth step and on steps 16–23 of every 24, else 3.
      wheel->slip = step % 4 == 0 || step % 24 >= 16 ? 0.0f : 3.0f;
      wheel->suspension_travel = step % 2 == 0 ? 0.01f : -0.02f;
    }
    // Both sets get the same call in the same step, so their states match.
    for (const EffectList* list : std::array<const EffectList*, 2>{&by_frame, &by_block}) {
      for (const auto& effect : *list) {
        if (step < 90) {
          effect->update(state);
        } else if (step == 90) {
          effect->update(telemetry::CarState{});
          effect->reset();
        }
      }
    }
    const std::size_t frames = block_sizes[static_cast<std::size_t>(step) % block_sizes.size()];
    for (std::size_t f = 0; f < frames; ++f) {
      // The expected frames, one mix call each.
      frame_mixer.mix(std::span<float>(expected.data() + f * channels, channels));
    }
    if (block_mixer.mix_block(got, frames)) {
      ASSERT_EQ(std::memcmp(expected.data(), got.data(), frames * channels * sizeof(float)), 0)
          << "step " << step;
    } else {
      ++silent_mixes;
      // A silent mix must match frames that are all +0.0 bits; the comparison of bits also rejects
      // −0.0.
      for (std::size_t i = 0; i < frames * channels; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(expected[i]), 0u) << "step " << step << " value " << i;
      }
    }
  }
  // More than 20 silent effect blocks and at least one fully silent mix.
  EXPECT_GT(silent_blocks, 20);
  EXPECT_GT(silent_mixes, 0);
}

// --- WAV --------------------------------------------------------------------------------------

std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  // Reads the field in host byte order.
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}
std::uint16_t u16_at(const std::string& bytes, std::size_t offset) {
  std::uint16_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 2);
  return value;
}

TEST(Wav, EightChannelFloatUsesTheExtensibleHeader) {
  const std::vector<float> samples = {0.5f, -0.25f, 0, 0, 0, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0, 0, -1.0f};
  const std::string wav = encode_wav(samples, 8, 48000, WavFormat::Float32);
  // 12 RIFF header + 8 chunk header + 40 extensible format + 8 data header + 64 data bytes (16
  // floats × 4).
  ASSERT_EQ(wav.size(), 12u + 8 + 40 + 8 + 64);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(wav, 4), wav.size() - 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(wav, 16), 40u);
  EXPECT_EQ(u16_at(wav, 20), 0xFFFE);
  EXPECT_EQ(u16_at(wav, 22), 8);
  EXPECT_EQ(u32_at(wav, 24), 48000u);
  // Byte rate: 48000 frames × 8 channels × 4 bytes; block align is 8 × 4 = 32.
  EXPECT_EQ(u32_at(wav, 28), 48000u * 32);
  EXPECT_EQ(u16_at(wav, 32), 32);  // block align
  EXPECT_EQ(u16_at(wav, 34), 32);  // bits
  EXPECT_EQ(u16_at(wav, 36), 22);  // extension
  EXPECT_EQ(u16_at(wav, 38), 32);  // valid bits
  EXPECT_EQ(u32_at(wav, 40), 0u);  // no speaker positions
  EXPECT_EQ(u16_at(wav, 44), 3);   // IEEE float
  // The data chunk begins at 60, so its first sample is at 68.
  EXPECT_EQ(wav.substr(60, 4), "data");
  EXPECT_EQ(u32_at(wav, 64), 64u);
  float first = 0;
  std::memcpy(&first, wav.data() + 68, 4);
  EXPECT_EQ(first, 0.5f);
  float last = 0;
  std::memcpy(&last, wav.data() + wav.size() - 4, 4);
  EXPECT_EQ(last, -1.0f);
}

TEST(Wav, StereoPcmConvertsLikeTheSixteenBitOutput) {
  const std::vector<float> samples = {0.5f, 1.0f,     -1.0f, std::numeric_limits<float>::quiet_NaN(),
                                      1.5f, -0.00001f};
  const std::string wav = encode_wav(samples, 2, 44100, WavFormat::Int16);
  // A plain 16-byte format chunk and 6 samples × 2 bytes of data.
  ASSERT_EQ(wav.size(), 12u + 8 + 16 + 8 + 12);
  EXPECT_EQ(u16_at(wav, 20), 1);  // PCM
  EXPECT_EQ(u16_at(wav, 22), 2);
  // 44100 frames × 2 channels × 2 bytes; the data starts at 44.
  EXPECT_EQ(u32_at(wav, 28), 44100u * 4);
  EXPECT_EQ(u16_at(wav, 34), 16);
  EXPECT_EQ(wav.substr(36, 4), "data");
  std::int16_t values[6];
  std::memcpy(values, wav.data() + 44, sizeof values);
  EXPECT_EQ(std::vector<std::int16_t>(std::begin(values), std::end(values)),
            (std::vector<std::int16_t>{16384, 32767, -32768, 0, 32767, 0}));
}

TEST(Wav, WritesTheFileAtomicallyAndReportsFailures) {
  // A folder named after the process id, so parallel runs do not share it.
  const auto folder = std::filesystem::temp_directory_path() / ("effects_wav_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "out.wav";
  const std::vector<float> samples(16, 0.25f);
  ASSERT_TRUE(write_wav(path, samples, 8, kRate, WavFormat::Float32));
  {
    // Closed before the folder is removed: Windows does not delete a file that is still open.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, encode_wav(samples, 8, kRate, WavFormat::Float32));
  }

  // The parent folder does not exist, so writing fails and the error message names the missing
  // part.
  const auto failed = write_wav(folder / "missing" / "out.wav", samples, 8, kRate, WavFormat::Float32);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("missing"), std::string::npos);
  // Removed only once the reader above has closed the file.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace effects
