#pragma once
// One playback stream on a sink. Built corked with PA_STREAM_DONT_MOVE and the sink's channel
// map; the write callback fills every byte the server asks for, in buffers of at most the stream's
// buffer size.
//
// Buffering: the server asks for one buffer at a time (minreq = the buffer size) and keeps a target
// length of two buffers, at least kMinTargetFrames, queued; after an underrun playback resumes as
// soon as one buffer is there (prebuf = minreq) instead of waiting for the whole target. Each
// underrun is counted, reported (ErrorKind::Underrun) and raises the target by one buffer, up to
// twice the first target, the way desktop clients adapt to a loaded machine without letting the
// latency grow without bound. The raise is asked of the server from the error relay's thread: a
// request allocates, which the audio thread never does.
//
// Idle (set_idle): a target of about a second, asked for half a second at a time, so the audio
// thread wakes twice a second instead of once per buffer; the sink's latency stays as it is while
// playing (see buffer_attr). Leaving idle restores the buffering above and
// flushes what the server still holds of this stream, so the samples rendered from then on are played
// within the usual latency instead of behind a second of queued ones.
#include <atomic>
#include <memory>

#include "audio/backend/error_relay.hpp"
#include "audio/backend/renderer.hpp"
#include "connection.hpp"
#include "sink.hpp"

namespace audio::pulse {

class PulseStream final : public OutputStream {
 public:
  static Result<std::unique_ptr<OutputStream>> open(std::shared_ptr<Connection> connection,
                                                    const SinkInfo& sink, const StreamConfig& config,
                                                    SampleFormat format, DataCallback data,
                                                    ErrorCallback error);
  ~PulseStream() override;

  Result<void> play() override;
  Result<void> pause() override;
  void close() noexcept override;
  void set_idle(bool idle) noexcept override;
  [[nodiscard]] std::uint64_t underruns() const noexcept override { return underruns_.load(); }

 private:
  PulseStream(std::shared_ptr<Connection> connection, const SinkInfo& sink, const StreamConfig& config,
              SampleFormat format, DataCallback data, ErrorCallback error);
  Result<void> connect(const SinkInfo& sink, const StreamConfig& config);
  Result<void> cork(bool paused, std::string_view operation);
  void fill(std::size_t bytes) noexcept;
  // The buffering for the current target and mode (the lock must be held).
  [[nodiscard]] pa_buffer_attr buffer_attr() const noexcept;
  // Asks the server for buffer_attr() without waiting for its answer (the lock must be held).
  void request_buffer_attr() noexcept;
  // On the relay's thread, before an error reaches the stream's error callback.
  void before_error(const Error& error) noexcept;

  static void on_state(pa_stream* stream, void* self);
  static void on_write(pa_stream* stream, std::size_t bytes, void* self);
  static void on_underflow(pa_stream* stream, void* self);

  std::shared_ptr<Connection> connection_;
  std::string label_;
  std::uint32_t buffer_frames_;
  std::uint32_t sample_rate_;
  std::size_t frame_bytes_;  // of the format written to the server
  DataCallback data_;
  backend::Renderer renderer_;
  backend::ErrorRelay relay_;
  // Guarded by the main-loop lock (callbacks run with it held).
  pa_stream* stream_ = nullptr;
  bool connected_ = false;  // reached READY once
  bool playing_ = false;
  bool closing_ = false;
  bool idle_ = false;
  int flush_requests_ = 0;           // write requests still to come from a flush's refill (see set_idle)
  std::uint32_t target_frames_ = 0;  // tlength in frames while not idle
  std::uint32_t max_target_frames_ = 0;
  std::atomic<std::uint64_t> underruns_{0};
};

}  // namespace audio::pulse
