/*
 * Writes log lines to a file, filtered by level and source, each with a time, thread id and
 * call-site prefix. `print` formats the message into a 1,024-byte buffer and passes it to
 * `write_line`, which opens the file on first use, builds the line in one buffer and writes it
 * with one `fwrite`. Flushing happens only when more than 10 s of `Environment` ticks have passed
 * since the last flush. `default_environment` supplies a clock and thread id built on the standard
 * library.
 */
#include "lmu_plugin/log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "support/file_open.hpp"

namespace lmu_plugin {

namespace {

// Compared against the difference of two `tick_ms` values, so it is in milliseconds.
constexpr std::uint64_t kFlushEveryMs = 10'000;
constexpr std::size_t kFileBuffer = 2'048;
// A message (at most 1,023 bytes) with its time, thread, operation and level prefix.
constexpr std::size_t kLineCapacity = 1'536;

class PortableEnvironment final : public Environment {
 public:
  LocalTime local_time() override {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    // Only the fake game and tests use this environment; the DLL has its own.
    const std::tm tm = *std::localtime(&seconds);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return {tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms)};
  }
  std::uint64_t tick_ms() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  std::uint32_t thread_id() override {
    // The hash of the thread id is cut to 32 bits for the `TID:0x` field in each line.
    return static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  }
};

}  // namespace

Environment& default_environment() {
  static PortableEnvironment environment;
  return environment;
}

void Log::set_level(std::int32_t level) {
  // Levels outside 0..255 are pulled to the nearest bound. `system_error` tests the level as a
  // bitmask against `kError`.
  filter_.level = std::clamp(level, 0, 255);
}

void Log::set_source(std::int32_t source) {
  // Sources below 1 become 1, so at least one source bit stays set.
  filter_.source = std::clamp(source, 1, 32'767);
}

void Log::print(std::int32_t level, std::int32_t sources, Where where, const char* format, ...) {
  if (!enabled(level, sources)) {
    return;
  }
  char message[1'024];
  va_list args;
  va_start(args, format);
  // Messages longer than 1,023 bytes are cut, and the buffer always ends in a NUL.
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  write_line(level, where, message);
}

void Log::system_error(Where where, std::uint32_t code, std::string_view description) {
  // Nothing is logged when error output is filtered out or when `code` is 0.
  if ((filter_.level & kError) == 0 || code == 0) {
    return;
  }
  print(kError, filter_.source, where, "Win32 error code: %lu", static_cast<unsigned long>(code));
  if (!description.empty()) {
    print(kError, filter_.source, where, "Win32 error description: %.*s",
          static_cast<int>(description.size()), description.data());
  }
}

void Log::write_line(std::int32_t level, Where where, std::string_view message) {
  if (file_.stream == nullptr) {
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    file_.stream = support::open_file(path(), "ab");
    if (file_.stream == nullptr) {
      return;
    }
    std::setvbuf(file_.stream, nullptr, _IOFBF, kFileBuffer);
  }
  // The whole line, its line feed included, goes out in one write: Wine's C run-time flushes a
  // buffered file at a line feed written on its own, which would defeat the 10 s flush interval.
  const auto time = environment_.local_time();
  // Only the error and warning levels get a textual prefix; every other level gets none.
  const char* prefix = level == kError ? "ERROR: " : level == kWarning ? "WARNING: " : "";
  char line[kLineCapacity];
  const int head =
      std::snprintf(line, sizeof line, "%.2d:%.2d:%.2d.%.3d TID:0x%04lx  %s(%d) : %s", time.hour, time.minute,
                    time.second, time.millisecond, static_cast<unsigned long>(environment_.thread_id()),
                    where.operation, where.line, prefix);
  // `snprintf` returns the length it would have written, which can exceed the buffer. It is
  // clamped to 1,535 so one byte is always left for the line feed. For example, a 60-byte head
  // leaves room for at most 1,475 message bytes.
  std::size_t length = std::min(head < 0 ? 0 : static_cast<std::size_t>(head), sizeof line - 1);
  const auto body = std::min(message.size(), sizeof line - 1 - length);
  std::memcpy(line + length, message.data(), body);
  length += body;
  line[length++] = '\n';
  std::fwrite(line, 1, length, file_.stream);
  const auto now = environment_.tick_ms();
  if (now - file_.last_flush > kFlushEveryMs) {
    std::fflush(file_.stream);
    file_.last_flush = now;
  }
}

// The stream is closed before the file is removed, so the next `write_line` creates a new file
// instead of writing into the unlinked one.
void Log::remove_file() {
  close();
  std::error_code ignored;
  std::filesystem::remove(path(), ignored);
}

void Log::close() {
  if (file_.stream != nullptr) {
    // `exchange` nulls the member before closing, so a later `write_line` sees no stream and
    // reopens the file.
    std::fclose(std::exchange(file_.stream, nullptr));
  }
}

}  // namespace lmu_plugin
