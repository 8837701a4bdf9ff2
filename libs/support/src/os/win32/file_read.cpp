/*
 * Opens files on Windows for reading or appending, and only when they are regular disk files. Both
 * public functions refuse a folder by its attributes first, then open with CreateFileW, sharing
 * read, write and delete. disk_file_stream then checks that the handle is a disk file, wraps it in
 * a C runtime descriptor and a stream, and returns it as a UniqueFile. Failures become ReadErrors,
 * and each carries the operation's text, read file or append to file.
 */
#include "support/file_read.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace support {
namespace {

constexpr std::string_view kRead = "read file";
constexpr std::string_view kAppend = "append to file";

// Not-found codes give NotFound with 0 as the fourth argument. Access and sharing refusals give Io
// with EACCES, and every other code gives Io with EIO and the number in the text.
ReadError from_code(const std::filesystem::path& path, DWORD code, std::string_view operation) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return detail::read_error(path, ReadErrorKind::NotFound, std::strerror(ENOENT), 0, operation);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return detail::read_error(path, ReadErrorKind::Io, "access denied (error " + std::to_string(code) + ")",
                                EACCES, operation);
    default:
      return detail::read_error(path, ReadErrorKind::Io, "error " + std::to_string(code), EIO, operation);
  }
}

// The stream of `handle` (INVALID_HANDLE_VALUE: the open failed) when it is a disk file: device names
// (NUL, CON, COM1, ...) and pipes open too. Closes the handle on failure.
Result<UniqueFile, ReadError> disk_file_stream(const std::filesystem::path& path, HANDLE handle, int flags,
                                               const char* mode, std::string_view operation) {
  // The open's error is read first, before any other call can change the thread's last error.
  if (handle == INVALID_HANDLE_VALUE) {
    return fail(from_code(path, ::GetLastError(), operation));
  }
  // Device names and pipes pass the folder check and open; only the handle's type tells them
  // apart.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return fail(
        detail::read_error(path, ReadErrorKind::NotAFile, "a device, not a regular file", 0, operation));
  }
  // From here the descriptor owns the handle, which is why the stream failure below closes the
  // descriptor and not the handle.
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (descriptor < 0) {
    ::CloseHandle(handle);
    return fail(detail::read_error(path, ReadErrorKind::Io, "too many open files", 0, operation));
  }
  std::FILE* file = ::_fdopen(descriptor, mode);
  if (file == nullptr) {
    ::_close(descriptor);  // closes the handle too
    return fail(detail::read_error(path, ReadErrorKind::Io, "cannot open a stream", 0, operation));
  }
  return UniqueFile(file);
}

// Both opens share everything, so other readers, writers and renames are not refused while the
// file is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

Result<UniqueFile, ReadError> open_regular_file(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // A missing path (INVALID_FILE_ATTRIBUTES) goes on to the open, which reports NotFound.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(detail::read_error(path, ReadErrorKind::NotAFile, "a folder, not a regular file"));
  }
  // Sharing everything: a writer replacing the file (rename over it) is not refused meanwhile.
  return disk_file_stream(path,
                          ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr),
                          _O_RDONLY, "rb", kRead);
}

Result<UniqueFile, ReadError> open_regular_file_to_append(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(
        detail::read_error(path, ReadErrorKind::NotAFile, "a folder, not a regular file", 0, kAppend));
  }
  // A link (a reparse point) is only opened, never created through: one that leads nowhere fails.
  const bool link = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // OPEN_ALWAYS creates a missing file and keeps an existing one's content.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                link ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // _O_APPEND and "ab" send every write to the file's current end.
  return disk_file_stream(path, handle, _O_WRONLY | _O_APPEND, "ab", kAppend);
}

}  // namespace support
