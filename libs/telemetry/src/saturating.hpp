#pragma once
// A game's float turned into a car state's integer field.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace telemetry::detail {

// Truncation toward zero, saturating at the limits. A value that is no finite number is a missing
// value and gives 0, as NaN does: an infinite engine speed is no reading of 2147483647 rpm.
template <std::floating_point T>
std::int32_t saturating_int32(T value) {
  if (!std::isfinite(value)) {
    return 0;
  }
  if (value >= static_cast<T>(2147483647.0)) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= static_cast<T>(-2147483648.0)) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

// Rounded half away from zero, then as saturating_int32.
inline std::int32_t rounded_int32(double value) {
  return saturating_int32(std::round(value));
}

}  // namespace telemetry::detail
