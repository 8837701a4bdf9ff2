/*
 * Reads a gzip-compressed recording line by line, from either a regular file on disk or bytes held
 * in memory. ReplayFile holds one of the two inputs. ReplayLineReader::create wraps it in a State
 * with a zlib inflate stream. next_line takes decompressed bytes from the plain buffer, calling
 * refill when the buffer is used up, and refill calls feed whenever the decompressor has no input
 * left. Each line is built in one reused string and returned as a view into it, so a view holds
 * its text only until the next call. After any failure the error text is kept, and every later
 * call returns it again.
 */
#include "telemetry/replay_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "support/file_read.hpp"
#include "support/utf8.hpp"

namespace telemetry {

support::Result<ReplayFile, ReplayError> ReplayFile::open(const std::filesystem::path& path) {
  // A FIFO or device would block or never end; only regular files are recordings.
  auto opened = support::open_regular_file(path);
  if (!opened) {
    return support::fail(
        ReplayError{ReplayErrorKind::OpenFile, support::lossy_path_text(path) + ": " + opened.error().cause});
  }
  // The FILE pointer moves from the opener's holder into one closed by ReplayDiskFile::Closer. The
  // path is kept only for log and error texts.
  return ReplayFile(File{std::unique_ptr<std::FILE, ReplayDiskFile::Closer>(opened->release()), path});
}

ReplayFile ReplayFile::embedded(std::vector<std::uint8_t> bytes) {
  // The bytes are moved into a vector that is const behind a shared pointer, so reading never
  // changes them.
  return ReplayFile(EmbeddedFile{std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))});
}

std::string ReplayFile::log_text() const {
  if (const auto* file = std::get_if<File>(&value_)) {
    return "File(\"" + support::lossy_path_text(file->path) + "\")";
  }
  const auto& embedded = std::get<EmbeddedFile>(value_);
  // A null bytes pointer is logged as 0 bytes.
  return "EmbeddedFile(<" + std::to_string(embedded.bytes ? embedded.bytes->size() : 0) + " bytes>)";
}

struct ReplayLineReader::State {
  ReplayFile input;
  z_stream stream{};
  bool stream_ready = false;
  bool input_done = false;  // every input byte has been handed to the decompressor
  bool stream_end = false;  // the gzip member is complete (trailer checked)
  // Once set, next_line returns this text again without touching the stream.
  std::optional<std::string> error;
  // How many embedded bytes feed has already handed to the decompressor.
  std::size_t embedded_offset = 0;
  std::array<std::uint8_t, kReadBufferBytes> compressed{};
  std::array<char, kReadBufferBytes> plain{};
  // plain[plain_pos, plain_len) is the decompressed text that next_line has not consumed yet.
  std::size_t plain_pos = 0;
  std::size_t plain_len = 0;
  std::string line;
  // Counts the lines returned so far, so after the first line is read it is 1.
  std::uint64_t line_number = 0;

  explicit State(ReplayFile file) : input(std::move(file)) {}
  ~State() {
    if (stream_ready) {
      inflateEnd(&stream);
    }
  }

  support::Result<std::optional<std::string_view>, ReplayReadError> fail_with(std::string message) {
    error = std::move(message);
    line.clear();
    // After an error no more lines are built, so the buffer is released; it may have grown up to
    // kMaxLineBytes.
    line.shrink_to_fit();
    return support::fail(ReplayReadError{*error});
  }

  // Hands more compressed bytes to the decompressor. Returns an error text on a read failure.
  std::optional<std::string> feed() {
    if (auto* file = std::get_if<ReplayFile::File>(&input.value())) {
      const std::size_t got = std::fread(compressed.data(), 1, compressed.size(), file->file.get());
      // fread gives 0 both at end of file and on a read error; ferror tells the two apart.
      if (got == 0) {
        if (std::ferror(file->file.get()) != 0) {
          return "read recording (" + support::lossy_path_text(file->path) +
                 "): " + std::generic_category().message(errno);
        }
        // Setting input_done with avail_in 0 is what lets refill recognise a truncated gzip stream
        // instead of waiting for more input.
        input_done = true;
      }
      stream.next_in = compressed.data();
      stream.avail_in = static_cast<uInt>(got);
      return std::nullopt;
    }
    const auto& bytes = std::get<ReplayFile::EmbeddedFile>(input.value()).bytes;
    const std::size_t total = bytes ? bytes->size() : 0;
    // avail_in is a uInt, so a larger buffer is handed over in several chunks. For example, a
    // 10-byte buffer is fed as one chunk: the offset becomes 10 and input_done becomes true.
    const std::size_t chunk =
        std::min<std::size_t>(total - embedded_offset, std::numeric_limits<uInt>::max() / 2);
    // An empty remainder sets next_in to null rather than computing a pointer into a vector that
    // may be absent (bytes is null when total is 0).
    stream.next_in = chunk == 0 ? nullptr : const_cast<Bytef*>(bytes->data() + embedded_offset);
    stream.avail_in = static_cast<uInt>(chunk);
    embedded_offset += chunk;
    input_done = embedded_offset >= total;
    return std::nullopt;
  }

