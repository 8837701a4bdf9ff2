// POSIX: arguments are bytes as given (UTF-8 on the systems we run on).
#include "platform/arguments.hpp"

namespace platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
