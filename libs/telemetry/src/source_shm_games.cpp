/*
 * Turns RaceRoom and Automobilista 2 shared-memory pages into a CarState by reading values at
 * fixed offsets, with wheel slip taken from gamelink's estimators. R3eGame and Ams2Game open their
 * mapping by name and read a page each poll. Each maps the reader's end states to either no sample
 * or a poll error. Neither converter uses the previous state.
 */
#include "telemetry/source_shm_games.hpp"

#include <cmath>
#include <numbers>

#include "saturating.hpp"
#include "units.hpp"

namespace telemetry {

namespace {

using detail::kDegreesPerRadian;
using detail::kRadiansPerDegree;
using detail::kStandardGravity;
// Size of the participant table; the code reads each entry's laps 100 bytes apart.
constexpr std::size_t kAms2Participants = 64;
// The steering input's full range in degrees, as Automobilista 2's conversion takes it.
constexpr float kSteeringRange = 360.0F;

// Terrain codes 0, 8 and 10 scale the suspension travel; any other code leaves it unscaled.
float ams2_suspension_factor(std::int32_t terrain) {
  switch (terrain) {
    case 0:
      return 1.5F;
    case 8:
      return 1.8F;
    case 10:
      return 4.0F;
    default:
      return 1.0F;
  }
}

Acceleration from_m_s_2(float value) {
  return {value, value / kStandardGravity};
}

PollError to_error(gamelink::WaitEnd end) {
  return PollError{to_poll_abort(end)};
}

}  // namespace

CarState car_state_from_r3e(const gamelink::R3ePage& page, double ms) {
  namespace o = gamelink::r3e_offsets;
  const auto slip = gamelink::estimate_r3e_wheel_slip(page);
  CarState car;
  car.game = Game::R3E;
  car.ms_since_last_update = ms;
  // Engine speed in radians a second becomes revolutions a minute by × 60 / 2π, so 628.3 gives
  // about 6000. The result is saturated into int32.
  car.rpm = detail::saturating_int32(static_cast<double>(page.at<float>(o::kEngineSpeed)) * 60.0 /
                                     (2.0 * std::numbers::pi));
  car.gear = page.at<std::int32_t>(o::kGear);
  // ABS counts as on only when the code equals 5.
  car.abs = page.at<std::int32_t>(o::kAbs) == 5;
  // Speed, inputs, motion and lap stay 0: only the slip estimate reads them from the page.
  const auto wheel = [&](std::size_t i) {
    // Each wheel gets its own slip and travel, while all four share the single slip angle
    // estimate.
    return WheelState{slip.slip[i], slip.slip_angle, slip.suspension_travel[i], std::nullopt};
  };
  car.wheels = {wheel(0), wheel(1), wheel(2), wheel(3)};
  return car;
}

CarState car_state_from_ams2(const gamelink::Ams2Page& page, double ms, support::Uint128 epoch_ms) {
  namespace o = gamelink::ams2_offsets;
  const auto slip = gamelink::estimate_generic_slip(page);
  CarState car;
  car.game = Game::Automobilista2;
  // A negative viewed index is clamped to 0, so it reads the first participant.
  const auto viewed = std::max(0, page.at<std::int32_t>(o::kViewedParticipant));
  // An index past the participant table reads no lap.
  car.lap = static_cast<std::size_t>(viewed) < kAms2Participants
                ? page.at<std::uint32_t>(o::kParticipantLaps + 100 * static_cast<std::size_t>(viewed))
                : 0;
  car.ms_since_last_update = ms;
  car.ms_since_epoch = epoch_ms;
  car.speed_kph = page.at<float>(o::kSpeed) * 3.6F;
  car.rpm = detail::saturating_int32(page.at<float>(o::kRpm));
  // A missing rev limit is absent (the engine effect then takes its own), not a limit of 0 rpm.
  const float max_rpm = page.at<float>(o::kMaxRpm);
  car.max_rpm = std::isfinite(max_rpm) ? std::optional(detail::saturating_int32(max_rpm)) : std::nullopt;
  car.gear = page.at<std::int32_t>(o::kGear);
  car.abs = page.at<std::uint8_t>(o::kAbs) != 0;
  car.yaw_rate = page.at<float>(o::kYawRate);
  const float heading = page.at<float>(o::kHeading);
  car.heading = {heading, heading * kDegreesPerRadian};
  car.velocity_vector = {page.at<float>(o::kVelocity), page.at<float>(o::kVelocity + 4),
                         page.at<float>(o::kVelocity + 8)};
  // The fields read the acceleration floats at offsets 0, 8 and 4, so the second field comes from
  // the third float.
  car.acceleration_vector = {from_m_s_2(page.at<float>(o::kAcceleration)),
                             from_m_s_2(page.at<float>(o::kAcceleration + 8)),
                             from_m_s_2(page.at<float>(o::kAcceleration + 4))};
  // The steering input is scaled by 360 degrees: 0.25 gives 90 degrees, or about 1.571 radians.
  const float radians = page.at<float>(o::kSteering) * kSteeringRange * kRadiansPerDegree;
  car.driver_input = {page.at<float>(o::kThrottleInput), page.at<float>(o::kBrakeInput),
                      Angle{radians, radians * kDegreesPerRadian}, page.at<float>(o::kClutchInput)};
  const auto wheel = [&](std::size_t i) {
    // Slip angle is always 0 here. Suspension and terrain are read at a 4-byte stride per wheel,
    // so wheel 2's travel is at kSuspension + 8 times the factor for terrain at kTerrain + 8.
    return WheelState{slip.slip[i], 0.0F,
                      page.at<float>(o::kSuspension + 4 * i) *
                          ams2_suspension_factor(page.at<std::int32_t>(o::kTerrain + 4 * i)),
                      std::nullopt};
  };
  car.wheels = {wheel(0), wheel(1), wheel(2), wheel(3)};
  return car;
}

// ---- RaceRoom

R3eGame::Connected R3eGame::connect(const gamelink::WaitBudget& budget) const {
  return gamelink::connect_r3e(name_, budget);
}

R3eGame::Polled R3eGame::read(Client& client, const gamelink::WaitBudget& budget) const {
  auto page = gamelink::read_r3e_page(client, budget);
  if (!page) {
    // An unsupported version or an unreadable page gives no sample and polling continues; a stop
    // or a passed deadline ends the poll.
    switch (page.error()) {
      case gamelink::R3eReadEnd::UnsupportedVersion:
      case gamelink::R3eReadEnd::Unreadable:
        return std::optional<Sample>{};
      case gamelink::R3eReadEnd::Stopped:
        return support::fail(PollError{PollAbort::Stopped});
      case gamelink::R3eReadEnd::DeadlinePassed:
        return support::fail(PollError{PollAbort::TimedOut});
    }
  }
  return std::optional<Sample>(std::move(*page));
}

CarState R3eGame::convert(const Sample& sample, const CarState*, double ms, support::Uint128) const {
  return car_state_from_r3e(sample, ms);
}

// ---- Automobilista 2

Ams2Game::Connected Ams2Game::connect(const gamelink::WaitBudget& budget) const {
  return gamelink::connect_ams2(name_, budget);
}

Ams2Game::Polled Ams2Game::read(Client& client, const gamelink::WaitBudget& budget) const {
  auto read = gamelink::read_ams2_page(client, budget);
  if (!read) {
    return support::fail(to_error(read.error()));
  }
  // Both a live page and a paused page yield a sample; any other result gives none.
  if (auto* sample = std::get_if<gamelink::Ams2Sample>(&*read)) {
    return std::optional<Sample>(std::move(sample->page));
  }
  if (auto* paused = std::get_if<gamelink::Ams2Paused>(&*read)) {
    return std::optional<Sample>(std::move(paused->page));
  }
  return std::optional<Sample>{};  // not in a session
}

CarState Ams2Game::convert(const Sample& sample, const CarState*, double ms,
                           support::Uint128 epoch_ms) const {
  return car_state_from_ams2(sample, ms, epoch_ms);
}

}  // namespace telemetry