  // Refills `plain` with the next decompressed bytes. Returns an error text on failure.
  std::optional<std::string> refill() {
    plain_pos = 0;
    plain_len = 0;
    // Loops until inflate produces at least one byte or the stream ends. A call that only consumes
    // input, such as the gzip header, produces nothing and goes round again.
    while (plain_len == 0 && !stream_end) {
      if (stream.avail_in == 0 && !input_done) {
        if (auto failed = feed()) {
          return failed;
        }
      }
      stream.next_out = reinterpret_cast<Bytef*>(plain.data());
      stream.avail_out = static_cast<uInt>(plain.size());
      // Records the input count before inflate, so the no-progress check below can see whether
      // this call consumed any input.
      const uInt before_in = stream.avail_in;
      const int rc = inflate(&stream, Z_NO_FLUSH);
      plain_len = plain.size() - stream.avail_out;
      switch (rc) {
        case Z_OK:
          break;
        case Z_STREAM_END:
          stream_end = true;
          break;
        case Z_BUF_ERROR:
          // No progress possible: only an error when no more input will come.
          if (stream.avail_in == 0 && input_done && plain_len == 0) {
            return std::string("read recording: the gzip data ends early (truncated file)");
          }
          break;
        case Z_MEM_ERROR:
          return std::string("read recording: out of memory while decompressing");
        default:
          return std::string("read recording: corrupt gzip data (") + (stream.msg ? stream.msg : "unknown") +
                 ")";
      }
      // Inflate took no input and produced no output after the last input was fed. Without this
      // exit the loop would spin forever on truncated data.
      if (plain_len == 0 && stream.avail_in == before_in && input_done && !stream_end) {
        return std::string("read recording: the gzip data ends early (truncated file)");
      }
    }
    return std::nullopt;
  }
};

support::Result<ReplayLineReader, ReplayReadError> ReplayLineReader::create(ReplayFile input) {
  auto state = std::make_unique<State>(std::move(input));
  // 16 + 15: gzip wrapper only, 32 KiB window; zlib checks the header, CRC-32 and length.
  if (inflateInit2(&state->stream, 16 + 15) != Z_OK) {
    return support::fail(ReplayReadError{"read recording: could not start the gzip decompressor"});
  }
  // Only after a successful init does the destructor call inflateEnd.
  state->stream_ready = true;
  return ReplayLineReader(std::move(state));
}

ReplayLineReader::ReplayLineReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReplayLineReader::ReplayLineReader(ReplayLineReader&&) noexcept = default;
ReplayLineReader& ReplayLineReader::operator=(ReplayLineReader&&) noexcept = default;
ReplayLineReader::~ReplayLineReader() = default;

// Returns a failure, an empty optional at the end of the data, or a view of the line without its
// '\n'. A '\r' before the newline is kept. A last line with no newline is still returned, and a
// recording ending in "\n" yields no extra empty line.
support::Result<std::optional<std::string_view>, ReplayReadError> ReplayLineReader::next_line() {
  auto& s = *state_;
  if (s.error) {
    return support::fail(ReplayReadError{*s.error});
  }
  s.line.clear();
  for (;;) {
    if (s.plain_pos < s.plain_len) {
      const char* begin = s.plain.data() + s.plain_pos;
      const char* end = s.plain.data() + s.plain_len;
      const char* newline =
          static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
      const char* stop = newline != nullptr ? newline : end;
      const auto piece = static_cast<std::size_t>(stop - begin);
      // The length is checked before appending and counts bytes kept from earlier buffers, so a
      // line split across refills is limited as a whole.
      if (s.line.size() + piece > kMaxLineBytes) {
        return s.fail_with("read recording (line " + std::to_string(s.line_number + 1) +
                           "): line longer than " + std::to_string(kMaxLineBytes) + " bytes");
      }
      s.line.append(begin, piece);
      s.plain_pos += piece;
      if (newline != nullptr) {
        // Steps past the newline, which is not part of the returned line.
        ++s.plain_pos;
        ++s.line_number;
        return std::optional<std::string_view>(s.line);
      }
      continue;
    }
    // Reached only when plain is used up. If the stream has ended, the partial line is the last
    // one.
    if (s.stream_end) {
      if (s.line.empty()) {
        return std::optional<std::string_view>();
      }
      ++s.line_number;
      return std::optional<std::string_view>(s.line);
    }
    // refill resets plain_pos and plain_len. A failure is stored through fail_with so later calls
    // repeat it.
    if (auto failed = s.refill()) {
      return s.fail_with(std::move(*failed));
    }
  }
}

// Number of the line most recently returned; 0 before the first.
std::uint64_t ReplayLineReader::line_number() const {
  return state_->line_number;
}

}  // namespace telemetry
