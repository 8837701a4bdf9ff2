// libFuzzer: one Project Motor Racing datagram (type byte, then the body) through the record decoder,
// twice, so the freeze ring and the part overwrites are exercised too.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gamelink/pmr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const auto bytes = std::as_bytes(std::span(data, size));
  const auto type = static_cast<gamelink::PmrPacketType>(data[0] % 3);
  gamelink::PmrState state;
  for (int i = 0; i < 6; ++i) {
    gamelink::decode_pmr_packet(state, type, bytes.subspan(1));
  }
  return 0;
}
