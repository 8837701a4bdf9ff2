// Linux and other POSIX systems: the application's log folder in the user's state folder (the shared
// /tmp is no place for one user's logs).
#include "platform/known_folders.hpp"
#include "shell/logging.hpp"
#include "updater/logging.hpp"

namespace updater {

support::Result<std::filesystem::path, std::string> log_folder() {
  auto state = platform::known_folder(platform::KnownFolder::UserState);
  if (!state) {
    return support::fail(state.error().message);
  }
  return *state / shell::kLogFolderName;
}

}  // namespace updater
