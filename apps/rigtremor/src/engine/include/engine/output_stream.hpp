#pragma once
// The effect output stream: a thread that builds an output stream on the seat's device in the
// device's own sample format and keeps it playing until it is told to stop, and the output callback
// that mixes the shared effect list into the seat's channels and converts the mix to the device's
// sample type.
//
// Device loss: the stream is an audio::RestartableStream. Every error of it is written on standard
// output (on the backend's control thread); when the device is gone the dead stream is closed and,
// every `restart_interval`, the device is found again by its name (so a restarted sound server or a
// reloaded sink is found with its new connection) and a new stream built, until one plays or the
// stream is stopped.
//
// Log target: app_lib::effects::effect_manager.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/host.hpp"
#include "audio/restartable_stream.hpp"
#include "effects/seat.hpp"
#include "engine/effect_list.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"

namespace effects {

// What every stream of an effect manager is opened with.
struct OutputConfig {
  std::uint16_t channels = 0;                  // interleaved output channels
  std::uint32_t sample_rate = 0;               // Hz
  std::optional<std::uint32_t> buffer_frames;  // frames per device buffer; nothing: the device's default
  friend bool operator==(const OutputConfig&, const OutputConfig&) = default;

  [[nodiscard]] audio::StreamConfig stream_config() const { return {channels, sample_rate, buffer_frames}; }
};

// "OutputConfig { channels: 8, sample_rate: SampleRate(48000), buffer_size: Fixed(512) }" (Default when
// no buffer size is set).
std::string debug_text(const OutputConfig& config);

// The configuration of a seat's streams: the layout's channel count, the default configuration's
// rate, and its smallest buffer size when the device reports a range whose smallest size is above 512
// frames, else 512.
OutputConfig output_config_for(const audio::SupportedConfig& default_config, SeatLayout layout);

// Why a stream could not be started. Its debug text, which the callers log and answer with, is
// "PlaybackError"; `reason` says what failed, for this library's own log line.
struct PlaybackError {
  std::string reason;
  [[nodiscard]] static const char* debug_text() { return "PlaybackError"; }
};

template <class T>
using PlaybackResult = support::Result<T, PlaybackError>;

// Buffers the callback filled with silence because the effect list was busy, over a stream's life.
struct StreamCounters {
  std::atomic<std::uint64_t> silent_buffers{0};
  std::atomic<std::uint64_t> callbacks{0};
};

// The output callback of a stream of sample type T: for every whole frame of the buffer one mixed
// frame of the effect list in the seat's layout, converted (audio::from_f32: limited to ±1, NaN
// silent) into the first channels of the frame; channels the layout does not reach, and samples of
// a last partial frame, get silence. Takes the list's lock once per buffer, without blocking
// (SharedEffectList::try_render): a list that stays busy gives a buffer of silence, counted in
// `counters`. No allocation, no logging.
template <audio::Sample T>
class OutputCallback {
 public:
  OutputCallback(std::shared_ptr<SharedEffectList> effects, SeatLayout layout, std::uint16_t channels,
                 std::shared_ptr<StreamCounters> counters)
      : effects_(std::move(effects)), layout_(layout), channels_(channels), counters_(std::move(counters)) {}

  void operator()(std::span<T> out) noexcept {
    if (out.empty()) {
      return;
    }
    counters_->callbacks.fetch_add(1, std::memory_order_relaxed);
    const T silence = audio::from_f32<T>(0.0f);
    const std::size_t channels = channels_;
    const std::size_t frames = channels == 0 ? 0 : out.size() / channels;
    const auto sink = [&](std::size_t first, std::size_t count, std::span<const float> mix) {
      T* block = out.data() + first * channels;
      if (mix.empty()) {
        std::fill_n(block, count * channels, silence);
        return;
      }
      const std::size_t mix_channels = count == 0 ? 0 : mix.size() / count;
      if (mix_channels == channels) {
        audio::convert_from_f32(mix.data(), audio::kSampleFormatOf<T>, block, mix.size());
        return;
      }
      const std::size_t reached = mix_channels < channels ? mix_channels : channels;
      for (std::size_t f = 0; f < count; ++f) {
        T* frame = block + f * channels;
        const float* values = mix.data() + f * mix_channels;
        for (std::size_t c = 0; c < reached; ++c) {
          frame[c] = audio::from_f32<T>(values[c]);
        }
        for (std::size_t c = reached; c < channels; ++c) {
          frame[c] = silence;
        }
      }
    };
    const bool mixed = effects_->try_render(layout_, frames, sink);
    const std::size_t written = mixed ? frames * channels : 0;
    for (std::size_t i = written; i < out.size(); ++i) {
      out[i] = silence;
    }
    if (!mixed) {
      counters_->silent_buffers.fetch_add(1, std::memory_order_relaxed);
    }
  }

