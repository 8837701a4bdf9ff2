/*
 * Plays a sine test tone on a device for a given time by building a float output stream whose
 * callback renders the oscillator, playing it, sleeping on the caller's clock, then pausing and
 * closing it. Failures to build or play the stream are returned as messages; errors during
 * playback are only printed.
 */
#include "engine/test_tone.hpp"

#include "console.hpp"

namespace effects {

support::Result<void, std::string> play_test_tone(const TestDevice& device, std::chrono::nanoseconds duration,
                                                  support::Clock& clock) {
  if (!device.device) {
    return support::fail(std::string("Can't build stream"));
  }
  const SineOscillator oscillator(static_cast<float>(device.config.sample_rate), kTestToneFrequency,
                                  kTestToneAmplitude);
  auto stream = audio::build_output_stream<float>(
      *device.device, device.config, TestToneCallback(oscillator),
      [](const audio::Error& error) { engine_detail::print_error_line("Stream error: " + error.text()); });
  if (!stream) {
    return support::fail(std::string("Can't build stream"));
  }
  // A stream that fails to play is closed before the failure returns.
  if (!(*stream)->play()) {
    (*stream)->close();
    return support::fail(std::string("Can't play stream"));
  }
  clock.sleep_for(duration);
  (void)(*stream)->pause();
  (*stream)->close();
  return {};
}

}  // namespace effects
