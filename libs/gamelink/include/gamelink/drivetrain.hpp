#pragma once
// The driven axles a slip estimator learns for the car being driven.
#include <cstdint>
#include <string_view>

namespace gamelink {

enum class Drivetrain : std::uint8_t { Unknown = 0, Fwd = 1, Rwd = 2, Awd = 3 };

// "Unknown", "Fwd", "Rwd", "Awd".
[[nodiscard]] std::string_view to_string(Drivetrain drivetrain);

// A process-wide learning state: running sums of the positive longitudinal slip per axle over the
// samples that qualified, their count, the vehicle they belong to and the decision so far.
struct DrivetrainLearning {
  double front_sum = 0;
  double rear_sum = 0;
  std::uint64_t count = 0;
  std::int32_t vehicle = 0;
  Drivetrain drivetrain = Drivetrain::Unknown;
  friend bool operator==(const DrivetrainLearning&, const DrivetrainLearning&) = default;
};

}  // namespace gamelink
