#include "support/priority_mutex.hpp"

#include <windows.h>

namespace support {

// Windows has no priority-inheriting user lock: a slim reader/writer lock taken exclusively, and
// a bounded wait that yields the CPU between attempts (a preempted holder on the same CPU gets
// to run and let go).
struct PriorityMutex::Native {
  SRWLOCK lock = SRWLOCK_INIT;
};

PriorityMutex::PriorityMutex() : native_(std::make_unique<Native>()) {}

PriorityMutex::~PriorityMutex() = default;

void PriorityMutex::lock() noexcept {
  AcquireSRWLockExclusive(&native_->lock);
}

bool PriorityMutex::try_lock() noexcept {
  return TryAcquireSRWLockExclusive(&native_->lock) != 0;
}

void PriorityMutex::unlock() noexcept {
  ReleaseSRWLockExclusive(&native_->lock);
}

bool PriorityMutex::try_lock_until_ns(std::chrono::steady_clock::time_point deadline) noexcept {
  for (;;) {
    if (TryAcquireSRWLockExclusive(&native_->lock) != 0) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    if (SwitchToThread() == 0) {
      YieldProcessor();
    }
  }
}

}  // namespace support
