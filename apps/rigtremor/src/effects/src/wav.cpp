/*
 * Serialises interleaved float samples into an in-memory WAV image: a RIFF header, a fmt chunk and
 * a data chunk, all little-endian. Float output and output with more than two channels use the
 * 40-byte extensible fmt layout; other output uses the plain 16-byte PCM one. write_wav passes the
 * finished bytes to an atomic file write.
 */
#include "effects/wav.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace effects {
namespace {

constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::uint16_t kFormatPcm = 1;
// The sub-format GUIDs of PCM and IEEE float: {0000000X-0000-0010-8000-00AA00389B71}.
constexpr std::array<std::uint8_t, 14> kGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Little-endian: the low byte is written first.
void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

// Scales by 32768 and clamps, then truncates toward zero; NaN becomes 0. For example, 0.5 gives
// 16384, and 1.0 gives 32768, which is clamped to 32767.
std::int16_t to_int16(float x) {
  if (std::isnan(x)) {
    return 0;
  }
  return static_cast<std::int16_t>(std::clamp(x * 32768.0f, -32768.0f, 32767.0f));
}

}  // namespace

std::string encode_wav(std::span<const float> interleaved, std::uint16_t channels, std::uint32_t sample_rate,
                       WavFormat format) {
  const bool is_float = format == WavFormat::Float32;
  const std::uint16_t bytes_per_sample = is_float ? 4 : 2;
  // Float data always takes the extensible layout, and PCM takes it only above two channels.
  const bool extensible = is_float || channels > 2;
  const auto data_bytes = static_cast<std::uint32_t>(interleaved.size() * bytes_per_sample);
  const std::uint32_t fmt_bytes = extensible ? 40 : 16;

  std::string out;
  out.reserve(12 + 8 + fmt_bytes + 8 + data_bytes);
  out += "RIFF";
  // The RIFF size counts everything after its own field: "WAVE" (4 bytes) plus each chunk with its
  // 8-byte header. For example, 100 stereo PCM frames give data 400 and fmt 16, so 4 + 24 + 408 =
  // 436.
  put_u32(out, 4 + (8 + fmt_bytes) + (8 + data_bytes));
  out += "WAVE";
  out += "fmt ";
  put_u32(out, fmt_bytes);
  put_u16(out, extensible ? kFormatExtensible : kFormatPcm);
  put_u16(out, channels);
  put_u32(out, sample_rate);
  // The byte rate, followed by the block alignment (bytes per frame) on the next line.
  put_u32(out, sample_rate * channels * bytes_per_sample);
  put_u16(out, static_cast<std::uint16_t>(channels * bytes_per_sample));
  put_u16(out, static_cast<std::uint16_t>(bytes_per_sample * 8));
  if (extensible) {
    put_u16(out, 22);                                                // extension size
    put_u16(out, static_cast<std::uint16_t>(bytes_per_sample * 8));  // valid bits
    put_u32(out, 0);                                                 // no speaker positions
    put_u16(out, is_float ? 3 : 1);                                  // sub-format: IEEE float or PCM
    out.append(reinterpret_cast<const char*>(kGuidTail.data()), kGuidTail.size());
  }
  out += "data";
  put_u32(out, data_bytes);
  for (float sample : interleaved) {
    if (is_float) {
      // Writes the float's raw IEEE bits, low byte first.
      put_u32(out, std::bit_cast<std::uint32_t>(sample));
    } else {
      put_u16(out, static_cast<std::uint16_t>(to_int16(sample)));
    }
  }
  return out;
}

support::Result<void, support::FileError> write_wav(const std::filesystem::path& path,
                                                    std::span<const float> interleaved,
                                                    std::uint16_t channels, std::uint32_t sample_rate,
                                                    WavFormat format) {
  return support::write_file_atomically(path, encode_wav(interleaved, channels, sample_rate, format));
}

}  // namespace effects
