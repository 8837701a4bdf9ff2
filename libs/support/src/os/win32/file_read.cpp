#include "support/file_read.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace support {
namespace {

ReadError from_code(const std::filesystem::path& path, DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return detail::read_error(path, ReadErrorKind::NotFound, std::strerror(ENOENT));
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return detail::read_error(path, ReadErrorKind::Io, "access denied (error " + std::to_string(code) + ")",
                                EACCES);
    default:
      return detail::read_error(path, ReadErrorKind::Io, "error " + std::to_string(code), EIO);
  }
}

}  // namespace

Result<UniqueFile, ReadError> open_regular_file(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(detail::read_error(path, ReadErrorKind::NotAFile, "a folder, not a regular file"));
  }
  // Sharing everything: a writer replacing the file (rename over it) is not refused meanwhile.
  HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return fail(from_code(path, ::GetLastError()));
  }
  // Device names (NUL, CON, COM1, ...) and pipes open too: only a disk file is read.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return fail(detail::read_error(path, ReadErrorKind::NotAFile, "a device, not a regular file"));
  }
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (descriptor < 0) {
    ::CloseHandle(handle);
    return fail(detail::read_error(path, ReadErrorKind::Io, "too many open files"));
  }
  std::FILE* file = ::_fdopen(descriptor, "rb");
  if (file == nullptr) {
    ::_close(descriptor);  // closes the handle too
    return fail(detail::read_error(path, ReadErrorKind::Io, "cannot open a stream"));
  }
  return UniqueFile(file);
}

}  // namespace support
