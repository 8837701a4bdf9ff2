/*
 * Runs one shared-mode, event-driven WASAPI render stream on its own thread. open negotiates
 * 32-bit float, initialises the client, creates two auto-reset events (buffer-ready from the
 * engine, wake for commands) and starts render_loop. play, pause and close never touch the client
 * themselves. post stores a command under mutex_, sets the wake event and waits up to ten seconds
 * for render_loop to store an answer, so every client call after open happens on the render
 * thread. Buffer events refill what the engine has consumed through renderer_, which converts the
 * callback's format to float. A failure marks the stream failed and is reported through relay_;
 * after that every command except Close is answered as invalidated.
 */
#include "wasapi_stream.hpp"

#include <avrt.h>
#include <mmreg.h>

#include <algorithm>
#include "support/thread_name.hpp"

namespace audio::wasapi {
namespace {

// REFERENCE_TIME counts 100 ns units.
constexpr REFERENCE_TIME kHundredNanosPerSecond = 10'000'000;
// A lost render thread must not hang play/pause/close.
constexpr DWORD kCommandTimeoutMs = 10'000;

// Example: 2 channels at 48000 Hz gives nBlockAlign 8, nAvgBytesPerSec 384000, and cbSize 22 for
// the extension.
WAVEFORMATEXTENSIBLE float_format(const StreamConfig& config, DWORD channel_mask) {
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = config.channels;
  format.Format.nSamplesPerSec = config.sample_rate;
  format.Format.wBitsPerSample = 32;
  format.Format.nBlockAlign = static_cast<WORD>(config.channels * 4);
  format.Format.nAvgBytesPerSec = config.sample_rate * config.channels * 4;
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = 32;
  format.dwChannelMask = channel_mask;
  format.SubFormat = kSubtypeIeeeFloat;
  return format;
}

}  // namespace

Result<std::unique_ptr<OutputStream>> WasapiStream::open(IMMDevice& endpoint, const std::string& label,
                                                         const MixFormat& mix, const StreamConfig& config,
                                                         SampleFormat format, DataCallback data,
                                                         ErrorCallback error) {
  constexpr std::string_view kOperation = "build output stream";
  auto client = activate_client(endpoint, kOperation, label);
  if (!client) {
    return support::fail(std::move(client.error()));
  }
  // The mix format's own speaker mask when the channel counts agree; 0 (no positions) otherwise.
  WAVEFORMATEXTENSIBLE wave = float_format(config, mix.channels == config.channels ? mix.channel_mask : 0);
  WAVEFORMATEX* closest = nullptr;
  // Only the verdict matters, so any suggested closest format is freed at once.
  HRESULT hr = (*client)->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &wave.Format, &closest);
  if (closest != nullptr) {
    CoTaskMemFree(closest);
  }
  // S_FALSE means only a close match exists, and is treated as unsupported.
  if (hr == S_FALSE || hr == AUDCLNT_E_UNSUPPORTED_FORMAT) {
    return support::fail(make_error(ErrorKind::UnsupportedConfig, kOperation, label,
                                    "32-bit float with " + std::to_string(config.channels) + " channels at " +
                                        std::to_string(config.sample_rate) + " Hz not supported"));
  }
  if (FAILED(hr)) {
    return support::fail(hresult_error(hr, kOperation, label));
  }
  // Frames become 100 ns units, multiplied before dividing to keep precision: 480 frames at 48000
  // Hz give 480 × 10 000 000 / 48000 = 100 000, that is 10 ms. Zero lets the engine choose.
  const REFERENCE_TIME duration = config.buffer_frames ? static_cast<REFERENCE_TIME>(*config.buffer_frames) *
                                                             kHundredNanosPerSecond /
                                                             static_cast<REFERENCE_TIME>(config.sample_rate)
                                                       : 0;
  // With the event-callback flag, the engine signals buffer_event_ whenever it wants data; the
  // periodicity argument must be 0 in shared mode.
  hr = (*client)->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, duration, 0,
                             &wave.Format, nullptr);
  if (FAILED(hr)) {
    return support::fail(hresult_error(hr, kOperation, label));
  }
  UINT32 buffer_frames = 0;
  hr = (*client)->GetBufferSize(&buffer_frames);
  if (FAILED(hr) || buffer_frames == 0) {
    // A zero-sized buffer is reported as E_FAIL.
    return support::fail(hresult_error(FAILED(hr) ? hr : E_FAIL, kOperation, label));
  }

  // The renderer is sized for the whole engine buffer, so its conversion space is allocated here
  // and not on the render thread.
  std::unique_ptr<WasapiStream> stream(
      new WasapiStream(label, format, config.channels, buffer_frames, std::move(data), std::move(error)));
  stream->client_ = std::move(*client);
  stream->buffer_frames_ = buffer_frames;
  // Auto-reset and unsignalled: each SetEvent releases one wait and then clears itself.
  stream->buffer_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  stream->wake_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (stream->buffer_event_ == nullptr || stream->wake_event_ == nullptr) {
    // Each early return destroys the stream; its destructor closes any event already created, and
    // close has no thread to join yet.
    return support::fail(hresult_error(HRESULT_FROM_WIN32(GetLastError()), kOperation, label));
  }
  hr = stream->client_->SetEventHandle(stream->buffer_event_);
  if (FAILED(hr)) {
    return support::fail(hresult_error(hr, kOperation, label));
  }
  hr = stream->client_->GetService(__uuidof(IAudioRenderClient), stream->render_client_.put_void());
  if (FAILED(hr)) {
    return support::fail(hresult_error(hr, kOperation, label));
  }
  WasapiStream* raw = stream.get();
  // The thread holds a raw pointer; the destructor's close joins it before any member is
  // destroyed.
  stream->thread_ = std::thread([raw] {
    support::set_current_thread_name("rt-audio");
    raw->render_loop();
  });
  return std::unique_ptr<OutputStream>(std::move(stream));
}

