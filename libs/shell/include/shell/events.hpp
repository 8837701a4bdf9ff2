#pragma once
// The event bus: events with a JSON payload go to every listener at once (the windows of a backend
// register as listeners). emit may be called from any thread; listeners run on the emitting thread
// and must hand work for a UI thread over themselves. Events are never retried.
#include <cstdint>
#include <functional>
#include <mutex>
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
 public:
  // A listener may fail (a window that is gone, a closed output); emit reports the first failure.
  using Listener = std::function<support::Result<void, EmitError>(const Event&)>;

  ListenerId listen(Listener listener);
  void unlisten(ListenerId id);

  // Serializes `payload` once (compact) and delivers it to every listener; a payload that cannot be
  // written as JSON (invalid UTF-8) is an error and nothing is delivered.
  support::Result<void, EmitError> emit(std::string_view name, const nlohmann::json& payload);
  // `payload_json` must already be compact JSON text (the telemetry writer's output, for example).
  support::Result<void, EmitError> emit_json(std::string_view name, std::string payload_json);

 private:
  std::mutex mutex_;  // guards listeners_ and next_id_
  std::vector<std::pair<ListenerId, std::shared_ptr<Listener>>> listeners_;
  ListenerId next_id_ = 1;
};

}  // namespace shell
