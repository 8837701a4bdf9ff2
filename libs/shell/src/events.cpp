#include "shell/events.hpp"

#include <nlohmann/json.hpp>

namespace shell {

ListenerId EventBus::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  listeners_.emplace_back(id, std::make_shared<Listener>(std::move(listener)));
  return id;
}

void EventBus::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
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
    std::lock_guard lock(mutex_);
    targets.reserve(listeners_.size());
    for (const auto& [id, listener] : listeners_) {
      targets.push_back(listener);
    }
  }
  const Event event{std::string(name), std::move(payload_json)};
  support::Result<void, EmitError> outcome;
  for (const auto& listener : targets) {
    auto delivered = (*listener)(event);
    if (!delivered && outcome) {
      outcome = support::fail(std::move(delivered.error()));
    }
  }
  return outcome;
}

}  // namespace shell
