// Field declarations of the telemetry records: the one place that fixes their JSON keys, key order,
// reading rules and log texts.
#include <variant>

#include "car_state_fast_reader.hpp"
#include "support/json_record.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/session.hpp"
#include "telemetry/telemetry_message.hpp"

namespace telemetry {

using support::json::field;
using support::json::record;
using support::json::RecordType;

// Each record lists its fields in the order in which they are written as JSON keys. The type is
// built once on the first call and shared afterwards.
const RecordType& json_record(std::type_identity<Angle>) {
  static const auto type =
      record<Angle>("Angle", field("radians", &Angle::radians), field("degrees", &Angle::degrees));
  return type;
}

const RecordType& json_record(std::type_identity<Acceleration>) {
  static const auto type = record<Acceleration>("Acceleration", field("m_s_2", &Acceleration::m_s_2),
                                                field("g", &Acceleration::g));
  return type;
}

const RecordType& json_record(std::type_identity<VelocityVector>) {
  static const auto type =
      record<VelocityVector>("VelocityVector", field("x", &VelocityVector::x), field("y", &VelocityVector::y),
                             field("z", &VelocityVector::z));
  return type;
}

const RecordType& json_record(std::type_identity<AccelerationVector>) {
  static const auto type =
      record<AccelerationVector>("AccelerationVector", field("lateral", &AccelerationVector::lateral),
                                 field("longitudinal", &AccelerationVector::longitudinal),
                                 field("vertical", &AccelerationVector::vertical));
  return type;
}

const RecordType& json_record(std::type_identity<WheelState>) {
  static const auto type = record<WheelState>("WheelState", field("slip", &WheelState::slip),
                                              field("slip_angle", &WheelState::slip_angle),
                                              field("suspension_travel", &WheelState::suspension_travel),
                                              field("calculated_slip", &WheelState::calculated_slip));
  return type;
}

const RecordType& json_record(std::type_identity<Wheels>) {
  static const auto type = record<Wheels>(
      "Wheels", field("front_left", &Wheels::front_left), field("front_right", &Wheels::front_right),
      field("rear_left", &Wheels::rear_left), field("rear_right", &Wheels::rear_right));
  return type;
}

const RecordType& json_record(std::type_identity<DriverInput>) {
  static const auto type =
      record<DriverInput>("DriverInput", field("throttle_position", &DriverInput::throttle_position),
                          field("brake_position", &DriverInput::brake_position),
                          field("steering_angle", &DriverInput::steering_angle),
                          field("clutch_position", &DriverInput::clutch_position));
  return type;
}

// This order is the key order write_json produces and the only one read_car_state_fast accepts.
// Texts with other key orders still parse, through the codec.
const RecordType& json_record(std::type_identity<CarState>) {
  static const auto type = record<CarState>(
      "CarState", field("game", &CarState::game), field("lap", &CarState::lap),
      field("ms_since_last_update", &CarState::ms_since_last_update),
      field("ms_since_epoch", &CarState::ms_since_epoch), field("speed_kph", &CarState::speed_kph),
      field("rpm", &CarState::rpm), field("max_rpm", &CarState::max_rpm), field("gear", &CarState::gear),
      field("abs", &CarState::abs), field("yaw_delta", &CarState::yaw_delta),
      field("yaw_rate", &CarState::yaw_rate), field("heading", &CarState::heading),
      field("velocity_vector", &CarState::velocity_vector), field("wheels", &CarState::wheels),
      field("acceleration_vector", &CarState::acceleration_vector),
      field("driver_input", &CarState::driver_input));
  return type;
}

// open_session_file writes this as the first line of each recording.
const RecordType& json_record(std::type_identity<SessionInfo>) {
  static const auto type = record<SessionInfo>("SessionInfo", field("game", &SessionInfo::game),
                                               field("telemetry_version", &SessionInfo::telemetry_version));
  return type;
}

// --- JSON ------------------------------------------------------------------------------------

void write_json(std::string& out, const CarState& state) {
  // This is the writer behind recording lines, and its output is the exact form the fast reader
  // expects.
  support::json::write(out, state);
}

std::string to_json(const CarState& state) {
  return support::json::to_text(state);
}

// The exact form write_json produces takes the fast reader; every other text, valid or not, the
// codec (its alternative forms and error texts).
support::json::Result<CarState> car_state_from_json(std::string_view text) {
  // For any other form the fast reader gives nothing, and the codec then parses the text from the
  // start, so a rejected text is read twice. Error texts therefore always come from the codec.
  if (std::optional<CarState> fast = detail::read_car_state_fast(text)) {
    return *fast;
  }
  return support::json::parse<CarState>(text);
}

support::json::Result<CarState> car_state_from_json(support::json::Document& scratch, std::string_view text) {
  // Same split as above; scratch is used only on the codec path.
  if (std::optional<CarState> fast = detail::read_car_state_fast(text)) {
    return *fast;
  }
  return support::json::parse<CarState>(scratch, text);
}

void write_json(std::string& out, const SessionInfo& session) {
  support::json::write(out, session);
}

std::string to_json(const SessionInfo& session) {
  return support::json::to_text(session);
}

support::json::Result<SessionInfo> session_info_from_json(std::string_view text) {
  // No fast path here: every session text goes through the codec.
  return support::json::parse<SessionInfo>(text);
}

// --- Log texts -------------------------------------------------------------------------------

std::string log_text(const CarState& state) {
  return support::json::debug_text(state);
}
std::string log_text(const WheelState& wheel) {
  return support::json::debug_text(wheel);
}
std::string log_text(const Angle& angle) {
  return support::json::debug_text(angle);
}
std::string log_text(const SessionInfo& session) {
  return support::json::debug_text(session);
}

std::string log_text(const TelemetryMessage& message) {
  std::string out;
  // StartSession and CarState print their name followed by the payload in parentheses. Any other
  // alternative prints as StopSession.
  if (const auto* start = std::get_if<StartSession>(&message)) {
    out = "StartSession(";
    support::json::append_debug(out, start->session);
    out += ')';
  } else if (const auto* state = std::get_if<CarState>(&message)) {
    out = "CarState(";
    support::json::append_debug(out, *state);
    out += ')';
  } else {
    out = "StopSession";
  }
  return out;
}

}  // namespace telemetry
