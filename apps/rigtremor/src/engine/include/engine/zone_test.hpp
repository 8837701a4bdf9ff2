#pragma once
// The zone test's tone: a 100 Hz sine on one board channel, produced into a frame ring on a thread of
// its own while the board's audio output plays the ring.
#include <array>
#include <chrono>
#include <cstdint>
#include <stop_token>

#include "effects/oscillator.hpp"
#include "engine/frame_ring.hpp"
#include "support/clock.hpp"

namespace board {

inline constexpr float kZoneTestFrequency = 100.0f;
inline constexpr float kZoneTestAmplitude = 0.8f;
// The priority the zone test registers its ring with.
inline constexpr std::uint8_t kZoneTestPriority = 1;

// The board channel a zone test of `zone` sounds (zones 1..8 → 0, 1, 4, 5, 2, 3, 6, 7; anything else
// → 0), matched on the zone's low 8 bits.
std::uint8_t zone_test_channel(std::uint16_t zone);

using ZoneTestOscillators = std::array<effects::SineOscillator, 8>;

// Eight 100 Hz oscillators at `sample_rate` (the board stream's own rate), all silent; the one of
// `channel` has the amplitude 0.8 pending, which takes over at its first zero crossing.
ZoneTestOscillators zone_test_oscillators(std::uint8_t channel, std::uint32_t sample_rate);

// The tone thread's body: from now until `duration` has passed on `clock` (or `stop`), pushes one
// frame of the eight oscillators' next samples (channel order) whenever the ring has room, sleeping
// 1 ms while it is full.
void produce_test_tone(FrameProducer& producer, ZoneTestOscillators& oscillators,
                       std::chrono::nanoseconds duration, support::Clock& clock = support::system_clock(),
                       std::stop_token stop = {});

}  // namespace board
