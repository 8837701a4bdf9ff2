#pragma once
// The thread that runs a PulseAudio connection: libpulse's main-loop interface (pa_mainloop_api)
// served by one thread of our own, locked like libpulse's threaded main loop (lock, wait, signal).
//
// libpulse's own loop writes to a wake-up pipe each time one of its events is enabled, created or
// re-armed, and reads the pipe back on the next pass: about ten system calls per buffer played,
// most of the audio thread's cost on a virtual machine. This loop wakes its thread only when another
// thread changes an event while it sleeps in poll(); changes made by callbacks on the loop's own
// thread are seen before it polls again.
//
// Order of a pass, as in libpulse's loop: when a deferred event is enabled, the deferred events run
// and nothing is polled; otherwise the loop polls (until the next time event), then runs the due
// time events and the ready I/O events. Events freed while the loop runs are released (their
// destroy callbacks called) at the end of the pass.
//
// No allocation once the connection is set up: libpulse frees and makes an I/O event on every buffer
// played, so event records come from pools that only grow (to the most events ever alive at once),
// and the lists and the poll set keep their capacity.
#include <pulse/mainloop-api.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct pa_io_event;
struct pa_time_event;
struct pa_defer_event;

namespace audio::pulse {

class EventLoop {
 public:
  // Fails only when no wake-up descriptor can be made (nullptr then).
  static std::unique_ptr<EventLoop> create();
  // Stops the thread (the lock must not be held) and releases every event left.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  [[nodiscard]] pa_mainloop_api* api() noexcept { return &api_; }

  // Starts the thread; `on_start` runs on it first, without the lock. False when it cannot start.
  bool start(std::function<void()> on_start);
  // Ends the thread after its current pass and joins it. Call without holding the lock.
  void stop();

  // The loop's lock: held by every libpulse call and by every callback (which run on the thread).
  // Recursive.
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  // With the lock held once, off the loop thread: sleeps until signal().
  void wait();
  // Wakes every wait().
  void signal() { signalled_.notify_all(); }

  // The event records (defined in the source); public for the C callbacks' trampolines only.
  struct Events;

 private:
  EventLoop(int wake_fd);
  void run();
  // The lock is held: wakes the thread if it sleeps in poll() and the call comes from elsewhere.
  void changed();
  void dispatch_defers();
  int poll_once();
  void dispatch_times();
  void dispatch_ios();
  void release_dead();

  static pa_io_event* io_new(pa_mainloop_api* api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb,
                             void* userdata);
  static void io_enable(pa_io_event* event, pa_io_event_flags_t events);
  static void io_free(pa_io_event* event);
  static void io_set_destroy(pa_io_event* event, pa_io_event_destroy_cb_t cb);
  static pa_time_event* time_new(pa_mainloop_api* api, const struct timeval* when, pa_time_event_cb_t cb,
                                 void* userdata);
  static void time_restart(pa_time_event* event, const struct timeval* when);
  static void time_free(pa_time_event* event);
  static void time_set_destroy(pa_time_event* event, pa_time_event_destroy_cb_t cb);
  static pa_defer_event* defer_new(pa_mainloop_api* api, pa_defer_event_cb_t cb, void* userdata);
  static void defer_enable(pa_defer_event* event, int enable);
  static void defer_free(pa_defer_event* event);
  static void defer_set_destroy(pa_defer_event* event, pa_defer_event_destroy_cb_t cb);
  static void quit(pa_mainloop_api* api, int retval);

  pa_mainloop_api api_{};
  const int wake_fd_;  // an eventfd: written when another thread needs the loop to look again
  std::recursive_mutex mutex_;
  std::condition_variable_any signalled_;
  std::unique_ptr<Events> events_;  // guarded by mutex_
  bool polling_ = false;            // the thread sleeps in poll() (guarded by mutex_)
  bool woken_ = false;              // wake_fd_ written since that poll began (guarded by mutex_)
  bool quit_ = false;               // guarded by mutex_
  std::thread thread_;
  std::atomic<std::thread::id> thread_id_{};
};

}  // namespace audio::pulse