 private:
  std::shared_ptr<SharedEffectList> effects_;
  SeatLayout layout_;
  std::uint16_t channels_;
  std::shared_ptr<StreamCounters> counters_;
};

// OutputCallback<T> for `format`'s T, as an untyped data callback.
audio::DataCallback make_output_callback(audio::SampleFormat format,
                                         std::shared_ptr<SharedEffectList> effects, SeatLayout layout,
                                         std::uint16_t channels, std::shared_ptr<StreamCounters> counters);

// Builds a paused stream of `format` on `device` whose data callback is OutputCallback<T> for the
// format's T.
audio::Result<std::unique_ptr<audio::OutputStream>> build_effect_stream(
    audio::Device& device, const OutputConfig& config, audio::SampleFormat format,
    std::shared_ptr<SharedEffectList> effects, SeatLayout layout, std::shared_ptr<StreamCounters> counters,
    audio::ErrorCallback on_error);

struct StreamTimings {
  // Pause between attempts to build the stream again after its device was lost.
  std::chrono::nanoseconds restart_interval = std::chrono::seconds{1};
};

// What a stream thread is given: everything is its own (the list and the device are shared).
struct StreamSetup {
  Seat seat;
  OutputConfig config;
  audio::SampleFormat format = audio::SampleFormat::F32;
  std::shared_ptr<audio::Device> device;  // the first stream's device
  // Finds the device again for a rebuild; empty: `device` is used again.
  audio::DeviceFinder find_device;
  std::shared_ptr<SharedEffectList> effects;
  support::Clock* clock = &support::system_clock();
  StreamTimings timings;
  bool idle = false;  // starts idle (audio::OutputStream::set_idle)
};

// One running effect stream.
class StreamThread {
 public:
  enum class State : std::uint8_t {
    Playing,  // the stream plays
    Lost,     // the device was lost; the stream is being built again
    Ended,    // stopped
  };

  // Builds the stream and starts it playing. When the stream cannot be built or started nothing
  // keeps running and the error is returned: success means that the device plays.
  static PlaybackResult<std::unique_ptr<StreamThread>> start(StreamSetup setup);

  // As if the manager that owns the stream went away: writes "Could not receive stop signal:
  // receiving on a closed channel" and closes the stream.
  ~StreamThread();
  StreamThread(const StreamThread&) = delete;
  StreamThread& operator=(const StreamThread&) = delete;

  // Writes "Received stop" on standard output, then pauses and closes the stream; returns when it is
  // closed.
  void stop();

  [[nodiscard]] State state() const;
  // Lets the stream (and every one rebuilt after a lost device) idle or not.
  void set_idle(bool idle);
  [[nodiscard]] bool idle() const { return idle_.load(); }
  // Times the stream was built again after its device was lost.
  [[nodiscard]] std::uint64_t restarts() const { return stream_ ? stream_->restarts() : 0; }
  // Times the device ran out of samples (each logged as a warning).
  [[nodiscard]] std::uint64_t underruns() const { return stream_ ? stream_->underruns() : 0; }
  [[nodiscard]] const StreamCounters& counters() const { return *counters_; }

 private:
  StreamThread() = default;
  void end(std::string_view line);

  std::shared_ptr<StreamCounters> counters_ = std::make_shared<StreamCounters>();
  std::unique_ptr<audio::RestartableStream> stream_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> idle_{false};
};

}  // namespace effects
