#pragma once
// Channel<T>: an unbounded multi-producer queue with close, for commands and stop requests between
// threads. LatestCell<T>: keeps only the newest value (a reader never sees a backlog).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace support {

template <class T>
class Channel {
 public:
  // False when the channel is closed (the message is dropped).
  bool send(T message) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        return false;
      }
      queue_.push_back(std::move(message));
    }
    ready_.notify_one();
    return true;
  }

  // The next message, or nothing on time-out, stop, or when closed and drained.
  std::optional<T> recv(std::chrono::nanoseconds timeout, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, stop, timeout, [&] { return !queue_.empty() || closed_; });
    return pop_locked();
  }

  // Waits without a time-out until a message arrives, the channel closes or stop is requested.
  std::optional<T> recv(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, stop, [&] { return !queue_.empty() || closed_; });
    return pop_locked();
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  [[nodiscard]] bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::optional<T> pop_locked() {
    if (queue_.empty()) {
      return std::nullopt;
    }
    std::optional<T> out(std::move(queue_.front()));
    queue_.pop_front();
    return out;
  }

  mutable std::mutex mutex_;  // guards queue_ and closed_
  std::condition_variable_any ready_;
  std::deque<T> queue_;
  bool closed_ = false;
};

template <class T>
class LatestCell {
 public:
  void store(T value) {
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
      ++version_;
    }
    changed_.notify_all();
  }

  [[nodiscard]] std::optional<T> load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Monotonic count of stores; lets a reader tell a new value from a repeated one.
  [[nodiscard]] std::uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }

  // Waits until a store newer than `seen_version` happens; returns the value and its version.
  std::optional<std::pair<T, std::uint64_t>> wait_newer(std::uint64_t seen_version,
                                                        std::chrono::nanoseconds timeout,
                                                        std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, stop, timeout, [&] { return version_ > seen_version && value_; })) {
      return std::nullopt;
    }
    return std::pair<T, std::uint64_t>{*value_, version_};
  }

 private:
  mutable std::mutex mutex_;  // guards value_ and version_
  std::condition_variable_any changed_;
  std::optional<T> value_;
  std::uint64_t version_ = 0;
};

}  // namespace support