WasapiStream::WasapiStream(std::string label, SampleFormat format, std::uint16_t channels,
                           std::uint32_t buffer_frames, DataCallback data, ErrorCallback error)
    : label_(std::move(label)),
      data_(std::move(data)),
      renderer_(format, SampleFormat::F32, channels, buffer_frames),
      relay_(std::move(error), label_, &describe_code) {}

// close runs first, so the render thread has ended before the events it waits on are closed.
WasapiStream::~WasapiStream() {
  close();
  if (buffer_event_ != nullptr) {
    CloseHandle(buffer_event_);
  }
  if (wake_event_ != nullptr) {
    CloseHandle(wake_event_);
  }
}

Result<void> WasapiStream::play() {
  return post(Command::Play, "play");
}

Result<void> WasapiStream::pause() {
  return post(Command::Pause, "pause");
}

void WasapiStream::close() noexcept {
  // A second close finds the thread already joined and only repeats the resets, which leave the
  // pointers empty.
  if (thread_.joinable()) {
    (void)post(Command::Close, "close");
    thread_.join();
  }
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Stopped after the render thread has ended, so no report can follow it.
  relay_.stop();
  render_client_.reset();
  client_.reset();
}

Result<void> WasapiStream::post(Command command, std::string_view operation) {
  // post_mutex_ lets only one command be in flight, since command_ and answer_ are single slots;
  // mutex_ guards those slots and closed_.
  std::lock_guard serial(post_mutex_);
  std::unique_lock lock(mutex_);
  if (closed_ || !thread_.joinable()) {
    return support::fail(make_error(ErrorKind::InvalidState, operation, label_, "stream closed"));
  }
  command_ = command;
  // Cleared so the wait sees only the answer to this command.
  answer_.reset();
  SetEvent(wake_event_);
  // The wait releases mutex_, so the render thread can take it to store the answer.
  if (!answered_.wait_for(lock, std::chrono::milliseconds(kCommandTimeoutMs),
                          [&] { return answer_.has_value(); })) {
    return support::fail(make_error(ErrorKind::Backend, operation, label_, "render thread did not answer"));
  }
  const HRESULT hr = *answer_;
  if (command == Command::Close) {
    // Set as soon as Close is answered, so a later play or pause fails with InvalidState.
    closed_ = true;
  }
  if (FAILED(hr)) {
    return support::fail(hresult_error(hr, operation, label_));
  }
  return {};
}

