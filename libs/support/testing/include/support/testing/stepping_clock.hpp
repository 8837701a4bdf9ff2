#pragma once
// A clock whose sleeps pass at once: each sleep_for moves its time forward by the whole duration
// (unless stop is already requested). Single-threaded tests of pacing read the waits off it, and a
// loop bounded by time runs the same however slowly the machine runs it.
#include <chrono>
#include <mutex>
#include <stop_token>

#include "support/clock.hpp"

namespace support::testing {

class SteppingClock final : public Clock {
 public:
  SteadyTime steady_now() const override {
    std::lock_guard lock(mutex_);
    return SteadyTime{} + elapsed_;
  }
  SystemTime system_now() const override {
    std::lock_guard lock(mutex_);
    return SystemTime{std::chrono::milliseconds{1'700'000'000'000}} +
           std::chrono::duration_cast<SystemTime::duration>(elapsed_);
  }
  bool sleep_for(Duration duration, std::stop_token stop = {}) override {
    if (stop.stop_requested()) {
      return false;
    }
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
    return true;
  }
  Duration elapsed() const {
    std::lock_guard lock(mutex_);
    return elapsed_;
  }

 private:
  mutable std::mutex mutex_;  // guards elapsed_
  Duration elapsed_{0};
};

}  // namespace support::testing
