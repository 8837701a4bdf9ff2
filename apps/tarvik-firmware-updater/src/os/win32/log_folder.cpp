// Windows: the application's log folder in the user's temporary folder, which is private to the user.
#include "platform/known_folders.hpp"
#include "shell/logging.hpp"
#include "updater/logging.hpp"

namespace updater {

support::Result<std::filesystem::path, std::string> log_folder() {
  auto temp = platform::known_folder(platform::KnownFolder::Temp);
  if (!temp) {
    return support::fail(temp.error().message);
  }
  return *temp / shell::kLogFolderName;
}

}  // namespace updater
