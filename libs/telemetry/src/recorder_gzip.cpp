/*
 * Writes a single gzip member by hand: a fixed header, a raw deflate body, and a trailer holding
 * the CRC-32 and the input length, all passed to a caller's sink. Text collects in a fixed input
 * buffer and is compressed whenever that buffer fills. Compressed bytes collect in an output
 * buffer that goes to the sink whenever deflate fills it, and once more at finish. Any failure
 * sets a sticky failed flag, after which write and finish return errors. gzip_bytes runs one
 * writer over a whole text into memory.
 */
#include "telemetry/recorder_gzip.hpp"

#include <zlib.h>

#include <cstring>
#include <utility>

namespace telemetry {

struct GzipMemberWriter::State {
  Sink sink;
  z_stream stream{};
  bool stream_ready = false;
  bool finished = false;
  bool failed = false;
  // Running CRC-32 and count of the uncompressed bytes, both needed for the trailer.
  std::uint32_t crc = 0;
  std::uint64_t bytes_in = 0;
  std::size_t input_used = 0;
  std::size_t output_used = 0;
  std::array<std::uint8_t, kInputBufferBytes> input{};
  std::array<std::uint8_t, kOutputBufferBytes> output{};

  ~State() {
    if (stream_ready) {
      deflateEnd(&stream);
    }
  }

  support::Result<void, GzipWriteError> error(std::string message) {
    failed = true;
    return support::fail(GzipWriteError{std::move(message)});
  }

  // An empty buffer is never offered to the sink. A refusal marks the writer failed.
  support::Result<void, GzipWriteError> drain_output() {
    if (output_used == 0) {
      return {};
    }
    if (!sink(std::span<const std::uint8_t>(output.data(), output_used))) {
      return error("write gzip data: the file refused the bytes");
    }
    output_used = 0;
    return {};
  }

  // Runs deflate over `data` with `flush`, handing full output buffers to the sink.
  support::Result<void, GzipWriteError> deflate_bytes(const std::uint8_t* data, std::size_t size, int flush) {
    if (size > 0) {
      // The CRC and the count cover every byte handed to deflate, whether it came through the
      // input buffer or directly.
      crc = static_cast<std::uint32_t>(crc32_z(crc, data, size));
      bytes_in += size;
    }
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    for (;;) {
      stream.next_out = output.data() + output_used;
      stream.avail_out = static_cast<uInt>(output.size() - output_used);
      const int rc = deflate(&stream, flush);
      output_used = output.size() - stream.avail_out;
      if (rc == Z_STREAM_ERROR) {
        return error("compress gzip data: deflate stream error");
      }
      if (rc == Z_STREAM_END) {
        return {};  // only after Z_FINISH; finish() drains what is left
      }
      // A full output buffer may mean deflate has more to give, so the buffer is drained and
      // deflate runs again.
      if (stream.avail_out == 0) {
        if (auto drained = drain_output(); !drained) {
          return drained;
        }
        continue;
      }
      // Without Z_FINISH the call ends once all input has been taken. With Z_FINISH the loop runs
      // until Z_STREAM_END.
      if (flush != Z_FINISH && stream.avail_in == 0) {
        return {};
      }
    }
  }

  support::Result<void, GzipWriteError> compress_input(int flush) {
    const auto used = input_used;
    // Reset before deflating so the buffer is free for new text whatever deflate returns.
    input_used = 0;
    return deflate_bytes(input.data(), used, flush);
  }

