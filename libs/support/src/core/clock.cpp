/*
 * Implements the Clock interface twice: a real clock on std::chrono, and a VirtualClock whose time
 * moves only when advance() is called. VirtualClock keeps its elapsed time and the wake times of
 * sleeping threads under one mutex, and notifies one condition variable on every change, so
 * sleepers, advance() and wait_for_sleepers() all recheck their conditions.
 */
#include "support/clock.hpp"

#include <thread>

namespace support {

std::uint64_t Clock::unix_millis() const {
  const auto since_epoch = system_now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

namespace {

class SystemClock final : public Clock {
 public:
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  // Without a stop source nothing can cut the sleep short, so it sleeps plainly; otherwise it
  // returns false when stopped early.
  bool sleep_for(Duration duration, std::stop_token stop) override {
    if (!stop.stop_possible()) {
      std::this_thread::sleep_for(duration);
      return true;
    }
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is never true, so only the timeout or a stop request ends this wait.
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

VirtualClock::VirtualClock(SystemTime system_start) : system_start_(system_start) {}

Clock::SteadyTime VirtualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_start_ + elapsed_;
}

Clock::SystemTime VirtualClock::system_now() const {
  std::lock_guard lock(mutex_);
  return system_start_ + std::chrono::duration_cast<SystemTime::duration>(elapsed_);
}

bool VirtualClock::sleep_for(Duration duration, std::stop_token stop) {
  // The callback is registered before taking the lock: with stop already requested it runs at once,
  // in this thread.
  std::stop_callback on_stop(stop, [this] {
    std::lock_guard inner(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  const Duration wake_at = elapsed_ + duration;
  // Recording the wake time lets sleepers() count this thread; the notify wakes
  // wait_for_sleepers().
  const auto pending = pending_wakes_.insert(wake_at);
  changed_.notify_all();
  changed_.wait(lock, [&] { return elapsed_ >= wake_at || stop.stop_requested(); });
  // Removing the entry and notifying lets waiters see the count drop.
  pending_wakes_.erase(pending);
  changed_.notify_all();
  return elapsed_ >= wake_at;
}

void VirtualClock::advance(Duration duration) {
  std::lock_guard lock(mutex_);
  elapsed_ += duration;
  changed_.notify_all();
}

int VirtualClock::sleepers_locked() const {
  // Sleepers whose time has come are on their way out, not asleep.
  return static_cast<int>(std::distance(pending_wakes_.upper_bound(elapsed_), pending_wakes_.end()));
}

int VirtualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_locked();
}

bool VirtualClock::wait_for_sleepers(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sleepers_locked() >= count; });
}

}  // namespace support
