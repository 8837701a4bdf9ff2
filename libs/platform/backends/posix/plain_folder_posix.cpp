/*
 * True only for a real directory, because lstat does not follow a final symlink.
 */
#include <sys/stat.h>

#include "platform/plain_folder.hpp"

namespace platform {

bool is_plain_folder(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace platform
