#pragma once
// An output stream that outlives its device. It finds its device through a finder (by name, never
// "whatever is there"), builds and plays a backend stream on it, and when that stream fails it
// closes it and, after a pause, finds the device anew and builds again until one plays or it is
// stopped. Finding anew is what survives a restarted sound server: the device found then carries a
// new server connection, while the one found at first would fail forever.
//
// Threads: one control thread per stream ("rt-stream"), asleep until a failure wakes it (no
// polling). The backend's error callback runs on the backend's control thread; the restart events
// on this stream's control thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "audio/host.hpp"
#include "support/clock.hpp"

namespace audio {

// Finds the device to play on; called before every build. DeviceNotAvailable while it is absent.
using DeviceFinder = std::function<Result<std::shared_ptr<Device>>()>;
// The configuration of a build on the found device (called before every build).
using ConfigChooser = std::function<Result<StreamConfig>(Device&)>;

// The first output device of `host` (in the host's order) whose name satisfies `matches`;
// DeviceNotAvailable "find output device (<what>): no such device" when none does, or the host's
// error when it cannot list its devices.
Result<std::shared_ptr<Device>> find_output_device(Host& host, std::string_view what,
                                                   const std::function<bool(std::string_view)>& matches);

// Which failures end a stream and start the rebuilding (an underrun never does).
enum class RestartPolicy : std::uint8_t {
  OnDeviceLoss,  // only ErrorKind::DeviceNotAvailable; other errors are reported and the stream goes on
  OnAnyError,    // every error
};

// Steps of a rebuild, reported on the control thread.
enum class RestartEvent : std::uint8_t {
  Attempt,       // the pause after the failure is over; the device is searched
  DeviceAbsent,  // the finder did not find it (its error given); searched again after search_interval
  BuildFailed,   // found, but building or starting failed (its error given); again after retry_interval
  Restored,      // a new stream plays (or waits paused, as asked)
};
using RestartCallback = std::function<void(RestartEvent event, const Error* error)>;

struct RestartableStreamSetup {
  DeviceFinder find_device;
  ConfigChooser choose_config;
  SampleFormat format = SampleFormat::F32;
  // Handed to every backend stream in turn (one at a time: the old one is closed before the next is
  // built). Audio-thread rules apply (see DataCallback).
  DataCallback data;
  // Every error of the current backend stream, on the backend's control thread, before any rebuild
  // starts; errors of a stream already replaced are dropped. Same rules as ErrorCallback.
  ErrorCallback on_error;
  RestartCallback on_restart;  // may be empty
  RestartPolicy policy = RestartPolicy::OnDeviceLoss;
  // False: a failure is remembered but nothing is rebuilt until enable_restarts().
  bool restarts_enabled = true;
  // Builds the first stream idle (OutputStream::set_idle).
  bool idle = false;
  support::Clock* clock = &support::system_clock();
  std::chrono::nanoseconds retry_interval =
      std::chrono::seconds{1};  // before an attempt; after a failed build
  std::chrono::nanoseconds search_interval = std::chrono::seconds{1};  // between searches while absent
};

class RestartableStream {
 public:
  enum class State : std::uint8_t {
    Running,  // a backend stream is in place (playing or paused as asked)
    Lost,     // it failed; being rebuilt (or waiting for enable_restarts)
    Stopped,  // stop() was called
  };

  // Builds the first backend stream on `device` (the finder's when null) and plays it when `play`.
  // On failure nothing keeps running and the error is returned.
  static Result<std::unique_ptr<RestartableStream>> open(RestartableStreamSetup setup,
                                                         std::shared_ptr<Device> device = nullptr,
                                                         bool play = true);
  // stop().
  ~RestartableStream();
  RestartableStream(const RestartableStream&) = delete;
  RestartableStream& operator=(const RestartableStream&) = delete;

  // Plays (pauses) the current stream, and every rebuilt one from now on. Without a current stream
  // only the wish is kept and DeviceNotAvailable returned. Not from the callbacks.
  Result<void> play();
  Result<void> pause();
  // Makes the current stream, and every rebuilt one from now on, idle or not (OutputStream::set_idle).
  // Not from the callbacks.
  void set_idle(bool idle);
  // Lets a remembered or later failure start the rebuilding. Idempotent.
  void enable_restarts();
  // Ends the control thread (a rebuild in progress stops at its next pause) and closes the current
  // stream; afterwards no callback runs again. Idempotent; not from the callbacks.
  void stop() noexcept;

  [[nodiscard]] State state() const noexcept { return state_.load(); }
  // Streams built after a failure.
  [[nodiscard]] std::uint64_t restarts() const noexcept { return restarts_.load(); }
  // Underruns of every backend stream so far (OutputStream::underruns).
  [[nodiscard]] std::uint64_t underruns() const;
  // Of the newest build: the device's name and the configuration.
  [[nodiscard]] std::string device_name() const;
  [[nodiscard]] StreamConfig config() const;

 private:
  explicit RestartableStream(RestartableStreamSetup setup);
  // Builds on `device` (playing when wanted) and puts the stream in place.
  Result<void> build(Device& device);
  void on_backend_error(std::uint64_t generation, const Error& error);
  void run(const std::stop_token& stop);
  // Finds and builds until a stream is in place; false when stopped first.
  bool rebuild(const std::stop_token& stop);
  void notify(RestartEvent event, const Error* error);

  RestartableStreamSetup setup_;
  std::atomic<std::uint64_t> generation_{0};  // of the newest backend stream
  std::atomic<State> state_{State::Running};
  std::atomic<std::uint64_t> restarts_{0};
  std::atomic<bool> want_playing_{false};
  std::atomic<bool> want_idle_{false};
  // Guards stream_, device_name_, config_, failed_, restarts_enabled_, stopping_, retired_underruns_.
  mutable std::mutex mutex_;
  // The control thread's idle wait: on a flag under mutex_ rather than on the stop token. Under
  // MinGW-w64's libstdc++ 12 a stop request that wakes a stop-token wait can lose the wake-up that
  // ends the waiter's stop callback (its atomic wait notifies without the mutex), and stop() then
  // waited for the thread forever.
  std::condition_variable wake_;
  std::unique_ptr<OutputStream> stream_;
  std::string device_name_;
  StreamConfig config_;
  bool failed_ = false;
  bool restarts_enabled_ = true;
  bool stopping_ = false;
  std::uint64_t retired_underruns_ = 0;  // of the streams already closed
  std::jthread thread_;                  // last member: stopped first
};

}  // namespace audio
