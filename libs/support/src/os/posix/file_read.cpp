#include "support/file_read.hpp"

#include "file_kind.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace support {
namespace {

ReadError from_errno(const std::filesystem::path& path, int code) {
  const auto kind = code == ENOENT || code == ENOTDIR ? ReadErrorKind::NotFound : ReadErrorKind::Io;
  return detail::read_error(path, kind, std::strerror(code), kind == ReadErrorKind::Io ? code : 0);
}

// Empty for a regular file; else what it is.
std::string not_regular(mode_t mode) {
  return S_ISREG(mode) ? std::string() : std::string(detail::file_kind(mode)) + ", not a regular file";
}

}  // namespace

Result<UniqueFile, ReadError> open_regular_file(const std::filesystem::path& path) {
  // Looked at before the open, so a device is never opened (opening one may act on it).
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return fail(from_errno(path, errno));
  }
  if (auto what = not_regular(info.st_mode); !what.empty()) {
    return fail(detail::read_error(path, ReadErrorKind::NotAFile, std::move(what)));
  }
  // O_NONBLOCK: a FIFO put under the name since the look above must not block the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return fail(from_errno(path, errno));
  }
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(from_errno(path, code));
  }
  if (auto what = not_regular(info.st_mode); !what.empty()) {
    ::close(fd);
    return fail(detail::read_error(path, ReadErrorKind::NotAFile, std::move(what)));
  }
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) {
    (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int code = errno;
    ::close(fd);
    return fail(from_errno(path, code));
  }
  return UniqueFile(file);
}

}  // namespace support
