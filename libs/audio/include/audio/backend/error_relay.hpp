#pragma once
// For backends: carries stream failures from the audio thread to the stream's error callback.
// report() is what the audio thread calls on a failure: it sets atomic state and wakes the relay
// thread, which builds the Error text and calls the callback. The relay thread sleeps until then
// (no polling); waking it takes its mutex for an instant, which only failures pay for: the relay
// holds that mutex just to look at its flags. (An atomic wait would spare the lock, but MinGW's
// loses wake-ups.)
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "audio/host.hpp"

namespace audio::backend {

class ErrorRelay {
 public:
  // Turns a backend's error code into its cause text (called on the relay thread).
  using Describe = std::string (*)(int code);

  // `context` names the device in the messages: "output stream (<context>): <cause>".
  ErrorRelay(ErrorCallback callback, std::string context, Describe describe);
  ~ErrorRelay();
  ErrorRelay(const ErrorRelay&) = delete;
  ErrorRelay& operator=(const ErrorRelay&) = delete;

  // Audio-thread safe: no allocation, no logging; takes the relay's mutex for an instant.
  // For ErrorKind::Underrun `code` is the stream's target length in frames after the underrun. Reports of one
  // kind made while the previous one is still pending are merged (the last code wins). DeviceNotAvailable is
  // delivered at most once per relay.
  void report(ErrorKind kind, int code) noexcept;

  // Ends the relay thread; after it returns the callback is never called again. Pending reports are
  // dropped. Idempotent; must not be called from the callback itself.
  void stop() noexcept;

 private:
  static constexpr std::size_t kKinds = 6;

  void run();
  void deliver(std::uint32_t bits);

  ErrorCallback callback_;
  std::string context_;
  Describe describe_;
  std::atomic<std::uint32_t> pending_{0};  // one bit per ErrorKind
  std::array<std::atomic<int>, kKinds> codes_{};
  std::atomic<bool> device_lost_reported_{false};
  std::mutex mutex_;  // guards stopping_; taken around changes of pending_ that must wake the thread
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // joined by stop()
};

}  // namespace audio::backend
