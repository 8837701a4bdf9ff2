#pragma once
// Shared helpers of the effects tests: car states, scenario events and signal measurements.
#include <chrono>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "effects/render.hpp"
#include "telemetry/car_state.hpp"

namespace effects::testing {

inline constexpr std::uint32_t kRate = 48000;

inline telemetry::CarState car(auto&& fill) {
  telemetry::CarState state{};
  fill(state);
  return state;
}

inline telemetry::CarState rpm_state(int rpm, std::optional<int> max_rpm = std::nullopt) {
  return car([&](telemetry::CarState& s) {
    s.rpm = rpm;
    s.max_rpm = max_rpm;
  });
}

inline telemetry::CarState gear_state(std::optional<int> gear) {
  return car([&](telemetry::CarState& s) { s.gear = gear; });
}

inline ScenarioEvent at_ms(double ms, telemetry::CarState state) {
  return ScenarioEvent{std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1e6)), state};
}

inline ScenarioEvent stop_at_ms(double ms) {
  return ScenarioEvent{std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1e6)), SessionStop{}};
}

inline std::size_t frames_for_ms(double ms) {
  return static_cast<std::size_t>(ms * kRate / 1000.0);
}

// Amplitude of the `frequency` component of `samples` (Goertzel); exact for a whole number of cycles.
inline double tone_amplitude(std::span<const float> samples, double frequency, std::uint32_t rate = kRate) {
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  const double coefficient = 2.0 * std::cos(w);
  double s1 = 0.0;
  double s2 = 0.0;
  for (float x : samples) {
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

// One channel of interleaved frames.
inline std::vector<float> channel_of(std::span<const float> interleaved, std::size_t channels,
                                     std::size_t channel) {
  std::vector<float> out;
  for (std::size_t i = channel; i < interleaved.size(); i += channels) {
    out.push_back(interleaved[i]);
  }
  return out;
}

// Index of the first and one past the last non-zero sample; {0, 0} when all are zero.
inline std::pair<std::size_t, std::size_t> nonzero_span(std::span<const float> samples) {
  std::size_t first = samples.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] != 0.0f) {
      first = std::min(first, i);
      last = i + 1;
    }
  }
  return first == samples.size() ? std::pair<std::size_t, std::size_t>{0, 0} : std::pair{first, last};
}

inline float max_abs(std::span<const float> samples) {
  float peak = 0.0f;
  for (float x : samples) {
    peak = std::max(peak, std::fabs(x));
  }
  return peak;
}

}  // namespace effects::testing
