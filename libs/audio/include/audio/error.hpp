#pragma once
// The one error type of the audio host interface.
#include <string>
#include <string_view>

namespace audio {

enum class ErrorKind {
  // The audio system cannot be reached (no server, no enumerator).
  HostUnavailable,
  // The device is gone (unplugged, its sink unloaded) or was never there.
  DeviceNotAvailable,
  // The device does not take the requested stream configuration.
  UnsupportedConfig,
  // The stream is closed or in a state that refuses the operation.
  InvalidState,
  // Anything else the platform reports; the message carries its own text.
  Backend,
  // The stream ran out of samples and the device played silence for a while; the stream goes on.
  Underrun,
};

// "host unavailable", "device not available", "unsupported configuration", "invalid state",
// "backend error", "underrun".
std::string_view error_kind_text(ErrorKind kind) noexcept;

struct Error {
  ErrorKind kind = ErrorKind::Backend;
  // Display text, "operation (context): cause", e.g.
  // "build output stream (Tarvik! Haptic Core): device not available (Entity killed)".
  std::string message;

  [[nodiscard]] const std::string& text() const noexcept { return message; }
};

// Builds "operation (context): cause"; the context part is left out when empty.
Error make_error(ErrorKind kind, std::string_view operation, std::string_view context,
                 std::string_view cause);

}  // namespace audio
