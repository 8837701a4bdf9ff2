// The board's audio output: the frame ring, the three mix modes, the fill of device buffers, and the
// opening and restart of the stream on scripted devices; the zone test's and the test tone's signals.
#include "engine/board_audio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "audio/fake_host.hpp"
#include "engine/test_tone.hpp"
#include "engine/zone_test.hpp"
#include "engine_test_support.hpp"
#include "support/testing/stepping_clock.hpp"

namespace board {
namespace {

using effects::testing::eventually;
using namespace std::chrono_literals;

// Every channel carries the same value, so a popped frame shows which push it came from: the i-th
// push is frame_of(i).
AudioFrame frame_of(float value) {
  AudioFrame frame;
  frame.samples.fill(value);
  return frame;
}

// Only one channel is set and the rest keep the frame's default, which the expected outputs below
// take to be zero.
AudioFrame with_channel(std::size_t channel, float value) {
  AudioFrame frame;
  frame.samples[channel] = value;
  return frame;
}

// A ring made for 512 holds exactly 512 frames. The 513th push fails and overwrites nothing. One
// pop frees exactly one slot, so the frame pushed then (512.0) comes out last, after 1 to 511.
TEST(FrameRing, TakesCapacityFramesRefusesOneMoreAndAcceptsOneAfterAPop) {
  auto [producer, consumer] = make_frame_ring(512);
  // An empty ring's pop returns an empty optional, not a stale frame.
  EXPECT_FALSE(consumer.pop().has_value());
  for (int i = 0; i < 512; ++i) {
    ASSERT_TRUE(producer.push(frame_of(static_cast<float>(i)))) << i;
  }
  EXPECT_TRUE(producer.full());
  EXPECT_FALSE(producer.push(frame_of(-1.0f)));
  EXPECT_EQ(consumer.pop(), frame_of(0.0f));
  EXPECT_TRUE(producer.push(frame_of(512.0f)));
  EXPECT_FALSE(producer.push(frame_of(-1.0f)));
  for (int i = 1; i <= 512; ++i) {
    ASSERT_EQ(consumer.pop(), frame_of(static_cast<float>(i))) << i;
  }
  EXPECT_FALSE(consumer.pop().has_value());
}

// Positions count modulo twice the capacity. After 1023 push-pop pairs both ends read 1023, and
// the 1024th pair brings both back to 0.
TEST(FrameRing, PositionsWrapAfterTwiceTheCapacityAndSlotsAreReused) {
  auto [producer, consumer] = make_frame_ring(512);
  for (int i = 0; i < 1023; ++i) {
    ASSERT_TRUE(producer.push(frame_of(static_cast<float>(i))));
    ASSERT_EQ(consumer.pop(), frame_of(static_cast<float>(i)));
  }
  EXPECT_EQ(producer.position(), 1023u);
  EXPECT_EQ(consumer.position(), 1023u);
  ASSERT_TRUE(producer.push(frame_of(1023.0f)));
  EXPECT_EQ(producer.position(), 0u);
  ASSERT_EQ(consumer.pop(), frame_of(1023.0f));
  EXPECT_EQ(consumer.position(), 0u);
  // A full ring across the wrap.
  for (int i = 0; i < 512; ++i) {
    ASSERT_TRUE(producer.push(frame_of(static_cast<float>(i))));
  }
  // Another 512 frames, pushed after the wrap, fill the ring again. The refused 513th and the pop
  // of 0.0 show that the full check and the oldest-first order still hold with wrapped positions.
  EXPECT_FALSE(producer.push(frame_of(-1.0f)));
  EXPECT_EQ(consumer.pop(), frame_of(0.0f));
}

// Only the layout is inspected. head and tail must be at least a cache line apart, and capacity a
// line past tail, so the two indices, each moved by its own side, never share a line.
TEST(FrameRing, HeadAndTailLiveOnCacheLinesOfTheirOwn) {
  // A capacity of 4 is enough because no frame is pushed; only the field addresses are read.
  const detail::FrameRingState ring(4);
  const auto head = reinterpret_cast<std::uintptr_t>(&ring.head);
  const auto tail = reinterpret_cast<std::uintptr_t>(&ring.tail);
  const auto capacity = reinterpret_cast<std::uintptr_t>(&ring.capacity);
  EXPECT_GE(tail - head, detail::kCacheLine);
  EXPECT_GE(capacity - tail, detail::kCacheLine);
}

// 200,000 frames through a 64-frame ring pass through many wraps and many full and empty states.
// Both loops spin on a failed push or pop instead of blocking, and each frame must arrive exactly
// once, in order.
TEST(FrameRing, AProducerAndAConsumerOnTwoThreadsHandOverEveryFrameInOrder) {
  auto [producer, consumer] = make_frame_ring(64);
  constexpr int kFrames = 200'000;
  // The std::jthread joins at the end of the test scope, so the writer is done before producer and
  // consumer are destroyed.
  std::jthread writer([&producer] {
    for (int i = 0; i < kFrames;) {
      if (producer.push(frame_of(static_cast<float>(i)))) {
        ++i;
      }
    }
  });
  int expected = 0;
  AudioFrame frame;
  while (expected < kFrames) {
    // This overload of pop writes into an existing frame and returns whether it took one, instead
    // of returning an optional.
    if (consumer.pop(frame)) {
      ASSERT_EQ(frame, frame_of(static_cast<float>(expected)));
      ++expected;
    }
  }
}

// Gives each priority its own 16-frame ring and registers it with add_frame_source in the given
// mode. producers keeps the write ends in registration order, while list holds the read ends in
// whatever order add_frame_source leaves them; in Priority mode that is sorted.
struct Sources {
  explicit Sources(std::vector<std::uint8_t> priorities, MixMode mode) {
    for (std::uint8_t priority : priorities) {
      auto [producer, consumer] = make_frame_ring(16);
      producers.push_back(std::move(producer));
      add_frame_source(list, FrameSource{std::move(consumer), priority}, mode);
    }
  }
  // producers[i] belongs to the i-th priority passed in, which need not be list[i].
  std::vector<FrameProducer> producers;  // in registration order
  std::vector<FrameSource> list;
};

TEST(MixSources, SumAddsAndLimitsAverageDividesByAllSources) {
  Sources two({0, 0}, MixMode::Sum);
  two.producers[0].push(with_channel(2, 0.7f));
  two.producers[1].push(with_channel(2, 0.6f));
  // 0.7 + 0.6 = 1.3, limited to 1.0.
  EXPECT_FLOAT_EQ(mix_sources(two.list, MixMode::Sum).samples[2], 1.0f);

  Sources averaged({0, 0}, MixMode::Average);
  averaged.producers[0].push(with_channel(2, 0.7f));
  averaged.producers[1].push(with_channel(2, 0.6f));
  // (0.7 + 0.6) / 2 = 0.65.
  EXPECT_FLOAT_EQ(mix_sources(averaged.list, MixMode::Average).samples[2], 0.65f);

  Sources three({0, 0, 0}, MixMode::Average);
  three.producers[1].push(with_channel(0, 0.9f));
  // Only one of the three rings has a frame, but the divisor is still 3: 0.9 / 3 = 0.3. Empty
  // rings count as sources.
  EXPECT_FLOAT_EQ(mix_sources(three.list, MixMode::Average).samples[0], 0.3f);

  // The running sum is limited after every addition: 0.9 + 0.9 - 0.5 gives 0.5, not 1.3.
  Sources running({0, 0, 0}, MixMode::Sum);
  running.producers[0].push(with_channel(1, 0.9f));
  running.producers[1].push(with_channel(1, 0.9f));
  running.producers[2].push(with_channel(1, -0.5f));
  EXPECT_FLOAT_EQ(mix_sources(running.list, MixMode::Sum).samples[1], 0.5f);
}

TEST(MixSources, PriorityTakesTheFirstNonZeroSampleOfTheHighestPriority) {
  Sources sources({1, 2}, MixMode::Priority);  // B (1) registered before A (2)
  AudioFrame a;
  a.samples[3] = 0.0f;
  a.samples[4] = 0.2f;
  a.samples[5] = std::numeric_limits<float>::quiet_NaN();
  AudioFrame b;
  b.samples[3] = 0.5f;
  b.samples[4] = 0.9f;
  b.samples[5] = 0.4f;
  // Frame a goes to the priority-2 source (producers[1]) and frame b to the priority-1 source, so
  // on each channel a wins wherever its sample is non-zero.
  sources.producers[1].push(a);
  sources.producers[0].push(b);
  const AudioFrame mixed = mix_sources(sources.list, MixMode::Priority);
  // On channel 3, a's 0.0 counts as no sample, so b's 0.5 is taken. On channel 4, a's 0.2 beats
  // b's larger 0.9, because priority decides, not size.
  EXPECT_FLOAT_EQ(mixed.samples[3], 0.5f);
  EXPECT_FLOAT_EQ(mixed.samples[4], 0.2f);
  EXPECT_TRUE(std::isnan(mixed.samples[5]));  // a NaN counts as a sample (the fill silences it)
  // Channel 0 is zero in both frames, so the mix keeps zero.
  EXPECT_EQ(mixed.samples[0], 0.0f);
  // Both frames were taken, the unused one too.
  EXPECT_FALSE(sources.list[0].consumer.pop().has_value());
  EXPECT_FALSE(sources.list[1].consumer.pop().has_value());
}

// The sort is stable and highest first. The two priority-3 sources keep their registration order
// (2.0 before 3.0), and the priority-1 source (1.0) goes last.
TEST(MixSources, PrioritySourcesAreOrderedHighestFirstKeepingTheRegistrationOrderOfEquals) {
  Sources sources({1, 3, 3}, MixMode::Priority);
  sources.producers[0].push(frame_of(1.0f));
  sources.producers[1].push(frame_of(2.0f));
  sources.producers[2].push(frame_of(3.0f));
  ASSERT_EQ(sources.list.size(), 3u);
  EXPECT_EQ(sources.list[0].priority, 3);
  EXPECT_EQ(sources.list[1].priority, 3);
  EXPECT_EQ(sources.list[2].priority, 1);
  EXPECT_EQ(sources.list[0].consumer.pop(), frame_of(2.0f));
  EXPECT_EQ(sources.list[1].consumer.pop(), frame_of(3.0f));
  EXPECT_EQ(sources.list[2].consumer.pop(), frame_of(1.0f));

  Sources summed({1, 3, 3}, MixMode::Sum);
  // In Sum mode add_frame_source does not sort, so the first registered source, priority 1, stays
  // first.
  EXPECT_EQ(summed.list[0].priority, 1);
}

TEST(RenderFrames, OneMixedFramePerDeviceFrameOnTheDevicesRealChannels) {
  Sources sources({1}, MixMode::Priority);
  AudioFrame frame;
  for (std::size_t c = 0; c < 8; ++c) {
    // Channel c gets 0.1·(c+1), so each channel's place in the output shows in its value.
    frame.samples[c] = 0.1f * static_cast<float>(c + 1);
  }
  // The NaN on channel 7 is written out as 0, as the eighth value of expected_frame shows.
  frame.samples[7] = std::numeric_limits<float>::quiet_NaN();
  sources.producers[0].push(frame);
  sources.producers[0].push(frame);

  // Ten channels, two frames and a partial third: channels 8 and 9 and the partial frame are silent.
  std::vector<float> out(23, 9.0f);
  // The last argument is the device's channel count. 23 samples at 10 channels make two whole
  // frames (20 samples) plus 3 left over, and each whole frame pops one mixed frame.
  render_frames(sources.list, MixMode::Priority, out, 10);
  // Channels 8 and 9 have no sample in an AudioFrame and are written as 0. Channel 7 is 0 because
  // of the NaN.
  const std::vector<float> expected_frame = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.0f, 0.0f, 0.0f};
  for (std::size_t f = 0; f < 2; ++f) {
    for (std::size_t c = 0; c < 10; ++c) {
      EXPECT_FLOAT_EQ(out[f * 10 + c], expected_frame[c]) << f << "/" << c;
    }
  }
  // The leftover samples 20 to 22 are overwritten with zero, not left at 9.0.
  EXPECT_EQ(out[20], 0.0f);
  EXPECT_EQ(out[22], 0.0f);

