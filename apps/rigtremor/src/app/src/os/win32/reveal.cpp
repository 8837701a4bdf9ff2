#include <cstdlib>
#include <string>
#include <vector>

#include "app/reveal.hpp"
#include "platform/process.hpp"

namespace app {

support::Result<void, std::string> reveal_in_file_manager(const std::filesystem::path& path) {
  const char* windows = std::getenv("WINDIR");
  const auto explorer = std::filesystem::path(windows != nullptr ? windows : "C:\\Windows") / "explorer.exe";
  const std::vector<std::string> arguments = {"/select,",
                                              reinterpret_cast<const char*>(path.u8string().c_str())};
  if (auto started = platform::spawn_detached(explorer, arguments); !started) {
    return support::fail(started.error().message);
  }
  return {};
}

}  // namespace app
