#pragma once
// The effect output stream: a thread that builds an output stream on the seat's device in the
// device's own sample format and keeps it playing until it is told to stop, and the output callback
// that mixes the shared effect list into the seat's channels and converts the mix to the device's
// sample type.
//
// Device loss: the stream's error callback hands every error to the stream thread (the control
// thread), which writes its text on standard output; when the device is gone it closes the dead
// stream and builds a new one on the same device every `restart_interval` until that plays again or
// the thread is stopped.
//
// Log target: app_lib::effects::effect_manager.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>

#include "audio/host.hpp"
#include "effects/seat.hpp"
#include "engine/effect_list.hpp"
#include "support/channel.hpp"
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
    const bool mixed = effects_->try_render(layout_, frames, [&](std::size_t f, std::span<const float> mix) {
      T* frame = out.data() + f * channels;
      const std::size_t reached = mix.size() < channels ? mix.size() : channels;
      for (std::size_t c = 0; c < reached; ++c) {
        frame[c] = audio::from_f32<T>(mix[c]);
      }
      for (std::size_t c = reached; c < channels; ++c) {
        frame[c] = silence;
      }
    });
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
  std::shared_ptr<audio::Device> device;
  std::shared_ptr<SharedEffectList> effects;
  support::Clock* clock = &support::system_clock();
  StreamTimings timings;
};

// One running effect stream and its thread.
class StreamThread {
 public:
  enum class State : std::uint8_t {
    Playing,  // the stream plays
    Lost,     // the device was lost; the thread is building the stream again
    Ended,    // the thread has ended (stopped)
  };

  // Builds the stream and starts it playing, then hands it to a new stream thread. When the stream
  // cannot be built or started nothing keeps running and the error is returned: success means that
  // the device plays.
  static PlaybackResult<std::unique_ptr<StreamThread>> start(StreamSetup setup);

  // As if the manager that owns the thread went away: the thread sees its stop channel closed,
  // writes "Could not receive stop signal: receiving on a closed channel", closes the stream and is
  // joined.
  ~StreamThread();
  StreamThread(const StreamThread&) = delete;
  StreamThread& operator=(const StreamThread&) = delete;

  // Sends the stop message ("Received stop" on standard output), then waits until the thread has
  // paused and closed its stream.
  void stop();

  [[nodiscard]] State state() const { return state_.load(); }
  // Times the stream was built again after its device was lost.
  [[nodiscard]] std::uint64_t restarts() const { return restarts_.load(); }
  [[nodiscard]] const StreamCounters& counters() const { return *counters_; }

 private:
  struct StopMessage {};
  // An error of the stream of one generation (errors of a stream already replaced are stale).
  struct StreamFailure {
    std::uint64_t generation = 0;
    audio::Error error;
  };
  using Message = std::variant<StopMessage, StreamFailure>;

  explicit StreamThread(StreamSetup setup);

  // Builds a stream of the next generation and starts it playing.
  audio::Result<std::unique_ptr<audio::OutputStream>> open_stream();
  void run(const std::stop_token& stop, std::unique_ptr<audio::OutputStream> stream);
  // After the device was lost: builds the stream again every restart interval until it plays, or
  // until the thread is stopped (nothing then).
  std::unique_ptr<audio::OutputStream> rebuild(const std::stop_token& stop);
  // The line a stop request leaves on standard output.
  void report_stop();

  StreamSetup setup_;
  std::shared_ptr<StreamCounters> counters_ = std::make_shared<StreamCounters>();
  std::shared_ptr<support::Channel<Message>> messages_ = std::make_shared<support::Channel<Message>>();
  std::uint64_t generation_ = 0;  // of the newest stream; touched by the thread that builds
  std::atomic<State> state_{State::Playing};
  std::atomic<std::uint64_t> restarts_{0};
  std::jthread thread_;  // last member: joined before the state above goes
};

}  // namespace effects
