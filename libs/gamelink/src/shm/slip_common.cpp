/*
 * Implements the shared slip helpers: a mutex-guarded snapshot and reset of the learning, the
 * per-wheel slip formula, the cruising test, the axle sums and averages, and the vehicle tie that
 * restarts the learning when the car changes. learnt() derives its baseline from the same sums
 * that cruising samples add to.
 */
#include "slip_common.hpp"

#include <algorithm>
#include <cmath>

namespace gamelink {

std::string_view to_string(Drivetrain drivetrain) {
  switch (drivetrain) {
    case Drivetrain::Fwd:
      return "Fwd";
    case Drivetrain::Rwd:
      return "Rwd";
    case Drivetrain::Awd:
      return "Awd";
    case Drivetrain::Unknown:
      break;
  }
  return "Unknown";
}

namespace slip {
namespace {

// The driven axle's cruising average: front for Fwd, rear for Rwd, otherwise the larger of the two
// (or rear when front is NaN). Nothing while undecided or without samples, which also keeps
// axle_averages from dividing by zero.
std::optional<float> baseline(const DrivetrainLearning& state) {
  if (state.drivetrain == Drivetrain::Unknown || state.count == 0) {
    return std::nullopt;
  }
  const auto [front, rear] = axle_averages(state);
  switch (state.drivetrain) {
    case Drivetrain::Fwd:
      return static_cast<float>(front);
    case Drivetrain::Rwd:
      return static_cast<float>(rear);
    default:
      return static_cast<float>(std::isnan(front) ? rear : std::max(front, rear));
  }
}

}  // namespace

DrivetrainLearning SharedLearning::copy() {
  std::lock_guard lock(mutex);
  return state;
}

Learnt SharedLearning::learnt() {
  std::lock_guard lock(mutex);
  return {state.drivetrain, baseline(state)};
}

void SharedLearning::reset() {
  std::lock_guard lock(mutex);
  state = DrivetrainLearning{};
}

bool all_finite(std::initializer_list<float> values) {
  return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

float clamped_wheel_slip(bool front, float ratio, float lateral, const Learnt& learnt) {
  if (learnt.drivetrain == Drivetrain::Fwd) {
    if (!front) {
      ratio = 0.0F;
    } else if (learnt.baseline && ratio > 0.0F) {
      ratio = std::max(0.0F, ratio - *learnt.baseline);
    }
  }
  const float s = static_cast<float>(std::hypot(ratio, lateral));
  return std::min(20.0F, std::max(0.0F, 15.0F * s));
}

bool cruising(float speed, float throttle, float brake, float steer) {
  return speed > 10.0F && throttle > 0.3F && brake < 0.05F && std::fabs(steer) < 0.15F;
}

void add_cruising_sample(DrivetrainLearning& state, const std::array<float, 4>& ratios) {
  state.front_sum += (std::max(ratios[0], 0.0F) + std::max(ratios[1], 0.0F)) * 0.5;
  state.rear_sum += (std::max(ratios[2], 0.0F) + std::max(ratios[3], 0.0F)) * 0.5;
  ++state.count;
}

AxleAverages axle_averages(const DrivetrainLearning& state) {
  // Divides by count: with no samples this gives NaN or infinity, hence the precondition.
  return {state.front_sum / static_cast<double>(state.count),
          state.rear_sum / static_cast<double>(state.count)};
}

// The first vehicle seen (state.vehicle 0 or below) is adopted with no reset and no returned id.
std::optional<std::int32_t> follow_vehicle(DrivetrainLearning& state, std::int32_t vehicle) {
  std::optional<std::int32_t> other;
  if (state.vehicle > 0 && state.vehicle != vehicle) {
    other = state.vehicle;
    state = DrivetrainLearning{};
  }
  state.vehicle = vehicle;
  return other;
}

}  // namespace slip
}  // namespace gamelink
