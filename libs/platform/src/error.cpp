/*
 * Names each error kind as text and builds errors whose message reads "operation (context):
 * cause", leaving out the parenthesised context when it is empty.
 */
#include "platform/error.hpp"

namespace platform {

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound:
      return "NotFound";
    case ErrorKind::NotReady:
      return "NotReady";
    case ErrorKind::InvalidArgument:
      return "InvalidArgument";
    case ErrorKind::OutOfRange:
      return "OutOfRange";
    case ErrorKind::AccessDenied:
      return "AccessDenied";
    case ErrorKind::WrongType:
      return "WrongType";
    case ErrorKind::System:
      return "System";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; it reads
  // as System.
  return "System";
}

Error make_error(ErrorKind kind, std::string_view operation, std::string_view context,
                 std::string_view cause) {
  std::string message;
  // The extra five bytes cover the " (", ")" and ": " separators, as in "open (x): y".
  message.reserve(operation.size() + context.size() + cause.size() + 5);
  message.append(operation);
  if (!context.empty()) {
    message.append(" (").append(context).append(")");
  }
  message.append(": ").append(cause);
  return Error{kind, std::move(message)};
}

}  // namespace platform
