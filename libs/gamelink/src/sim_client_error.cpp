/*
 * Names each client error kind and formats an error as its kind name, " - ", then its message.
 */
#include "gamelink/sim_client_error.hpp"

namespace gamelink {

std::string_view to_string(SimClientErrorKind kind) {
  switch (kind) {
    case SimClientErrorKind::ClientGoneAway:
      return "ClientGoneAway";
    case SimClientErrorKind::TelemetryReadError:
      return "TelemetryReadError";
  }
  // A value outside the listed kinds is also named TelemetryReadError.
  return "TelemetryReadError";
}

std::string SimClientError::display() const {
  std::string text(to_string(kind));
  text.append(" - ").append(message);
  return text;
}

}  // namespace gamelink
