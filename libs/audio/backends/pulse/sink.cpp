/*
 * Maps libpulse sample formats to the library's SampleFormat and back. Narrower or companded
 * formats are fed from the nearest wider integer format. Formats with no mapping give nothing.
 */
#include "sink.hpp"

namespace audio::pulse {

std::optional<SampleFormat> sample_format_of(pa_sample_format_t format) noexcept {
  switch (format) {
    case PA_SAMPLE_U8:
      return SampleFormat::U8;
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return SampleFormat::I16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return SampleFormat::F32;
    default:
      return std::nullopt;
  }
}

pa_sample_format_t stream_format_of(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    case SampleFormat::I16:
      return PA_SAMPLE_S16NE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32NE;
    // Every other value, F64 among them, is written as native-endian float.
    default:
      return PA_SAMPLE_FLOAT32NE;
  }
}

}  // namespace audio::pulse
