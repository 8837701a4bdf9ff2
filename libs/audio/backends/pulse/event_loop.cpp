#include "event_loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

// The event records libpulse only ever sees as pointers.
struct pa_io_event {
  audio::pulse::EventLoop* loop;
  int fd;
  pa_io_event_flags_t events;
  pa_io_event_cb_t callback;
  void* userdata;
  pa_io_event_destroy_cb_t destroy = nullptr;
  short revents = 0;  // of the last poll, until dispatched
  bool dead = false;
  pa_io_event* next = nullptr;  // in the pool's free list, or in a pass's list of dead events
};

struct pa_time_event {
  audio::pulse::EventLoop* loop;
  bool enabled;
  std::int64_t deadline_us;  // CLOCK_MONOTONIC
  struct timeval when;       // as given, handed back to the callback
  pa_time_event_cb_t callback;
  void* userdata;
  pa_time_event_destroy_cb_t destroy = nullptr;
  bool dead = false;
  pa_time_event* next = nullptr;
};

struct pa_defer_event {
  audio::pulse::EventLoop* loop;
  bool enabled;
  pa_defer_event_cb_t callback;
  void* userdata;
  pa_defer_event_destroy_cb_t destroy = nullptr;
  bool dead = false;
  pa_defer_event* next = nullptr;
};

namespace audio::pulse {

// Event records of one kind, handed out again once released. Grows a chunk at a time when none is
// free, and never shrinks, so after the first buffers it no longer allocates. Guarded by the loop's
// lock.
template <class Event>
class EventPool {
 public:
  // A record reset to `value` (whose `next` is null).
  Event* acquire(const Event& value) {
    if (free_ == nullptr) {
      grow();
    }
    Event* event = free_;
    free_ = event->next;
    *event = value;
    return event;
  }
  void release(Event* event) noexcept {
    event->next = free_;
    free_ = event;
  }

 private:
  static constexpr std::size_t kChunk = 16;
  void grow() {
    chunks_.push_back(std::make_unique<Event[]>(kChunk));
    for (std::size_t i = kChunk; i > 0; --i) {
      release(&chunks_.back()[i - 1]);
    }
  }

  std::vector<std::unique_ptr<Event[]>> chunks_;
  Event* free_ = nullptr;
};

namespace {

// libpulse marks a time on the monotonic clock by this bit in tv_usec (it does so only for its own
// loops; others get wall-clock times, but both are understood here).
constexpr long kMonotonicFlag = 1L << 30;

std::int64_t now_us(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

std::int64_t deadline_of(const struct timeval& when) {
  if ((when.tv_usec & kMonotonicFlag) != 0) {
    return static_cast<std::int64_t>(when.tv_sec) * 1'000'000 + (when.tv_usec & ~kMonotonicFlag);
  }
  const std::int64_t wall = static_cast<std::int64_t>(when.tv_sec) * 1'000'000 + when.tv_usec;
  return now_us(CLOCK_MONOTONIC) + (wall - now_us(CLOCK_REALTIME));
}

short poll_flags_of(pa_io_event_flags_t flags) {
  return static_cast<short>(
      ((flags & PA_IO_EVENT_INPUT) != 0 ? POLLIN : 0) | ((flags & PA_IO_EVENT_OUTPUT) != 0 ? POLLOUT : 0) |
      ((flags & PA_IO_EVENT_ERROR) != 0 ? POLLERR : 0) | ((flags & PA_IO_EVENT_HANGUP) != 0 ? POLLHUP : 0));
}

pa_io_event_flags_t io_flags_of(short revents) {
  return static_cast<pa_io_event_flags_t>(((revents & POLLIN) != 0 ? PA_IO_EVENT_INPUT : 0) |
                                          ((revents & POLLOUT) != 0 ? PA_IO_EVENT_OUTPUT : 0) |
                                          ((revents & (POLLERR | POLLNVAL)) != 0 ? PA_IO_EVENT_ERROR : 0) |
                                          ((revents & POLLHUP) != 0 ? PA_IO_EVENT_HANGUP : 0));
}

EventLoop* loop_of(pa_mainloop_api* api) {
  return static_cast<EventLoop*>(api->userdata);
}

// Takes the dead events out of `list` (keeping the order of the others), then calls their destroy
// callbacks in list order and returns them to `pool`. A destroy callback may free or make events:
// they are dealt with in the next pass.
template <class Event>
void release_dead_of(pa_mainloop_api* api, std::vector<Event*>& list, EventPool<Event>& pool) {
  Event* dead = nullptr;
  Event** tail = &dead;
  std::erase_if(list, [&tail](Event* event) {
    if (!event->dead) {
      return false;
    }
    *tail = event;
    tail = &event->next;
    return true;
  });
  *tail = nullptr;
  while (dead != nullptr) {
    Event* event = dead;
    dead = event->next;
    if (event->destroy != nullptr) {
      event->destroy(api, event, event->userdata);
    }
    pool.release(event);
  }
}

// Room for this many events of each kind and descriptors polled before any list grows (a context
// with two streams uses about five).
constexpr std::size_t kInitialEvents = 16;

}  // namespace

struct EventLoop::Events {
  Events() {
    ios.reserve(kInitialEvents);
    times.reserve(kInitialEvents);
    defers.reserve(kInitialEvents);
    polled.reserve(kInitialEvents + 1);
    polled_ios.reserve(kInitialEvents);
  }
  EventPool<pa_io_event> io_pool;
  EventPool<pa_time_event> time_pool;
  EventPool<pa_defer_event> defer_pool;
  // The live events in the order they were made (dead ones until the end of the pass).
  std::vector<pa_io_event*> ios;
  std::vector<pa_time_event*> times;
  std::vector<pa_defer_event*> defers;
  bool dead = false;  // some event above is dead
  // Scratch of poll_once(): the descriptors polled and the I/O event of each (after the wake-up's).
  std::vector<pollfd> polled;
  std::vector<pa_io_event*> polled_ios;
};

std::unique_ptr<EventLoop> EventLoop::create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    return nullptr;
  }
  return std::unique_ptr<EventLoop>(new EventLoop(fd));
}

