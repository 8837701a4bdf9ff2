#pragma once
// A game's float turned into a car state's integer field.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace telemetry::detail {

// Truncation toward zero, saturating at the limits; NaN gives 0.
template <std::floating_point T>
std::int32_t saturating_int32(T value) {
  if (std::isnan(value)) {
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

}  // namespace telemetry::detail
