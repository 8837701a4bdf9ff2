#pragma once
// One shared-mode, event-driven render stream with float samples. Its render thread owns every
// call on the client after the build: play, pause and close are commands posted to it (the caller
// waits for the answer), so the data callback only ever runs there.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/backend/error_relay.hpp"
#include "audio/backend/renderer.hpp"
#include "endpoint.hpp"

namespace audio::wasapi {

class WasapiStream final : public OutputStream {
 public:
  static Result<std::unique_ptr<OutputStream>> open(IMMDevice& endpoint, const std::string& label,
                                                    const MixFormat& mix, const StreamConfig& config,
                                                    SampleFormat format, DataCallback data,
                                                    ErrorCallback error);
  ~WasapiStream() override;

  Result<void> play() override;
  Result<void> pause() override;
  void close() noexcept override;

 private:
  enum class Command { None, Play, Pause, Close };

  WasapiStream(std::string label, SampleFormat format, std::uint16_t channels, std::uint32_t buffer_frames,
               DataCallback data, ErrorCallback error);
  Result<void> post(Command command, std::string_view operation);
  void render_loop() noexcept;
  HRESULT fill() noexcept;
  HRESULT handle(Command command) noexcept;
  void fail(HRESULT hr) noexcept;

  std::string label_;
  DataCallback data_;
  backend::Renderer renderer_;
  backend::ErrorRelay relay_;
  ComPtr<IAudioClient> client_;
  ComPtr<IAudioRenderClient> render_client_;
  UINT32 buffer_frames_ = 0;
  HANDLE buffer_event_ = nullptr;  // signalled by the audio engine when it wants data
  HANDLE wake_event_ = nullptr;    // signalled by the control side when a command is posted

  std::mutex mutex_;  // guards command_, answer_, closed_
  std::condition_variable answered_;
  Command command_ = Command::None;
  std::optional<HRESULT> answer_;
  bool closed_ = false;
  std::mutex post_mutex_;  // one command at a time

  // Render thread only.
  bool playing_ = false;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace audio::wasapi
