// libFuzzer: the bytes of a ports.toml file through its reader; what it accepts writes back and reads
// again to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gamelink/ports.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = gamelink::parse_ports_toml(text);
  if (parsed) {
    auto again = gamelink::parse_ports_toml(gamelink::write_ports_toml(*parsed));
    if (!again || !(*again == *parsed)) {
      std::abort();
    }
  }
  return 0;
}
