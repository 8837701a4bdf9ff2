#pragma once
// RAII over one connection's event loop (its thread, `rt-audio`) and its libpulse context. Every
// libpulse call on the context or its streams is made with the loop's lock held (MainloopLock);
// libpulse runs all callbacks on the loop's thread with that lock held.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <string>

#include "audio/host.hpp"
#include "audio/pulse_host.hpp"
#include "event_loop.hpp"

namespace audio::pulse {

class Connection {
 public:
  // Starts the main loop and connects; HostUnavailable when the server cannot be reached in time.
  static Result<std::shared_ptr<Connection>> open(const PulseOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] EventLoop& loop() const noexcept { return *loop_; }
  [[nodiscard]] pa_context* context() const noexcept { return context_; }
  [[nodiscard]] std::chrono::milliseconds timeout() const noexcept { return timeout_; }

  // The lock must be held. True while the context is connected.
  [[nodiscard]] bool ready() const noexcept;
  // The lock must be held. The context's last error text.
  [[nodiscard]] std::string last_error() const;

  // The lock must be held. Waits (the lock released meanwhile) until done() holds or the time-out
  // passes; returns done(). Callbacks that change what done() reads call signal().
  template <class Done>
  bool wait(Done done) {
    Deadline deadline{loop_.get()};
    pa_time_event* timer = start_timer(deadline);
    while (!done() && !deadline.expired) {
      loop_->wait();
    }
    stop_timer(timer);
    return done();
  }

  // Wakes wait(); called from libpulse callbacks.
  void signal() noexcept { loop_->signal(); }

 private:
  struct Deadline {
    EventLoop* loop;
    bool expired = false;
  };

  explicit Connection(std::chrono::milliseconds timeout) : timeout_(timeout) {}
  pa_time_event* start_timer(Deadline& deadline);
  void stop_timer(pa_time_event* timer);
  static void on_context_state(pa_context* context, void* self);

  std::chrono::milliseconds timeout_;
  std::unique_ptr<EventLoop> loop_;
  pa_context* context_ = nullptr;
};

class MainloopLock {
 public:
  explicit MainloopLock(const Connection& connection) : loop_(connection.loop()) { loop_.lock(); }
  ~MainloopLock() { loop_.unlock(); }
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  EventLoop& loop_;
};

// Runs one libpulse operation to its end (the lock must be held). `finished` is set by the
// operation's callback, which must also call connection.signal(). On time-out the operation is
// cancelled, so its callback never runs afterwards.
bool finish_operation(Connection& connection, pa_operation* operation, const bool& finished);

// PA_ERR_* → our kind: a killed stream, a missing sink and a lost server mean the device is gone.
ErrorKind error_kind_of(int pa_error) noexcept;
std::string describe_error(int pa_error);

}  // namespace audio::pulse
