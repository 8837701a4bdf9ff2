// Fuzzes the iRacing reader's handling of a mapping: the input is the mapping's bytes. Runs what a
// poll runs on them: layout checks, the variable table, the newest line, the session text and its
// YAML, and the variable reads.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gamelink/iracing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> mapping(reinterpret_cast<const std::byte*>(data), size);
  if (mapping.size() < gamelink::kIracingHeaderSize) {
    return 0;
  }
  const auto header = gamelink::copy_iracing_header(mapping.first<gamelink::kIracingHeaderSize>());
  auto table = gamelink::build_iracing_var_table(mapping, header);
  if (!table) {
    return 0;
  }
  auto text = gamelink::iracing_session_text(mapping, header);
  if (text) {
    if (auto session = gamelink::IracingSession::parse(*text)) {
      (void)(*session)->text_at({"WeekendInfo", "SimMode"});
    }
  }
  if (gamelink::check_iracing_layout(header, mapping.size())) {
    return 0;
  }
  gamelink::IracingSample sample;
  const auto newest = gamelink::newest_iracing_buffer(header);
  const auto line = mapping.subspan(static_cast<std::size_t>(header.line_offsets[newest]),
                                    static_cast<std::size_t>(header.line_length));
  sample.line.assign(line.begin(), line.end());
  sample.variables = std::make_shared<const gamelink::IracingVarTable>(std::move(*table));
  for (const auto& [name, var] : *sample.variables) {
    (void)gamelink::read_var_f64(sample, name);
    (void)gamelink::read_var_float(sample, name);
    (void)gamelink::iracing_first_element(sample, var);
  }
  return 0;
}
