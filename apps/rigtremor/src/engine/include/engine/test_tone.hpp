#pragma once
// The eight-channel test tone of the seat's haptic core: one sine on every channel at once.
#include <chrono>
#include <span>
#include <string>

#include "effects/oscillator.hpp"
#include "engine/device_choice.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"

namespace effects {

// The test tone: 70 Hz at amplitude 0.5 from the first sample.
inline constexpr float kTestToneFrequency = 70.0f;
inline constexpr float kTestToneAmplitude = 0.5f;
inline constexpr std::chrono::milliseconds kTestToneDuration{500};

// The output callback of the test stream (f32): the buffer in groups of 8 samples (the last one may
// be shorter), one oscillator sample written into every sample of a group. No allocation.
class TestToneCallback {
 public:
  explicit TestToneCallback(SineOscillator oscillator) : oscillator_(oscillator) {}

  void operator()(std::span<float> out) noexcept {
    for (std::size_t start = 0; start < out.size(); start += 8) {
      const float sample = oscillator_.next_sample();
      const std::size_t end = start + 8 < out.size() ? start + 8 : out.size();
      for (std::size_t i = start; i < end; ++i) {
        out[i] = sample;
      }
    }
  }

 private:
  SineOscillator oscillator_;
};

// Plays the test tone on the chosen device for `duration` (the caller waits), then stops and closes
// the stream. Stream errors go to standard error as "Stream error: " and the text. Errors:
// "Can't build stream", "Can't play stream" (the audio layer's own error is dropped).
support::Result<void, std::string> play_test_tone(const TestDevice& device,
                                                  std::chrono::nanoseconds duration = kTestToneDuration,
                                                  support::Clock& clock = support::system_clock());

}  // namespace effects
