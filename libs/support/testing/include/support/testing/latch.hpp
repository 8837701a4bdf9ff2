#pragma once
// Latch: std::latch's interface on a mutex and a condition variable, for tests that hold threads at a
// meeting point. MinGW-w64's libstdc++ builds std::latch on an atomic wait that can lose a wake-up
// (cmake/windows/libstdcxx.cmake), so a test using it could hang now and then on Windows.
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace support::testing {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down(std::ptrdiff_t n = 1) {
    std::lock_guard lock(mutex_);
    count_ -= n;
    if (count_ <= 0) {
      reached_.notify_all();
    }
  }
  [[nodiscard]] bool try_wait() const {
    std::lock_guard lock(mutex_);
    return count_ <= 0;
  }
  void wait() const {
    std::unique_lock lock(mutex_);
    reached_.wait(lock, [this] { return count_ <= 0; });
  }
  void arrive_and_wait(std::ptrdiff_t n = 1) {
    count_down(n);
    wait();
  }

 private:
  mutable std::mutex mutex_;  // guards count_
  mutable std::condition_variable reached_;
  std::ptrdiff_t count_;
};

}  // namespace support::testing
