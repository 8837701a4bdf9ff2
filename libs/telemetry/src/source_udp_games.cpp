/*
 * Turns UDP telemetry from F1 24, F1 25 and PMR into a CarState. F1Game tries both editions in a
 * random order each round until one connects or the budget ends. It receives packets into samples
 * tagged with the edition's game. PmrGame reduces the client's accumulated state to a compact
 * PmrSample and converts it only while a race is on. Both games check for a stop right after each
 * receive, so a stop wins over a packet that arrived.
 */
#include "telemetry/source_udp_games.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "saturating.hpp"
#include "support/log.hpp"
#include "units.hpp"

namespace telemetry {

namespace {

using gamelink::WaitEnd;

using detail::kRadiansPerDegree;
// Gains that map the raw F1 and PMR values onto the slip and suspension ranges the state uses.
constexpr float kF1SlipScale = 10.0F;
constexpr float kF1SteeringLock = 240.0F;
constexpr float kPmrSlipScale = 10.0F;
constexpr float kPmrSlipAngleScale = 50.0F;
constexpr float kPmrSuspensionScale = 0.05F;

// Suspension factor by the F1 surface type code (0 to 11).
constexpr std::array<float, 12> kSurfaceFactors = {1.0F, 1.5F, 1.2F, 1.1F, 1.1F, 0.8F,
                                                   0.8F, 0.8F, 1.0F, 1.5F, 1.1F, 1.3F};

// The larger of two values; a NaN operand gives the other one.
float max_ignoring_nan(float a, float b) {
  return std::fmax(a, b);
}

bool stopped(const gamelink::WaitBudget& budget) {
  return budget.stop_token().stop_requested();
}

// A RaceInfo has said that a race is on (race state 1 or 2).
bool race_on(const PmrSample& sample) {
  return sample.race_state == 1 || sample.race_state == 2;
}

// Any edition other than 2025 maps to F1 24.
Game edition_game(gamelink::F1Edition edition) {
  return edition == gamelink::F1Edition::F1_2025 ? Game::F1_25 : Game::F1_24;
}

}  // namespace

CarState car_state_from_f1(const gamelink::F1State& state, Game game, double ms, support::Uint128 epoch_ms) {
  CarState car;
  car.game = game;
  car.lap = 0;
  car.ms_since_last_update = ms;
  car.ms_since_epoch = epoch_ms;
  car.speed_kph = static_cast<float>(state.speed);
  // The rpm is truncated toward zero, not rounded.
  car.rpm = static_cast<std::int32_t>(state.engine_rpm);
  car.gear = state.gear;
  car.abs = state.abs;
  // Steering is scaled by a 240-degree lock: 0.5 gives 120 degrees, or about 2.094 radians.
  const float degrees = state.steer * kF1SteeringLock;
  car.driver_input = {state.throttle, state.brake, Angle{degrees * kRadiansPerDegree, degrees}, 0.0F};
  // The format's wheel order: rear left, rear right, front left, front right.
  const auto wheel = [&](std::size_t i) {
    WheelState w;
    w.slip = std::fabs(state.wheel_slip_ratio[i]) * kF1SlipScale;
    w.slip_angle = std::fabs(state.wheel_slip_angle[i]) * kF1SlipScale;
    // Both operands are already non-negative; if both are NaN, the result is NaN.
    w.calculated_slip = std::fabs(max_ignoring_nan(w.slip, w.slip_angle));
    const auto surface = state.surface_type[i];
    // Codes past the table use 1.0, and code 1 gives 1.5.
    const float factor = surface < kSurfaceFactors.size() ? kSurfaceFactors[surface] : 1.0F;
    // The position is divided by 1000 before scaling: 20 on surface 1 gives 0.02 × 1.5 = 0.03.
    w.suspension_travel = (std::fabs(state.suspension_position[i]) / 1000.0F) * factor;
    return w;
  };
  // Taking format indices 2, 3, 0 and 1 puts the front wheels first.
  car.wheels = {wheel(2), wheel(3), wheel(0), wheel(1)};
  return car;
}

PmrSample pmr_sample(const gamelink::PmrState& state) {
  const auto& telemetry = state.telemetry;
  PmrSample sample;
  sample.race_state = state.race_info.race_state;
  sample.current_lap = state.participant.current_lap;
  sample.speed_kph = telemetry.chassis.floats_b[0];
  sample.engine_speed = telemetry.drivetrain.floats[0];
  sample.gear = telemetry.input.gear;
  sample.abs = telemetry.general.abs;
  // Only as many wheels as both containers hold are copied; the rest keep their defaults.
  sample.wheel_count = std::min(telemetry.wheels.size(), sample.wheels.size());
  for (std::size_t i = 0; i < sample.wheel_count; ++i) {
    const auto& record = telemetry.wheels[i];
    // The three floats fill the wheel in PmrSample's field order, which the converter reads as
    // slip, slip angle and suspension.
    sample.wheels[i] = {record.floats_b[3], record.floats_b[4], record.floats_c[6]};
  }
  return sample;
}

CarState car_state_from_pmr(const PmrSample& sample, double ms, support::Uint128 epoch_ms) {
  CarState car;  // no game: the session names it
  car.lap = static_cast<std::uint32_t>(sample.current_lap);
  car.ms_since_last_update = ms;
  car.ms_since_epoch = epoch_ms;
  car.speed_kph = sample.speed_kph;
  car.rpm = detail::saturating_int32(sample.engine_speed);
  car.gear = sample.gear;
  car.abs = sample.abs;
  // Wheels past wheel_count stay value-initialised, at 0.
  std::array<WheelState, 4> wheels{};
  for (std::size_t i = 0; i < sample.wheel_count; ++i) {
    const auto& record = sample.wheels[i];
    auto& w = wheels[i];
    w.slip = std::fabs(record.slip) * kPmrSlipScale;
    w.slip_angle = std::fabs(record.slip_angle) * kPmrSlipAngleScale;
    // A NaN comparison is false, so a NaN slip gives the slip angle.
    w.calculated_slip = w.slip > w.slip_angle ? w.slip : w.slip_angle;
    w.suspension_travel = record.suspension * kPmrSuspensionScale;
  }
  car.wheels = {wheels[0], wheels[1], wheels[2], wheels[3]};
  return car;
}

CarState car_state_from_pmr(const gamelink::PmrState& state, double ms, support::Uint128 epoch_ms) {
  return car_state_from_pmr(pmr_sample(state), ms, epoch_ms);
}

// ---- F1

F1Game::Connected F1Game::connect(const gamelink::WaitBudget& budget) const {
  using gamelink::F1Edition;
  // Each thread seeds one generator once, and it picks which edition is tried first each round.
  thread_local std::minstd_rand coin{std::random_device{}()};
  while (true) {
    std::array<F1Edition, 2> order = {F1Edition::F1_2024, F1Edition::F1_2025};
    if (coin() % 2 == 1) {
      std::swap(order[0], order[1]);
    }
    for (auto edition : order) {
      // The budget is checked before every attempt, and after a round where both fail the loop
      // sleeps for the retry interval.
      if (auto end = budget.ended()) {
        return support::fail(*end);
      }
      if (auto client = gamelink::try_connect_f1(edition, budget, options_)) {
        return std::move(*client);
      }
    }
    if (auto end = budget.sleep(kUdpGameRetryInterval)) {
      return support::fail(*end);
    }
  }
}

F1Game::Polled F1Game::read(Client& client, const gamelink::WaitBudget& budget) const {
  return receive(client, budget, true);
}

F1Game::Polled F1Game::first_read(Client& client, const gamelink::WaitBudget& budget) const {
  return receive(client, budget, false);
}

// A failed packet gives no sample. Only read logs the failure; first_read stays silent.
F1Game::Polled F1Game::receive(Client& client, const gamelink::WaitBudget& budget, bool log_error) const {
  auto state = gamelink::receive_f1_packet(client, budget);
  if (stopped(budget)) {
    return support::fail(PollError{PollAbort::Stopped});
  }
  if (!state) {
    if (log_error) {
      static const auto log = support::logger("telemetry::source::f1");
      log->error("get_telemetry error:{}", state.error());
    }
    return std::optional<Sample>{};
  }
  // The sample is tagged with the game from the edition the client connected to.
  return std::optional<Sample>(Sample{*state, edition_game(client.edition())});
}

CarState F1Game::convert(const Sample& sample, const CarState*, double ms, support::Uint128 epoch_ms) const {
  return car_state_from_f1(sample.state, sample.game, ms, epoch_ms);
}

Game F1Game::session_game(const Client& client) const {
  return edition_game(client.edition());
}

// ---- PMR

PmrGame::Connected PmrGame::connect(const gamelink::WaitBudget& budget) const {
  return gamelink::connect_pmr(kUdpGameRetryInterval, budget, options_);
}

PmrGame::Polled PmrGame::read(Client& client, const gamelink::WaitBudget& budget) const {
  auto updated = gamelink::receive_pmr_update(client, budget);
  if (stopped(budget)) {
    return support::fail(PollError{PollAbort::Stopped});
  }
  if (!updated) {
    return std::optional<Sample>{};  // the reader's own text is not passed on
  }
  // The sample is built from the client's whole accumulated state, not from this update alone.
  return std::optional<Sample>(pmr_sample(client.state()));
}

// Time is counted only while a race is on.
bool PmrGame::updates_time(const Sample& sample) const {
  return race_on(sample);
}

CarState PmrGame::convert(const Sample& sample, const CarState*, double ms, support::Uint128 epoch_ms) const {
  // Outside a race, a default CarState is returned even though the sample carries values.
  if (!race_on(sample)) {
    return CarState{};
  }
  return car_state_from_pmr(sample, ms, epoch_ms);
}

}  // namespace telemetry
