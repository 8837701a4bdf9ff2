#pragma once
// WaitBudget: how long a blocking reader call may wait. Reader polls and connection attempts wait in
// steps (new-data checks, retries, rate caps); each step goes through the budget, which cuts it short
// when the caller's deadline passes or its stop token is requested. This is how a caller bounds a
// poll (the provider's 100 ms read time-out, a source's attempt time-out) without a second thread.
#include <cstdint>
#include <optional>
#include <stop_token>

#include "support/clock.hpp"

namespace gamelink {

// Why a budgeted wait ended before its work was done.
enum class WaitEnd : std::uint8_t {
  DeadlinePassed,  // the caller's time-out
  Stopped,         // the caller's stop token (shutdown)
};

// A token nobody can stop: the default of budgets limited by their deadline alone.
inline const std::stop_token kNeverStopped{};

// Refers to the caller's stop token, which must outlive the budget (temporaries are refused).
class WaitBudget {
 public:
  WaitBudget(support::Clock& clock, support::Clock::SteadyTime deadline,
             const std::stop_token& stop = kNeverStopped)
      : clock_(&clock), deadline_(deadline), stop_(&stop) {}
  WaitBudget(support::Clock&, support::Clock::SteadyTime, std::stop_token&&) = delete;

  // A budget of `duration` from now.
  static WaitBudget from_now(support::Clock& clock, support::Clock::Duration duration,
                             const std::stop_token& stop = kNeverStopped) {
    return WaitBudget(clock, clock.steady_now() + duration, stop);
  }
  static WaitBudget from_now(support::Clock&, support::Clock::Duration, std::stop_token&&) = delete;

  [[nodiscard]] support::Clock& clock() const { return *clock_; }
  [[nodiscard]] support::Clock::SteadyTime deadline() const { return deadline_; }
  [[nodiscard]] const std::stop_token& stop_token() const { return *stop_; }

  // Set once the deadline has passed or stop was requested (stop wins).
  [[nodiscard]] std::optional<WaitEnd> ended() const {
    if (stop_->stop_requested()) {
      return WaitEnd::Stopped;
    }
    if (clock_->steady_now() >= deadline_) {
      return WaitEnd::DeadlinePassed;
    }
    return std::nullopt;
  }

  // Sleeps `duration` on the clock. Returns nothing when the whole duration passed within the budget;
  // otherwise sleeps only until the deadline (or the stop) and returns why it ended.
  std::optional<WaitEnd> sleep(support::Clock::Duration duration) const {
    if (auto end = ended()) {
      return end;
    }
    const auto remaining = deadline_ - clock_->steady_now();
    if (remaining < duration) {
      if (remaining.count() > 0 && !clock_->sleep_for(remaining, *stop_)) {
        return WaitEnd::Stopped;
      }
      return stop_->stop_requested() ? WaitEnd::Stopped : WaitEnd::DeadlinePassed;
    }
    if (!clock_->sleep_for(duration, *stop_)) {
      return WaitEnd::Stopped;
    }
    return std::nullopt;
  }

 private:
  support::Clock* clock_;
  support::Clock::SteadyTime deadline_;
  const std::stop_token* stop_;
};

}  // namespace gamelink
