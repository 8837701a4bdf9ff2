#pragma once
// The audio host interface: a host lists output devices; a device describes what it takes and builds
// output streams; a stream pulls interleaved samples from a data callback on the backend's audio
// thread and reports failures through an error callback.
//
// Backends: pulse (Linux), wasapi (Windows), fake (tests). rt::audio links the platform's backend,
// which provides default_host().
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/error.hpp"
#include "audio/sample_format.hpp"
#include "support/result.hpp"

namespace audio {

template <class T>
using Result = support::Result<T, Error>;

// Frames per device buffer (one buffer = one data callback).
struct BufferSizeRange {
  std::uint32_t min_frames = 0;
  std::uint32_t max_frames = 0;
  bool operator==(const BufferSizeRange&) const = default;
};

// One range of configurations a device takes.
struct SupportedConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  std::optional<BufferSizeRange> buffer_size;  // nothing: the platform does not say
  SampleFormat format = SampleFormat::F32;
  bool operator==(const SupportedConfigRange&) const = default;
};

// What a stream is built with.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<std::uint32_t> buffer_frames;  // nothing: the backend's default
  bool operator==(const StreamConfig&) const = default;
};

// A device's default output configuration.
struct SupportedConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<BufferSizeRange> buffer_size;
  SampleFormat format = SampleFormat::F32;
  bool operator==(const SupportedConfig&) const = default;

  // channels and rate; the buffer size left to the backend.
  [[nodiscard]] StreamConfig stream_config() const { return {channels, sample_rate, std::nullopt}; }
};

// One buffer handed to the data callback: `samples` interleaved samples of `format` (frame f,
// channel c is sample f * channels + c). The callback must write every sample; what it leaves
// unwritten is played as whatever the buffer held. Backends always hand whole frames; only the fake
// backend's pull_samples() hands a partial one, to test callers against it.
class OutputBuffer {
 public:
  OutputBuffer(SampleFormat format, void* data, std::size_t samples, std::uint16_t channels) noexcept
      : format_(format), data_(data), samples_(samples), channels_(channels) {}

  [[nodiscard]] SampleFormat format() const noexcept { return format_; }
  [[nodiscard]] void* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t samples() const noexcept { return samples_; }
  [[nodiscard]] std::uint16_t channels() const noexcept { return channels_; }
  [[nodiscard]] std::size_t frames() const noexcept { return channels_ == 0 ? 0 : samples_ / channels_; }

  // The samples as T; empty when T is not the buffer's format.
  template <Sample T>
  [[nodiscard]] std::span<T> as() const noexcept {
    if (kSampleFormatOf<T> != format_) {
      return {};
    }
    return {static_cast<T*>(data_), samples_};
  }

 private:
  SampleFormat format_;
  void* data_;
  std::size_t samples_;
  std::uint16_t channels_;
};

// Called on the backend's audio thread, never concurrently with itself (PulseAudio also calls it
// inside play(), on the caller's thread, to fill the first buffer). It must not allocate, log,
// block on anything it does not own, throw, or call into its own stream.
using DataCallback = std::move_only_function<void(const OutputBuffer&)>;
// Called on a control thread of the stream (never the audio thread), once per failure; a lost
// device is reported once as ErrorKind::DeviceNotAvailable. It may block briefly, log and allocate,
// but must not close or destroy its own stream (hand that to another thread). The fake backend
// calls it on the thread that injects the failure.
using ErrorCallback = std::move_only_function<void(const Error&)>;

// A built stream starts paused. Thread-safe: play/pause/close may be called from any thread except
// the stream's own callbacks. Destroying the stream closes it.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  OutputStream() = default;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Starts (or resumes) pulling buffers. Blocks for at most the backend's time-out.
  virtual Result<void> play() = 0;
  // Stops pulling buffers: after it returns the data callback is not called until play().
  virtual Result<void> pause() = 0;
  // Stops the stream for good and releases its platform resources. After it returns neither
  // callback runs again. Idempotent; play and pause fail with InvalidState afterwards.
  virtual void close() noexcept = 0;
  // Times the device ran out of samples since the stream was built (0 where the backend cannot
  // tell). Each is also reported once through the error callback as ErrorKind::Underrun.
  [[nodiscard]] virtual std::uint64_t underruns() const noexcept { return 0; }
  // Idle: nothing the stream plays has to be heard soon (silence, or a sound that may come late), so
  // the backend may queue far more and wake its audio thread far less often (PulseAudio: twice a
  // second). Back to not idle (the state a stream is built in): the usual buffering again, and the
  // samples queued but not yet played are dropped, so that what the data callback writes from then
  // on is heard within the usual latency. Backends without such a mode ignore it. Not from the
  // callbacks.
  virtual void set_idle(bool /*idle*/) noexcept {}
};

// An output device: a detached record taken at enumeration (its name is copied then). Its
// configurations come from that record (PulseAudio) or are read anew (WASAPI); building a stream on
// a device that has gone fails with DeviceNotAvailable. Thread-safe.
class Device {
 public:
  virtual ~Device() = default;

  // The device's display name (PulseAudio: the sink description; WASAPI: the friendly name).
  [[nodiscard]] virtual Result<std::string> name() const = 0;
  // Every configuration range the device takes; may be empty.
  [[nodiscard]] virtual Result<std::vector<SupportedConfigRange>> supported_output_configs() const = 0;
  [[nodiscard]] virtual Result<SupportedConfig> default_output_config() const = 0;

  // Builds a paused output stream. `config` must match a supported range's channel count and rate;
  // `format` may be any of the ten formats (backends convert those the platform lacks).
  // Blocks for at most the backend's time-out.
  [[nodiscard]] virtual Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config,
                                                                                  SampleFormat format,
                                                                                  DataCallback data,
                                                                                  ErrorCallback error) = 0;
};

// The typed form: `data` is called with std::span<T> of interleaved samples.
template <Sample T, class F>
requires std::invocable<F&, std::span<T>> Result<std::unique_ptr<OutputStream>> build_output_stream(
    Device& device, const StreamConfig& config, F data, ErrorCallback error) {
  return device.build_output_stream(
      config, kSampleFormatOf<T>,
      [data = std::move(data)](const OutputBuffer& buffer) mutable { data(buffer.as<T>()); },
      std::move(error));
}

class Host {
 public:
  virtual ~Host() = default;

  // Short backend name: "pulse", "wasapi", "fake".
  [[nodiscard]] virtual std::string_view id() const noexcept = 0;
  // The output devices in the order the platform lists them. Blocks for at most the backend's
  // time-out. Thread-safe.
  [[nodiscard]] virtual Result<std::vector<std::shared_ptr<Device>>> output_devices() = 0;
  // The platform's default output device; DeviceNotAvailable when there is none.
  [[nodiscard]] virtual Result<std::shared_ptr<Device>> default_output_device() = 0;
};

// The platform's host (PulseAudio on Linux, WASAPI on Windows). Connecting happens lazily in the
// first call that needs the platform, so creating the host never fails.
std::unique_ptr<Host> default_host();

}  // namespace audio
