/*
 * EffectInput merges each new car state into the one it keeps, so effects never see a non-finite
 * number. Floating fields that are not finite keep their previous value, optional floats that are
 * not finite become absent, and every other field is copied as it comes.
 */
#include "effects/effect_input.hpp"

#include <cmath>
#include <optional>

namespace effects {
namespace {

// NaN or ±infinity leaves `kept` as it was; the first state's fields start from whatever last_
// held.
template <class T>
void keep_finite(T& kept, T value) {
  if (std::isfinite(value)) {
    kept = value;
  }
}

// An optional is not kept over: a non-finite value drops to absent, not back to the previous one.
std::optional<float> finite_or_absent(std::optional<float> value) {
  return value && std::isfinite(*value) ? value : std::nullopt;
}

// Radians and degrees are checked apart, so one may take the new value while the other keeps its
// old one.
void keep_finite(telemetry::Angle& kept, const telemetry::Angle& value) {
  keep_finite(kept.radians, value.radians);
  keep_finite(kept.degrees, value.degrees);
}

void keep_finite(telemetry::Acceleration& kept, const telemetry::Acceleration& value) {
  keep_finite(kept.m_s_2, value.m_s_2);
  keep_finite(kept.g, value.g);
}

void keep_finite(telemetry::WheelState& kept, const telemetry::WheelState& value) {
  keep_finite(kept.slip, value.slip);
  keep_finite(kept.slip_angle, value.slip_angle);
  keep_finite(kept.suspension_travel, value.suspension_travel);
  // Unlike the other wheel fields, this one becomes absent instead of keeping the last finite
  // value.
  kept.calculated_slip = finite_or_absent(value.calculated_slip);
}

}  // namespace

// The returned reference is the kept state, changed again by the next call.
const telemetry::CarState& EffectInput::next(const telemetry::CarState& state) {
  last_.game = state.game;
  last_.lap = state.lap;
  keep_finite(last_.ms_since_last_update, state.ms_since_last_update);
  last_.ms_since_epoch = state.ms_since_epoch;
  keep_finite(last_.speed_kph, state.speed_kph);
  last_.rpm = state.rpm;
  last_.max_rpm = state.max_rpm;
  last_.gear = state.gear;
  last_.abs = state.abs;
  keep_finite(last_.yaw_delta, state.yaw_delta);
  last_.yaw_rate = finite_or_absent(state.yaw_rate);
  keep_finite(last_.heading, state.heading);
  keep_finite(last_.velocity_vector.x, state.velocity_vector.x);
  keep_finite(last_.velocity_vector.y, state.velocity_vector.y);
  keep_finite(last_.velocity_vector.z, state.velocity_vector.z);
  keep_finite(last_.wheels.front_left, state.wheels.front_left);
  keep_finite(last_.wheels.front_right, state.wheels.front_right);
  keep_finite(last_.wheels.rear_left, state.wheels.rear_left);
  keep_finite(last_.wheels.rear_right, state.wheels.rear_right);
  keep_finite(last_.acceleration_vector.lateral, state.acceleration_vector.lateral);
  keep_finite(last_.acceleration_vector.longitudinal, state.acceleration_vector.longitudinal);
  keep_finite(last_.acceleration_vector.vertical, state.acceleration_vector.vertical);
  keep_finite(last_.driver_input.throttle_position, state.driver_input.throttle_position);
  keep_finite(last_.driver_input.brake_position, state.driver_input.brake_position);
  keep_finite(last_.driver_input.steering_angle, state.driver_input.steering_angle);
  keep_finite(last_.driver_input.clutch_position, state.driver_input.clutch_position);
  return last_;
}

}  // namespace effects
