/*
 * Builds and runs the effect output stream. make_output_callback chooses an OutputCallback
 * instantiation for the device's sample format. StreamThread::start wires it into a
 * RestartableStream that rebuilds only on device loss, on the same device or on one found again by
 * find_device, with the fixed config. StreamThread records ended_ and idle_; end runs once,
 * pausing then stopping the stream. state reports Ended once ended or without a stream, Lost while
 * the stream is lost, and Playing otherwise.
 */
#include "engine/output_stream.hpp"

#include <cstdint>
#include <string>

#include "console.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"

namespace effects {
namespace {

// Floor on the buffer size. Example: a device minimum of 1024 frames gives 1024; a minimum of 256,
// or no buffer range, gives 512.
constexpr std::uint32_t kMinBufferFrames = 512;

// Logs under the same name as the effect manager's logger.
const std::shared_ptr<spdlog::logger>& stream_log() {
  static const auto logger = support::logger("app_lib::effects::effect_manager");
  return logger;
}

// The lambda owns one OutputCallback that persists across buffers; mutable lets it be called as
// non-const.
template <audio::Sample T>
audio::DataCallback typed_callback(std::shared_ptr<SharedEffectList> effects, SeatLayout layout,
                                   std::uint16_t channels, std::shared_ptr<StreamCounters> counters) {
  return [callback = OutputCallback<T>(std::move(effects), layout, channels, std::move(counters))](
             const audio::OutputBuffer& buffer) mutable { callback(buffer.as<T>()); };
}

}  // namespace

// Example: "OutputConfig { channels: 8, sample_rate: SampleRate(48000), buffer_size: Fixed(512)
// }", or "Default" when no buffer size is set.
std::string debug_text(const OutputConfig& config) {
  std::string text = "OutputConfig { channels: " + std::to_string(config.channels) +
                     ", sample_rate: SampleRate(" + std::to_string(config.sample_rate) + "), buffer_size: ";
  text +=
      config.buffer_frames ? "Fixed(" + std::to_string(*config.buffer_frames) + ")" : std::string("Default");
  text += " }";
  return text;
}

OutputConfig output_config_for(const audio::SupportedConfig& default_config, SeatLayout layout) {
  std::uint32_t buffer = kMinBufferFrames;
  if (default_config.buffer_size && default_config.buffer_size->min_frames > kMinBufferFrames) {
    buffer = default_config.buffer_size->min_frames;
  }
  return OutputConfig{channel_count(layout), default_config.sample_rate, buffer};
}

// Returns a null callback for a format not listed in the switch; callers turn that into an error.
audio::DataCallback make_output_callback(audio::SampleFormat format,
                                         std::shared_ptr<SharedEffectList> effects, SeatLayout layout,
                                         std::uint16_t channels, std::shared_ptr<StreamCounters> counters) {
  using audio::SampleFormat;
  auto e = std::move(effects);
  auto c = std::move(counters);
  switch (format) {
    case SampleFormat::I8:
      return typed_callback<std::int8_t>(e, layout, channels, c);
    case SampleFormat::I16:
      return typed_callback<std::int16_t>(e, layout, channels, c);
    case SampleFormat::I32:
      return typed_callback<std::int32_t>(e, layout, channels, c);
    case SampleFormat::I64:
      return typed_callback<std::int64_t>(e, layout, channels, c);
    case SampleFormat::U8:
      return typed_callback<std::uint8_t>(e, layout, channels, c);
    case SampleFormat::U16:
      return typed_callback<std::uint16_t>(e, layout, channels, c);
    case SampleFormat::U32:
      return typed_callback<std::uint32_t>(e, layout, channels, c);
    case SampleFormat::U64:
      return typed_callback<std::uint64_t>(e, layout, channels, c);
    case SampleFormat::F32:
      return typed_callback<float>(e, layout, channels, c);
    case SampleFormat::F64:
      return typed_callback<double>(e, layout, channels, c);
  }
  return nullptr;
}

// A null callback becomes an UnsupportedConfig error before any stream is built.
audio::Result<std::unique_ptr<audio::OutputStream>> build_effect_stream(
    audio::Device& device, const OutputConfig& config, audio::SampleFormat format,
    std::shared_ptr<SharedEffectList> effects, SeatLayout layout, std::shared_ptr<StreamCounters> counters,
    audio::ErrorCallback on_error) {
  auto data = make_output_callback(format, std::move(effects), layout, config.channels, std::move(counters));
  if (!data) {
    return support::fail(audio::make_error(audio::ErrorKind::UnsupportedConfig, "build output stream", "",
                                           "unknown sample format"));
  }
  return device.build_output_stream(config.stream_config(), format, std::move(data), std::move(on_error));
}

// Fails without a device or an effect list. The callback shares the new thread's counters_, so its
// counts are readable through counters().
PlaybackResult<std::unique_ptr<StreamThread>> StreamThread::start(StreamSetup setup) {
  if (!setup.device || !setup.effects) {
    return support::fail(PlaybackError{"no output device"});
  }
  std::unique_ptr<StreamThread> self(new StreamThread());
  auto data = make_output_callback(setup.format, setup.effects, setup.seat.layout, setup.config.channels,
                                   self->counters_);
  if (!data) {
    return support::fail(PlaybackError{"unknown sample format"});
  }
  audio::RestartableStreamSetup stream;
  stream.find_device = setup.find_device;
  // Without a search function, each rebuild reuses the original device.
  if (!stream.find_device) {
    stream.find_device = [device = setup.device]() -> audio::Result<std::shared_ptr<audio::Device>> {
      return device;
    };
  }
  // Ignores the device it is given and always asks for the fixed config.
  stream.choose_config = [config = setup.config](audio::Device&) -> audio::Result<audio::StreamConfig> {
    return config.stream_config();
  };
  stream.format = setup.format;
  stream.data = std::move(data);
  // Underruns are only logged. Other errors are printed, and a lost device is also logged as an
  // error; rebuilding is left to the restart policy.
  stream.on_error = [](const audio::Error& error) {
    if (error.kind == audio::ErrorKind::Underrun) {
      stream_log()->warn("Output stream underrun: {}", error.text());
      return;
    }
    engine_detail::print_line(error.text());
    if (error.kind == audio::ErrorKind::DeviceNotAvailable) {
      stream_log()->error("Output stream lost: {}", error.text());
    }
  };
  stream.on_restart = [](audio::RestartEvent event, const audio::Error* error) {
    if (event == audio::RestartEvent::Restored) {
      stream_log()->info("Output stream restarted");
    } else if (error != nullptr) {
      stream_log()->debug("Output stream not rebuilt: {}", error->text());
    }
  };
  stream.policy = audio::RestartPolicy::OnDeviceLoss;
  stream.clock = setup.clock;
  // Retries of a rebuild and searches for the device use the same interval.
  stream.retry_interval = setup.timings.restart_interval;
  stream.search_interval = setup.timings.restart_interval;
  // Sets the initial idle state both on the stream and in idle_.
  stream.idle = setup.idle;
  self->idle_ = setup.idle;
  auto opened = audio::RestartableStream::open(std::move(stream), setup.device);
  if (!opened) {
    return support::fail(PlaybackError{opened.error().text()});
  }
  self->stream_ = std::move(*opened);
  stream_log()->info("playing stream");
  return self;
}

// Does nothing if stop already ended the stream.
StreamThread::~StreamThread() {
  end("Could not receive stop signal: receiving on a closed channel");
}

void StreamThread::stop() {
  end("Received stop");
}

// The exchange lets only the first of stop and the destructor print, pause and stop.
void StreamThread::end(std::string_view line) {
  if (!stream_ || ended_.exchange(true)) {
    return;
  }
  engine_detail::print_line(line);
  stream_log()->info("stopping stream");
  (void)stream_->pause();
  stream_->stop();
}

// Ignored once the stream has ended or when there is no stream.
void StreamThread::set_idle(bool idle) {
  if (stream_ && !ended_) {
    idle_ = idle;
    stream_->set_idle(idle);
  }
}

StreamThread::State StreamThread::state() const {
  if (ended_ || !stream_) {
    return State::Ended;
  }
  return stream_->state() == audio::RestartableStream::State::Lost ? State::Lost : State::Playing;
}

}  // namespace effects
