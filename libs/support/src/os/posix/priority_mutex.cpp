#include "support/priority_mutex.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace support {

struct PriorityMutex::Native {
  pthread_mutex_t mutex;
};

PriorityMutex::PriorityMutex() : native_(std::make_unique<Native>()) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Without inheritance (a platform that refuses it) the lock still excludes; only the boost is lost.
  if (pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) != 0 ||
      pthread_mutex_init(&native_->mutex, &attributes) != 0) {
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
    if (pthread_mutex_init(&native_->mutex, &attributes) != 0) {
      std::abort();
    }
  }
  pthread_mutexattr_destroy(&attributes);
}

PriorityMutex::~PriorityMutex() {
  pthread_mutex_destroy(&native_->mutex);
}

void PriorityMutex::lock() noexcept {
  pthread_mutex_lock(&native_->mutex);
}

bool PriorityMutex::try_lock() noexcept {
  return pthread_mutex_trylock(&native_->mutex) == 0;
}

void PriorityMutex::unlock() noexcept {
  pthread_mutex_unlock(&native_->mutex);
}

bool PriorityMutex::try_lock_until_ns(std::chrono::steady_clock::time_point deadline) noexcept {
  if (pthread_mutex_trylock(&native_->mutex) == 0) {
    return true;
  }
  // pthread_mutex_timedlock takes a wall-clock deadline: the steady one is carried over once, here.
  // (Not pthread_mutex_clocklock: thread sanitizers without an interceptor for it would miss the
  // lock.) A wall-clock step during a wait of a few milliseconds only moves its end.
  const auto remaining = deadline - std::chrono::steady_clock::now();
  const auto wall = std::chrono::system_clock::now().time_since_epoch() +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(remaining);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wall);
  timespec until{};
  until.tv_sec = static_cast<time_t>(seconds.count());
  until.tv_nsec =
      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall - seconds).count());
  for (;;) {
    const int result = pthread_mutex_timedlock(&native_->mutex, &until);
    if (result == 0) {
      return true;
    }
    if (result != EAGAIN && result != EINTR) {
      return false;  // ETIMEDOUT
    }
  }
}

}  // namespace support
