/*
 * Wraps a backend mapping (detail::NativeMapping) in two move-only owners: SharedMemoryView reads
 * an existing mapping, and SharedMemoryWriter creates one, writes into it and can resize it. Every
 * access is checked against mapping_.size with fits(). Failures come back as Error values in
 * support::Result, never as faults. A move hands the mapping over and leaves the source with a
 * value-initialized one. reset() and release() free only a mapping whose base or handle is set.
 * open_shared_memory_retrying polls open_shared_memory_readonly until a mapping opens or a stop is
 * requested.
 */
#include "platform/shared_memory.hpp"

#include <string>
#include <utility>

#include "backend.hpp"

namespace platform {

namespace {

// Builds a message such as "8 bytes at offset 60 exceed the 64-byte view" for a read or write that
// does not fit.
Error out_of_range(std::string_view operation, std::string_view name, std::size_t offset, std::size_t count,
                   std::size_t size) {
  return make_error(ErrorKind::OutOfRange, operation, name,
                    std::to_string(count) + " bytes at offset " + std::to_string(offset) + " exceed the " +
                        std::to_string(size) + "-byte view");
}

bool fits(std::size_t offset, std::size_t count, std::size_t size) {
  // Compares count with size - offset instead of computing offset + count, which could overflow.
  // Offset 60, count 8, size 64: 8 <= 4 fails. Offset 70 fails the first test, so the subtraction
  // never underflows. Zero bytes at offset == size fit.
  return offset <= size && count <= size - offset;
}

}  // namespace

SharedMemoryView::SharedMemoryView(std::string name, detail::NativeMapping mapping) noexcept
    : name_(std::move(name)), mapping_(mapping) {}

SharedMemoryView::SharedMemoryView(SharedMemoryView&& other) noexcept
    : name_(std::move(other.name_)), mapping_(std::exchange(other.mapping_, {})) {}

SharedMemoryView& SharedMemoryView::operator=(SharedMemoryView&& other) noexcept {
  // Without this guard, a self-move would release the mapping it is about to take back.
  if (this != &other) {
    // Frees the mapping held now, before it is overwritten, so it is not leaked.
    reset();
    name_ = std::move(other.name_);
    mapping_ = std::exchange(other.mapping_, {});
  }
  return *this;
}

SharedMemoryView::~SharedMemoryView() {
  reset();
}

void SharedMemoryView::reset() noexcept {
  // Either part being set counts as held, so a mapping with only a handle or only a base is still
  // released.
  if (mapping_.base != nullptr || mapping_.handle != -1) {
    detail::release_mapping(mapping_);
  }
  // Cleared so that a later reset(), such as the destructor's after a move-assign, releases
  // nothing twice.
  mapping_ = {};
}

support::Result<void, Error> SharedMemoryView::require(std::size_t needed) const {
  // Checks the whole view: a 64-byte view asked for 1 << 20 bytes gives OutOfRange.
  if (needed > mapping_.size) {
    return support::fail(make_error(
        ErrorKind::OutOfRange, "read shared memory", name_,
        "the view holds " + std::to_string(mapping_.size) + " bytes, " + std::to_string(needed) + " needed"));
  }
  return {};
}

support::Result<std::span<const std::byte>, Error> SharedMemoryView::bytes_at(std::size_t offset,
                                                                              std::size_t count) const {
  if (!fits(offset, count, mapping_.size)) {
    return support::fail(out_of_range("read shared memory", name_, offset, count, mapping_.size));
  }
  // The span points into the mapping itself without copying, so it is usable only while this view
  // holds the mapping.
  return std::span<const std::byte>(mapping_.base + offset, count);
}

support::Result<void, Error> SharedMemoryView::copy_to(std::size_t offset, std::span<std::byte> out) const {
  if (!fits(offset, out.size(), mapping_.size)) {
    return support::fail(out_of_range("read shared memory", name_, offset, out.size(), mapping_.size));
  }
  // Copies through the backend instead of through base, so the backend can report how many bytes
  // it actually read.
  auto copied = detail::read_mapping(mapping_, offset, out);
  if (!copied) {
    return support::fail(std::move(copied.error()));
  }
  // A short read means the mapping got smaller after it was mapped; this is reported as
  // OutOfRange, not as success.
  if (*copied < out.size()) {
    return support::fail(make_error(ErrorKind::OutOfRange, "read shared memory", name_,
                                    "the mapping has shrunk: " + std::to_string(*copied) + " of " +
                                        std::to_string(out.size()) + " bytes at offset " +
                                        std::to_string(offset)));
  }
  return {};
}

support::Result<SharedMemoryView, Error> open_shared_memory_readonly(std::string_view name,
                                                                     std::size_t wanted) {
  auto mapping = detail::open_mapping_readonly(name, wanted);
  if (!mapping) {
    return support::fail(std::move(mapping.error()));
  }
  return SharedMemoryView(std::string(name), *mapping);
}

std::optional<SharedMemoryView> open_shared_memory_retrying(std::string_view name,
                                                            std::chrono::nanoseconds retry_interval,
                                                            std::stop_token stop, std::size_t wanted,
                                                            support::Clock& clock) {
  // Checked before each attempt, so a stop that was already requested returns nullopt without
  // opening anything.
  while (!stop.stop_requested()) {
    auto view = open_shared_memory_readonly(name, wanted);
    if (view) {
      return std::move(*view);
    }
    // Every failure is retried: the creator may not have started, or may not have sized the mapping.
    if (!clock.sleep_for(retry_interval, stop)) {
      // sleep_for returning false ends the wait at once instead of trying again.
      break;
    }
  }
  return std::nullopt;
}

SharedMemoryWriter::SharedMemoryWriter(std::string name, detail::NativeMapping mapping) noexcept
    : name_(std::move(name)), mapping_(mapping) {}

SharedMemoryWriter::SharedMemoryWriter(SharedMemoryWriter&& other) noexcept
    : name_(std::move(other.name_)), mapping_(std::exchange(other.mapping_, {})) {}

SharedMemoryWriter& SharedMemoryWriter::operator=(SharedMemoryWriter&& other) noexcept {
  if (this != &other) {
    release();
    name_ = std::move(other.name_);
    mapping_ = std::exchange(other.mapping_, {});
  }
  return *this;
}

SharedMemoryWriter::~SharedMemoryWriter() {
  release();
}

void SharedMemoryWriter::release() noexcept {
  if (mapping_.base != nullptr || mapping_.handle != -1) {
    // The writer frees its mapping through the creator's path, which also takes the name.
    detail::release_created_mapping(name_, mapping_);
  }
  mapping_ = {};
}

support::Result<SharedMemoryWriter, Error> SharedMemoryWriter::create(std::string_view name,
                                                                      std::size_t size) {
  auto mapping = detail::create_mapping(name, size);
  if (!mapping) {
    return support::fail(std::move(mapping.error()));
  }
  return SharedMemoryWriter(std::string(name), *mapping);
}

support::Result<void, Error> SharedMemoryWriter::resize(std::size_t size) {
  // A moved-from or released writer fails here rather than handing an empty mapping to the
  // backend.
  if (mapping_.base == nullptr && mapping_.handle == -1) {
    return support::fail(
        make_error(ErrorKind::InvalidArgument, "resize shared memory", name_, "no mapping held"));
  }
  return detail::resize_mapping(name_, mapping_, size);
}

support::Result<void, Error> SharedMemoryWriter::write_bytes(std::size_t offset,
                                                             std::span<const std::byte> data) {
  if (!fits(offset, data.size(), mapping_.size)) {
    return support::fail(out_of_range("write shared memory", name_, offset, data.size(), mapping_.size));
  }
  // memcpy with a null pointer is undefined even for zero bytes, and an empty span or an empty
  // mapping may have one.
  if (!data.empty()) {
    std::memcpy(mapping_.base + offset, data.data(), data.size());
  }
  return {};
}

}  // namespace platform