  void put_output(const std::uint8_t* data, std::size_t size) {
    // Only called with room to spare (header at start, trailer after a drain).
    std::memcpy(output.data() + output_used, data, size);
    output_used += size;
  }
};

support::Result<GzipMemberWriter, GzipWriteError> GzipMemberWriter::create(Sink sink, int level) {
  auto state = std::make_unique<State>();
  state->sink = std::move(sink);
  // Raw deflate (negative window bits): the header and trailer are ours, so every byte of the
  // header is fixed whatever zlib's defaults for the OS byte and extra flags are.
  if (deflateInit2(&state->stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return support::fail(
        GzipWriteError{"start gzip compressor (level " + std::to_string(level) + "): failed"});
  }
  state->stream_ready = true;
  state->crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
  // The header goes into the empty output buffer and reaches the sink with the first drain.
  state->put_output(kGzipHeader.data(), kGzipHeader.size());
  return GzipMemberWriter(std::move(state));
}

GzipMemberWriter::GzipMemberWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
GzipMemberWriter::GzipMemberWriter(GzipMemberWriter&&) noexcept = default;
GzipMemberWriter& GzipMemberWriter::operator=(GzipMemberWriter&&) noexcept = default;
GzipMemberWriter::~GzipMemberWriter() = default;

support::Result<void, GzipWriteError> GzipMemberWriter::write(std::string_view text) {
  auto& s = *state_;
  if (s.failed) {
    return support::fail(GzipWriteError{"write gzip data: an earlier write failed"});
  }
  if (s.finished) {
    return support::fail(GzipWriteError{"write gzip data: the member is already complete"});
  }
  if (text.empty()) {
    return {};
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t size = text.size();
  // Text that fits is only copied; nothing reaches deflate until the buffer would overflow.
  if (s.input_used + size <= s.input.size()) {
    std::memcpy(s.input.data() + s.input_used, data, size);
    s.input_used += size;
    return {};
  }
  // Fill the buffer up, compress it, then either buffer the rest or compress a large rest directly.
  const std::size_t head = s.input.size() - s.input_used;
  std::memcpy(s.input.data() + s.input_used, data, head);
  s.input_used += head;
  data += head;
  size -= head;
  if (auto done = s.compress_input(Z_NO_FLUSH); !done) {
    return done;
  }
  // For instance, take a 16-byte buffer holding 10 bytes. A 30-byte text fills the last 6, the 16
  // are compressed, and the remaining 24, being at least a buffer's worth, go straight to deflate.
  // A 20-byte text would instead leave 14 bytes buffered.
  if (size >= s.input.size()) {
    return s.deflate_bytes(data, size, Z_NO_FLUSH);
  }
  std::memcpy(s.input.data(), data, size);
  s.input_used = size;
  return {};
}

support::Result<void, GzipWriteError> GzipMemberWriter::finish() {
  auto& s = *state_;
  if (s.finished) {
    return {};
  }
  if (s.failed) {
    return support::fail(GzipWriteError{"complete gzip member: an earlier write failed"});
  }
  if (auto done = s.compress_input(Z_FINISH); !done) {
    return done;
  }
  // The 8-byte trailer is put only into room known to be free, so the buffer is drained first when
  // less than that remains.
  if (s.output.size() - s.output_used < 8) {
    if (auto drained = s.drain_output(); !drained) {
      return drained;
    }
  }
  // Both fields are little-endian, and the length keeps only the low 32 bits: 5 GiB of input is
  // written as 1 GiB.
  const std::uint32_t size_mod = static_cast<std::uint32_t>(s.bytes_in & 0xffffffffu);
  const std::uint8_t trailer[8] = {
      static_cast<std::uint8_t>(s.crc),          static_cast<std::uint8_t>(s.crc >> 8),
      static_cast<std::uint8_t>(s.crc >> 16),    static_cast<std::uint8_t>(s.crc >> 24),
      static_cast<std::uint8_t>(size_mod),       static_cast<std::uint8_t>(size_mod >> 8),
      static_cast<std::uint8_t>(size_mod >> 16), static_cast<std::uint8_t>(size_mod >> 24)};
  s.put_output(trailer, sizeof trailer);
  if (auto drained = s.drain_output(); !drained) {
    return drained;
  }
  // Set only after the trailer reaches the sink. A failed drain leaves the writer failed, not
  // finished.
  s.finished = true;
  return {};
}

bool GzipMemberWriter::finished() const {
  return state_->finished;
}

std::uint64_t GzipMemberWriter::bytes_in() const {
  return state_->bytes_in;
}

support::Result<std::vector<std::uint8_t>, GzipWriteError> gzip_bytes(std::string_view text, int level) {
  // Shared between the sink stored in the writer and this function, which moves the bytes out
  // after finish.
  auto out = std::make_shared<std::vector<std::uint8_t>>();
  auto writer = GzipMemberWriter::create(
      [out](std::span<const std::uint8_t> bytes) {
        out->insert(out->end(), bytes.begin(), bytes.end());
        return true;
      },
      level);
  if (!writer) {
    return support::fail(writer.error());
  }
  if (auto written = writer->write(text); !written) {
    return support::fail(written.error());
  }
  if (auto done = writer->finish(); !done) {
    return support::fail(done.error());
  }
  return std::move(*out);
}

}  // namespace telemetry
