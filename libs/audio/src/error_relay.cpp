/*
 * Carries errors from report() to a dedicated thread, which turns them into Error values and hands
 * them to the callback. report() stores a code for each kind and sets that kind's bit in a pending
 * mask. The thread wakes, takes the mask and delivers every set kind in index order. Several
 * reports of one kind before delivery become a single call with the last code. The thread starts
 * in the constructor and is joined by stop() or the destructor.
 */
#include "audio/backend/error_relay.hpp"
#include "support/thread_name.hpp"

namespace audio::backend {

ErrorRelay::ErrorRelay(ErrorCallback callback, std::string context, Describe describe)
    : callback_(std::move(callback)), context_(std::move(context)), describe_(describe) {
  thread_ = std::thread([this] {
    support::set_current_thread_name("rt-audio-err");
    run();
  });
}

ErrorRelay::~ErrorRelay() {
  stop();
}

void ErrorRelay::report(ErrorKind kind, int code) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  if (index >= kKinds) {
    return;
  }
  // Device loss goes out at most once per relay: the first report sets the flag, and every later
  // report returns here.
  if (kind == ErrorKind::DeviceNotAvailable && device_lost_reported_.exchange(true)) {
    return;
  }
  codes_[index].store(code, std::memory_order_relaxed);
  {
    // Under the mutex, so the relay cannot miss the change between its check and its wait.
    std::lock_guard lock(mutex_);
    pending_.fetch_or(1u << index, std::memory_order_release);
  }
  wake_.notify_one();
}

void ErrorRelay::stop() noexcept {
  if (!thread_.joinable()) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ErrorRelay::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || pending_.load(std::memory_order_acquire) != 0; });
    // Stopping wins over pending bits, so errors not yet delivered when stop() is called are
    // dropped.
    if (stopping_) {
      return;
    }
    const std::uint32_t bits = pending_.exchange(0, std::memory_order_acquire);
    if (bits != 0) {
      lock.unlock();
      deliver(bits);
      lock.lock();
    }
  }
}

void ErrorRelay::deliver(std::uint32_t bits) {
  for (std::size_t index = 0; index < kKinds; ++index) {
    if ((bits & (1u << index)) == 0) {
      continue;
    }
    const auto kind = static_cast<ErrorKind>(index);
    std::string cause(error_kind_text(kind));
    const int code = codes_[index].load(std::memory_order_relaxed);
    if (kind == ErrorKind::Underrun) {
      cause += " (target length now " + std::to_string(code) + " frames)";
    } else if (describe_ != nullptr) {
      cause += " (";
      cause += describe_(code);
      cause += ')';
    }
    if (callback_) {
      try {
        callback_(make_error(kind, "output stream", context_, cause));
      } catch (...) {
        // The callback's own failure has nowhere to go: no exception leaves this thread.
      }
    }
  }
}

}  // namespace audio::backend
