#pragma once
// Broadcast<T>: one sending side, any number of receivers, a fixed-capacity ring shared by all.
// Every receiver sees every message sent after it subscribed, unless it falls more than `capacity`
// messages behind; it is then told how many it lost (Lagged) and resumes at the oldest one kept.
// Sending never blocks and never fails: a broadcast without receivers is a normal state.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

namespace support {

enum class RecvStatus { Closed, Timeout, Stopped };

// What a receive yields: a message, or the number of messages skipped because the receiver lagged,
// or why nothing came.
template <class T>
struct Received {
  std::optional<T> message;
  std::uint64_t lagged = 0;
  std::optional<RecvStatus> status;

  [[nodiscard]] bool has_message() const { return message.has_value(); }
};

namespace detail {

template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : capacity(cap), ring(cap) {}
  const std::size_t capacity;
  std::mutex mutex;  // guards ring, next_seq, closed, receivers
  // Not a condition_variable_any: its notify holds an inner mutex that a woken receiver then has to
  // wait for, often a second wake-up per message.
  std::condition_variable changed;
  std::vector<std::optional<T>> ring;
  std::uint64_t next_seq = 0;  // sequence number the next message gets
  bool closed = false;
  std::size_t receivers = 0;
};

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver() = default;
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::move(other.state_);
      next_ = other.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { detach(); }

  // Waits up to `timeout` (or until `stop`) for the next message. After Closed, every message still
  // in the ring has been delivered.
  Received<T> recv(std::chrono::nanoseconds timeout, std::stop_token stop = {}) {
    if (!state_) {
      return {std::nullopt, 0, RecvStatus::Closed};
    }
    auto* state = state_.get();
    // Taking the mutex orders the stop with the predicate's look at it: no wake-up is lost.
    std::stop_callback wake(stop, [state] {
      { std::lock_guard lock(state->mutex); }
      state->changed.notify_all();
    });
    std::unique_lock lock(state_->mutex);
    const auto pending = [&] { return next_ < state_->next_seq || state_->closed; };
    state_->changed.wait_for(lock, timeout, [&] { return pending() || stop.stop_requested(); });
    if (!pending()) {
      return {std::nullopt, 0, stop.stop_requested() ? RecvStatus::Stopped : RecvStatus::Timeout};
    }
    return take_locked();
  }

  // Never blocks: Timeout when nothing is pending.
  Received<T> try_recv() {
    if (!state_) {
      return {std::nullopt, 0, RecvStatus::Closed};
    }
    std::lock_guard lock(state_->mutex);
    if (next_ >= state_->next_seq && !state_->closed) {
      return {std::nullopt, 0, RecvStatus::Timeout};
    }
    return take_locked();
  }

 private:
  template <class>
  friend class Broadcast;
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t next)
      : state_(std::move(state)), next_(next) {}

  Received<T> take_locked() {
    const auto oldest = state_->next_seq > state_->capacity ? state_->next_seq - state_->capacity : 0;
    if (next_ < oldest) {
      const auto lost = oldest - next_;
      next_ = oldest;
      return {std::nullopt, lost, std::nullopt};
    }
    if (next_ < state_->next_seq) {
      Received<T> out{state_->ring[next_ % state_->capacity], 0, std::nullopt};
      ++next_;
      return out;
    }
    return {std::nullopt, 0, RecvStatus::Closed};
  }

  void detach() {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      --state_->receivers;
    }
    state_.reset();
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_ = 0;
};

template <class T>
class Broadcast {
 public:
  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() { close(); }

  // Returns the number of receivers the message went to (0 is fine).
  std::size_t send(T message) {
    std::size_t receivers = 0;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) {
        return 0;
      }
      state_->ring[state_->next_seq % state_->capacity] = std::move(message);
      ++state_->next_seq;
      receivers = state_->receivers;
    }
    // After the unlock: a receiver woken under the lock would sleep again at once on the mutex, a
    // second wake-up per message.
    state_->changed.notify_all();
    return receivers;
  }

  // A receiver that sees every message sent from now on.
  BroadcastReceiver<T> subscribe() {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return BroadcastReceiver<T>(state_, state_->next_seq);
  }

  [[nodiscard]] std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

  // Receivers drain what is left, then get Closed.
  void close() {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->changed.notify_all();
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
};

}  // namespace support
