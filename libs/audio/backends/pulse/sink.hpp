#pragma once
// A sink as enumerated: a detached copy of what the device needs later.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "audio/sample_format.hpp"

namespace audio::pulse {

struct SinkInfo {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;                        // the sink name ("seat_haptics"), used to connect
  std::optional<std::string> description;  // the display name; missing when the server gave none
  pa_sample_spec spec{};
  pa_channel_map map{};

  // The description, else the sink name: for messages.
  [[nodiscard]] std::string label() const { return description.value_or(name); }
};

// The format a stream of the sink's own format is built with; the 24-bit and a-law/µ-law sinks are
// fed with the nearest format libpulse converts from.
std::optional<SampleFormat> sample_format_of(pa_sample_format_t format) noexcept;
// The libpulse format a stream of `format` writes: itself where libpulse has it, else float.
pa_sample_format_t stream_format_of(SampleFormat format) noexcept;

}  // namespace audio::pulse
