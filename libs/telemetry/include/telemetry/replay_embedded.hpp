#pragma once
// The six recordings stored in the application ("ABS", "ACC Game", "Engine", "Gearshift",
// "Road Feel", "WheelSlip"), generated at build time by tools/make-recordings. Link
// rt::telemetry_recordings to use them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "telemetry/replay_error.hpp"
#include "telemetry/replay_reader.hpp"

namespace telemetry {

struct EmbeddedRecording {
  std::string_view name;  // file name, e.g. "ACC Game.jsonl.gz"
  std::span<const std::uint8_t> bytes;
};

// Every stored recording, sorted by name in byte order. The bytes live for the whole process.
std::span<const EmbeddedRecording> embedded_recordings();

// The stored recording whose name equals `file_name` byte for byte (case sensitive), found by
// bisection over the sorted names.
std::optional<EmbeddedRecording> find_embedded_recording(std::string_view file_name);

// The effect-test lookup: `name` + ".jsonl.gz", every backslash turned into a slash, then an exact
// lookup. Gives an owned copy of the bytes, or GetFile ("Failed to get file") when none matches.
support::Result<ReplayFile, ReplayError> embedded_replay_file(std::string_view name);

}  // namespace telemetry
