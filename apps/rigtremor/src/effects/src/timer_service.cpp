/*
 * Provides two timer services keyed by (deadline, id) in an ordered map, so equal deadlines run in
 * start order. ThreadTimerService runs due actions on its own thread and sleeps on the supplied
 * clock until the earliest deadline. ManualTimerService runs actions only when run_due is called.
 * Both release their mutex before running an action, so an action may start or cancel timers
 * without deadlocking.
 */
#include "effects/timer_service.hpp"

#include <algorithm>
#include <vector>
#include "support/thread_name.hpp"

namespace effects {
namespace {

// The map is ordered by deadline first, so finding an id needs a linear search.
template <class Timers>
bool erase_timer(Timers& timers, TimerService::TimerId id) {
  const auto found =
      std::ranges::find_if(timers, [id](const auto& entry) { return entry.first.second == id; });
  if (found == timers.end()) {
    return false;
  }
  timers.erase(found);
  return true;
}

}  // namespace

ThreadTimerService::ThreadTimerService(support::Clock& clock)
    : clock_(clock), thread_([this](std::stop_token stop) {
        support::set_current_thread_name("rt-timer");
        run(stop);
      }) {}

// Shutdown needs three steps. The stop request ends a condition wait. Stopping wake_ under the
// lock interrupts a clock sleep. The notify wakes the waiting loop. Only then can the thread be
// joined.
ThreadTimerService::~ThreadTimerService() {
  thread_.request_stop();
  {
    std::lock_guard lock(mutex_);
    wake_.request_stop();
  }
  changed_.notify_all();
  thread_.join();
}

TimerService::TimerId ThreadTimerService::start(std::chrono::nanoseconds delay, Action action) {
  // A negative delay is treated as zero, so the timer is due at once.
  const auto deadline = clock_.steady_now() + std::max(delay, std::chrono::nanoseconds{0});
  TimerId id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    // Only a timer that becomes the earliest must cut the current sleep short; later ones are
    // picked up when the loop next looks.
    const bool earliest = timers_.empty() || Key{deadline, id} < timers_.begin()->first;
    timers_.emplace(Key{deadline, id}, std::move(action));
    if (earliest) {
      wake_.request_stop();
    }
  }
  changed_.notify_all();
  return id;
}

bool ThreadTimerService::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  return erase_timer(timers_, id);
}

void ThreadTimerService::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (timers_.empty()) {
      // Waits until a timer exists or a stop is requested; either way the loop condition is
      // checked again.
      changed_.wait(lock, stop, [this] { return !timers_.empty(); });
      continue;
    }
    const auto now = clock_.steady_now();
    const auto first = timers_.begin();
    if (first->first.first <= now) {
      // The action is taken out and erased before unlocking, so it runs exactly once and runs
      // without the lock held.
      Action action = std::move(first->second);
      timers_.erase(first);
      lock.unlock();
      action();
      lock.lock();
      continue;
    }
    // Sleep on the service's clock until the earliest deadline; a new earlier timer or the
    // destructor interrupts the sleep through wake_.
    const auto wait = first->first.first - now;
    // A new stop_source is created for each sleep, because one that has been stopped stays
    // stopped.
    wake_ = std::stop_source{};
    const std::stop_token interrupt = wake_.get_token();
    lock.unlock();
    clock_.sleep_for(wait, interrupt);
    lock.lock();
  }
}

TimerService::TimerId ManualTimerService::start(std::chrono::nanoseconds delay, Action action) {
  const auto deadline = clock_.steady_now() + std::max(delay, std::chrono::nanoseconds{0});
  std::lock_guard lock(mutex_);
  const TimerId id = next_id_++;
  timers_.emplace(Key{deadline, id}, std::move(action));
  return id;
}

bool ManualTimerService::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  return erase_timer(timers_, id);
}

// Takes one due action at a time under the lock and runs it after unlocking. A zero-delay timer
// started by an action therefore also runs within the same call. Returns how many actions ran.
int ManualTimerService::run_due() {
  int ran = 0;
  for (;;) {
    Action action;
    {
      std::lock_guard lock(mutex_);
      const auto now = clock_.steady_now();
      if (timers_.empty() || timers_.begin()->first.first > now) {
        return ran;
      }
      action = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
    }
    action();
    ++ran;
  }
}

std::optional<support::Clock::SteadyTime> ManualTimerService::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (timers_.empty()) {
    return std::nullopt;
  }
  return timers_.begin()->first.first;
}

std::size_t ManualTimerService::pending() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

// One process-wide thread service on the system clock, created on the first call and shared by
// every returned EffectEnv.
EffectEnv default_effect_env() {
  static ThreadTimerService timers(support::system_clock());
  return EffectEnv{&support::system_clock(), &timers};
}

}  // namespace effects
