#pragma once
// Reading files that come from outside the program (the user's folders, games' folders, files chosen
// in a dialog), and appending to the logs in the user's temporary folder: the one place that opens
// them. Only a regular file is read (symbolic links are
// followed to it); anything else under the name, a FIFO, a device (a link to /dev/zero), a socket or
// a folder, is refused without blocking and without being read. A read never takes more than the
// caller's cap, so a file that grows without end cannot exhaust memory.
//
// POSIX: the name is looked at first (a device or FIFO is never opened), then opened with O_NONBLOCK
// and looked at again through the descriptor, so a FIFO swapped in between neither blocks the open
// nor is read. Windows: the handle must be a disk file (no device, console or pipe).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace support {

enum class ReadErrorKind : std::uint8_t {
  NotFound,  // nothing at the path, or a folder on the way is missing
  NotAFile,  // something other than a regular file: a folder, FIFO, device or socket
  TooLarge,  // more bytes than the caller's cap
  Io,        // any other failure to open or read (permissions, I/O errors)
};

struct ReadError {
  ReadErrorKind kind = ReadErrorKind::Io;
  std::string cause;    // "No such file or directory", "a FIFO, not a regular file", "more than N bytes", ...
  std::string message;  // "read file (<path>): <cause>"
  int error_number = 0;  // Io: the errno value of the cause (Windows: EACCES, EIO), else 0

  [[nodiscard]] const std::string& display() const { return message; }
};

// The cap of the small files the programs read (settings, profiles, key-value stores, window state,
// ports.toml, games' settings files): far above any of them, far below what a machine can hold.
inline constexpr std::uintmax_t kMaxTextFileBytes = 16 * 1024 * 1024;

struct FileCloser {
  void operator()(std::FILE* file) const noexcept;
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for binary reading when it is a regular file. The stream blocks as usual on reads
// (a regular file's reads never wait for a writer). For readers that stream a file (recordings).
[[nodiscard]] Result<UniqueFile, ReadError> open_regular_file(const std::filesystem::path& path);

// Opens `path` for binary appending (the logs), under the rules above: a regular file, or a link to
// one, is appended to; nothing there creates a new file (POSIX: mode 0666 less the umask); a FIFO,
// device, socket, folder or a link that leads nowhere is refused without blocking, left as it is and
// never created through. The error's message reads "append to file (<path>): <cause>".
[[nodiscard]] Result<UniqueFile, ReadError> open_regular_file_to_append(const std::filesystem::path& path);

// The whole content of the regular file at `path`, at most `max_bytes` bytes (TooLarge otherwise,
// also when the file grows past the cap while it is read).
[[nodiscard]] Result<std::string, ReadError> read_regular_file(const std::filesystem::path& path,
                                                               std::uintmax_t max_bytes = kMaxTextFileBytes);

namespace detail {
// The error for `path` with its message built ("<operation> (<path>): <cause>").
ReadError read_error(const std::filesystem::path& path, ReadErrorKind kind, std::string cause,
                     int error_number = 0, std::string_view operation = "read file");
}  // namespace detail

}  // namespace support
