/*
 * Sets the calling thread's name through pthreads, cut to kMaxThreadNameLength bytes, and reads it
 * back, empty when the read fails.
 */
#include "support/thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>

namespace support {

void set_current_thread_name(std::string_view name) {
  // The extra zeroed slot keeps the cut name terminated.
  std::array<char, kMaxThreadNameLength + 1> buffer{};
  const auto length = std::min(name.size(), kMaxThreadNameLength);
  name.copy(buffer.data(), length);
  (void)pthread_setname_np(pthread_self(), buffer.data());
}

std::string current_thread_name() {
  std::array<char, 64> buffer{};
  if (pthread_getname_np(pthread_self(), buffer.data(), buffer.size()) != 0)
    return {};
  return buffer.data();
}

}  // namespace support
