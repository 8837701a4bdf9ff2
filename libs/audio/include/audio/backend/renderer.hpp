#pragma once
// For backends: fills a platform buffer from a stream's data callback in buffers of at most
// max_frames frames. When the platform plays another format than the stream's (only F32 is
// supported as that other format), the callback writes into scratch memory allocated here, once,
// and the samples are converted into the platform buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/host.hpp"

namespace audio::backend {

class Renderer {
 public:
  // `device_format` is `stream_format` or F32. `channels` and `max_frames` are at least 1.
  Renderer(SampleFormat stream_format, SampleFormat device_format, std::uint16_t channels,
           std::uint32_t max_frames);

  // Fills `frames` frames of device_format at `out`. Audio-thread safe (no allocation).
  void render(DataCallback& data, void* out, std::size_t frames) noexcept;

  [[nodiscard]] SampleFormat stream_format() const noexcept { return stream_format_; }
  [[nodiscard]] SampleFormat device_format() const noexcept { return device_format_; }
  [[nodiscard]] std::uint32_t max_frames() const noexcept { return max_frames_; }

 private:
  SampleFormat stream_format_;
  SampleFormat device_format_;
  std::uint16_t channels_;
  std::uint32_t max_frames_;
  std::vector<std::uint64_t> scratch_;  // 8-byte aligned; empty when no conversion is needed
};

// True when `config` names the channel count of a range and a rate inside it (any format).
bool config_supported(const std::vector<SupportedConfigRange>& ranges, const StreamConfig& config) noexcept;

}  // namespace audio::backend