  // Two channels: the first two of each frame; an empty ring plays zeros.
  sources.producers[0].push(frame);
  std::vector<float> stereo(4, 9.0f);
  render_frames(sources.list, MixMode::Priority, stereo, 2);
  // 4 samples at 2 channels make two frames. The one pushed frame gives 0.1 and 0.2, and the now
  // empty ring gives 0 and 0.
  EXPECT_EQ(stereo, (std::vector<float>{0.1f, 0.2f, 0.0f, 0.0f}));

  // No source at all: silence.
  std::vector<FrameSource> none;
  std::vector<float> quiet(16, 9.0f);
  render_frames(none, MixMode::Sum, quiet, 8);
  EXPECT_EQ(quiet, std::vector<float>(16, 0.0f));
}

// Each test gets a fresh FakeHost, shared with the manager, and a VirtualClock that the manager
// sleeps on. Its waits end only when the test advances the clock.
class AudioManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<AudioManager> make(MixMode mode = MixMode::Priority) {
    return std::make_unique<AudioManager>(host, mode, clock);
  }

  std::shared_ptr<audio::fake::FakeHost> host = std::make_shared<audio::fake::FakeHost>();
  support::VirtualClock clock;
};

TEST_F(AudioManagerTest, OpeningWaitsForTheBoardDeviceSearchingOnceASecond) {
  // The only device at first matches neither board name, so open() finds nothing and sleeps.
  host->add_device(audio::fake::simple_device("Speakers", 2));
  auto manager = make();
  support::Result<void, std::string> opened = support::fail(std::string("not yet"));
  std::jthread opener([&] { opened = manager->open(); });
  // This returns once the opener is parked in its sleep. Until a device is found, sample_rate
  // stays empty.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_FALSE(manager->sample_rate().has_value());
  host->add_device(audio::fake::simple_device("Debug Tarvik (Realtek(R) Audio)", 2, 44'100));
  // The device was added during the sleep, so one second of virtual time wakes the search and it
  // finds the device.
  clock.advance(1s);
  opener.join();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_TRUE(manager->running());
  EXPECT_EQ(manager->device_name(), "Debug Tarvik (Realtek(R) Audio)");
  // The rate comes from the device script (44,100), not from a fixed default.
  EXPECT_EQ(manager->sample_rate(), 44'100u);
  EXPECT_EQ(manager->channels(), 2u);
}

TEST_F(AudioManagerTest, OpeningCanBeCalledOff) {
  auto manager = make();
  std::stop_source stop;
  support::Result<void, std::string> opened;
  // Requesting stop while open() sleeps in its search ends it with the "stopped" error instead of
  // waiting on for a device.
  std::jthread opener([&] { opened = manager->open(stop.get_token()); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  stop.request_stop();
  opener.join();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "open board audio: stopped");
}

TEST_F(AudioManagerTest, PlaysTheRingsOfItsSourcesOnTheBoardDevice) {
  auto device = host->add_device(audio::fake::simple_device("Tarvik! Haptic Core", 8));
  auto manager = make();
  ASSERT_TRUE(manager->open().has_value());
  // The ring uses the zone test's capacity and priority, the way the zone test registers its
  // source.
  auto [producer, consumer] = make_frame_ring(kZoneTestRingCapacity);
  manager->add_source(std::move(consumer), kZoneTestPriority);
  ASSERT_TRUE(manager->play());
  EXPECT_TRUE(manager->playing());
  producer.push(with_channel(4, 0.5f));
  // Two device frames of 8 channels give 16 samples: the pushed frame with 0.5 on channel 4, then
  // zeros from the empty ring.
  const auto out = device->last_stream()->pull<float>(2, 9.0f);
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(AudioManagerTest, AFailedStreamIsRebuiltByTheWatcherOnceTheDeviceIsBack) {
  auto device = host->add_device(audio::fake::simple_device("Tarvik! Haptic Core", 8, 48'000));
  auto manager = make();
  ASSERT_TRUE(manager->open().has_value());
  manager->start_restart_watcher();
  auto [producer, consumer] = make_frame_ring(16);
  manager->add_source(std::move(consumer), 1);
  ASSERT_TRUE(manager->play());
  auto first = device->last_stream();

  ::testing::internal::CaptureStdout();
  // Unplugging fails the stream. The manager flags a restart and clears running at once, before
  // the watcher acts.
  device->unplug();
  EXPECT_TRUE(manager->restart_requested());
  EXPECT_FALSE(manager->running());
  // The watcher's next pass takes the request and then searches while the device is away.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // Ending the watcher's 500 ms pause makes it clear the request. With the device still away, it
  // parks again in the search (one sleeper), and no restart is counted yet.
  clock.advance(500ms);
  ASSERT_TRUE(eventually([&] { return !manager->restart_requested() && clock.sleepers() == 1; }));
  EXPECT_EQ(manager->restarts(), 0u);

  device->replug();
  // After the replug, one second of virtual time ends the search's sleep. The stream is rebuilt,
  // restarts becomes 1, and the single line checked below is printed.
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return manager->restarts() == 1; }));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Audio Stream restarted.\n");
  auto second = device->last_stream();
  ASSERT_NE(second, first);
  EXPECT_TRUE(second->playing());    // opened while `playing` was set
  EXPECT_FALSE(manager->running());  // not set again by a restart
  // The rebuilt stream still reads the same source ring: a frame pushed now appears on channel 1
  // of its first device frame.
  producer.push(with_channel(1, 0.25f));
  EXPECT_EQ(second->pull<float>(1)[1], 0.25f);
}

TEST_F(AudioManagerTest, AFailedRebuildIsTriedAgainAfterAPause) {
  auto device = host->add_device(audio::fake::simple_device("Tarvik! Haptic Core", 8));
  auto manager = make();
  ASSERT_TRUE(manager->open().has_value());
  manager->start_restart_watcher();
  ASSERT_TRUE(manager->play());

  auto broken = audio::fake::simple_device("Tarvik! Haptic Core", 8);
  broken.fail_build = true;
  // With fail_build scripted, every later build fails. Failing the live stream with a backend
  // error then sets the restart request.
  device->set_script(broken);
  device->last_stream()->fail(
      audio::make_error(audio::ErrorKind::Backend, "output stream", "Tarvik! Haptic Core", "buffer lost"));
  EXPECT_TRUE(manager->restart_requested());
  // In each pass the watcher sits in its 500 ms pause. Ending it leads to exactly one more failed
  // build, after which the request is set again, so a failed rebuild keeps being retried after
  // each pause.
  for (int pass = 1; pass <= 2; ++pass) {
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    const auto attempts = device->build_attempts();
    clock.advance(500ms);
    ASSERT_TRUE(eventually([&] { return device->build_attempts() > attempts; })) << pass;
    ASSERT_TRUE(eventually([&] { return manager->restart_requested(); })) << pass;
  }
  ::testing::internal::CaptureStdout();
  // With a working script again, the build after the next pause succeeds. The new stream plays
  // because play() was called before the failure.
  device->set_script(audio::fake::simple_device("Tarvik! Haptic Core", 8));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(500ms);
  ASSERT_TRUE(eventually([&] { return manager->restarts() == 1; }));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Audio Stream restarted.\n");
  EXPECT_TRUE(device->last_stream()->playing());
}

TEST(ZoneTest, ZonesMapToBoardChannelsOnTheirLowByte) {
  // Only the low byte counts, so 0x0103 maps like 3, to channel 4. Zones 1 to 8 reach the eight
  // channels in this order, and 0, 9 and 0xFFFF all fall to channel 0.
  const std::vector<std::pair<std::uint16_t, std::uint8_t>> cases = {
      {1, 0}, {2, 1}, {3, 4}, {4, 5}, {5, 2},      {6, 3},
      {7, 6}, {8, 7}, {0, 0}, {9, 0}, {0x0103, 4}, {0xFFFF, 0}};
  for (const auto& [zone, channel] : cases) {
    EXPECT_EQ(zone_test_channel(zone), channel) << zone;
  }
}

TEST(ZoneTest, TheToneRunsAtTheStreamsRateOnTheTestedChannelOnly) {
  // There is one oscillator per board channel, all at 100 Hz and at the stream's 44,100 Hz, and
  // only channel 4's reports pending().
  auto oscillators = zone_test_oscillators(4, 44'100);
  for (std::size_t c = 0; c < 8; ++c) {
    EXPECT_EQ(oscillators[c].sample_rate(), 44'100.0f);
    EXPECT_EQ(oscillators[c].frequency(), 100.0f);
    EXPECT_EQ(oscillators[c].pending(), c == 4) << c;
  }
  auto [producer, consumer] = make_frame_ring(kZoneTestRingCapacity);
  // Fills the ring, then waits out the time (on a clock whose sleeps pass at once: a slow machine
  // must not end the tone before the ring is full).
  support::testing::SteppingClock clock;
  produce_test_tone(producer, oscillators, 20ms, clock);
  // produce_test_tone returned with the ring full and exactly 20 ms passed on the stepping clock.
  EXPECT_TRUE(producer.full());
  EXPECT_EQ(clock.elapsed(), 20ms);
  std::vector<float> tone;
  AudioFrame frame;
  while (consumer.pop(frame)) {
    for (std::size_t c = 0; c < 8; ++c) {
      if (c != 4) {
        ASSERT_EQ(frame.samples[c], 0.0f);
      }
    }
    tone.push_back(frame.samples[4]);
  }
  // The ring was filled exactly once, so there are kZoneTestRingCapacity frames, each with sound
  // only on channel 4.
  ASSERT_EQ(tone.size(), kZoneTestRingCapacity);
  // The amplitude takes over at the sine's first zero crossing: after half a period of 100 Hz, 220.5
  // samples at 44.1 kHz (it would be 240 at 48 kHz).
  const auto first_sound = std::find_if(tone.begin(), tone.end(), [](float x) { return x != 0.0f; });
  EXPECT_EQ(first_sound - tone.begin(), 220);
  float peak = 0.0f;
  for (float x : tone) {
    peak = std::max(peak, std::fabs(x));
  }
  // The peak reaches the tone's amplitude, 0.8, within 1e-3.
  EXPECT_NEAR(peak, 0.8f, 1e-3f);
}

// The callback writes each oscillator sample to 8 consecutive outputs, one per channel. Here 29
// samples give three whole groups and a partial fourth of 5, which still takes the next oscillator
// sample.
TEST(TestTone, EveryGroupOfEightSamplesCarriesOneSample) {
  effects::SineOscillator reference(48'000.0f, effects::kTestToneFrequency, effects::kTestToneAmplitude);
  // The callback must hold its own copy of the oscillator state: the expected samples are then
  // drawn from reference, and they can only match if both start from the same state.
  effects::TestToneCallback callback(reference);
  std::vector<float> out(8 * 3 + 5, 9.0f);
  callback(out);
  for (std::size_t group = 0; group < 4; ++group) {
    const float expected = reference.next_sample();
    for (std::size_t i = group * 8; i < std::min(out.size(), group * 8 + 8); ++i) {
      EXPECT_EQ(out[i], expected) << i;
    }
  }
}

TEST(TestTone, PlaysOnTheChosenDeviceAndClosesTheStream) {
  audio::fake::FakeHost host;
  auto device =
      host.add_device(audio::fake::simple_device("Tarvik! Haptic Core", 8, 48'000, audio::SampleFormat::I32));
  ::testing::internal::CaptureStdout();
  // choose_test_device prints a sample-format line; it is captured here only to keep it out of the
  // output.
  auto chosen = effects::choose_test_device(host);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  ASSERT_TRUE(effects::play_test_tone(*chosen, 1ms).has_value());
  auto stream = device->last_stream();
  // The stream is built as F32 although the device script lists I32. It runs on 8 channels at 48
  // kHz and is closed by the time play_test_tone returns.
  EXPECT_EQ(stream->format(), audio::SampleFormat::F32);
  EXPECT_EQ(stream->config(), (audio::StreamConfig{8, 48'000, std::nullopt}));
  EXPECT_TRUE(stream->closed());

  auto broken = audio::fake::simple_device("Tarvik! Haptic Core", 8, 48'000, audio::SampleFormat::I32);
  // With fail_play the build succeeds but play fails. Adding fail_build then yields the build
  // error instead, so a failed build is reported before any play is tried.
  broken.fail_play = true;
  device->set_script(broken);
  EXPECT_EQ(effects::play_test_tone(*chosen, 1ms).error(), "Can't play stream");
  broken.fail_build = true;
  device->set_script(broken);
  EXPECT_EQ(effects::play_test_tone(*chosen, 1ms).error(), "Can't build stream");
}

}  // namespace
}  // namespace board
