#pragma once
// The error a telemetry source's poll reports when its game client fails.
#include <cstdint>
#include <string>
#include <string_view>

namespace gamelink {

enum class SimClientErrorKind : std::uint8_t {
  ClientGoneAway = 0,      // the game went away: the session is over
  TelemetryReadError = 1,  // a read failed while the game is still there
};

// The kind's name: "ClientGoneAway" or "TelemetryReadError".
std::string_view to_string(SimClientErrorKind kind);

struct SimClientError {
  std::string message;
  SimClientErrorKind kind = SimClientErrorKind::TelemetryReadError;

  static SimClientError gone_away(std::string message) {
    return {std::move(message), SimClientErrorKind::ClientGoneAway};
  }
  static SimClientError read_error(std::string message) {
    return {std::move(message), SimClientErrorKind::TelemetryReadError};
  }

  // "<Kind> - <message>", for example "TelemetryReadError - page too short".
  [[nodiscard]] std::string display() const;

  friend bool operator==(const SimClientError&, const SimClientError&) = default;
};

}  // namespace gamelink
