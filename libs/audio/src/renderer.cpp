/*
 * Fills a device buffer by calling the data callback in chunks of at most max_frames frames. When
 * the stream and device formats match, the callback writes straight into the device buffer.
 * Otherwise it writes into scratch storage, and convert_to_f32 turns that into floats at the
 * device position.
 */
#include "audio/backend/renderer.hpp"

#include <algorithm>

namespace audio::backend {

Renderer::Renderer(SampleFormat stream_format, SampleFormat device_format, std::uint16_t channels,
                   std::uint32_t max_frames)
    : stream_format_(stream_format),
      device_format_(device_format),
      channels_(std::max<std::uint16_t>(channels, 1)),
      max_frames_(std::max<std::uint32_t>(max_frames, 1)) {
  if (stream_format_ != device_format_) {
    const std::size_t bytes = std::size_t{max_frames_} * channels_ * sample_size(stream_format_);
    // Rounds up to whole 64-bit words. For example, 480 frames × 2 channels × 2-byte samples =
    // 1920 bytes, giving (1920 + 7) / 8 = 240 words.
    scratch_.resize((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  }
}

void Renderer::render(DataCallback& data, void* out, std::size_t frames) noexcept {
  auto* cursor = static_cast<std::byte*>(out);
  const std::size_t device_frame_bytes = std::size_t{channels_} * sample_size(device_format_);
  while (frames > 0) {
    const std::size_t chunk = std::min<std::size_t>(frames, max_frames_);
    const std::size_t samples = chunk * channels_;
    if (scratch_.empty()) {
      data(OutputBuffer(stream_format_, cursor, samples, channels_));
    } else {
      data(OutputBuffer(stream_format_, scratch_.data(), samples, channels_));
      convert_to_f32(stream_format_, scratch_.data(), reinterpret_cast<float*>(cursor), samples);
    }
    cursor += chunk * device_frame_bytes;
    frames -= chunk;
  }
}

// True if any range has exactly the requested channel count and a rate span that contains the
// rate, with both ends included.
bool config_supported(const std::vector<SupportedConfigRange>& ranges, const StreamConfig& config) noexcept {
  return std::any_of(ranges.begin(), ranges.end(), [&](const SupportedConfigRange& range) {
    return range.channels == config.channels && config.sample_rate >= range.min_sample_rate &&
           config.sample_rate <= range.max_sample_rate;
  });
}

}  // namespace audio::backend