// Runs only on the render thread, so playing_ and failed_ need no lock.
HRESULT WasapiStream::handle(Command command) noexcept {
  switch (command) {
    case Command::Play: {
      if (failed_) {
        return AUDCLNT_E_DEVICE_INVALIDATED;
      }
      // A repeated play does nothing and succeeds.
      if (playing_) {
        return S_OK;
      }
      playing_ = true;
      // Fill the whole buffer before starting so the first period is not silence.
      if (const HRESULT hr = fill(); FAILED(hr)) {
        playing_ = false;
        return hr;
      }
      const HRESULT hr = client_->Start();
      if (FAILED(hr)) {
        playing_ = false;
      }
      return hr;
    }
    case Command::Pause: {
      if (failed_) {
        return AUDCLNT_E_DEVICE_INVALIDATED;
      }
      playing_ = false;
      const HRESULT hr = client_->Stop();
      // Stop answers S_FALSE when the client is already stopped; that counts as success, so
      // pausing twice works.
      return hr == S_FALSE ? S_OK : hr;
    }
    case Command::Close:
      playing_ = false;
      if (!failed_) {
        // The result of Stop is ignored: Close always succeeds.
        client_->Stop();
      }
      return S_OK;
    case Command::None:
      return S_OK;
  }
  // Reached only by a value outside the enumeration.
  return S_OK;
}

HRESULT WasapiStream::fill() noexcept {
  UINT32 padding = 0;
  HRESULT hr = client_->GetCurrentPadding(&padding);
  if (FAILED(hr)) {
    return hr;
  }
  // Padding is the number of frames still queued. With a 960-frame buffer and padding 480, 480
  // frames are written. min keeps the subtraction from wrapping if padding ever exceeds the
  // buffer.
  const UINT32 frames = buffer_frames_ - std::min(padding, buffer_frames_);
  if (frames == 0) {
    return S_OK;
  }
  BYTE* data = nullptr;
  hr = render_client_->GetBuffer(frames, &data);
  if (FAILED(hr)) {
    return hr;
  }
  // The renderer fetches samples through data_ and writes them as float into the engine's buffer.
  renderer_.render(data_, data, frames);
  return render_client_->ReleaseBuffer(frames, 0);
}

void WasapiStream::fail(HRESULT hr) noexcept {
  // failed_ stops all later fills. Only an invalidated device maps to DeviceNotAvailable; every
  // other code becomes Backend.
  failed_ = true;
  playing_ = false;
  const ErrorKind kind =
      hr == AUDCLNT_E_DEVICE_INVALIDATED ? ErrorKind::DeviceNotAvailable : ErrorKind::Backend;
  relay_.report(kind, static_cast<int>(hr));
}

void WasapiStream::render_loop() noexcept {
  // Every thread that uses the endpoint objects joins the multi-threaded apartment.
  ComScope com;
  // The multimedia class scheduler raises this thread while it renders; refusal leaves it as it is.
  DWORD task_index = 0;
  const HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &task_index);
  struct RevertTask {
    HANDLE task;
    ~RevertTask() {
      if (task != nullptr) {
        AvRevertMmThreadCharacteristics(task);
      }
    }
  } revert{task};
  // With several events signalled, the wait returns the lowest index, so a pending command is
  // handled before a buffer refill.
  const HANDLE events[2] = {wake_event_, buffer_event_};
  for (;;) {
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0) {
      Command command = Command::None;
      {
        std::lock_guard lock(mutex_);
        // The slot is emptied, so a wake with no command runs None and answers S_OK.
        command = std::exchange(command_, Command::None);
      }
      const HRESULT hr = handle(command);
      {
        std::lock_guard lock(mutex_);
        // The answer is stored under the lock before notifying, so post's predicate sees it.
        answer_ = hr;
      }
      answered_.notify_all();
      if (command == Command::Close) {
        return;
      }
    } else if (woke == WAIT_OBJECT_0 + 1) {
      // Buffer events that arrive while paused or failed are consumed and ignored.
      if (playing_ && !failed_) {
        if (const HRESULT hr = fill(); FAILED(hr)) {
          fail(hr);
        }
      }
    } else {
      // Any other wait result, such as WAIT_FAILED, marks the stream failed.
      fail(HRESULT_FROM_WIN32(GetLastError()));
      // Keep answering commands: wait on the wake event alone from now on.
      for (;;) {
        if (WaitForSingleObject(wake_event_, INFINITE) != WAIT_OBJECT_0) {
          return;
        }
        Command command = Command::None;
        {
          std::lock_guard lock(mutex_);
          command = std::exchange(command_, Command::None);
        }
        {
          std::lock_guard lock(mutex_);
          // Close always succeeds; play and pause on a failed stream are answered as an
          // invalidated device.
          answer_ = command == Command::Close ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
        }
        answered_.notify_all();
        if (command == Command::Close) {
          return;
        }
      }
    }
  }
}

}  // namespace audio::wasapi
