// libFuzzer: arbitrary Automobilista 2 page bytes (zero-filled to the page size) through the generic
// slip estimator (car name, radius table and classes, learning, smoothing).
#include <cstddef>
#include <cstdint>
#include <span>

#include "gamelink/ams2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const gamelink::Ams2Page page(std::as_bytes(std::span(data, size)));
  (void)gamelink::estimate_generic_slip(page);
  (void)gamelink::estimate_generic_slip(page);
  return 0;
}
