#include "platform/known_folders.hpp"
#include "updater/instance_lock.hpp"

namespace updater {

support::Result<std::filesystem::path, std::string> default_lock_path() {
  // In a folder other users may write to, another user could hold the lock and keep every updater
  // from running. On Windows this is the user's own temporary folder, as the system reports it (no
  // look at it here: a folder that is not there fails the lock, with its path).
  auto folder = platform::private_runtime_folder();
  if (!folder) {
    return support::fail("lock file: " + folder.error().message);
  }
  return *folder / "com.tarvik-firmware-updater.lock";
}

}  // namespace updater
