#include <windows.h>

#include "platform/plain_folder.hpp"

namespace platform {

bool is_plain_folder(const std::filesystem::path& path) {
  // The attributes of the entry itself: a reparse point reports its own, not its target's.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace platform
