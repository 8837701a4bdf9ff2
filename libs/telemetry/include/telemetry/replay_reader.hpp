#pragma once
// Reading a recording (gzip JSON lines) back, one line at a time, with bounded memory.
//
// A recording is outside input: a line longer than kMaxLineBytes (measured after decompression)
// is refused with an error, so a file with one huge line or a gzip bomb is refused after at most
// that many decompressed bytes. Only the first gzip member is read; bytes after it are ignored.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/result.hpp"
#include "telemetry/replay_error.hpp"

namespace telemetry {

// Why a recording could not be read ("operation (context): cause").
struct ReplayReadError {
  std::string message;
};

// A recording file opened for reading.
struct ReplayDiskFile {
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file;
  std::filesystem::path path;
};

// The bytes of a stored recording (shared, immutable).
struct ReplayEmbeddedBytes {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// What a replay plays: `File` or `EmbeddedFile`, both a complete gzip-compressed recording.
class ReplayFile {
 public:
  using File = ReplayDiskFile;
  using EmbeddedFile = ReplayEmbeddedBytes;

  // Opens a regular file for reading (kind OpenFile, detail "path: cause" on failure).
  static support::Result<ReplayFile, ReplayError> open(const std::filesystem::path& path);
  static ReplayFile embedded(std::vector<std::uint8_t> bytes);

  [[nodiscard]] bool is_file() const { return std::holds_alternative<File>(value_); }
  // `File("path")` or `EmbeddedFile(<N bytes>)`: never the bytes themselves.
  [[nodiscard]] std::string log_text() const;

  std::variant<File, EmbeddedFile>& value() { return value_; }

 private:
  explicit ReplayFile(std::variant<File, EmbeddedFile> value) : value_(std::move(value)) {}
  std::variant<File, EmbeddedFile> value_;
};

class ReplayLineReader {
 public:
  static constexpr std::size_t kReadBufferBytes = 8 * 1024;
  // A car-state line is well under 2 KiB; anything near this is not a recording.
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

  // Fails only when the decompressor cannot be set up.
  static support::Result<ReplayLineReader, ReplayReadError> create(ReplayFile input);

  ReplayLineReader(ReplayLineReader&&) noexcept;
  ReplayLineReader& operator=(ReplayLineReader&&) noexcept;
  ~ReplayLineReader();

  // The next line without its line feed (a carriage return before it is kept), or nothing at the
  // end of the recording. The view stays valid until the next call. A last line without a line
  // feed is returned as a line. Errors: a line over kMaxLineBytes, corrupt or truncated gzip
  // data, a failed file read. After an error every later call fails again.
  support::Result<std::optional<std::string_view>, ReplayReadError> next_line();

  // Lines returned so far (1-based number of the last line).
  [[nodiscard]] std::uint64_t line_number() const;

 private:
  struct State;
  explicit ReplayLineReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace telemetry
