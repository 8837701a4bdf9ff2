#pragma once
// RAII over one libpulse threaded main loop and its context. Every libpulse call on the context or
// its streams is made with the main-loop lock held (MainloopLock); libpulse runs all callbacks on
// the main-loop thread with that lock held.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <string>

#include "audio/host.hpp"
#include "audio/pulse_host.hpp"

namespace audio::pulse {

class Connection {
 public:
  // Starts the main loop and connects; HostUnavailable when the server cannot be reached in time.
  static Result<std::shared_ptr<Connection>> open(const PulseOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] pa_threaded_mainloop* mainloop() const noexcept { return mainloop_; }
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
    Deadline deadline{mainloop_};
    pa_time_event* timer = start_timer(deadline);
    while (!done() && !deadline.expired) {
      pa_threaded_mainloop_wait(mainloop_);
    }
    stop_timer(timer);
    return done();
  }

  // Wakes wait(); called from libpulse callbacks.
  void signal() noexcept { pa_threaded_mainloop_signal(mainloop_, 0); }

 private:
  struct Deadline {
    pa_threaded_mainloop* mainloop;
    bool expired = false;
  };

  explicit Connection(std::chrono::milliseconds timeout) : timeout_(timeout) {}
  pa_time_event* start_timer(Deadline& deadline);
  void stop_timer(pa_time_event* timer);
  static void on_context_state(pa_context* context, void* self);

  std::chrono::milliseconds timeout_;
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  bool running_ = false;
};

class MainloopLock {
 public:
  explicit MainloopLock(const Connection& connection) : mainloop_(connection.mainloop()) {
    pa_threaded_mainloop_lock(mainloop_);
  }
  ~MainloopLock() { pa_threaded_mainloop_unlock(mainloop_); }
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  pa_threaded_mainloop* mainloop_;
};

// Runs one libpulse operation to its end (the lock must be held). `finished` is set by the
// operation's callback, which must also call connection.signal(). On time-out the operation is
// cancelled, so its callback never runs afterwards.
bool finish_operation(Connection& connection, pa_operation* operation, const bool& finished);

// PA_ERR_* → our kind: a killed stream, a missing sink and a lost server mean the device is gone.
ErrorKind error_kind_of(int pa_error) noexcept;
std::string describe_error(int pa_error);

}  // namespace audio::pulse
