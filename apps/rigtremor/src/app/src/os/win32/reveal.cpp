#include <cstdlib>
#include <string>
#include <vector>

#include "app/reveal.hpp"
#include "platform/process.hpp"
#include "support/path_text.hpp"
#include "support/utf8.hpp"

namespace app {

support::Result<void, std::string> reveal_in_file_manager(const std::filesystem::path& path) {
  // The arguments travel as UTF-8: a name that is not valid Unicode (a lone surrogate) cannot.
  const auto text = support::path_to_utf8(path);
  if (!text) {
    return support::fail("open folder (" + support::lossy_path_text(path) +
                         "): the name is not valid Unicode");
  }
  const char* windows = std::getenv("WINDIR");
  const auto explorer = std::filesystem::path(windows != nullptr ? windows : "C:\\Windows") / "explorer.exe";
  const std::vector<std::string> arguments = {"/select,", *text};
  if (auto started = platform::spawn_detached(explorer, arguments); !started) {
    return support::fail(started.error().message);
  }
  return {};
}

}  // namespace app
