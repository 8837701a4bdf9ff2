#include "pulse_stream.hpp"

#include <algorithm>

namespace audio::pulse {
namespace {

// Frames per data callback when the configuration leaves the buffer size to us.
constexpr std::uint32_t kDefaultBufferFrames = 512;
// Below this the null sink underruns on a loaded two-core machine.
constexpr std::uint32_t kMinTargetFrames = 2048;
// While idle the server asks for this share of a second of samples at a time.
constexpr std::uint32_t kIdleRequestsPerSecond = 2;

SampleFormat device_format_for(SampleFormat format) {
  return stream_format_of(format) == PA_SAMPLE_FLOAT32NE ? SampleFormat::F32 : format;
}

}  // namespace

Result<std::unique_ptr<OutputStream>> PulseStream::open(std::shared_ptr<Connection> connection,
                                                        const SinkInfo& sink, const StreamConfig& config,
                                                        SampleFormat format, DataCallback data,
                                                        ErrorCallback error) {
  std::unique_ptr<PulseStream> stream(
      new PulseStream(std::move(connection), sink, config, format, std::move(data), std::move(error)));
  if (auto connected = stream->connect(sink, config); !connected) {
    return support::fail(std::move(connected.error()));
  }
  return std::unique_ptr<OutputStream>(std::move(stream));
}

PulseStream::PulseStream(std::shared_ptr<Connection> connection, const SinkInfo& sink,
                         const StreamConfig& config, SampleFormat format, DataCallback data,
                         ErrorCallback error)
    : connection_(std::move(connection)),
      label_(sink.label()),
      buffer_frames_(std::max<std::uint32_t>(config.buffer_frames.value_or(kDefaultBufferFrames), 1)),
      sample_rate_(config.sample_rate),
      frame_bytes_(std::size_t{config.channels} * sample_size(device_format_for(format))),
      data_(std::move(data)),
      renderer_(format, device_format_for(format), config.channels, buffer_frames_),
      relay_(
          [this, error = std::move(error)](const Error& failure) mutable {
            before_error(failure);
            if (error) {
              error(failure);
            }
          },
          label_, &describe_error) {}

PulseStream::~PulseStream() {
  close();
}

Result<void> PulseStream::connect(const SinkInfo& sink, const StreamConfig& config) {
  constexpr std::string_view kOperation = "build output stream";
  MainloopLock lock(*connection_);
  if (!connection_->ready()) {
    return support::fail(
        make_error(ErrorKind::DeviceNotAvailable, kOperation, label_, "server connection lost"));
  }
  pa_sample_spec spec{};
  spec.format = stream_format_of(renderer_.stream_format());
  spec.rate = config.sample_rate;
  spec.channels = static_cast<std::uint8_t>(config.channels);
  stream_ = pa_stream_new(connection_->context(), "rigtremor output", &spec, &sink.map);
  if (stream_ == nullptr) {
    const int code = pa_context_errno(connection_->context());
    return support::fail(make_error(error_kind_of(code), kOperation, label_, describe_error(code)));
  }
  pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
  pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
  pa_stream_set_underflow_callback(stream_, &PulseStream::on_underflow, this);

  target_frames_ = std::max(kMinTargetFrames, 2 * buffer_frames_);
  max_target_frames_ = 2 * target_frames_;
  const pa_buffer_attr attr = buffer_attr();
  // DONT_MOVE: when the sink goes, the stream fails ("Entity killed") instead of moving elsewhere.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_playback(stream_, sink.name.c_str(), &attr, flags, nullptr, nullptr) < 0) {
    const int code = pa_context_errno(connection_->context());
    return support::fail(make_error(error_kind_of(code), kOperation, label_, describe_error(code)));
  }
  pa_stream* stream = stream_;
  const bool settled = connection_->wait([stream] {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (!settled) {
    return support::fail(make_error(ErrorKind::Backend, kOperation, label_, "timed out"));
  }
  if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
    const int code = pa_context_errno(connection_->context());
    return support::fail(make_error(error_kind_of(code), kOperation, label_, describe_error(code)));
  }
  connected_ = true;
  return {};
}

Result<void> PulseStream::play() {
  MainloopLock lock(*connection_);
  if (stream_ == nullptr || closing_) {
    return support::fail(make_error(ErrorKind::InvalidState, "play", label_, "stream closed"));
  }
  playing_ = true;
  // The server asked for its first target length while the stream was corked; that request was
  // left unanswered so the data callback runs only while playing. Answer it now.
  const std::size_t writable = pa_stream_writable_size(stream_);
  if (writable != static_cast<std::size_t>(-1)) {
    fill(writable);
  }
  auto corked = cork(false, "play");
  if (!corked) {
    playing_ = false;
  }
  return corked;
}

Result<void> PulseStream::pause() {
  MainloopLock lock(*connection_);
  if (stream_ == nullptr || closing_) {
    return support::fail(make_error(ErrorKind::InvalidState, "pause", label_, "stream closed"));
  }
  playing_ = false;
  return cork(true, "pause");
}

Result<void> PulseStream::cork(bool paused, std::string_view operation) {
  if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
    const int code = pa_context_errno(connection_->context());
    return support::fail(make_error(ErrorKind::DeviceNotAvailable, operation, label_, describe_error(code)));
  }
  struct Outcome {
    Connection* connection;
    bool finished = false;
    bool success = false;
  } outcome{connection_.get()};
  auto done = [](pa_stream*, int success, void* userdata) {
    auto* result = static_cast<Outcome*>(userdata);
    result->finished = true;
    result->success = success != 0;
    result->connection->signal();
  };
  pa_operation* op = pa_stream_cork(stream_, paused ? 1 : 0, done, &outcome);
  if (!finish_operation(*connection_, op, outcome.finished)) {
    return support::fail(make_error(ErrorKind::Backend, operation, label_, "timed out"));
  }
  if (!outcome.success) {
    const int code = pa_context_errno(connection_->context());
    return support::fail(make_error(error_kind_of(code), operation, label_, describe_error(code)));
  }
  return {};
}

