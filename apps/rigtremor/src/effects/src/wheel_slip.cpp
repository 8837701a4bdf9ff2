/*
 * Builds four wheel-slip vibration effects, one per wheel, and each drives an oscillator whose
 * requested amplitude and frequency follow each car state. For iRacing the amplitude comes from an
 * estimator that sorts each frame into understeer, oversteer or neither, using speed, velocity
 * vector, steering, yaw rate and lateral acceleration. It keeps state between calls: the last
 * update time, the last lateral velocity, a two-entry window of its rate of change, and an
 * understeer onset. Every WheelSlip owns its own estimator. For other games the amplitude comes
 * from the wheel's own slip figure. make_wheel_slip splits the zones by wheel, reads each wheel's
 * start and max slip from the customizations, and customizations() writes the same keys back.
 */
#include "effects/wheel_slip.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "effects/settings.hpp"
#include "effects/timer_service.hpp"
#include "support/log.hpp"
#include "telemetry/car_state.hpp"

namespace effects {
namespace {

// Shared by the zone-matching warnings and the customization-fallback warning below.
constexpr const char* kLogTarget = "app_lib::effects::wheel_slip";

// Estimator settings.
constexpr double kWheelbase = 2.7;
constexpr double kSteeringRatio = 14.0;
// 80 km/h in m/s (about 22.2). It splits the low-speed and high-speed classification, and it is
// also the span over which acceleration-driven rear slip fades out.
constexpr double kSpeedSplit = 80.0 / 3.6;
constexpr double kAccelStart = 1.5;
constexpr double kAccelFull = 4.0;
constexpr double kAccelScale = 0.8;
constexpr double kVyStart = 1.08;
constexpr double kVyMid = 3.5;
constexpr double kVyFull = 12.0;
constexpr double kValueStart = 0.15;
constexpr double kValueMid = 0.3;
constexpr double kValueFull = 0.8;
constexpr double kDegreesPerRadian = 57.29577951308232;

enum class SlipClass { None, Understeer, Oversteer };

// RearRight, and any value outside the listed enumerators, falls through to rear_right.
const telemetry::WheelState& wheel_state(const telemetry::CarState& state, Wheel wheel) {
  switch (wheel) {
    case Wheel::FrontLeft:
      return state.wheels.front_left;
    case Wheel::FrontRight:
      return state.wheels.front_right;
    case Wheel::RearLeft:
      return state.wheels.rear_left;
    case Wheel::RearRight:
      break;
  }
  return state.wheels.rear_right;
}

// Speed in km/h limited to 0..200; a speed that is no number counts as 0.
float limited_speed(float speed_kph) {
  return std::isnan(speed_kph) ? 0.0f : std::clamp(speed_kph, 0.0f, 200.0f);
}

// Rust-style decimal text: an optional sign, digits with an optional point, an optional exponent
// (or inf/nan), nothing else.
std::optional<double> parse_decimal(std::string_view text) {
  // from_chars rejects a leading '+', so one is stripped here: "+1.5" becomes 1.5. "++1", "+-1"
  // and a lone "+" keep their plus and fail.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
    text.remove_prefix(1);
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "1.5x" fails. Empty text fails as well.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// Used for reported customizations, e.g. 1.5f becomes "1.50". Reading that back through
// slip_customization therefore keeps two decimals.
std::string two_decimals(float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
  return buffer;
}

}  // namespace

// These texts are the key prefixes of the slip customizations and the suffix of name(). An
// out-of-range value gives an empty view.
std::string_view wheel_text(Wheel wheel) {
  switch (wheel) {
    case Wheel::FrontLeft:
      return "front_left";
    case Wheel::FrontRight:
      return "front_right";
    case Wheel::RearLeft:
      return "rear_left";
    case Wheel::RearRight:
      return "rear_right";
  }
  return {};
}

// last_update_ starts at construction, so the first update's dt spans from construction to that
// call.
IracingSlipEstimator::IracingSlipEstimator(support::Clock& clock)
    : clock_(&clock), last_update_(clock.steady_now()) {}

IracingSlipEstimator::Values IracingSlipEstimator::update(const telemetry::CarState& state) {
  const auto now = clock_->steady_now();
  // A clock that did not advance, or went back, gives dt 0. The derivative below then divides by
  // 1e-6 instead.
  const double dt = now > last_update_ ? std::chrono::duration<double>(now - last_update_).count() : 0.0;
  last_update_ = now;

  // Speed in m/s. Below 1 m/s both values are 0, and the lateral-velocity history and onset stay
  // untouched, though last_update_ has already moved on.
  const double v = state.speed_kph / 3.6f;
  if (v < 1.0) {
    return {};
  }
  const double vx = state.velocity_vector.x;
  const double vy = state.velocity_vector.y;
  const double steer = state.driver_input.steering_angle.radians;
  // An absent yaw rate counts as 0, which fails the yaw > 0.05 test of the high-speed branch, so
  // nothing is classified there.
  const double yaw = state.yaw_rate ? std::fabs(static_cast<double>(*state.yaw_rate)) : 0.0;
  const double lat = state.acceleration_vector.lateral.m_s_2;

  SlipClass slip = SlipClass::None;
  double understeer = 0.0;
  // Low speed compares the body slip angle beta with the road-wheel angle (steering angle divided
  // by the ratio). Example: steer 1.4 rad is 80.2° at the wheel, 5.73° at the road. Oversteer then
  // needs beta above max(3.44, 8) = 8°, and understeer is impossible because the road-wheel angle
  // is under 6°.
  if (v < kSpeedSplit) {
    const double road_wheel = std::fabs(steer) * kDegreesPerRadian / kSteeringRatio;
    // A vx at or below 0.1, including reversing, counts as 0.1, so any sizable vy gives a beta
    // near 90°.
    const double beta = std::fabs(std::atan2(vy, std::fmax(vx, 0.1))) * kDegreesPerRadian;
    if (beta > std::fmax(0.6 * road_wheel, 8.0)) {
      slip = SlipClass::Oversteer;
    } else if (road_wheel > 6.0 && beta < 0.25 * road_wheel) {
      slip = SlipClass::Understeer;
    }
  } else {
    const double steering_wheel = std::fabs(steer) * kDegreesPerRadian;
    if (v > 1.0 && steering_wheel > 2.0 && yaw > 0.05) {
      // Steering-derived curvature and the measured yaw/v are both in 1/m, and q is their relative
      // difference. Example: steer 0.5 rad, v 30 m/s and yaw 0.2 give k = 0.01323, yaw/v = 0.00667
      // and q ≈ 0.50.
      const double k = steer / kSteeringRatio / kWheelbase;
      const double q = std::fabs((yaw / std::fmax(v, 0.1) - std::fabs(k)) / (std::fabs(k) + 0.000001));
      // Understeer needs either q in (0.4, 0.9), |vy| above a speed-dependent floor (0.96 m/s at
      // 30 m/s) and |lat| above |k·v·12|, or a steering wheel past 60° that is over eight times
      // |lat|.
      if ((0.4 < q && q < 0.9 && std::fabs(vy) > v / 10.0 * 0.22 + 0.3 &&
           std::fabs(lat) > std::fabs(k * v * 12.0)) ||
          (steering_wheel > 60.0 && steering_wheel > 8.0 * std::fabs(lat))) {
        slip = SlipClass::Understeer;
      } else if (std::fabs(vy) > 6.0 || (std::fabs(vy) > 5.0 && q > 0.9)) {
        slip = SlipClass::Oversteer;
      }
    }
    // The first understeer frame only records the onset, so the front value is 0 there. Later
    // understeer frames grow with the extra steering (40° for full) or the extra speed (5.56 m/s
    // for full), whichever is larger. Example: from 70° to 90° gives 0.5. Any other frame clears
    // the onset.
    if (onset_) {
      if (slip == SlipClass::Understeer) {
        understeer = std::fmax(std::clamp((steering_wheel - onset_->steering_deg) / 40.0, 0.0, 1.0),
                               std::clamp((v - onset_->speed) / 5.56, 0.0, 1.0));
      } else {
        onset_.reset();
      }
    } else if (slip == SlipClass::Understeer) {
      onset_ = Onset{steering_wheel, v};
    }
  }

  // Rate of change of lateral velocity. The window keeps the last two rates, and their mean drives
  // the rear value when |vy| is small.
  const double d = (vy - last_vy_) / std::fmax(dt, 0.000001);
  last_vy_ = vy;
  accel_window_ = {accel_window_[1], d};

  // The window has already been updated, so an understeer frame still feeds the next frame's mean.
  if (slip == SlipClass::Understeer) {
    return {.front = understeer, .rear = 0.0};
  }
  const double mean = (accel_window_[0] + accel_window_[1]) / 2.0;
  const double avy = std::fabs(vy);
  double rear = 0.0;
  // Piecewise linear in |vy|: 1.08 maps to 0.15, 3.5 to 0.3 and 12 to 0.8. Past 12 the value keeps
  // rising, since there is no clamp. Example: |vy| 2.29 gives 0.225.
  if (avy >= kVyStart) {
    if (kVyStart < avy && avy <= kVyMid) {
      rear = kValueStart + (kValueMid - kValueStart) * (avy - kVyStart) / (kVyMid - kVyStart);
    } else {
      rear = kValueMid + (kValueFull - kValueMid) * (avy - kVyMid) / (kVyFull - kVyMid);
    }
  } else if (mean > kAccelStart) {
    const double f = 1.0 - std::clamp((v - kSpeedSplit) / kSpeedSplit, 0.0, 1.0);
    if (f > 0.0) {
      const double r = std::clamp((mean - kAccelStart) / (kAccelFull - kAccelStart), 0.0, 1.0);
      rear = f * r * r * (3.0 - 2.0 * r) * kAccelScale;
    }
  }
  return {.front = 0.0, .rear = rear};
}

WheelSlip::WheelSlip(Wheel wheel, ZoneList zones, float relative_gain, float seat_gain, float backrest_gain,
                     float start_slip, float max_slip, std::uint32_t sample_rate, support::Clock& clock)
    : estimator_(clock),
      zones_(std::move(zones)),
      seat_gain_(seat_gain),
      backrest_gain_(backrest_gain),
      oscillator_(static_cast<float>(sample_rate), 42.0f, 0.0f),
      relative_gain_(relative_gain),
      max_slip_(max_slip),
      start_slip_(start_slip),
      wheel_(wheel) {}

std::string WheelSlip::name() const {
  return "wheel_slip_" + std::string(wheel_text(wheel_));
}

// Square-root curve from start_slip_ to max_slip_, applied to |slip|. A slip above max gives 1.
// Example: start 0.1, max 0.5 and slip 0.3 give sqrt(0.2/0.4) ≈ 0.707. An empty or NaN range gives
// 0.
float WheelSlip::slip_amplitude(float slip) const {
  if (!(max_slip_ > start_slip_)) {
    return 0.0f;
  }
  // fmin keeps max_slip for a slip that is no number, as the slip figures' own min does.
  const float s = std::fmin(max_slip_, std::fabs(slip));
  if (start_slip_ > s) {
    return 0.0f;
  }
  const float amplitude = std::sqrt(s - start_slip_) / std::sqrt(max_slip_ - start_slip_);
  return std::isfinite(amplitude) ? amplitude : 0.0f;
}

// Power-0.625 curve with no upper clamp, so a value beyond max_slip_ gives more than 1. Example:
// start 0, max 1 and value 0.5 give 0.648. A NaN value passes the first test but fails isfinite
// and gives 0.
float WheelSlip::estimate_amplitude(float value) const {
  if (!(max_slip_ > start_slip_) || start_slip_ > value) {
    return 0.0f;
  }
  const float amplitude = std::pow(value - start_slip_, 0.625f) / std::pow(max_slip_ - start_slip_, 0.625f);
  return std::isfinite(amplitude) ? amplitude : 0.0f;
}

void WheelSlip::update(const telemetry::CarState& state) {
  const float speed = limited_speed(state.speed_kph);
  float amplitude = 0.0f;
  float frequency = 0.0f;
  // Front wheels take the estimator's front value and rear wheels its rear value, scaled by 20
  // before the curve. Example at 120 km/h: 67 Hz here, 64 Hz for other games. Speed is capped at
  // 200, so the frequency is at most 77 or 72 Hz.
  if (state.game == telemetry::Game::IRacing) {
    const auto values = estimator_.update(state);
    const bool front = wheel_ == Wheel::FrontLeft || wheel_ == Wheel::FrontRight;
    amplitude = estimate_amplitude(static_cast<float>(front ? values.front : values.rear) * 20.0f);
    frequency = speed / 8.0f + 52.0f;
  } else {
    const auto& wheel = wheel_state(state, wheel_);
    // calculated_slip wins whenever it is present.
    amplitude = slip_amplitude(wheel.calculated_slip ? *wheel.calculated_slip : wheel.slip);
    frequency = speed / 10.0f + 52.0f;
  }
  oscillator_.request_amplitude(amplitude);
  oscillator_.set_frequency(frequency);
}

// Only the amplitude is zeroed. The frequency and the estimator's history stay as they were.
void WheelSlip::reset() {
  oscillator_.request_amplitude(0.0f);
}

// Keys are "<wheel>__start_slip" and "<wheel>__max_slip", matching the keys that make_wheel_slip
// reads.
std::optional<Customizations> WheelSlip::customizations() const {
  const std::string wheel(wheel_text(wheel_));
  return Customizations{{wheel + "__start_slip", two_decimals(start_slip_)},
                        {wheel + "__max_slip", two_decimals(max_slip_)}};
}

// Front is tested before back, and left before right, so a zone flagged both ways goes to the
// first match. A zone with no match is logged and dropped. The result is indexed by the Wheel's
// integer value.
std::array<ZoneList, 4> zones_by_wheel(const ZoneList& zones) {
  std::array<ZoneList, 4> wheels;
  for (const auto& zone : zones) {
    const Location where = location_of(zone.zone);
    std::optional<Wheel> wheel;
    if (where.front && where.left) {
      wheel = Wheel::FrontLeft;
    } else if (where.front && where.right) {
      wheel = Wheel::FrontRight;
    } else if (where.back && where.left) {
      wheel = Wheel::RearLeft;
    } else if (where.back && where.right) {
      wheel = Wheel::RearRight;
    }
    if (!wheel) {
      const auto log = support::logger(kLogTarget);
      log->warn("{}: {}", zone_debug_text(zone.zone), location_debug_text(where));
      log->warn("WheelSlip zone matching found not matchable zone");
      continue;
    }
    wheels[static_cast<std::size_t>(*wheel)].push_back(zone);
  }
  return wheels;
}

// String values go through parse_decimal and numbers are taken as they are. Other JSON types, a
// missing key or absent customizations log a warning and return fallback.
float slip_customization(const std::optional<Customizations>& customizations, const std::string& key,
                         float fallback) {
  if (customizations) {
    const auto found = customizations->find(key);
    if (found != customizations->end()) {
      std::optional<double> value;
      if (found->second.is_string()) {
        value = parse_decimal(found->second.get_ref<const std::string&>());
      } else if (found->second.is_number()) {
        value = found->second.get<double>();
      }
      // The finite test is done after narrowing to float, so 1e300 becomes infinity and falls
      // back.
      if (value && std::isfinite(static_cast<float>(*value))) {
        return static_cast<float>(*value);
      }
    }
  }
  support::logger(kLogTarget)->warn("Using default value for wheelslip value {}", key);
  return fallback;
}

// One effect per wheel in kAllWheels order, built even for a wheel that has no zones.
EffectList make_wheel_slip(ZoneList zones, float seat_gain, float backrest_gain, std::uint32_t sample_rate,
                           const UiEffect& settings, const EffectEnv& env) {
  auto wheel_zones = zones_by_wheel(zones);
  EffectList list;
  for (Wheel wheel : kAllWheels) {
    const std::string prefix(wheel_text(wheel));
    const float start =
        slip_customization(settings.customizations, prefix + "__start_slip", WheelSlip::kDefaultStartSlip);
    const float max =
        slip_customization(settings.customizations, prefix + "__max_slip", WheelSlip::kDefaultMaxSlip);
    list.push_back(std::make_unique<WheelSlip>(wheel, std::move(wheel_zones[static_cast<std::size_t>(wheel)]),
                                               settings.relative_gain, seat_gain, backrest_gain, start, max,
                                               sample_rate, *env.clock));
  }
  return list;
}

}  // namespace effects
