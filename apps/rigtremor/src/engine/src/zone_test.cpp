/*
 * Runs a board zone test. A zone number maps to an output channel, and eight oscillators are built
 * with only that channel audible. produce_test_tone then pushes frames of their samples into the
 * producer until the duration passes or a stop is requested, waiting 1 ms whenever the producer is
 * full.
 */
#include "engine/zone_test.hpp"

namespace board {

std::uint8_t zone_test_channel(std::uint16_t zone) {
  constexpr std::array<std::uint8_t, 8> kChannels = {0, 1, 4, 5, 2, 3, 6, 7};
  const auto low = static_cast<std::uint8_t>(zone & 0xFF);
  // Only the low byte counts: zone 3 gives kChannels[2] = 4, while a low byte of 0 or above 8
  // falls back to channel 0.
  return low >= 1 && low <= 8 ? kChannels[low - 1] : 0;
}

ZoneTestOscillators zone_test_oscillators(std::uint8_t channel, std::uint32_t sample_rate) {
  const effects::SineOscillator silent(static_cast<float>(sample_rate), kZoneTestFrequency, 0.0f);
  ZoneTestOscillators oscillators = {silent, silent, silent, silent, silent, silent, silent, silent};
  // The modulo keeps any channel within the eight oscillators.
  oscillators[channel % oscillators.size()].request_amplitude(kZoneTestAmplitude);
  return oscillators;
}

void produce_test_tone(FrameProducer& producer, ZoneTestOscillators& oscillators,
                       std::chrono::nanoseconds duration, support::Clock& clock, std::stop_token stop) {
  const auto end = clock.steady_now() + duration;
  while (clock.steady_now() < end && !stop.stop_requested()) {
    if (producer.full()) {
      clock.sleep_for(std::chrono::milliseconds{1}, stop);
      continue;
    }
    AudioFrame frame;
    for (std::size_t c = 0; c < oscillators.size(); ++c) {
      frame.samples[c] = oscillators[c].next_sample();
    }
    producer.push(frame);
  }
}

}  // namespace board
