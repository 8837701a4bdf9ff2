#pragma once
// One gzip member (RFC 1952) written incrementally: the fixed 10-byte header
// 1F 8B 08 00 00000000 00 FF (deflate, no flags, no modification time, no extra flags, OS 255),
// raw deflate data at the chosen level, then the CRC-32 and length trailer on finish().
//
// Text passes through an 8 KiB input buffer into the compressor, whose output collects in a
// 32 KiB buffer and reaches the sink in steps of up to 32 KiB, starting with the header. Only
// finish() forces everything out. Not thread-safe; one owner writes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace telemetry {

inline constexpr std::array<std::uint8_t, 10> kGzipHeader{0x1f, 0x8b, 0x08, 0x00, 0x00,
                                                          0x00, 0x00, 0x00, 0x00, 0xff};

// Why a gzip member could not be written ("operation (context): cause").
struct GzipWriteError {
  std::string message;
};

class GzipMemberWriter {
 public:
  static constexpr std::size_t kInputBufferBytes = 8 * 1024;
  static constexpr std::size_t kOutputBufferBytes = 32 * 1024;
  static constexpr int kDefaultLevel = 6;

  // Receives compressed bytes in order; returns false when they could not be stored.
  using Sink = std::function<bool(std::span<const std::uint8_t>)>;

  // Fails only when the compressor cannot be set up (out of memory, bad level).
  static support::Result<GzipMemberWriter, GzipWriteError> create(Sink sink, int level = kDefaultLevel);

  GzipMemberWriter(GzipMemberWriter&&) noexcept;
  GzipMemberWriter& operator=(GzipMemberWriter&&) noexcept;
  GzipMemberWriter(const GzipMemberWriter&) = delete;
  GzipMemberWriter& operator=(const GzipMemberWriter&) = delete;
  // Releases the compressor without completing the member; owners call finish() first.
  ~GzipMemberWriter();

  // Appends uncompressed text. After a failure (sink refused bytes) every later call fails too.
  support::Result<void, GzipWriteError> write(std::string_view text);

  // Compresses what is buffered, writes the last deflate block and the trailer and hands
  // everything to the sink. A second call does nothing.
  support::Result<void, GzipWriteError> finish();

  [[nodiscard]] bool finished() const;
  // Uncompressed bytes accepted so far.
  [[nodiscard]] std::uint64_t bytes_in() const;

 private:
  struct State;
  explicit GzipMemberWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Compresses `text` into one complete gzip member in memory (tests, generators).
support::Result<std::vector<std::uint8_t>, GzipWriteError> gzip_bytes(
    std::string_view text, int level = GzipMemberWriter::kDefaultLevel);

}  // namespace telemetry
