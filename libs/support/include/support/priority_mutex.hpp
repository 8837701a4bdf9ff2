#pragma once
// A mutex for data shared with a real-time thread: while a thread of higher priority waits for it,
// its holder runs at that priority where the platform supports it (POSIX: a priority-inheritance
// mutex), so a holder preempted by ordinary work is put back on a CPU at once instead of keeping the
// real-time thread waiting. Where the platform has no such lock (Windows), a bounded wait retries
// the lock and yields the CPU between attempts.
//
// Meets the standard Lockable and TimedLockable requirements (std::lock_guard, std::unique_lock).
// Not recursive. An uncontended lock or unlock makes no system call.
#include <chrono>
#include <memory>

namespace support {

class PriorityMutex {
 public:
  PriorityMutex();
  ~PriorityMutex();
  PriorityMutex(const PriorityMutex&) = delete;
  PriorityMutex& operator=(const PriorityMutex&) = delete;

  void lock() noexcept;
  [[nodiscard]] bool try_lock() noexcept;
  void unlock() noexcept;

  // Waits at most `patience` (steady clock) for the lock; true when it was taken.
  template <class Rep, class Period>
  [[nodiscard]] bool try_lock_for(std::chrono::duration<Rep, Period> patience) noexcept {
    return try_lock_until_ns(std::chrono::steady_clock::now() +
                             std::chrono::ceil<std::chrono::steady_clock::duration>(patience));
  }
  template <class Duration>
  [[nodiscard]] bool try_lock_until(
      std::chrono::time_point<std::chrono::steady_clock, Duration> deadline) noexcept {
    return try_lock_until_ns(std::chrono::ceil<std::chrono::steady_clock::duration>(deadline));
  }

 private:
  bool try_lock_until_ns(std::chrono::steady_clock::time_point deadline) noexcept;

  struct Native;
  std::unique_ptr<Native> native_;
};

}  // namespace support
