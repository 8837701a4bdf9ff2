#pragma once
// CarState: the one telemetry sample every game is reduced to, with its nested records. Plain
// values of fixed size (no text, no list): copying allocates nothing.
//
// JSON form (recording lines, the car_state event payload): a compact object, keys in declaration
// order, every key always present; absent optionals and non-finite floats are null; floats are the
// shortest text that reads back at the field's own width, integral ones with ".0"; ms_since_epoch
// with all its digits. Reading accepts the object form (any key order, unknown keys skipped) and
// the array form (every field in order).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/json_number.hpp"
#include "support/json_reader.hpp"
#include "telemetry/game.hpp"

namespace support::json {
class RecordType;
}

namespace telemetry {

// One angle in two units; both hold the same angle (57.29578 degrees per radian).
struct Angle {
  float radians = 0;
  float degrees = 0;
  friend bool operator==(const Angle&, const Angle&) = default;
};

// One acceleration in two units; both hold the same value (9.81 m/s² per g).
struct Acceleration {
  float m_s_2 = 0;
  float g = 0;
  friend bool operator==(const Acceleration&, const Acceleration&) = default;
};

struct VelocityVector {
  float x = 0;
  float y = 0;
  float z = 0;
  friend bool operator==(const VelocityVector&, const VelocityVector&) = default;
};

struct AccelerationVector {
  Acceleration lateral;
  Acceleration longitudinal;
  Acceleration vertical;
  friend bool operator==(const AccelerationVector&, const AccelerationVector&) = default;
};

struct WheelState {
  float slip = 0;
  float slip_angle = 0;
  float suspension_travel = 0;
  // Slip estimated by the program, for sources that compute one.
  std::optional<float> calculated_slip;
  friend bool operator==(const WheelState&, const WheelState&) = default;
};

struct Wheels {
  WheelState front_left;
  WheelState front_right;
  WheelState rear_left;
  WheelState rear_right;
  friend bool operator==(const Wheels&, const Wheels&) = default;
};

struct DriverInput {
  float throttle_position = 0;
  float brake_position = 0;
  Angle steering_angle;
  float clutch_position = 0;
  friend bool operator==(const DriverInput&, const DriverInput&) = default;
};

// The empty CarState (value-initialized) has every number 0, every optional absent and abs false.
struct CarState {
  std::optional<Game> game;
  std::uint32_t lap = 0;
  double ms_since_last_update = 0;      // milliseconds since the source's previous sample
  support::Uint128 ms_since_epoch = 0;  // wall-clock time of the sample, ms since 1970-01-01 UTC
  float speed_kph = 0;
  std::int32_t rpm = 0;
  std::optional<std::int32_t> max_rpm;
  std::optional<std::int32_t> gear;
  bool abs = false;
  float yaw_delta = 0;
  std::optional<float> yaw_rate;
  Angle heading;
  VelocityVector velocity_vector;
  Wheels wheels;
  AccelerationVector acceleration_vector;
  DriverInput driver_input;
  friend bool operator==(const CarState&, const CarState&) = default;
};

// Appends the compact JSON text of `state` to `out` in one pass (no document tree; nothing is
// allocated beyond the growth of `out`).
void write_json(std::string& out, const CarState& state);
[[nodiscard]] std::string to_json(const CarState& state);

// Reads one JSON text (object or array form, whitespace around it allowed). Errors carry the
// serde-style message and the position (support::json::Error::text()). The overload with a
// Document reuses its buffers across calls (a reader of many lines).
support::json::Result<CarState> car_state_from_json(std::string_view text);
support::json::Result<CarState> car_state_from_json(support::json::Document& scratch, std::string_view text);

// Log texts: "CarState { game: Some(AssettoCorsaCompetizione), lap: 3, ... }".
[[nodiscard]] std::string log_text(const CarState& state);
[[nodiscard]] std::string log_text(const WheelState& wheel);
[[nodiscard]] std::string log_text(const Angle& angle);

// Codec hooks (the nested records read and write alone too, and can be fields of other records).
const support::json::RecordType& json_record(std::type_identity<Angle>);
const support::json::RecordType& json_record(std::type_identity<Acceleration>);
const support::json::RecordType& json_record(std::type_identity<VelocityVector>);
const support::json::RecordType& json_record(std::type_identity<AccelerationVector>);
const support::json::RecordType& json_record(std::type_identity<WheelState>);
const support::json::RecordType& json_record(std::type_identity<Wheels>);
const support::json::RecordType& json_record(std::type_identity<DriverInput>);
const support::json::RecordType& json_record(std::type_identity<CarState>);

}  // namespace telemetry
