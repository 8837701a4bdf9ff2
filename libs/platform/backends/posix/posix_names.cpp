/*
 * Turns Windows-style names into POSIX object names and errno values into Errors. object_name
 * strips at most one prefix, trying them in order. errno_error sorts a few codes into NotFound,
 * AccessDenied and InvalidArgument and reports everything else as System.
 */
#include "posix_names.hpp"

#include <cerrno>
#include <cstring>

namespace platform::posix {

namespace {

// Only ASCII letters in text are lowercased, so prefix must be written in lowercase.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != prefix[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

support::Result<std::string, Error> object_name(std::string_view name) {
  std::string_view rest = name;
  for (std::string_view prefix : {std::string_view("local\\"), std::string_view("global\\")}) {
    if (starts_with_ignoring_case(rest, prefix)) {
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  // For example, "Global\\Foo" becomes "/Foo". "Local\\" alone leaves an empty rest and is
  // refused, and so is "Local\\Global\\x", because only one prefix is stripped and the backslash
  // stays.
  if (rest.empty() || rest == "." || rest == ".." ||
      rest.find_first_of(std::string_view("\\/\0", 3)) != rest.npos) {
    return support::fail(
        make_error(ErrorKind::InvalidArgument, "map object name", name, "not usable as a POSIX object name"));
  }
  return "/" + std::string(rest);
}

Error errno_error(int code, std::string_view operation, std::string_view context) {
  ErrorKind kind = ErrorKind::System;
  switch (code) {
    case ENOENT:
      kind = ErrorKind::NotFound;
      break;
    case EACCES:
    case EPERM:
      kind = ErrorKind::AccessDenied;
      break;
    case EINVAL:
    case ENAMETOOLONG:
      kind = ErrorKind::InvalidArgument;
      break;
    default:
      break;
  }
  return make_error(kind, operation, context, std::strerror(code));
}

}  // namespace platform::posix
