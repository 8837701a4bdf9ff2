#pragma once
// Injectable time source. Production code takes a Clock& (default: system_clock()) so tests can
// drive time-based behaviour (throttles, retries, timers) deterministically with a VirtualClock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <stop_token>

namespace support {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using SteadyTime = std::chrono::steady_clock::time_point;
  using SystemTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time, for intervals.
  [[nodiscard]] virtual SteadyTime steady_now() const = 0;
  // Wall-clock time, for time stamps.
  [[nodiscard]] virtual SystemTime system_now() const = 0;
  // Blocks the caller for `duration` of this clock's time. Returns false when `stop` was requested
  // before the time had passed (the wait ends early then).
  virtual bool sleep_for(Duration duration, std::stop_token stop = {}) = 0;

  // Milliseconds since 1970-01-01 UTC of system_now().
  [[nodiscard]] std::uint64_t unix_millis() const;
};

// The process-wide real clock (stateless, thread-safe).
Clock& system_clock();

// A clock that moves only when a test advances it. sleep_for blocks until enough virtual time has
// been advanced by another thread (or stop is requested). Thread-safe.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(SystemTime system_start = SystemTime{std::chrono::milliseconds{1'700'000'000'000}});

  SteadyTime steady_now() const override;
  SystemTime system_now() const override;
  bool sleep_for(Duration duration, std::stop_token stop = {}) override;

  // Moves both clocks forward and wakes sleepers whose time has come.
  void advance(Duration duration);
  // Number of threads blocked in sleep_for whose wake-up time has not come yet (lets a test wait
  // until a loop is parked again after an advance).
  [[nodiscard]] int sleepers() const;
  // Blocks (in real time) until at least `count` threads sleep, or `timeout` real time passes.
  bool wait_for_sleepers(int count, std::chrono::milliseconds timeout = std::chrono::seconds{10}) const;

 private:
  int sleepers_locked() const;

  mutable std::mutex mutex_;  // guards elapsed_ and pending_wakes_
  mutable std::condition_variable changed_;
  Duration elapsed_{0};
  std::multiset<Duration> pending_wakes_;  // wake-up times of the threads in sleep_for
  SteadyTime steady_start_{};
  SystemTime system_start_;
};

}  // namespace support
