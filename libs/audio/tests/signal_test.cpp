/*
 * Tests the signal measurements used by the audio checks against generated sines and against
 * interleaved sample buffers. Tones from sine() feed goertzel_amplitude, tone_amplitude, rms and
 * peak. CapturedAudio is checked for how it splits samples into channels.
 */
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "audio/testing/pulse_server.hpp"
#include "audio/testing/signal.hpp"

namespace audio::testing {
namespace {

std::vector<float> sine(double amplitude, double frequency, double rate, double seconds, double phase = 0.3) {
  // The sample count is rate × seconds truncated, e.g. 48000 × 1.0 gives 48000 samples.
  std::vector<float> out(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate + phase));
  }
  return out;
}

TEST(SignalChecks, GoertzelMeasuresTheAmplitudeAtItsFrequencyOnly) {
  // 0.73 s is not a whole number of 50 Hz periods: the window keeps the leak small.
  const auto tone = sine(0.5, 50.0, 48'000, 0.73);
  EXPECT_NEAR(goertzel_amplitude(tone, 50.0, 48'000), 0.5, 0.01);
  EXPECT_LT(goertzel_amplitude(tone, 200.0, 48'000), 0.01);
  // The RMS of a full-scale sine is its amplitude over √2, here about 0.354.
  EXPECT_NEAR(rms(tone), 0.5 / std::numbers::sqrt2, 0.01);
  EXPECT_NEAR(peak(tone), 0.5, 0.001);
  EXPECT_EQ(goertzel_amplitude({}, 50.0, 48'000), 0.0);
  EXPECT_EQ(rms({}), 0.0);
}

TEST(SignalChecks, ToneAmplitudeIgnoresAShortDropout) {
  auto tone = sine(0.5, 50.0, 48'000, 1.0);
  // Samples 20000..23999 become zero, so a single Goertzel over the whole signal falls short of
  // 0.5, while tone_amplitude is expected to still report 0.5.
  std::fill(tone.begin() + 20'000, tone.begin() + 24'000, 0.0f);  // 83 ms of silence
  EXPECT_LT(goertzel_amplitude(tone, 50.0, 48'000), 0.47);
  EXPECT_NEAR(tone_amplitude(tone, 50.0, 48'000), 0.5, 0.01);
  EXPECT_NEAR(tone_amplitude(sine(0.25, 50.0, 48'000, 0.05), 50.0, 48'000), 0.25,
              0.02);  // shorter than a window
}

TEST(CapturedAudio, SplitsInterleavedChannels) {
  // Eight samples over 3 channels make 2 whole frames. Channel 1 takes every third sample from
  // index 1, giving 1 and 11. Channel 3 is past the last channel and is expected to be empty.
  CapturedAudio audio{3, 48'000, {0, 1, 2, 10, 11, 12, 20, 21}};  // a partial last frame is dropped
  EXPECT_EQ(audio.frames(), 2u);
  EXPECT_EQ(audio.channel(1), (std::vector<float>{1, 11}));
  EXPECT_TRUE(audio.channel(3).empty());
}

}  // namespace
}  // namespace audio::testing
