/*
 * Turns iRacing telemetry samples into a CarState. Small readers look a variable up by name, check
 * its declared type and copy the bytes of its first element. The converter fills each field from
 * named variables and treats a missing one as 0. It drops the whole state when the session reports
 * a sim mode other than "full". IracingGame opens a Client, polls it for samples and treats a
 * sample that lacks a numeric Speed or RPM as no sample, then converts without looking at the
 * previous state.
 */
#include "telemetry/source_iracing.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "saturating.hpp"
#include "units.hpp"

namespace telemetry {

namespace {

using gamelink::IracingVarType;

// Degrees per radian, 180 divided by pi.
constexpr float kRadiansToDegrees = 57.29578F;
using detail::kStandardGravity;
constexpr float kMetresPerSecondToKph = 3.6F;
constexpr float kTravelSpeedFloor = 0.1F;  // km/h; at or below it the suspension is not read

// Copies sizeof(T) bytes from the start of the span, so the span must hold at least that many
// bytes; its size is not checked here, and memcpy avoids any alignment requirement.
template <class T>
T load(std::span<const std::byte> bytes) {
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

// A variable that is missing or cannot be read as a float gives 0, so a state built from it cannot
// tell absent from zero.
float float_or_zero(const gamelink::IracingSample& sample, std::string_view name) {
  return gamelink::read_var_float(sample, name).value_or(0.0F);
}

Angle angle(float radians) {
  return {radians, radians * kRadiansToDegrees};
}

Acceleration acceleration(float m_s_2) {
  return {m_s_2, m_s_2 / kStandardGravity};
}

// The per-wheel rumble pitch is used first. A missing pitch gives 0 without trying the deflection,
// and only a pitch of exactly 0 falls back to the shock deflection. For wheel "LF" the names are
// "TireLF_RumblePitch", then "LFshockDefl".
float suspension_travel(const gamelink::IracingSample& sample, const char* wheel) {
  const auto pitch = gamelink::read_var_float(sample, std::string("Tire") + wheel + "_RumblePitch");
  if (!pitch) {
    return 0.0F;
  }
  if (!(*pitch == 0.0F)) {  // not-a-number counts as not equal
    return *pitch;
  }
  return float_or_zero(sample, std::string(wheel) + "shockDefl");
}

// True only for a variable that exists and is declared Float or Double; read uses it to reject
// samples without a usable Speed or RPM.
bool has_number(const gamelink::IracingSample& sample, std::string_view name) {
  const auto* var = gamelink::find_iracing_var(sample, name);
  return var != nullptr && (var->type == IracingVarType::Float || var->type == IracingVarType::Double);
}

}  // namespace

std::optional<std::int32_t> read_iracing_gear(const gamelink::IracingSample& sample, std::string_view name) {
  const auto* var = gamelink::find_iracing_var(sample, name);
  // Only Int and Char variables are read as a gear; any other type gives no gear.
  if (var == nullptr || (var->type != IracingVarType::Int && var->type != IracingVarType::Char)) {
    return std::nullopt;
  }
  const auto bytes = gamelink::iracing_first_element(sample, *var);
  if (!bytes) {
    return std::nullopt;
  }
  // A Char is read as an unsigned byte from 0 to 255, so a Char of 200 fails the range check
  // below.
  const std::int32_t value = var->type == IracingVarType::Int
                                 ? load<std::int32_t>(*bytes)
                                 : static_cast<std::int32_t>(load<std::uint8_t>(*bytes));
  // Gears outside the signed-byte range -128 to 127 are rejected for both types.
  if (value < -128 || value > 127) {
    return std::nullopt;
  }
  return value;
}

std::optional<bool> read_iracing_flag(const gamelink::IracingSample& sample, std::string_view name) {
  const auto* var = gamelink::find_iracing_var(sample, name);
  if (var == nullptr || (var->type != IracingVarType::Char && var->type != IracingVarType::Bool)) {
    return std::nullopt;
  }
  const auto bytes = gamelink::iracing_first_element(sample, *var);
  if (!bytes) {
    return std::nullopt;
  }
  // Any nonzero first byte counts as true.
  return load<std::uint8_t>(*bytes) != 0;
}

std::optional<std::uint32_t> read_iracing_unsigned(const gamelink::IracingSample& sample,
                                                   std::string_view name) {
  const auto* var = gamelink::find_iracing_var(sample, name);
  // Only a BitField variable is read, and it is read as 32 unsigned bits.
  if (var == nullptr || var->type != IracingVarType::BitField) {
    return std::nullopt;
  }
  const auto bytes = gamelink::iracing_first_element(sample, *var);
  if (!bytes) {
    return std::nullopt;
  }
  return load<std::uint32_t>(*bytes);
}

std::int32_t iracing_rpm(double rpm) {
  // The game's revolutions a minute as radians a second, truncated, then times 10 in 32-bit
  // arithmetic: 6000 gives 6280. A value that is no finite number is missing and gives 0.
  constexpr double kRadiansPerSecondPerRpm = 0.10471975511965977;
  const auto truncated = detail::saturating_int32(rpm * kRadiansPerSecondPerRpm);
  // The multiplication is done unsigned, so a product past the int32 range wraps modulo 2^32
  // instead of overflowing a signed value.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(truncated) * 10U);
}

CarState car_state_from_iracing(const gamelink::IracingSample& sample, double ms, support::Uint128 epoch_ms) {
  CarState state;
  state.game = Game::IRacing;
  state.lap = read_iracing_unsigned(sample, "Lap").value_or(0);
  state.ms_since_last_update = ms;
  state.ms_since_epoch = epoch_ms;
  // Speed arrives in metres per second: 50 m/s gives 180 km/h, and a NaN stays NaN for the check
  // below.
  state.speed_kph =
      static_cast<float>(gamelink::read_var_f64(sample, "Speed").value_or(0.0)) * kMetresPerSecondToKph;
  state.rpm = iracing_rpm(gamelink::read_var_f64(sample, "RPM").value_or(0.0));
  state.gear = read_iracing_gear(sample, "Gear");
  state.abs = read_iracing_flag(sample, "BrakeABSactive").value_or(false);
  // iRacing gives no yaw change here, so it stays 0.
  state.yaw_delta = 0.0F;
  state.yaw_rate = float_or_zero(sample, "YawRate");
  state.heading = angle(float_or_zero(sample, "Yaw"));
  state.velocity_vector = {float_or_zero(sample, "VelocityX"), float_or_zero(sample, "VelocityY"),
                           float_or_zero(sample, "VelocityZ")};
  // The three fields take the lateral, longitudinal and vertical accelerations in that order, each
  // in m/s² and in g.
  state.acceleration_vector = {acceleration(float_or_zero(sample, "LatAccel_ST")),
                               acceleration(float_or_zero(sample, "LongAccel_ST")),
                               acceleration(float_or_zero(sample, "VertAccel_ST"))};
  state.driver_input = {float_or_zero(sample, "Throttle"), float_or_zero(sample, "Brake"),
                        angle(float_or_zero(sample, "SteeringWheelAngle")), float_or_zero(sample, "Clutch")};
  if (!std::isfinite(state.speed_kph)) {
    // A missing speed cannot tell a standing car from a moving one: the travels are missing too.
    for (auto* wheel : {&state.wheels.front_left, &state.wheels.front_right, &state.wheels.rear_left,
                        &state.wheels.rear_right}) {
      wheel->suspension_travel = std::numeric_limits<float>::quiet_NaN();
    }
  } else if (state.speed_kph > kTravelSpeedFloor) {
    state.wheels.front_left.suspension_travel = suspension_travel(sample, "LF");
    state.wheels.front_right.suspension_travel = suspension_travel(sample, "RF");
    state.wheels.rear_left.suspension_travel = suspension_travel(sample, "LR");
    state.wheels.rear_right.suspension_travel = suspension_travel(sample, "RR");
  }
  // Without session info the mode is unknown and the state is kept. Any mode other than "full"
  // returns a default CarState, discarding everything read above.
  const auto sim_mode = sample.session ? sample.session->text_at({"WeekendInfo", "SimMode"}) : std::nullopt;
  if (sim_mode && *sim_mode != "full") {
    return CarState{};
  }
  return state;
}

IracingGame::Connected IracingGame::connect(const gamelink::WaitBudget& budget) const {
  return Client::open(names_, budget);
}

// A wait that ends through stop or deadline becomes a poll abort, and a layout error becomes a
// read error carrying its message. An empty sample passes through as no sample.
IracingGame::Polled IracingGame::read(Client& client, const gamelink::WaitBudget& budget) const {
  auto sample = client.next_sample(budget);
  if (!sample) {
    if (const auto* end = std::get_if<gamelink::WaitEnd>(&sample.error())) {
      return support::fail(PollError{to_poll_abort(*end)});
    }
    return support::fail(PollError{gamelink::SimClientError::read_error(
        std::get<gamelink::IracingLayoutError>(sample.error()).message)});
  }
  if (*sample && (!has_number(**sample, "Speed") || !has_number(**sample, "RPM"))) {
    return std::optional<Sample>{};
  }
  return std::move(*sample);
}

// The previous state is not used: each sample converts on its own.
CarState IracingGame::convert(const Sample& sample, const CarState*, double ms,
                              support::Uint128 epoch_ms) const {
  return car_state_from_iracing(sample, ms, epoch_ms);
}

}  // namespace telemetry
