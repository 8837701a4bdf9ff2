// Windows: the wide command line, split as the C run-time splits it.
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include "platform/arguments.hpp"
#include "win32_text.hpp"

namespace platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    // Cannot happen for a normal start; the narrow arguments are still better than none.
    ::LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    arguments.push_back(win32::to_utf8_lossy(wide[i]));
  }
  ::LocalFree(wide);
  return arguments;
}

}  // namespace platform
