/*
 * Hands the retrying shared-memory open straight to the platform layer, with every argument passed
 * through unchanged.
 */
#include "gamelink/shared_memory.hpp"

namespace gamelink {

std::optional<Mapping> open_shared_memory(std::string_view name, std::chrono::nanoseconds retry_interval,
                                          std::stop_token stop, std::size_t wanted, support::Clock& clock) {
  return platform::open_shared_memory_retrying(name, retry_interval, std::move(stop), wanted, clock);
}

}  // namespace gamelink
