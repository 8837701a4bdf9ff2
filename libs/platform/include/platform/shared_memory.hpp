#pragma once
// Named shared memory: read-only views of mappings that another process (a game, a bridge, a test
// writer) creates, and a writer side for fake games and tests.
//
// Backends: win32 (OpenFileMappingA / MapViewOfFile, CreateFileMappingA) and posix (shm_open). POSIX
// names drop a leading `Local\` or `Global\` (any case) and become "/" + the rest, so
// "Local\acpmf_physics" is /dev/shm/acpmf_physics and "$pcars2$" is /dev/shm/$pcars2$; a name that
// still holds `\` or `/` is refused.
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/error.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"

namespace platform {

// `wanted` value meaning "map the whole mapping".
inline constexpr std::size_t kWholeMapping = 0;
// The interval every game reader retries an absent mapping at.
inline constexpr std::chrono::milliseconds kSharedMemoryRetryInterval{250};

namespace detail {
// What a backend hands over for one mapped view. `handle` is the backend's native handle (a file
// descriptor on POSIX, a HANDLE on Windows) stored as an integer.
struct NativeMapping {
  std::byte* base = nullptr;
  std::size_t mapped_length = 0;  // what the backend mapped (for unmapping)
  std::size_t size = 0;           // what callers may read: never more than mapped_length
  std::intptr_t handle = -1;
};
}  // namespace detail

// A read-only view of a named mapping. Move-only; releasing unmaps the view, then closes the handle.
// The view's size is always known: reads go through bytes_at / read_at, which refuse any range past
// the end, so a mapping shorter than the page a reader expects yields an error instead of a fault.
// The other process writes the memory concurrently: every read copies the bytes anew.
class SharedMemoryView {
 public:
  SharedMemoryView() = default;
  SharedMemoryView(std::string name, detail::NativeMapping mapping) noexcept;
  SharedMemoryView(SharedMemoryView&& other) noexcept;
  SharedMemoryView& operator=(SharedMemoryView&& other) noexcept;
  SharedMemoryView(const SharedMemoryView&) = delete;
  SharedMemoryView& operator=(const SharedMemoryView&) = delete;
  ~SharedMemoryView();

  // True while a view is held.
  [[nodiscard]] bool valid() const noexcept { return mapping_.base != nullptr; }
  explicit operator bool() const noexcept { return valid(); }
  // The name it was opened with.
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  // Readable bytes. On Windows the view covers whole pages, so this may exceed the writer's size.
  [[nodiscard]] std::size_t size() const noexcept { return mapping_.size; }
  // The whole view, in place. On POSIX touching it faults (SIGBUS) once another process truncates
  // the file; outside input is read with copy_to / read_at instead.
  [[nodiscard]] std::span<const std::byte> bytes() const noexcept { return {mapping_.base, mapping_.size}; }

  // Ok when the view holds at least `needed` bytes; OutOfRange otherwise.
  [[nodiscard]] support::Result<void, Error> require(std::size_t needed) const;
  // `count` bytes from `offset`, or OutOfRange when that range is not entirely inside the view.
  [[nodiscard]] support::Result<std::span<const std::byte>, Error> bytes_at(std::size_t offset,
                                                                            std::size_t count) const;
  // Copies out.size() bytes from `offset` as the memory holds them now. OutOfRange when the view, or
  // the mapping as it is now, is shorter. Safe against a writer that shrinks the mapping meanwhile:
  // the POSIX backend reads the file (pread), so a truncated page is a short read, not a SIGBUS.
  // Readers of game pages use this (or read_at), never bytes()/bytes_at().
  [[nodiscard]] support::Result<void, Error> copy_to(std::size_t offset, std::span<std::byte> out) const;

  // A copy of the T stored at `offset`, or OutOfRange (through copy_to).
  template <class T>
  [[nodiscard]] support::Result<T, Error> read_at(std::size_t offset) const {
    static_assert(std::is_trivially_copyable_v<T>, "read_at copies raw bytes");
    alignas(T) std::byte copy[sizeof(T)];
    if (auto copied = copy_to(offset, copy); !copied) {
      return support::fail(std::move(copied.error()));
    }
    return std::bit_cast<T>(copy);
  }

  // Releases the view now (view first, then handle). Idempotent.
  void reset() noexcept;

 private:
  std::string name_;
  detail::NativeMapping mapping_;
};

// One attempt to open `name` read-only (never creating it) and map min(mapping size, `wanted`) bytes
// (`kWholeMapping`: all of it). Errors: NotFound (no such mapping), NotReady (POSIX: the file exists
// with size zero, its writer has not sized it yet), InvalidArgument (a name the backend cannot use;
// POSIX: not a regular file), AccessDenied (POSIX also: the file belongs to another user, as anyone
// may create files in /dev/shm), System.
[[nodiscard]] support::Result<SharedMemoryView, Error> open_shared_memory_readonly(
    std::string_view name, std::size_t wanted = kWholeMapping);

// Opens `name` like open_shared_memory_readonly, retrying every `retry_interval` (of `clock`) after any
// failure until it succeeds. Blocks the calling thread; returns std::nullopt only when `stop` is
// requested (checked before each attempt and during each pause).
[[nodiscard]] std::optional<SharedMemoryView> open_shared_memory_retrying(
    std::string_view name, std::chrono::nanoseconds retry_interval, std::stop_token stop,
    std::size_t wanted = kWholeMapping, support::Clock& clock = support::system_clock());

// The creating side: a named read-write mapping of a fixed size. Move-only. Releasing it unmaps,
// closes and (POSIX) removes the name; readers that hold a view keep their memory.
class SharedMemoryWriter {
 public:
  // Creates (or opens, when it already exists) `name` and sizes it to `size` bytes. A zero size is
  // allowed on POSIX only (a file readers see as not ready); Windows refuses it (InvalidArgument).
  [[nodiscard]] static support::Result<SharedMemoryWriter, Error> create(std::string_view name,
                                                                         std::size_t size);

  SharedMemoryWriter(SharedMemoryWriter&& other) noexcept;
  SharedMemoryWriter& operator=(SharedMemoryWriter&& other) noexcept;
  SharedMemoryWriter(const SharedMemoryWriter&) = delete;
  SharedMemoryWriter& operator=(const SharedMemoryWriter&) = delete;
  ~SharedMemoryWriter();

  // Changes the size, keeping the contents up to the smaller size. POSIX resizes the file in place
  // (views opened earlier keep their length; shrinking under a reader that reads past the new end
  // faults it, so fake games only grow). Windows cannot grow a section: it is created anew, which
  // fails (System) while another process still holds the old one; the writer then keeps the old one.
  [[nodiscard]] support::Result<void, Error> resize(std::size_t size);

  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] std::size_t size() const noexcept { return mapping_.size; }
  [[nodiscard]] std::span<std::byte> bytes() noexcept { return {mapping_.base, mapping_.size}; }

  // Copies `data` to `offset`, or OutOfRange when it does not fit.
  [[nodiscard]] support::Result<void, Error> write_bytes(std::size_t offset, std::span<const std::byte> data);
  template <class T>
  [[nodiscard]] support::Result<void, Error> write_at(std::size_t offset, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "write_at copies raw bytes");
    return write_bytes(offset, std::as_bytes(std::span<const T, 1>(&value, 1)));
  }

 private:
  SharedMemoryWriter(std::string name, detail::NativeMapping mapping) noexcept;
  void release() noexcept;

  std::string name_;
  detail::NativeMapping mapping_;
};

}  // namespace platform
