#pragma once
// One playback stream on a sink. Built corked with PA_STREAM_DONT_MOVE and the sink's channel
// map; the write callback fills every byte the server asks for, in buffers of at most the stream's
// buffer size.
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

 private:
  PulseStream(std::shared_ptr<Connection> connection, const SinkInfo& sink, const StreamConfig& config,
              SampleFormat format, DataCallback data, ErrorCallback error);
  Result<void> connect(const SinkInfo& sink, const StreamConfig& config);
  Result<void> cork(bool paused, std::string_view operation);
  void fill(std::size_t bytes) noexcept;

  static void on_state(pa_stream* stream, void* self);
  static void on_write(pa_stream* stream, std::size_t bytes, void* self);

  std::shared_ptr<Connection> connection_;
  std::string label_;
  std::uint32_t buffer_frames_;
  std::size_t frame_bytes_;  // of the format written to the server
  DataCallback data_;
  backend::Renderer renderer_;
  backend::ErrorRelay relay_;
  // Guarded by the main-loop lock (callbacks run with it held).
  pa_stream* stream_ = nullptr;
  bool connected_ = false;  // reached READY once
  bool playing_ = false;
  bool closing_ = false;
};

}  // namespace audio::pulse
