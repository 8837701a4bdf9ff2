// libFuzzer: arbitrary RaceRoom page bytes (zero-filled to the page size) through the wheel-slip
// estimate, twice, so the learning state's paths run too.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gamelink/r3e.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const gamelink::R3ePage page(std::as_bytes(std::span(data, size)));
  (void)gamelink::estimate_r3e_wheel_slip(page);
  (void)gamelink::estimate_r3e_wheel_slip(page);
  return 0;
}