void PulseStream::close() noexcept {
  {
    MainloopLock lock(*connection_);
    if (stream_ != nullptr) {
      closing_ = true;
      playing_ = false;
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        pa_stream_disconnect(stream_);
      }
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    closing_ = true;
  }
  // Outside the main-loop lock: the error callback may be using another stream of this host.
  relay_.stop();
}

pa_buffer_attr PulseStream::buffer_attr() const noexcept {
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(buffer_frames_ * frame_bytes_);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  if (idle_) {
    // The server asks the sink for a latency of tlength minus two requests: the target is two idle
    // requests plus what that latency is while playing, so the sink (and the server's own threads)
    // keep their pace. A target of just two requests would ask for the sink's smallest latency, and
    // the server would wake thousands of times a second for a stream that plays silence.
    const std::uint32_t request = std::max(sample_rate_ / kIdleRequestsPerSecond, buffer_frames_);
    const std::uint32_t sink_latency = target_frames_ - std::min(target_frames_, 2 * buffer_frames_);
    attr.tlength = static_cast<std::uint32_t>((2 * request + sink_latency) * frame_bytes_);
    attr.minreq = static_cast<std::uint32_t>(request * frame_bytes_);
  } else {
    attr.tlength = static_cast<std::uint32_t>(target_frames_ * frame_bytes_);
    attr.minreq = static_cast<std::uint32_t>(buffer_frames_ * frame_bytes_);
  }
  return attr;
}

void PulseStream::request_buffer_attr() noexcept {
  const pa_buffer_attr attr = buffer_attr();
  // Fire and forget: the server answers on the loop's thread later; nothing waits for it.
  if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr)) {
    pa_operation_unref(op);
  }
}

void PulseStream::set_idle(bool idle) noexcept {
  MainloopLock lock(*connection_);
  if (stream_ == nullptr || closing_ || idle == idle_ || pa_stream_get_state(stream_) != PA_STREAM_READY) {
    return;
  }
  idle_ = idle;
  request_buffer_attr();
  if (!idle) {
    // What is queued was rendered before the change the caller is about to make audible.
    if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) {
      pa_operation_unref(op);
    }
    // The server may find the emptied queue before the refill it asks for arrives: that underflow
    // is the flush's (silence where silence was queued), reported before the server's request that
    // follows the refill, so it is not counted.
    flush_requests_ = 2;
  }
}

void PulseStream::before_error(const Error& error) noexcept {
  if (error.kind != ErrorKind::Underrun) {
    return;
  }
  MainloopLock lock(*connection_);
  if (stream_ != nullptr && !closing_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
    request_buffer_attr();
  }
}

void PulseStream::fill(std::size_t bytes) noexcept {
  bytes -= bytes % frame_bytes_;
  while (bytes > 0) {
    void* buffer = nullptr;
    std::size_t size = bytes;
    // begin_write hands out at most one memory-pool block (65472 bytes): loop until all is written.
    if (pa_stream_begin_write(stream_, &buffer, &size) < 0 || buffer == nullptr) {
      const int code = pa_context_errno(connection_->context());
      relay_.report(error_kind_of(code), code);
      return;
    }
    size = std::min(size, bytes);
    size -= size % frame_bytes_;
    if (size == 0) {
      pa_stream_cancel_write(stream_);
      return;
    }
    renderer_.render(data_, buffer, size / frame_bytes_);
    if (pa_stream_write(stream_, buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      const int code = pa_context_errno(connection_->context());
      relay_.report(error_kind_of(code), code);
      return;
    }
    bytes -= size;
  }
}

void PulseStream::on_state(pa_stream* stream, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  // A failure while connecting is the build's error, not a stream error.
  if (pa_stream_get_state(stream) == PA_STREAM_FAILED && self->connected_ && !self->closing_) {
    self->playing_ = false;
    const int code = pa_context_errno(self->connection_->context());
    // Whatever made an established stream fail, it cannot play again: the device is lost to it.
    self->relay_.report(ErrorKind::DeviceNotAvailable, code);
  }
  self->connection_->signal();
}

void PulseStream::on_underflow(pa_stream*, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  if (!self->playing_ || self->closing_ || self->flush_requests_ > 0) {
    return;
  }
  self->underruns_.fetch_add(1, std::memory_order_relaxed);
  // The raised target is asked of the server by the relay (before_error).
  self->target_frames_ = std::min(self->max_target_frames_, self->target_frames_ + self->buffer_frames_);
  self->relay_.report(ErrorKind::Underrun, static_cast<int>(self->target_frames_));
}

void PulseStream::on_write(pa_stream*, std::size_t bytes, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  if (self->playing_ && !self->closing_) {
    self->fill(bytes);
  }
  if (self->flush_requests_ > 0) {
    --self->flush_requests_;
  }
}

}  // namespace audio::pulse
