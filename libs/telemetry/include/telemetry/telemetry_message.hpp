#pragma once
// What the provider broadcasts: a session start, one car state, or the session's end.
#include <string>
#include <variant>

#include "telemetry/car_state.hpp"
#include "telemetry/session.hpp"

namespace telemetry {

struct StartSession {
  SessionInfo session;
  friend bool operator==(const StartSession&, const StartSession&) = default;
};

struct StopSession {
  friend bool operator==(const StopSession&, const StopSession&) = default;
};

// Alternatives in this order: StartSession, CarState, StopSession. No JSON form.
using TelemetryMessage = std::variant<StartSession, CarState, StopSession>;

// "StartSession(SessionInfo { ... })", "CarState(CarState { ... })" or "StopSession".
[[nodiscard]] std::string log_text(const TelemetryMessage& message);

}  // namespace telemetry
