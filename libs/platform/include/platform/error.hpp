#pragma once
// The one error type of the platform layer. `message` reads "operation (context): cause", for example
// "open shared memory (Local\acpmf_physics): not found"; `kind` lets callers branch without parsing it.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class ErrorKind : std::uint8_t {
  NotFound,         // the named object, key, value or file does not exist (yet)
  NotReady,         // it exists but cannot be used yet (a shared-memory file of zero size)
  InvalidArgument,  // a name or size this platform cannot express
  OutOfRange,       // a read or write past the end of a mapped view
  AccessDenied,     // the object exists but this process may not use it that way
  WrongType,        // a registry value of another type than the one asked for
  System,           // any other operating-system failure
};

// The kind's name ("NotFound", ...).
std::string_view to_string(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::System;
  std::string message;

  [[nodiscard]] const std::string& display() const { return message; }
};

// Builds an error whose message is "operation (context): cause" ("operation: cause" without context).
Error make_error(ErrorKind kind, std::string_view operation, std::string_view context,
                 std::string_view cause);

}  // namespace platform
