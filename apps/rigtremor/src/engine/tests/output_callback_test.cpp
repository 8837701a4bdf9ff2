// The effect output callback: routing of zones to the seat's channels in every layout, mixing,
// limiting and conversion into every sample format, played through streams of the fake host.
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "audio/fake_host.hpp"
#include "engine/output_stream.hpp"
#include "engine_test_support.hpp"
#include "support/testing/latch.hpp"

namespace effects {
namespace {

using testing::list_of;
using testing::scripted;
using Z = SeatZone;

// Fed in as an effect sample to show that NaN comes out as silence in every format.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds a stream of T on a fake device of `channels` channels playing `effects` with `layout`.
template <audio::Sample T>
struct StreamRig {
  // The device is made with T's format, and the stream is built for it with a 512-frame buffer and
  // set playing before any pull; list and counters are shared with the callback so tests can
  // replace, hold or inspect them.
  StreamRig(EffectList effects, SeatLayout layout, std::uint16_t channels)
      : list(std::make_shared<SharedEffectList>(std::move(effects))),
        counters(std::make_shared<StreamCounters>()) {
    device = host.add_device(audio::fake::simple_device("Seat", channels, 48'000, audio::kSampleFormatOf<T>));
    auto built = build_effect_stream(*device, OutputConfig{channels, 48'000, 512}, audio::kSampleFormatOf<T>,
                                     list, layout, counters, nullptr);
    EXPECT_TRUE(built.has_value()) << built.error().text();
    stream = std::move(*built);
    EXPECT_TRUE(stream->play().has_value());
  }

  // initial prefills the buffer, so any sample the callback leaves unwritten keeps that value and
  // fails the comparison with the expected mix.
  std::vector<T> pull(std::size_t frames, T initial = T{}) {
    return device->last_stream()->pull<T>(frames, initial);
  }
  // Counts samples rather than frames, so a buffer can end partway through a frame.
  std::vector<T> pull_samples(std::size_t samples, T initial) {
    return device->last_stream()->pull_samples<T>(samples, initial);
  }

  audio::fake::FakeHost host;
  std::shared_ptr<audio::fake::FakeDevice> device;
  std::shared_ptr<SharedEffectList> list;
  std::shared_ptr<StreamCounters> counters;
  std::unique_ptr<audio::OutputStream> stream;
};

struct RoutingCase {
  const char* name;
  SeatLayout layout;
  // A factory, since EffectList holds unique pointers and cannot be copied out of a const array;
  // each run builds fresh effects.
  std::function<EffectList()> effects;
  std::vector<float> expected;  // one frame, every channel of the layout
};

const RoutingCase kRoutingCases[] = {
    {"EightChannelsGiveEveryZoneItsOwnChannelMiddleZonesCrossed",
     SeatLayout::EightChannelSeat,
     [] {
       // Each channel is zone amplitude × sample 0.8 × the gain of its side, e.g. backrest 0.5 ×
       // 0.8 × 0.5 = 0.2.
       return list_of(
           scripted({{Z::SeatMiddleLeft, 0.5f}, {Z::BackrestMiddleLeft, 0.5f}, {Z::SeatFrontRight, 0.25f}},
                    0.8f, {1.0f, 0.5f}));
     },
     // seat gain 1 on zones 6 and 1, backrest gain 0.5 on zone 4
     {0.0f, 0.2f, 0.0f, 0.0f, 0.4f, 0.0f, 0.2f, 0.0f}},
    {"TwoEffectsOnOneZoneAddUp",
     SeatLayout::EightChannelSeat,
     [] {
       // Same channel: 0.25 + 0.5 = 0.75.
       return list_of(scripted({{Z::SeatFrontLeft, 1.0f}}, 0.25f),
                      scripted({{Z::SeatFrontLeft, 1.0f}}, 0.5f));
     },
     {0.75f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    {"FourChannelsKeepTheLaterZoneOfOneEffectOnASharedChannel",
     SeatLayout::FourChannelSeat,
     [] {
       // Both zones share channel 3; the later 0.6 × 0.5 = 0.3 replaces the earlier 0.2 × 0.5 =
       // 0.1 instead of adding up to 0.4.
       return list_of(scripted({{Z::SeatFrontLeft, 0.2f}, {Z::SeatFrontRight, 0.6f}}, 0.5f));
     },
     {0.0f, 0.0f, 0.0f, 0.3f}},
    {"FourChannelsAddTwoEffectsOnASharedChannel",
     SeatLayout::FourChannelSeat,
     [] {
       // Channel 2 gets two effects: 0.25 × 0.5 + 0.5 × 0.5 = 0.375 with backrest gain 0.5 each;
       // the third effect puts 0.5 on channels 0 and 1.
       return list_of(scripted({{Z::BackrestBottomLeft, 1.0f}}, 0.25f, {1.0f, 0.5f}),
                      scripted({{Z::BackrestBottomRight, 1.0f}}, 0.5f, {1.0f, 0.5f}),
                      scripted({{Z::BackrestMiddleLeft, 1.0f}, {Z::SeatMiddleRight, 1.0f}}, 0.5f));
     },
     {0.5f, 0.5f, 0.375f, 0.0f}},
    {"HeadPhonesPutSeatZonesOnTheLeftAndBackrestZonesOnTheRight",
     SeatLayout::HeadPhones,
     [] {
       // Left: 0.25 + 0.125 = 0.375 from the two seat zones; right: 0.5 from the backrest zone.
       return list_of(scripted({{Z::SeatFrontRight, 1.0f}}, 0.25f),
                      scripted({{Z::BackrestMiddleRight, 1.0f}}, 0.5f),
                      scripted({{Z::SeatMiddleLeft, 1.0f}}, 0.125f));
     },
     {0.375f, 0.5f}},
    {"MixedValuesAreLimitedToOne",
     SeatLayout::EightChannelSeat,
     [] {
       // 0.8 + 0.5 = 1.3 is limited to 1 and -1.5 to -1; 0.25 stays as it is.
       return list_of(scripted({{Z::SeatFrontLeft, 1.0f}}, 0.8f), scripted({{Z::SeatFrontLeft, 1.0f}}, 0.5f),
                      scripted({{Z::SeatFrontRight, 1.0f}}, -1.5f),
                      scripted({{Z::BackrestBottomLeft, 1.0f}}, 0.25f));
     },
     {1.0f, -1.0f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    {"AnEmptyListIsSilent",
     SeatLayout::EightChannelSeat,
     [] { return EffectList{}; },
     {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
};

class Routing : public ::testing::TestWithParam<RoutingCase> {};

TEST_P(Routing, EveryFrameCarriesTheRoutedMix) {
  const RoutingCase& c = GetParam();
  const auto channels = channel_count(c.layout);
  StreamRig<float> rig(c.effects(), c.layout, channels);
  // Prefilled with 9 so that unwritten samples show; step 0 means every frame equals the expected
  // one.
  const auto samples = rig.pull(3, 9.0f);
  ASSERT_EQ(samples.size(), 3u * channels);
  for (std::size_t frame = 0; frame < 3; ++frame) {
    for (std::size_t ch = 0; ch < channels; ++ch) {
      EXPECT_FLOAT_EQ(samples[frame * channels + ch], c.expected[ch])
          << "frame " << frame << " channel " << ch;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OutputCallback, Routing, ::testing::ValuesIn(kRoutingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Channels 0..4 carry 0.5, 1.0, -1.0, NaN and 1.3; what each format makes of them.
template <audio::Sample T>
void expect_converted(std::array<T, 5> expected) {
  SCOPED_TRACE(audio::sample_format_name(audio::kSampleFormatOf<T>));
  StreamRig<T> rig(
      list_of(scripted({{Z::SeatFrontLeft, 1.0f}}, 0.5f), scripted({{Z::SeatFrontRight, 1.0f}}, 1.0f),
              scripted({{Z::BackrestBottomLeft, 1.0f}}, -1.0f),
              scripted({{Z::BackrestBottomRight, 1.0f}}, kNaN), scripted({{Z::SeatMiddleLeft, 1.0f}}, 1.3f)),
      SeatLayout::EightChannelSeat, 8);
  const auto samples = rig.pull(2);
  ASSERT_EQ(samples.size(), 16u);
  // For unsigned formats silence is the midpoint, not zero, so untouched channels are compared
  // with from_f32(0).
  const T silence = audio::from_f32<T>(0.0f);
  for (std::size_t frame = 0; frame < 2; ++frame) {
    for (std::size_t c = 0; c < 5; ++c) {
      EXPECT_EQ(samples[frame * 8 + c], expected[c]) << "channel " << c;
    }
    for (std::size_t c = 5; c < 8; ++c) {
      EXPECT_EQ(samples[frame * 8 + c], silence) << "channel " << c;
    }
  }
}

TEST(OutputCallback, EveryFormatGetsTheConvertedLimitedMixAndNaNAsSilence) {
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
  constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t two63 = std::uint64_t{1} << 63;
  // Signed formats: 0.5 becomes half the positive range (16384 for 16 bits), 1.0 the maximum, -1.0
  // the minimum, NaN 0, and 1.3 is limited to the maximum.
  expect_converted<std::int8_t>({64, 127, -128, 0, 127});
  expect_converted<std::int16_t>({16384, 32767, -32768, 0, 32767});
  expect_converted<std::int32_t>({1 << 30, 2147483647, -2147483647 - 1, 0, 2147483647});
  expect_converted<std::int64_t>({std::int64_t{1} << 62, i64max, i64min, 0, i64max});
  // Unsigned formats are shifted by the midpoint: for 8 bits, 0.5 → 128 + 64 = 192, -1.0 → 0 and
  // NaN → 128.
  expect_converted<std::uint8_t>({192, 255, 0, 128, 255});
  expect_converted<std::uint16_t>({49152, 65535, 0, 32768, 65535});
  expect_converted<std::uint32_t>({3221225472u, 4294967295u, 0u, 2147483648u, 4294967295u});
  expect_converted<std::uint64_t>({3 * (std::uint64_t{1} << 62), u64max, 0, two63, u64max});
  expect_converted<float>({0.5f, 1.0f, -1.0f, 0.0f, 1.0f});
  expect_converted<double>({0.5, 1.0, -1.0, 0.0, 1.0});
}

TEST(OutputCallback, AnEmptyListPlaysTheUnsignedMidpoint) {
  StreamRig<std::uint8_t> u8(EffectList{}, SeatLayout::EightChannelSeat, 8);
  // Prefilled with 7, yet every sample becomes the midpoint: 128, or 32768 for 16 bits.
  EXPECT_EQ(u8.pull(4, 7), std::vector<std::uint8_t>(32, 128));
  StreamRig<std::uint16_t> u16(EffectList{}, SeatLayout::EightChannelSeat, 8);
  EXPECT_EQ(u16.pull(4, 7), std::vector<std::uint16_t>(32, 32768));
}

TEST(OutputCallback, EveryEffectAdvancesOncePerFrameZonesOrNot) {
  auto with_zones = std::make_shared<testing::EffectLog>();
  auto without = std::make_shared<testing::EffectLog>();
  StreamRig<float> rig(list_of(scripted({{Z::SeatFrontLeft, 1.0f}}, 0.1f, {1, 1}, with_zones),
                               scripted({}, 0.1f, {1, 1}, without)),
                       SeatLayout::EightChannelSeat, 8);
  // 512 + 100 = 612 frames, so each effect gives 612 samples, the one without zones included.
  rig.pull(512);
  rig.pull(100);
  EXPECT_EQ(with_zones->samples.load(), 612);
  EXPECT_EQ(without->samples.load(), 612);
}

TEST(OutputCallback, APartialLastFrameIsSilenceAndNothingIsWrittenBeyondTheBuffer) {
  auto log = std::make_shared<testing::EffectLog>();
  StreamRig<float> rig(list_of(scripted({{Z::SeatFrontLeft, 1.0f}}, 0.5f, {1, 1}, log)),
                       SeatLayout::EightChannelSeat, 8);
  // Two whole frames and three samples of a third.
  const auto samples = rig.pull_samples(19, 9.0f);
  // With eight channels, 19 samples are two frames plus three; only frames 0 and 1 carry 0.5 on
  // channel 0.
  ASSERT_EQ(samples.size(), 19u);
  EXPECT_EQ(samples[0], 0.5f);
  EXPECT_EQ(samples[8], 0.5f);
  EXPECT_EQ(samples[16], 0.0f);
  EXPECT_EQ(samples[17], 0.0f);
  EXPECT_EQ(samples[18], 0.0f);
  // next_sample ran once per whole frame, so twice.
  EXPECT_EQ(log->samples.load(), 2);

  // Fewer samples than one frame: all silence, no effect advanced.
  EXPECT_EQ(rig.pull_samples(5, 9.0f), std::vector<float>(5, 0.0f));
  EXPECT_EQ(log->samples.load(), 2);
}

TEST(OutputCallback, ChannelsTheLayoutDoesNotReachAreSilent) {
  // A HeadPhones seat on an eight-channel stream: channels 2..7 carry nothing.
  StreamRig<float> rig(list_of(scripted({{Z::SeatFrontLeft, 1.0f}, {Z::BackrestBottomLeft, 1.0f}}, 0.5f)),
                       SeatLayout::HeadPhones, 8);
  EXPECT_EQ(rig.pull(1, 9.0f), (std::vector<float>{0.5f, 0.5f, 0, 0, 0, 0, 0, 0}));
}

TEST(OutputCallback, AListHeldPastTheBoundGivesABufferOfSilenceCounted) {
  auto log = std::make_shared<testing::EffectLog>();
  StreamRig<std::int16_t> rig(list_of(scripted({{Z::SeatFrontLeft, 1.0f}}, 0.5f, {1, 1}, log)),
                              SeatLayout::EightChannelSeat, 8);
  support::testing::Latch holding(1);
  support::testing::Latch release(1);
  // The holder thread keeps the list inside with_effects until release, so the callback cannot get
  // it.
  std::jthread holder([&] {
    rig.list->with_effects([&](const EffectList&) {
      holding.count_down();
      release.wait();
    });
  });
  holding.wait();
  // The callback gives up: it writes a full buffer of int16 silence over the prefill 7, counts one
  // silent buffer and advances no effect.
  EXPECT_EQ(rig.pull(64, 7), std::vector<std::int16_t>(64 * 8, 0));
  EXPECT_EQ(rig.counters->silent_buffers.load(), 1u);
  EXPECT_EQ(log->samples.load(), 0);
  release.count_down();
  holder.join();

  const auto after = rig.pull(1);
  // Once released, the next buffer plays again: 0.5 becomes 16384, and the counter stays at 1.
  EXPECT_EQ(after[0], 16384);
  EXPECT_EQ(rig.counters->silent_buffers.load(), 1u);
}

TEST(OutputCallback, AReplacedListPlaysFromTheNextBuffer) {
  StreamRig<float> rig(list_of(scripted({{Z::SeatFrontLeft, 1.0f}}, 0.5f)), SeatLayout::EightChannelSeat, 8);
  EXPECT_EQ(rig.pull(1)[0], 0.5f);
  // Replaced between pulls, and the very next buffer already plays the new list.
  rig.list->replace(list_of(scripted({{Z::SeatFrontRight, 1.0f}}, 0.25f)));
  const auto next = rig.pull(1);
  EXPECT_EQ(next[0], 0.0f);
  EXPECT_EQ(next[1], 0.25f);
}

TEST(OutputConfigFor, TakesTheLayoutsChannelsTheRateAndABufferOfAtLeast512Frames) {
  // Without a size range the buffer is 512; with 64..4096 it is raised to 512; with 1024..4096 it
  // is the range's minimum, 1024.
  const audio::SupportedConfig no_range{2, 44'100, std::nullopt, audio::SampleFormat::I16};
  EXPECT_EQ(output_config_for(no_range, SeatLayout::HeadPhones), (OutputConfig{2, 44'100, 512}));
  const audio::SupportedConfig small{8, 48'000, audio::BufferSizeRange{64, 4096}, audio::SampleFormat::F32};
  EXPECT_EQ(output_config_for(small, SeatLayout::EightChannelSeat), (OutputConfig{8, 48'000, 512}));
  const audio::SupportedConfig large{8, 96'000, audio::BufferSizeRange{1024, 4096}, audio::SampleFormat::I32};
  EXPECT_EQ(output_config_for(large, SeatLayout::EightChannelSeat), (OutputConfig{8, 96'000, 1024}));
  EXPECT_EQ(debug_text(OutputConfig{8, 48'000, 512}),
            "OutputConfig { channels: 8, sample_rate: SampleRate(48000), buffer_size: Fixed(512) }");
}

}  // namespace
}  // namespace effects
