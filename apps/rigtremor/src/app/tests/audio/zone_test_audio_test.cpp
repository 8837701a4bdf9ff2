// The zone and actuator tests through the dispatcher on a private PulseAudio daemon: what reaches the
// sink, captured from its monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "../app_fixture.hpp"
#include "audio/testing/pulse_server.hpp"
#include "audio/testing/signal.hpp"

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

// The stretches of `signal` where a tone sounds without a break of a millisecond or more (a loaded
// machine may leave gaps where the tone's thread fell behind), each at least `shortest` samples long.
std::vector<std::vector<float>> unbroken(const std::vector<float>& signal, std::size_t gap,
                                         std::size_t shortest) {
  std::vector<std::vector<float>> stretches;
  std::size_t start = 0;
  std::size_t quiet = 0;
  for (std::size_t i = 0; i <= signal.size(); ++i) {
    const bool end = i == signal.size();
    quiet = !end && std::abs(signal[i]) < 0.02f ? quiet + 1 : 0;
    if (end || quiet == gap) {
      const std::size_t stop = end ? i : i + 1 - gap;
      if (stop > start && stop - start >= shortest) {
        stretches.emplace_back(signal.begin() + static_cast<std::ptrdiff_t>(start),
                               signal.begin() + static_cast<std::ptrdiff_t>(stop));
      }
      start = i + 1;
    } else if (quiet > gap) {
      start = i + 1;
    }
  }
  return stretches;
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

TEST_F(ZoneTestAudioTest, ZoneThreeForOneSecondSoundsOnlyBoardChannelFour) {
  // The board's audio device: the first whose name holds "Tarvik".
  start(audio::testing::seat_sink());
  ASSERT_TRUE(capture_);
  EXPECT_EQ(call("play_on", json{{"zone", 3}, {"duration", 1}}), ok(nullptr));
  auto recorded = capture_->stop();
  ASSERT_TRUE(recorded) << recorded.error();
  const auto tone = sounding(recorded->channel(4), 0.1f);
  // Its level where it reached the sink unbroken: the longest such stretch, and enough of them.
  const auto stretches = unbroken(tone, recorded->rate / 1000, recorded->rate / 20);
  std::size_t intact = 0;
  for (const auto& stretch : stretches) {
    intact += stretch.size();
  }
  EXPECT_GT(static_cast<double>(intact) / recorded->rate, 0.3) << "unbroken tone";
  ASSERT_FALSE(stretches.empty());
  const auto& longest = *std::ranges::max_element(stretches, {}, &std::vector<float>::size);
  EXPECT_NEAR(audio::testing::tone_amplitude(longest, 100.0, recorded->rate), 0.8, 0.08);
  // About one second of it (the capture loses a little at its edges).
  const double seconds = static_cast<double>(tone.size()) / recorded->rate;
  EXPECT_GT(seconds, 0.7);
  EXPECT_LT(seconds, 1.3);
  for (std::size_t channel = 0; channel < recorded->channels; ++channel) {
    if (channel != 4) {
      EXPECT_LT(audio::testing::peak(recorded->channel(channel)), 1e-4) << "channel " << channel;
    }
  }
}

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
