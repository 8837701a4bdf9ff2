// Linux and other POSIX systems: the shared /tmp is no place for one user's logs, so the per-user
// temporary folder is the user's state folder.
#include <sys/stat.h>
#include <unistd.h>

#include "app/logging_setup.hpp"
#include "platform/known_folders.hpp"

namespace app {

support::Result<std::filesystem::path, std::string> user_temp_folder() {
  auto folder = platform::known_folder(platform::KnownFolder::UserState);
  if (!folder) {
    return support::fail(folder.error().message);
  }
  return *folder;
}

bool is_own_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return false;
  }
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace app
