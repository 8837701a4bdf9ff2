/*
 * Opens files by their wide native names on Windows. open_file passes a mode to the C runtime's
 * _wfopen. create_new_file makes a file only where none exists, with CreateFileW, and hands its
 * handle to a C stream. On failure it returns null with errno set from the system's error.
 */
#include "support/file_open.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

namespace support {
namespace {

int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  std::wstring wide_mode;
  // Each mode byte is widened on its own value, so only ASCII mode letters keep their meaning.
  for (const char* c = mode; *c != '\0'; ++c) {
    wide_mode += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  }
  return ::_wfopen(path.c_str(), wide_mode.c_str());
}

std::FILE* create_new_file(const std::filesystem::path& path) {
  // The C runtime here has no "x" mode (it would truncate): CREATE_NEW is the exclusive create.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Codes with no entry in errno_of become EIO.
    errno = errno_of(GetLastError());
    return nullptr;
  }
  // On success the descriptor owns the handle, so later cleanup goes through _close only.
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* file = ::_fdopen(descriptor, "wb");
  if (file == nullptr) {
    // Kept because _close may overwrite errno.
    const int code = errno;
    ::_close(descriptor);  // closes the handle too
    errno = code;
  }
  return file;
}

}  // namespace support
