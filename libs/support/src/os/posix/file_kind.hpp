#pragma once
// What a file that is not a regular one is, for messages ("a FIFO, not a regular file").
#include <sys/stat.h>

namespace support::detail {

inline const char* file_kind(mode_t mode) {
  return S_ISREG(mode)                    ? "a regular file"
         : S_ISDIR(mode)                  ? "a folder"
         : S_ISFIFO(mode)                 ? "a FIFO"
         : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
         : S_ISSOCK(mode)                 ? "a socket"
                                          : "something";
}

}  // namespace support::detail
