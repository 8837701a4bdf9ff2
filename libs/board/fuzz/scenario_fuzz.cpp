// The board simulator's scenario file: any text is a scenario or a clear error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "board/testing/scenario.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto scenario =
      board::testing::parse_scenario(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!scenario && scenario.error().empty()) {
    std::abort();
  }
  return 0;
}
