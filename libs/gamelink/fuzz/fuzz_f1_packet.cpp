// libFuzzer: one F1 datagram through the header check and the packet decoder (bounded reads).
#include <cstddef>
#include <cstdint>
#include <span>

#include "gamelink/f1.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto datagram = std::as_bytes(std::span(data, size));
  gamelink::F1State state;
  gamelink::decode_f1_packet(state, datagram);
  (void)gamelink::parse_f1_header(datagram);
  return 0;
}
