/*
 * Turns Le Mans Ultimate scoring and telemetry buffers into a CarState. The player is found in
 * scoring, and the telemetry entry with the same id supplies speed, rpm, gear, acceleration and
 * wheels. The player's vehicle class picks slip and suspension gains, kept in one process-wide
 * record behind a shared mutex. For GT3 the converter also detects ABS from swings in wheel speed
 * while braking. LmuGame::convert guards the ABS state with a mutex and clears it when no previous
 * state is given.
 */
#include "telemetry/source_lmu.hpp"

#include <algorithm>
#include <cmath>
#include <shared_mutex>

#include "gamelink/cp1252.hpp"
#include "saturating.hpp"
#include "units.hpp"

namespace telemetry {

namespace {

using namespace std::chrono_literals;

using detail::kStandardGravity;
// kAbsWindow is how much wheel-speed history is kept while braking; kAbsHold is how long ABS stays
// on after one detection.
constexpr auto kAbsWindow = 80ms;
constexpr auto kAbsHold = 100ms;

struct ClassRecord {
  std::shared_mutex mutex;  // guards values
  LmuClassParameters values;
};
ClassRecord& class_record() {
  // A single record for the whole process; readers take it shared and apply_class or reset takes
  // it exclusive.
  static ClassRecord record;
  return record;
}

// Sets the record for the classes that have their own values and returns the values in force.
LmuClassParameters apply_class(std::string_view vehicle_class) {
  auto& record = class_record();
  std::optional<LmuClassParameters> own;
  // Only these four class names set values. Any other class reuses whatever was last set, so a GT3
  // car followed by an unlisted class keeps the GT3 gains.
  if (vehicle_class == "GT3" || vehicle_class == "GTE") {
    own = LmuClassParameters{0.4F, 0.75F, 0.6F};
  } else if (vehicle_class == "LMP2" || vehicle_class == "Hyper") {
    own = LmuClassParameters{0.4F, 0.7F, 1.0F};
  }
  if (own) {
    std::unique_lock lock(record.mutex);
    record.values = *own;
    return *own;
  }
  std::shared_lock lock(record.mutex);
  return record.values;
}

// Surface codes 2 to 5 raise the suspension travel, and every other code leaves it at 1.0.
float surface_factor(std::uint8_t surface) {
  switch (surface) {
    case 2:
      return 1.2F;
    case 3:
      return 1.1F;
    case 4:
      return 1.2F;
    case 5:
      return 1.8F;
    default:
      return 1.0F;
  }
}

// The larger of two values, ignoring a not-a-number operand.
float larger(float a, float b) {
  if (std::isnan(a)) {
    return b;
  }
  // When both operands are NaN, b, which is NaN, is returned.
  if (std::isnan(b)) {
    return a;
  }
  return std::max(a, b);
}

Acceleration acceleration(double m_s_2) {
  // Narrowed to float before the division into g.
  const auto value = static_cast<float>(m_s_2);
  return {value, value / kStandardGravity};
}

bool detect_abs(LmuAbsState& abs, bool gt3, const gamelink::lmu::VehicleTelemetry& entry,
                support::Clock::SteadyTime now) {
  // Any class other than GT3 drops the window and any pending hold, so switching class cannot
  // leave ABS lit.
  if (!gt3) {
    abs.window.clear();
    abs.abs_until.reset();
    return false;
  }
  // Index 1 of the unfiltered inputs is taken as the brake, and wheel 0's longitudinal patch
  // velocity as the wheel speed.
  const double brake = entry.unfiltered_inputs[1];
  const double wheel_speed = entry.wheels[0].longitudinal_patch_velocity;
  // A value that is no finite number is missing and teaches the window nothing (an infinite change of
  // speed would read as ABS acting).
  if (!std::isfinite(brake) || !std::isfinite(wheel_speed)) {
    return abs.abs_until && now < *abs.abs_until;
  }
  if (brake > 0.0) {
    abs.window.push_back({now, static_cast<float>(wheel_speed)});
    // The newest entry is at now, so trimming never empties the window.
    while (now - abs.window.front().at > kAbsWindow) {
      abs.window.pop_front();
    }
    const auto& oldest = abs.window.front();
    const auto& newest = abs.window.back();
    const double dt = std::chrono::duration<double>(newest.at - oldest.at).count();
    // The wheel speed's rate of change across the window, times 0.7, must exceed 3 with the brake
    // above 0.05. For example, a change of 0.5 over 0.08 s gives 6.25 × 0.7 = 4.375, so ABS holds
    // for 100 ms.
    if (dt > 0.000001 && brake > 0.05 && std::fabs(newest.value - oldest.value) / dt * 0.7 > 3.0) {
      const auto until = now + kAbsHold;
      // A detection only ever extends the hold, never shortens it.
      if (!abs.abs_until || *abs.abs_until < until) {
        abs.abs_until = until;
      }
    }
  } else {
    // Releasing the brake clears the history, but a running hold still ends on its own time.
    abs.window.clear();
  }
  return abs.abs_until && now < *abs.abs_until;
}

}  // namespace

LmuClassParameters lmu_class_parameters() {
  std::shared_lock lock(class_record().mutex);
  return class_record().values;
}

void reset_lmu_class_parameters() {
  std::unique_lock lock(class_record().mutex);
  class_record().values = {};
}

CarState car_state_from_lmu(const gamelink::LmuBufferSet& buffers, double ms, support::Uint128 epoch_ms,
                            LmuAbsState& abs, support::Clock::SteadyTime now) {
  CarState state;  // no game: the session names it
  state.ms_since_last_update = ms;
  state.ms_since_epoch = epoch_ms;
  if (!buffers.scoring || !buffers.telemetry) {
    return state;
  }
  const auto& scoring = buffers.scoring->vehicles;
  // The first vehicle with is_player set to 1 is taken as the player.
  const auto player = std::ranges::find_if(scoring, [](const auto& v) { return v.is_player == 1; });
  if (player == scoring.end()) {
    return state;
  }
  const std::string vehicle_class = gamelink::decode_cp1252(std::span<const char>(player->vehicle_class));
  // The class is applied before the telemetry match, so the record changes even when no telemetry
  // entry is found.
  const auto parameters = apply_class(vehicle_class);
  const auto& vehicles = buffers.telemetry->vehicles;
  const auto entry = std::ranges::find_if(vehicles, [&](const auto& v) { return v.id == player->id; });
  if (entry == vehicles.end()) {
    return state;
  }

  const auto& v = entry->local_velocity;
  // Speed is the magnitude of the local velocity in m/s, times 3.6.
  state.speed_kph = static_cast<float>(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * 3.6);
  state.rpm = detail::rounded_int32(entry->engine_rpm);
  state.gear = entry->gear;
  state.yaw_delta = 0.0F;
  // The first field takes index 1 of the local acceleration, the second index 0 and the third
  // index 2.
  state.acceleration_vector = {acceleration(entry->local_acceleration[1]),
                               acceleration(entry->local_acceleration[0]),
                               acceleration(entry->local_acceleration[2])};
  const auto wheel = [&](std::size_t i) {
    const auto& w = entry->wheels[i];
    WheelState out;
    // Slip and slip angle are the absolute patch velocities times the class gains, and the
    // calculated slip is the larger of the two, ignoring a NaN.
    out.slip = std::fabs(static_cast<float>(w.longitudinal_patch_velocity)) * parameters.slip_gain;
    out.slip_angle = std::fabs(static_cast<float>(w.lateral_patch_velocity)) * parameters.slip_angle_gain;
    out.calculated_slip = larger(out.slip, out.slip_angle);
    out.suspension_travel = static_cast<float>(w.suspension_deflection) * parameters.suspension_gain *
                            surface_factor(w.surface_type);
    return out;
  };
  state.wheels = {wheel(0), wheel(1), wheel(2), wheel(3)};
  // ABS detection runs only for the exact class "GT3", not for GTE.
  state.abs = detect_abs(abs, vehicle_class == "GT3", *entry, now);
  return state;
}

LmuGame::Connected LmuGame::connect(const gamelink::WaitBudget& budget) const {
  return Client::open(prefix_, budget);
}

LmuGame::Polled LmuGame::read(Client& client, const gamelink::WaitBudget& budget) const {
  auto set = client.read(budget);
  if (!set) {
    if (const auto* end = std::get_if<gamelink::WaitEnd>(&set.error())) {
      return support::fail(PollError{to_poll_abort(*end)});
    }
    return support::fail(PollError{
        gamelink::SimClientError::read_error(std::get<gamelink::LmuStuckWriter>(set.error()).message)});
  }
  return std::optional<Sample>(std::move(*set));
}

CarState LmuGame::convert(const Sample& sample, const CarState* previous, double ms,
                          support::Uint128 epoch_ms) const {
  // abs_ persists across calls; a null previous state marks a fresh run, so the old window and
  // hold are cleared.
  std::lock_guard lock(abs_mutex_);
  if (previous == nullptr) {
    abs_ = {};
  }
  return car_state_from_lmu(sample, ms, epoch_ms, abs_, clock_->steady_now());
}

}  // namespace telemetry
