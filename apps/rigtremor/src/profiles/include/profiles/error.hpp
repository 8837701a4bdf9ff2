#pragma once
// The one error type of profiles, effect sets, settings storage and the effect registry.
#include <cstdint>
#include <string>

#include "support/result.hpp"

namespace profiles {

enum class ErrorKind : std::uint8_t {
  InvalidName,        // a name that cannot stand for a file in the config folder
  NotUnique,          // "Title should always be unique"
  NotFound,           // "Unable to delete the profile", "Unable to read content of <path>"
  FolderUnavailable,  // "Failed to get path: <cause>"
  Io,                 // a file could not be opened, read, written or removed
  Parse,              // a file's content is not of the expected form
  InvalidZone,        // "Invalid Zone Name <name>"
  UnknownSetType,     // an effect set type without a built-in set
};

struct Error {
  ErrorKind kind = ErrorKind::Io;
  std::string message;  // the text for the UI and the log

  [[nodiscard]] const std::string& display() const { return message; }
};

template <class T>
using Result = support::Result<T, Error>;

}  // namespace profiles
