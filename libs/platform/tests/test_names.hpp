/*
 * Builds object names that no other test or test process uses. Each name is the prefix,
 * "rt_test_", the stem, a 16-digit hex tag drawn once per process from random_device, and a
 * counter within the process, for example Local\\rt_test_grow_<tag>_3. The tag is written from its
 * most significant nibble down.
 */
#pragma once
// Object names no other test (or parallel test process) uses.
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace platform::testing {

inline std::string unique_name(std::string_view stem, std::string_view prefix = "Local\\") {
  static const std::uint64_t process_tag = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  static std::atomic<unsigned> counter{0};
  char tag[17];
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    tag[i] = kHex[(process_tag >> (60 - 4 * i)) & 0xF];
  }
  tag[16] = '\0';
  return std::string(prefix) + "rt_test_" + std::string(stem) + "_" + tag + "_" + std::to_string(counter++);
}

}  // namespace platform::testing
