#pragma once
// Shared helpers of the effects tests: car states, scenario events and signal measurements.
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "effects/abs.hpp"
#include "effects/engine.hpp"
#include "effects/gear_shift.hpp"
#include "effects/render.hpp"
#include "effects/road_feel.hpp"
#include "effects/settings.hpp"
#include "effects/wheel_slip.hpp"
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

// Calls visit(index, field) for every floating-point number of a car state, in declaration order:
// a required one as float& (ms_since_last_update as double&), an optional one as
// std::optional<float>&.
template <class Visit>
void for_each_number(telemetry::CarState& s, Visit&& visit) {
  std::size_t i = 0;
  visit(i++, s.ms_since_last_update);
  visit(i++, s.speed_kph);
  visit(i++, s.yaw_delta);
  visit(i++, s.yaw_rate);
  visit(i++, s.heading.radians);
  visit(i++, s.heading.degrees);
  visit(i++, s.velocity_vector.x);
  visit(i++, s.velocity_vector.y);
  visit(i++, s.velocity_vector.z);
  for (auto* wheel :
       {&s.wheels.front_left, &s.wheels.front_right, &s.wheels.rear_left, &s.wheels.rear_right}) {
    visit(i++, wheel->slip);
    visit(i++, wheel->slip_angle);
    visit(i++, wheel->suspension_travel);
    visit(i++, wheel->calculated_slip);
  }
  for (auto* a : {&s.acceleration_vector.lateral, &s.acceleration_vector.longitudinal,
                  &s.acceleration_vector.vertical}) {
    visit(i++, a->m_s_2);
    visit(i++, a->g);
  }
  visit(i++, s.driver_input.throttle_position);
  visit(i++, s.driver_input.brake_position);
  visit(i++, s.driver_input.steering_angle.radians);
  visit(i++, s.driver_input.steering_angle.degrees);
  visit(i++, s.driver_input.clutch_position);
}

// The numbers of for_each_number as a list (an absent optional: nothing).
inline std::vector<std::optional<double>> numbers_of(telemetry::CarState state) {
  std::vector<std::optional<double>> out;
  for_each_number(state, [&](std::size_t, auto& field) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, std::optional<float>>) {
      out.push_back(field ? std::optional<double>(*field) : std::nullopt);
    } else {
      out.push_back(static_cast<double>(field));
    }
  });
  return out;
}

// Sets the index-th number of for_each_number (nothing: an optional absent, a required one 0).
inline void set_number(telemetry::CarState& state, std::size_t index, std::optional<double> value) {
  for_each_number(state, [&](std::size_t i, auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    if (i != index) {
      return;
    }
    if constexpr (std::is_same_v<Field, std::optional<float>>) {
      field = value ? std::optional<float>(static_cast<float>(*value)) : std::nullopt;
    } else {
      field = static_cast<Field>(value.value_or(0.0));
    }
  });
}

// One object of every effect kind, each playing on all eight zones (with distinct amplitudes), at
// `rate` on `env`'s clock and timers.
inline EffectList every_effect(OfflineEnv& env, std::uint32_t rate = kRate) {
  ZoneList zones;
  for (std::uint8_t z = 0; z < 8; ++z) {
    zones.push_back({static_cast<SeatZone>(z), 0.3f + 0.1f * static_cast<float>(z)});
  }
  UiEffect settings;
  EffectList all;
  for (auto make : {make_engine, make_gear_shift, make_abs, make_wheel_slip, make_road_feel}) {
    for (auto& effect : make(zones, 0.9f, 0.7f, rate, settings, env.env())) {
      all.push_back(std::move(effect));
    }
  }
  return all;
}

}  // namespace effects::testing
