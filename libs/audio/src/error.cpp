/*
 * Turns error kinds into their display text, and builds Error values whose message reads
 * "operation (context): cause".
 */
#include "audio/error.hpp"

namespace audio {

std::string_view error_kind_text(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::HostUnavailable:
      return "host unavailable";
    case ErrorKind::DeviceNotAvailable:
      return "device not available";
    case ErrorKind::UnsupportedConfig:
      return "unsupported configuration";
    case ErrorKind::InvalidState:
      return "invalid state";
    case ErrorKind::Backend:
      return "backend error";
    case ErrorKind::Underrun:
      return "underrun";
  }
  // Reached only by a value outside the listed enumerators; such a kind reads as a backend error.
  return "backend error";
}

Error make_error(ErrorKind kind, std::string_view operation, std::string_view context,
                 std::string_view cause) {
  std::string text(operation);
  // An empty context leaves out the parentheses: operation "play", cause "x" gives "play: x".
  if (!context.empty()) {
    text += " (";
    text += context;
    text += ')';
  }
  text += ": ";
  text += cause;
  return Error{kind, std::move(text)};
}

}  // namespace audio
