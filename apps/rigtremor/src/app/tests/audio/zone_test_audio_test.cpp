// The zone and actuator tests through the dispatcher on a private PulseAudio daemon: what reaches the
// sink, captured from its monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../app_fixture.hpp"
#include "audio/testing/pulse_server.hpp"
#include "audio/testing/signal.hpp"

namespace audio::testing {
// Names the sink in a failed case's message.
void PrintTo(const NullSink& sink, std::ostream* out) {
  *out << sink.name;
}
}  // namespace audio::testing

namespace app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The part of `signal` from its first to its last sample above `level` (the capture also holds the
// silence before and after the tone).
std::vector<float> sounding(const std::vector<float>& signal, float level) {
  const auto loud = [level](float x) { return std::abs(x) > level; };
  const auto first = std::find_if(signal.begin(), signal.end(), loud);
  const auto last = std::find_if(signal.rbegin(), signal.rend(), loud).base();
  return first < last ? std::vector<float>(first, last) : std::vector<float>{};
}

class ZoneTestAudioTest : public testing::AppFixture {
 protected:
  // Starts the daemon with `sink` and records its monitor until data flows.
  void start(const audio::testing::NullSink& sink) {
    auto server = audio::testing::PulseServer::start({sink});
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    auto capture = server_->capture(sink.name);
    ASSERT_TRUE(capture) << capture.error();
    capture_ = std::move(*capture);
    for (int i = 0; i < 500 && capture_->bytes_recorded() == 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  void TearDown() override {
    capture_.reset();
    server_.reset();
    AppFixture::TearDown();
  }

  std::unique_ptr<audio::testing::PulseServer> server_;
  std::unique_ptr<audio::testing::Capture> capture_;
};

// The seat's sink as the tests keep it (its keep-alive holds it at a 10 ms latency), and as
// `scripts/run --virtual-seat` adds it to a sound server where nothing else plays: 32-bit integers,
// the sink's pace set by the board stream alone, which the null sink then takes in bursts of about
// 20 ms.
const audio::testing::NullSink kZoneToneSinks[] = {
    audio::testing::seat_sink(),
    {.name = "rigtremor_virtual_seat",
     .description = "Tarvik! Haptic Core",
     .format = "s32le",
     .keep_alive_latency = std::nullopt},
};

class ZoneToneTest : public ZoneTestAudioTest,
                     public ::testing::WithParamInterface<audio::testing::NullSink> {};

TEST_P(ZoneToneTest, ZoneThreeForOneSecondSoundsOnlyBoardChannelFour) {
  // The board's audio device: the first whose name holds "Tarvik".
  start(GetParam());
  ASSERT_TRUE(capture_);
  EXPECT_EQ(call("play_on", json{{"zone", 3}, {"duration", 1}}), ok(nullptr));
  auto recorded = capture_->stop();
  ASSERT_TRUE(recorded) << recorded.error();
  const auto tone = sounding(recorded->channel(4), 0.1f);
  // About one second of it (the capture loses a little at its edges).
  const double seconds = static_cast<double>(tone.size()) / recorded->rate;
  EXPECT_GT(seconds, 0.7);
  EXPECT_LT(seconds, 1.3);
  EXPECT_NEAR(audio::testing::tone_amplitude(tone, 100.0, recorded->rate), 0.8, 0.08);
  // Unbroken: no silence of a millisecond or more inside it. A sound server starved on a loaded
  // machine may leave a break or two; a ring that runs dry leaves one every burst the sink takes.
  const auto breaks = audio::testing::quiet_stretches(tone, 0.02f, recorded->rate / 1000);
  std::size_t silent = 0;
  for (const auto length : breaks) {
    silent += length;
  }
  EXPECT_LE(breaks.size(), 3u) << "breaks in the tone";
  EXPECT_LT(static_cast<double>(silent) / static_cast<double>(std::max<std::size_t>(tone.size(), 1)), 0.05)
      << "silent share of the tone";
  for (std::size_t channel = 0; channel < recorded->channels; ++channel) {
    if (channel != 4) {
      EXPECT_LT(audio::testing::peak(recorded->channel(channel)), 1e-4) << "channel " << channel;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sinks, ZoneToneTest, ::testing::ValuesIn(kZoneToneSinks),
                         [](const auto& info) { return info.param.name; });

TEST_F(ZoneTestAudioTest, TheActuatorTestPlaysSeventyHertzOnAllEightChannels) {
  start(audio::testing::s32_sink());
  ASSERT_TRUE(capture_);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(call("demo_actuators"), ok(nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "samplfmt: I32\n");
  auto recorded = capture_->stop();
  ASSERT_TRUE(recorded) << recorded.error();
  for (std::size_t channel = 0; channel < recorded->channels; ++channel) {
    const auto tone = sounding(recorded->channel(channel), 0.1f);
    EXPECT_GT(tone.size(), recorded->rate / 4) << "channel " << channel;
    EXPECT_NEAR(audio::testing::tone_amplitude(tone, 70.0, recorded->rate), 0.5, 0.05)
        << "channel " << channel;
  }
}

}  // namespace
}  // namespace app
