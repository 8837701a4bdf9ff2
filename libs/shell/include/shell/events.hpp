#pragma once
// The event bus: events with a JSON payload go to every listener at once (the windows of a backend
// register as listeners). emit may be called from any thread; listeners run on the emitting thread
// and must hand work for a UI thread over themselves. Events are never retried.
//
// A listener may take only some events (its interest); a producer of a steady stream asks
// listened() / wait_until_listened() so it does no work while nobody takes what it makes.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace shell {

struct Event {
  std::string name;
  std::string payload;  // compact JSON text
};

struct EmitError {
  std::string message;  // "emit event (<name>): <cause>"
};

using ListenerId = std::uint64_t;

class EventBus {
  struct State;

 public:
  // A listener may fail (a window that is gone, a closed output); emit reports the first failure.
  using Listener = std::function<support::Result<void, EmitError>(const Event&)>;
  // Whether a listener takes events of this name; an empty interest takes every event. Called with
  // the bus's lock held: it must be quick and must not use the bus.
  using Interest = std::function<bool(std::string_view name)>;

  // Keeps a listener registered while it lives. It may outlive the bus (it then does nothing).
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset();
    [[nodiscard]] explicit operator bool() const { return id_ != 0; }

   private:
    friend class EventBus;
    Subscription(std::weak_ptr<State> state, ListenerId id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<State> state_;
    ListenerId id_ = 0;
  };

  EventBus();
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  [[nodiscard]] Subscription listen(Listener listener, Interest interest = {});

  // True while some listener takes events named `name`.
  [[nodiscard]] bool listened(std::string_view name) const;
  // Blocks until some listener takes events named `name` (true) or `stop` is requested (false).
  bool wait_until_listened(std::string_view name, std::stop_token stop) const;
  // A listener's interest has changed (a page started taking an event): wait_until_listened looks
  // again.
  void interest_changed();

  // Serializes `payload` once (compact) and delivers it to every listener; a payload that cannot be
  // written as JSON (invalid UTF-8) is an error and nothing is delivered.
  support::Result<void, EmitError> emit(std::string_view name, const nlohmann::json& payload);
  // `payload_json` must already be compact JSON text (the telemetry writer's output, for example).
  support::Result<void, EmitError> emit_json(std::string_view name, std::string payload_json);

 private:
  struct Entry {
    ListenerId id;
    std::shared_ptr<Listener> listener;
    Interest interest;
    [[nodiscard]] bool takes(std::string_view name) const { return !interest || interest(name); }
  };
  struct State {
    std::mutex mutex;                     // guards listeners and next_id
    std::condition_variable_any changed;  // the listeners changed
    std::vector<Entry> listeners;
    ListenerId next_id = 1;
  };
  std::shared_ptr<State> state_;
};

}  // namespace shell
