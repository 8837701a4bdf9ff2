/*
 * EventBus keeps listeners in a shared State behind a mutex. listen adds an entry with a fresh id
 * and returns a Subscription that holds the State weakly; its reset removes the entry, or does
 * nothing once the bus is gone. emit serializes the payload once, then emit_json copies out the
 * matching listeners under the lock and calls them without it. The changed condition variable
 * wakes wait_until_listened whenever listeners or interests change.
 */
#include "shell/events.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

namespace shell {

EventBus::EventBus() : state_(std::make_shared<State>()) {}

// The moved-from subscription is left with id 0 and no state, so its reset does nothing.
EventBus::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

// The listener this subscription already holds is removed before it takes over the other's.
EventBus::Subscription& EventBus::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void EventBus::Subscription::reset() {
  if (auto state = state_.lock(); state && id_ != 0) {
    {
      std::lock_guard lock(state->mutex);
      std::erase_if(state->listeners, [this](const Entry& entry) { return entry.id == id_; });
    }
    state->changed.notify_all();
  }
  state_.reset();
  id_ = 0;
}

EventBus::Subscription EventBus::listen(Listener listener, Interest interest) {
  ListenerId id = 0;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->next_id++;
    // The listener sits behind a shared_ptr so emit can call it after the lock is released, even
    // if the subscription is reset meanwhile.
    state_->listeners.push_back(
        Entry{id, std::make_shared<Listener>(std::move(listener)), std::move(interest)});
  }
  state_->changed.notify_all();
  return Subscription(state_, id);
}

bool EventBus::listened(std::string_view name) const {
  std::lock_guard lock(state_->mutex);
  return std::ranges::any_of(state_->listeners, [&](const Entry& entry) { return entry.takes(name); });
}

// Returns false if a stop is requested before any listener takes name.
bool EventBus::wait_until_listened(std::string_view name, std::stop_token stop) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait(lock, stop, [&] {
    return std::ranges::any_of(state_->listeners, [&](const Entry& entry) { return entry.takes(name); });
  });
}

void EventBus::interest_changed() {
  {
    // A waiter between its look and its wait would miss a notification sent without the lock.
    std::lock_guard lock(state_->mutex);
  }
  state_->changed.notify_all();
}

support::Result<void, EmitError> EventBus::emit(std::string_view name, const nlohmann::json& payload) {
  std::string text;
  try {
    text = payload.dump();
  } catch (const nlohmann::json::exception& error) {
    return support::fail(EmitError{"emit event (" + std::string(name) + "): " + error.what()});
  }
  return emit_json(name, std::move(text));
}

support::Result<void, EmitError> EventBus::emit_json(std::string_view name, std::string payload_json) {
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(state_->mutex);
    targets.reserve(state_->listeners.size());
    for (const Entry& entry : state_->listeners) {
      if (entry.takes(name)) {
        targets.push_back(entry.listener);
      }
    }
  }
  const Event event{std::string(name), std::move(payload_json)};
  support::Result<void, EmitError> outcome;
  // Every target is called even after one fails; only the first error is returned. A listener
  // removed after the snapshot can still receive this event.
  for (const auto& listener : targets) {
    auto delivered = (*listener)(event);
    if (!delivered && outcome) {
      outcome = support::fail(std::move(delivered.error()));
    }
  }
  return outcome;
}

}  // namespace shell
