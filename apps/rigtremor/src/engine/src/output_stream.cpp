#include "engine/output_stream.hpp"

#include <cstdint>
#include <string>

#include "console.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"

namespace effects {
namespace {

constexpr std::uint32_t kMinBufferFrames = 512;

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = support::logger("app_lib::effects::effect_manager");
  return logger;
}

template <audio::Sample T>
audio::Result<std::unique_ptr<audio::OutputStream>> build_typed(
    audio::Device& device, const OutputConfig& config, std::shared_ptr<SharedEffectList> effects,
    SeatLayout layout, std::shared_ptr<StreamCounters> counters, audio::ErrorCallback on_error) {
  return audio::build_output_stream<T>(
      device, config.stream_config(),
      OutputCallback<T>(std::move(effects), layout, config.channels, std::move(counters)),
      std::move(on_error));
}

}  // namespace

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

audio::Result<std::unique_ptr<audio::OutputStream>> build_effect_stream(
    audio::Device& device, const OutputConfig& config, audio::SampleFormat format,
    std::shared_ptr<SharedEffectList> effects, SeatLayout layout, std::shared_ptr<StreamCounters> counters,
    audio::ErrorCallback on_error) {
  using audio::SampleFormat;
  auto e = std::move(effects);
  auto c = std::move(counters);
  auto f = std::move(on_error);
  switch (format) {
    case SampleFormat::I8:
      return build_typed<std::int8_t>(device, config, e, layout, c, std::move(f));
    case SampleFormat::I16:
      return build_typed<std::int16_t>(device, config, e, layout, c, std::move(f));
    case SampleFormat::I32:
      return build_typed<std::int32_t>(device, config, e, layout, c, std::move(f));
    case SampleFormat::I64:
      return build_typed<std::int64_t>(device, config, e, layout, c, std::move(f));
    case SampleFormat::U8:
      return build_typed<std::uint8_t>(device, config, e, layout, c, std::move(f));
    case SampleFormat::U16:
      return build_typed<std::uint16_t>(device, config, e, layout, c, std::move(f));
    case SampleFormat::U32:
      return build_typed<std::uint32_t>(device, config, e, layout, c, std::move(f));
    case SampleFormat::U64:
      return build_typed<std::uint64_t>(device, config, e, layout, c, std::move(f));
    case SampleFormat::F32:
      return build_typed<float>(device, config, e, layout, c, std::move(f));
    case SampleFormat::F64:
      return build_typed<double>(device, config, e, layout, c, std::move(f));
  }
  return support::fail(audio::make_error(audio::ErrorKind::UnsupportedConfig, "build output stream", "",
                                         "unknown sample format"));
}

StreamThread::StreamThread(StreamSetup setup) : setup_(std::move(setup)) {}

PlaybackResult<std::unique_ptr<StreamThread>> StreamThread::start(StreamSetup setup) {
  if (!setup.device || !setup.effects) {
    return support::fail(PlaybackError{"no output device"});
  }
  std::unique_ptr<StreamThread> self(new StreamThread(std::move(setup)));
  auto stream = self->open_stream();
  if (!stream) {
    return support::fail(PlaybackError{stream.error().text()});
  }
  log()->info("playing stream");
  self->thread_ = std::jthread([raw = self.get(), first = std::move(*stream)](std::stop_token stop) mutable {
    support::set_current_thread_name("rt-stream");
    raw->run(stop, std::move(first));
  });
  return self;
}

StreamThread::~StreamThread() {
  if (thread_.joinable()) {
    messages_->close();
    thread_.request_stop();
    thread_.join();
  }
}

void StreamThread::stop() {
  if (thread_.joinable()) {
    messages_->send(StopMessage{});
    thread_.request_stop();
    thread_.join();
  }
}

audio::Result<std::unique_ptr<audio::OutputStream>> StreamThread::open_stream() {
  const std::uint64_t generation = ++generation_;
  auto stream =
      build_effect_stream(*setup_.device, setup_.config, setup_.format, setup_.effects, setup_.seat.layout,
                          counters_, [messages = messages_, generation](const audio::Error& error) {
                            messages->send(StreamFailure{generation, error});
                          });
  if (!stream) {
    return stream;
  }
  if (auto played = (*stream)->play(); !played) {
    (*stream)->close();
    return support::fail(std::move(played.error()));
  }
  return stream;
}

void StreamThread::run(const std::stop_token& stop, std::unique_ptr<audio::OutputStream> stream) {
  for (;;) {
    auto message = messages_->recv(stop);
    if (!message) {
      if (messages_->closed()) {
        engine_detail::print_line("Could not receive stop signal: receiving on a closed channel");
      }
      break;
    }
    if (std::holds_alternative<StopMessage>(*message)) {
      engine_detail::print_line("Received stop");
      break;
    }
    const auto& failure = std::get<StreamFailure>(*message);
    if (failure.generation != generation_) {
      continue;  // an error of a stream that was already replaced
    }
    engine_detail::print_line(failure.error.text());
    if (failure.error.kind != audio::ErrorKind::DeviceNotAvailable) {
      continue;  // the stream goes on
    }
    log()->error("Output stream lost: {}", failure.error.text());
    state_ = State::Lost;
    stream->close();
    stream = rebuild(stop);
    if (!stream) {
      break;
    }
    restarts_.fetch_add(1);
    state_ = State::Playing;
    log()->info("Output stream restarted");
  }
  log()->info("stopping stream");
  if (stream) {
    (void)stream->pause();
    stream->close();
  }
  state_ = State::Ended;
}

std::unique_ptr<audio::OutputStream> StreamThread::rebuild(const std::stop_token& stop) {
  for (;;) {
    if (!setup_.clock->sleep_for(setup_.timings.restart_interval, stop)) {
      report_stop();
      return nullptr;
    }
    auto stream = open_stream();
    if (stream) {
      return std::move(*stream);
    }
    log()->debug("Output stream not rebuilt: {}", stream.error().text());
  }
}

void StreamThread::report_stop() {
  while (auto message = messages_->try_recv()) {
    if (std::holds_alternative<StopMessage>(*message)) {
      engine_detail::print_line("Received stop");
      return;
    }
  }
  if (messages_->closed()) {
    engine_detail::print_line("Could not receive stop signal: receiving on a closed channel");
  }
}

}  // namespace effects
