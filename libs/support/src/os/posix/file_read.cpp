#include "support/file_read.hpp"

#include "file_kind.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace support {
namespace {

constexpr std::string_view kRead = "read file";
constexpr std::string_view kAppend = "append to file";

ReadError from_errno(const std::filesystem::path& path, int code, std::string_view operation) {
  const auto kind = code == ENOENT || code == ENOTDIR ? ReadErrorKind::NotFound : ReadErrorKind::Io;
  return detail::read_error(path, kind, std::strerror(code), kind == ReadErrorKind::Io ? code : 0, operation);
}

// Empty for a regular file; else what it is.
std::string not_regular(mode_t mode) {
  return S_ISREG(mode) ? std::string() : std::string(detail::file_kind(mode)) + ", not a regular file";
}

// The stream of `fd`, an open with O_NONBLOCK (a FIFO put under the name since the caller looked at
// it must not block the open) that is looked at again: only a regular file is kept, and it then
// blocks as usual. Closes `fd` on failure.
Result<UniqueFile, ReadError> regular_stream(const std::filesystem::path& path, int fd, const char* mode,
                                             std::string_view operation) {
  if (fd < 0) {
    return fail(from_errno(path, errno, operation));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(from_errno(path, code, operation));
  }
  if (auto what = not_regular(info.st_mode); !what.empty()) {
    ::close(fd);
    return fail(detail::read_error(path, ReadErrorKind::NotAFile, std::move(what), 0, operation));
  }
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) {
    (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    const int code = errno;
    ::close(fd);
    return fail(from_errno(path, code, operation));
  }
  return UniqueFile(file);
}

}  // namespace

Result<UniqueFile, ReadError> open_regular_file(const std::filesystem::path& path) {
  // Looked at before the open, so a device is never opened (opening one may act on it).
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return fail(from_errno(path, errno, kRead));
  }
  if (auto what = not_regular(info.st_mode); !what.empty()) {
    return fail(detail::read_error(path, ReadErrorKind::NotAFile, std::move(what)));
  }
  return regular_stream(path, ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), "rb",
                        kRead);
}

Result<UniqueFile, ReadError> open_regular_file_to_append(const std::filesystem::path& path) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const auto refuse = [&](std::string cause) {
    return fail(detail::read_error(path, ReadErrorKind::NotAFile, std::move(cause), 0, kAppend));
  };
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (auto what = not_regular(info.st_mode); !what.empty()) {
      return refuse(std::move(what));
    }
    return regular_stream(path, ::open(path.c_str(), kFlags), "ab", kAppend);
  }
  if (errno != ENOENT) {
    return fail(from_errno(path, errno, kAppend));
  }
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    return refuse("a symbolic link that leads nowhere");
  }
  // O_EXCL: a link put under the name meanwhile is refused, never created through.
  return regular_stream(path, ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666), "ab", kAppend);
}

}  // namespace support
