// A recording file as the replay reads it: gzip member(s) of JSON lines, header then car states.
// Any bytes end in lines or a clear error, never in a crash or an endless read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "telemetry/car_state.hpp"
#include "telemetry/replay_reader.hpp"
#include "telemetry/session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reader = telemetry::ReplayLineReader::create(
      telemetry::ReplayFile::embedded(std::vector<std::uint8_t>(data, data + size)));
  if (!reader) {
    return 0;
  }
  bool header = true;
  for (;;) {
    auto line = reader->next_line();
    if (!line || !*line) {
      break;
    }
    if ((*line)->size() > telemetry::ReplayLineReader::kMaxLineBytes) {
      std::abort();
    }
    if (header) {
      (void)telemetry::session_info_from_json(**line);
      header = false;
    } else {
      (void)telemetry::car_state_from_json(**line);
    }
  }
  return 0;
}