EventLoop::EventLoop(int wake_fd) : wake_fd_(wake_fd), events_(std::make_unique<Events>()) {
  api_.userdata = this;
  api_.io_new = &EventLoop::io_new;
  api_.io_enable = &EventLoop::io_enable;
  api_.io_free = &EventLoop::io_free;
  api_.io_set_destroy = &EventLoop::io_set_destroy;
  api_.time_new = &EventLoop::time_new;
  api_.time_restart = &EventLoop::time_restart;
  api_.time_free = &EventLoop::time_free;
  api_.time_set_destroy = &EventLoop::time_set_destroy;
  api_.defer_new = &EventLoop::defer_new;
  api_.defer_enable = &EventLoop::defer_enable;
  api_.defer_free = &EventLoop::defer_free;
  api_.defer_set_destroy = &EventLoop::defer_set_destroy;
  api_.quit = &EventLoop::quit;
}

EventLoop::~EventLoop() {
  stop();
  // Whatever libpulse left registered goes now, with its destroy callbacks, as libpulse's loop does.
  for (pa_io_event* event : events_->ios) {
    if (event->destroy != nullptr) {
      event->destroy(&api_, event, event->userdata);
    }
  }
  for (pa_time_event* event : events_->times) {
    if (event->destroy != nullptr) {
      event->destroy(&api_, event, event->userdata);
    }
  }
  for (pa_defer_event* event : events_->defers) {
    if (event->destroy != nullptr) {
      event->destroy(&api_, event, event->userdata);
    }
  }
  ::close(wake_fd_);
}

