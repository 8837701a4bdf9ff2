// Car-state lines as replays read them: the single-pass reader and the codec agree on every text,
// and whatever either accepts is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../src/car_state_fast_reader.hpp"
#include "support/json_reader.hpp"
#include "support/json_record.hpp"
#include "telemetry/car_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto fast = telemetry::detail::read_car_state_fast(text);
  const auto codec = support::json::parse<telemetry::CarState>(text);
  if (fast) {
    // The fast reader may only accept what the codec accepts, with the same values.
    if (!codec || telemetry::to_json(*fast) != telemetry::to_json(*codec)) {
      std::abort();
    }
  }
  if (codec) {
    const std::string written = telemetry::to_json(*codec);
    const auto back = telemetry::car_state_from_json(written);
    if (!back || telemetry::to_json(*back) != written) {
      std::abort();  // a value read must survive its own written form
    }
  } else if (codec.error().message.empty()) {
    std::abort();  // every refusal says why
  }
  return 0;
}
