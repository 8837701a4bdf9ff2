#pragma once
// One-shot timers for effects whose signal changes some time after a car state (the gear-shift
// pulse). Production uses ThreadTimerService on the real clock; offline rendering and tests use
// ManualTimerService, whose timers fire only when its owner runs them at a chosen time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "support/clock.hpp"

namespace effects {

class TimerService {
 public:
  using TimerId = std::uint64_t;
  using Action = std::function<void()>;

  virtual ~TimerService() = default;
  // Runs `action` once, `delay` after now on the service's clock. Thread-safe; never blocks on a
  // running action. Actions must not throw.
  virtual TimerId start(std::chrono::nanoseconds delay, Action action) = 0;
  // Drops a timer that has not fired yet; returns false when it already fired (or is firing) or was
  // never started. A caller that must not race an action already running guards its state itself.
  virtual bool cancel(TimerId id) = 0;
};

// Timers on a thread of their own, timed by `clock`. The destructor stops and joins the thread;
// timers still pending then never fire. The thread sleeps for the time left until the earliest
// deadline; with a VirtualClock, time advanced between its reading of now and the start of that sleep
// is added to the sleep, so tests advance in steps (or wait for the thread to sleep) before expecting
// a timer.
class ThreadTimerService final : public TimerService {
 public:
  explicit ThreadTimerService(support::Clock& clock);
  ~ThreadTimerService() override;
  ThreadTimerService(const ThreadTimerService&) = delete;
  ThreadTimerService& operator=(const ThreadTimerService&) = delete;

  TimerId start(std::chrono::nanoseconds delay, Action action) override;
  bool cancel(TimerId id) override;

 private:
  using Key = std::pair<support::Clock::SteadyTime, TimerId>;
  void run(std::stop_token stop);

  support::Clock& clock_;
  std::mutex mutex_;  // guards timers_, next_id_ and wake_
  std::condition_variable_any changed_;
  std::map<Key, Action> timers_;  // ordered by deadline, then by start order
  TimerId next_id_ = 1;
  std::stop_source wake_;  // interrupts the thread's current sleep on the clock
  std::jthread thread_;
};

// Timers that fire only inside run_due(), on the caller's thread, in deadline order; time comes from
// `clock` (normally a VirtualClock the owner advances). Thread-safe.
class ManualTimerService final : public TimerService {
 public:
  explicit ManualTimerService(support::Clock& clock) : clock_(clock) {}

  TimerId start(std::chrono::nanoseconds delay, Action action) override;
  bool cancel(TimerId id) override;

  // Runs every timer whose deadline is at or before the clock's now, including timers that those
  // actions start when they are due too. Returns the number of actions run.
  int run_due();
  // Deadline of the earliest pending timer.
  std::optional<support::Clock::SteadyTime> next_deadline() const;
  [[nodiscard]] std::size_t pending() const;

 private:
  using Key = std::pair<support::Clock::SteadyTime, TimerId>;
  support::Clock& clock_;
  mutable std::mutex mutex_;  // guards timers_ and next_id_
  std::map<Key, Action> timers_;
  TimerId next_id_ = 1;
};

// What effects need from their surroundings besides car states. Both services outlive every effect
// built with them.
struct EffectEnv {
  support::Clock* clock;
  TimerService* timers;
};

// The system clock and a process-wide timer thread (started on first use).
EffectEnv default_effect_env();

}  // namespace effects
