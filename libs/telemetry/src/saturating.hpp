#pragma once
// A game's float turned into a car state's integer field.
#include <cmath>
#include <cstdint>
#include <limits>

namespace telemetry::detail {

// Truncation toward zero, saturating at the limits; NaN gives 0.
inline std::int32_t saturating_int32(float value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= 2147483647.0F) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= -2147483648.0F) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace telemetry::detail
