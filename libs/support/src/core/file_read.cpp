/*
 * Reads a whole regular file into a string in 16 KiB chunks. It fails with TooLarge as soon as the
 * bytes read would pass max_bytes, and with Io when the stream reports an error. open_regular_file
 * supplies the handle, and FileCloser closes it when the owning pointer is destroyed.
 */
#include "support/file_read.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include "support/utf8.hpp"

namespace support {

namespace detail {

ReadError read_error(const std::filesystem::path& path, ReadErrorKind kind, std::string cause,
                     int error_number, std::string_view operation) {
  // Joins operation, path and cause, e.g. operation "read", path "a.txt" and cause "x" give "read
  // (a.txt): x"; the path is rendered lossily so any native name prints.
  std::string message = std::string(operation) + " (" + lossy_path_text(path) + "): " + cause;
  return ReadError{kind, std::move(cause), std::move(message), error_number};
}

}  // namespace detail

void FileCloser::operator()(std::FILE* file) const noexcept {
  if (file != nullptr) {
    std::fclose(file);
  }
}

Result<std::string, ReadError> read_regular_file(const std::filesystem::path& path,
                                                 std::uintmax_t max_bytes) {
  auto file = open_regular_file(path);
  if (!file) {
    return fail(std::move(file.error()));
  }
  std::string content;
  std::array<char, 16 * 1024> chunk;
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file->get());
    // Cannot underflow because content never exceeds max_bytes: with max_bytes 20000, the first
    // 16384 bytes leave 3616, so a second read of 5000 fails.
    if (got > max_bytes - content.size()) {
      return fail(detail::read_error(path, ReadErrorKind::TooLarge,
                                     "more than " + std::to_string(max_bytes) + " bytes"));
    }
    content.append(chunk.data(), got);
    // A short read means end of file or an error; ferror below tells the two apart.
    if (got < chunk.size()) {
      break;
    }
  }
  if (std::ferror(file->get()) != 0) {
    // fread need not set errno, so EIO is used when it is zero.
    const int code = errno != 0 ? errno : EIO;
    return fail(detail::read_error(path, ReadErrorKind::Io, std::strerror(code), code));
  }
  return content;
}

}  // namespace support