bool EventLoop::start(std::function<void()> on_start) {
  try {
    thread_ = std::thread([this, on_start = std::move(on_start)] {
      thread_id_ = std::this_thread::get_id();
      if (on_start) {
        on_start();
      }
      run();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void EventLoop::stop() {
  if (!thread_.joinable()) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    changed();
  }
  thread_.join();
}

void EventLoop::wait() {
  signalled_.wait(mutex_);
}

void EventLoop::changed() {
  if (polling_ && !woken_) {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    woken_ = true;
  }
}

void EventLoop::run() {
  std::lock_guard lock(mutex_);
  while (!quit_) {
    const bool deferred =
        std::ranges::any_of(events_->defers, [](const auto& e) { return e->enabled && !e->dead; });
    if (deferred) {
      dispatch_defers();
    } else {
      const int ready = poll_once();
      if (!quit_) {
        dispatch_times();
      }
      if (!quit_ && ready > 0) {
        dispatch_ios();
      }
    }
    release_dead();
  }
}

void EventLoop::dispatch_defers() {
  // By index: a callback may add events (appended, run from the next pass on).
  const std::size_t count = events_->defers.size();
  for (std::size_t i = 0; i < count && !quit_; ++i) {
    pa_defer_event* event = events_->defers[i];
    if (event->enabled && !event->dead) {
      event->callback(&api_, event, event->userdata);
    }
  }
}

int EventLoop::poll_once() {
  std::int64_t next = std::numeric_limits<std::int64_t>::max();
  for (const auto& event : events_->times) {
    if (event->enabled && !event->dead && event->deadline_us < next) {
      next = event->deadline_us;
    }
  }
  auto& polled = events_->polled;
  auto& polled_ios = events_->polled_ios;
  polled.clear();
  polled_ios.clear();
  polled.push_back(pollfd{wake_fd_, POLLIN, 0});
  for (pa_io_event* event : events_->ios) {
    if (!event->dead) {
      polled.push_back(pollfd{event->fd, poll_flags_of(event->events), 0});
      polled_ios.push_back(event);
    }
  }
  timespec timeout{};
  timespec* limit = nullptr;
  if (next != std::numeric_limits<std::int64_t>::max()) {
    const std::int64_t wait = std::max<std::int64_t>(0, next - now_us(CLOCK_MONOTONIC));
    timeout.tv_sec = static_cast<time_t>(wait / 1'000'000);
    timeout.tv_nsec = static_cast<long>(wait % 1'000'000) * 1000;
    limit = &timeout;
  }
  polling_ = true;
  woken_ = false;
  mutex_.unlock();
  const int ready = ::ppoll(polled.data(), polled.size(), limit, nullptr);
  mutex_.lock();
  polling_ = false;
  if (ready <= 0) {
    return 0;  // timed out or interrupted: the time events are looked at, nothing else
  }
  if (polled[0].revents != 0) {
    std::uint64_t count = 0;
    (void)!::read(wake_fd_, &count, sizeof count);
  }
  for (std::size_t i = 0; i < polled_ios.size(); ++i) {
    polled_ios[i]->revents = polled[i + 1].revents;
  }
  return ready;
}

void EventLoop::dispatch_times() {
  if (events_->times.empty()) {
    return;
  }
  const std::int64_t now = now_us(CLOCK_MONOTONIC);
  const std::size_t count = events_->times.size();
  for (std::size_t i = 0; i < count && !quit_; ++i) {
    pa_time_event* event = events_->times[i];
    if (event->enabled && !event->dead && event->deadline_us <= now) {
      event->enabled = false;
      const struct timeval when = event->when;
      event->callback(&api_, event, &when, event->userdata);
    }
  }
}

void EventLoop::dispatch_ios() {
  // Only the events polled: one added by a callback has no result yet; a freed one is dead.
  for (std::size_t i = 0; i < events_->polled_ios.size() && !quit_; ++i) {
    pa_io_event* event = events_->polled_ios[i];
    const short revents = std::exchange(event->revents, 0);
    if (revents != 0 && !event->dead) {
      event->callback(&api_, event, event->fd, io_flags_of(revents), event->userdata);
    }
  }
}

void EventLoop::release_dead() {
  if (!events_->dead) {
    return;
  }
  events_->dead = false;
  release_dead_of(&api_, events_->ios, events_->io_pool);
  release_dead_of(&api_, events_->times, events_->time_pool);
  release_dead_of(&api_, events_->defers, events_->defer_pool);
}

pa_io_event* EventLoop::io_new(pa_mainloop_api* api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb,
                               void* userdata) {
  EventLoop* loop = loop_of(api);
  pa_io_event* event = loop->events_->io_pool.acquire(pa_io_event{loop, fd, events, cb, userdata});
  loop->events_->ios.push_back(event);
  loop->changed();
  return event;
}

void EventLoop::io_enable(pa_io_event* event, pa_io_event_flags_t events) {
  if (event->events != events) {
    event->events = events;
    event->loop->changed();
  }
}

void EventLoop::io_free(pa_io_event* event) {
  event->dead = true;
  event->loop->events_->dead = true;
  event->loop->changed();
}

void EventLoop::io_set_destroy(pa_io_event* event, pa_io_event_destroy_cb_t cb) {
  event->destroy = cb;
}

pa_time_event* EventLoop::time_new(pa_mainloop_api* api, const struct timeval* when, pa_time_event_cb_t cb,
                                   void* userdata) {
  EventLoop* loop = loop_of(api);
  pa_time_event* event = loop->events_->time_pool.acquire(pa_time_event{loop, false, 0, {}, cb, userdata});
  loop->events_->times.push_back(event);
  time_restart(event, when);
  return event;
}

void EventLoop::time_restart(pa_time_event* event, const struct timeval* when) {
  event->enabled = when != nullptr;
  if (when != nullptr) {
    event->when = *when;
    event->deadline_us = deadline_of(*when);
  }
  event->loop->changed();
}

void EventLoop::time_free(pa_time_event* event) {
  event->dead = true;
  event->loop->events_->dead = true;
}

void EventLoop::time_set_destroy(pa_time_event* event, pa_time_event_destroy_cb_t cb) {
  event->destroy = cb;
}

pa_defer_event* EventLoop::defer_new(pa_mainloop_api* api, pa_defer_event_cb_t cb, void* userdata) {
  EventLoop* loop = loop_of(api);
  pa_defer_event* event = loop->events_->defer_pool.acquire(pa_defer_event{loop, true, cb, userdata});
  loop->events_->defers.push_back(event);
  loop->changed();
  return event;
}

void EventLoop::defer_enable(pa_defer_event* event, int enable) {
  const bool enabled = enable != 0;
  if (event->enabled != enabled) {
    event->enabled = enabled;
    if (enabled) {
      event->loop->changed();
    }
  }
}

void EventLoop::defer_free(pa_defer_event* event) {
  event->dead = true;
  event->loop->events_->dead = true;
}

void EventLoop::defer_set_destroy(pa_defer_event* event, pa_defer_event_destroy_cb_t cb) {
  event->destroy = cb;
}

void EventLoop::quit(pa_mainloop_api* api, int) {
  EventLoop* loop = loop_of(api);
  loop->quit_ = true;
  loop->changed();
}

}  // namespace audio::pulse
