#pragma once
// A small multichannel WAV writer for rendered effects.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "support/atomic_file.hpp"
#include "support/result.hpp"

namespace effects {

enum class WavFormat : std::uint8_t {
  Float32,  // IEEE float samples, as rendered
  Int16,    // x × 32768 limited to −32768..32767, fraction cut off; NaN gives 0
};

// The bytes of a RIFF/WAVE file holding `interleaved` frames of `channels` channels. More than two
// channels (or float samples) use the extensible format header with no speaker positions, since
// seat channels are not speakers.
std::string encode_wav(std::span<const float> interleaved, std::uint16_t channels, std::uint32_t sample_rate,
                       WavFormat format);

// Writes the file atomically: a failed write leaves any previous file untouched.
support::Result<void, support::FileError> write_wav(const std::filesystem::path& path,
                                                    std::span<const float> interleaved,
                                                    std::uint16_t channels, std::uint32_t sample_rate,
                                                    WavFormat format);

}  // namespace effects
