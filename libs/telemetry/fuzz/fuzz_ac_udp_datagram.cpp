// libFuzzer: one Assetto Corsa remote-telemetry datagram through the length dispatch, the text fields,
// the car-state equality and the conversion.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "telemetry/ac_udp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto datagram = std::as_bytes(std::span(data, size));
  auto message = telemetry::decode_ac_datagram(datagram);
  if (message) {
    if (const auto* info = std::get_if<telemetry::AcRtCarInfo>(&*message)) {
      (void)(*info == telemetry::AcRtCarInfo{});
      (void)telemetry::car_state_from_ac(*info, 1.0, 0);
    }
  }
  (void)telemetry::decode_ac_text(datagram.first(std::min<std::size_t>(size, 100)));
  return 0;
}
