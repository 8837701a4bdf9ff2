#pragma once
// What the RaceRoom and Automobilista 2 slip estimators share: the process-wide drivetrain learning,
// each wheel's clamped slip, and the cruising samples the drivetrain is learnt from.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <optional>

#include "gamelink/drivetrain.hpp"

namespace gamelink::slip {

// The decision so far and the driven axle's average slip while cruising (nothing until decided).
struct Learnt {
  Drivetrain drivetrain = Drivetrain::Unknown;
  std::optional<float> baseline;
};

// One estimator's process-wide learning state.
struct SharedLearning {
  std::mutex mutex;  // guards state
  DrivetrainLearning state;

  [[nodiscard]] DrivetrainLearning copy();
  [[nodiscard]] Learnt learnt();
  void reset();
};

// A game value that is no finite number is missing. The min/max/clamp rules would turn it into a
// number (a NaN lateral velocity into the full slip angle of 2, a NaN ratio into a NaN average that
// the learning keeps for the car's life): instead the slips it feeds are missing too (null in the car
// state, the last value to the effects) and its page teaches the learning nothing.
inline constexpr float kMissingSlip = std::numeric_limits<float>::quiet_NaN();
[[nodiscard]] bool all_finite(std::initializer_list<float> values);

// One wheel's slip, 0 to 20: fifteen times the length of (longitudinal ratio, lateral term). On a
// front-driven car the front wheels' positive ratio loses the cruising baseline and the rear wheels
// count no longitudinal slip.
[[nodiscard]] float clamped_wheel_slip(bool front, float ratio, float lateral, const Learnt& learnt);

// Straight-line driving on the throttle: the samples the drivetrain is learnt from.
[[nodiscard]] bool cruising(float speed, float throttle, float brake, float steer);

// Adds a cruising sample: each axle's average positive ratio (wheels front left, front right, rear
// left, rear right).
void add_cruising_sample(DrivetrainLearning& state, const std::array<float, 4>& ratios);

// Each axle's average over the samples so far (front, rear); the state must hold a sample.
struct AxleAverages {
  double front = 0;
  double rear = 0;
};
[[nodiscard]] AxleAverages axle_averages(const DrivetrainLearning& state);

// Ties the learning to `vehicle` (an id above 0): another car than the one learnt starts it over.
// Returns that other car's id when it did.
std::optional<std::int32_t> follow_vehicle(DrivetrainLearning& state, std::int32_t vehicle);

}  // namespace gamelink::slip
