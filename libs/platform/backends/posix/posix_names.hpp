#pragma once
// POSIX object names for Windows-style names, following the Wine/Proton shared-memory bridges: a
// leading `Local\` or `Global\` (any case) is dropped and the rest, unchanged, gets a leading "/".
// Names that would still hold a path separator, or that are empty, ".", ".." or contain NUL, are
// refused (InvalidArgument): they could reach outside /dev/shm.
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "support/result.hpp"

namespace platform::posix {

support::Result<std::string, Error> object_name(std::string_view name);

// An Error for errno value `code`: "operation (context): strerror(code)", kind chosen from the code.
Error errno_error(int code, std::string_view operation, std::string_view context);

}  // namespace platform::posix
