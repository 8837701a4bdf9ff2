#pragma once
// How every shared-memory reader attaches to a game's mapping.
#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "platform/shared_memory.hpp"
#include "support/clock.hpp"

namespace gamelink {

// A read-only view of one game page or buffer (see platform::SharedMemoryView for its checked reads).
using Mapping = platform::SharedMemoryView;

// A copy of the first N bytes of `mapping` as they are now; nothing when the mapping (now) holds
// fewer. Safe against a writer that truncates the mapping meanwhile (see SharedMemoryView::copy_to).
template <std::size_t N>
[[nodiscard]] std::optional<std::array<std::byte, N>> copy_page(const Mapping& mapping) {
  std::array<std::byte, N> page;
  if (!mapping.copy_to(0, page)) {
    return std::nullopt;
  }
  return page;
}

// The same, into a buffer of its own to share (not zeroed first, copied once): the readers that
// hand whole pages out take them so.
template <std::size_t N>
[[nodiscard]] std::shared_ptr<const std::array<std::byte, N>> share_page(const Mapping& mapping) {
  auto page = std::make_shared_for_overwrite<std::array<std::byte, N>>();
  if (!mapping.copy_to(0, *page)) {
    return nullptr;
  }
  return page;
}

// The interval every reader retries an absent mapping at.
inline constexpr std::chrono::nanoseconds kRetryInterval = platform::kSharedMemoryRetryInterval;

// Waits until the game has created `name` and a read-only view of it exists, trying again every
// `retry_interval` (of `clock`). Never fails: a game that is not running keeps it waiting, without
// messages. Blocks the calling thread; returns std::nullopt only when `stop` is requested.
// `wanted` caps the view (kWholeMapping: all of it); readers check the size they need on the view.
[[nodiscard]] std::optional<Mapping> open_shared_memory(std::string_view name,
                                                        std::chrono::nanoseconds retry_interval,
                                                        std::stop_token stop,
                                                        std::size_t wanted = platform::kWholeMapping,
                                                        support::Clock& clock = support::system_clock());

}  // namespace gamelink
