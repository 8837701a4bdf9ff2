#pragma once
// Unit factors the game sources share.

namespace telemetry::detail {

// One g in m/s², as the games count their g-forces.
inline constexpr float kStandardGravity = 9.81F;
inline constexpr float kRadiansPerDegree = 0.017453292F;
inline constexpr float kDegreesPerRadian = 57.29578F;

}  // namespace telemetry::detail
