/*
 * Keeps a registry of declared commands and dispatches calls to them, either on the calling thread
 * or as a task on the app's pool. Each CommandSpec is shared between by_name_ for lookup and
 * order_ for declaration order, so set_body, called after add, updates the one object both see.
 * run_command builds the Args from app state and from the call's JSON object, then runs the body.
 * It answers through the call's responder on each path, using the texts built by the helpers above
 * when it rejects.
 */
#include "shell/router.hpp"

#include <exception>

#include "shell/app.hpp"
#include "support/log.hpp"

namespace shell {

// Example: command "open", key "path" gives "invalid args `path` for command `open`: " followed by
// the reason.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

std::string state_not_managed_text(std::string_view command, std::string_view key) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
         "`. The state must be registered before this command is used.";
}

std::string not_available_text(std::string_view command) {
  return "Command " + std::string(command) + " is not available yet";
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

// A name that is already declared is passed to fatal_error.
void Router::add(CommandSpec spec) {
  if (by_name_.contains(spec.name)) {
    fatal_error("command router: command " + spec.name + " declared twice");
  }
  auto shared = std::make_shared<CommandSpec>(std::move(spec));
  by_name_.emplace(shared->name, shared);
  order_.push_back(std::move(shared));
}

// A command may be declared before its body is set; until then, calls to it are rejected as not
// available yet.
void Router::set_body(std::string_view name, CommandBody body) {
  const auto found = by_name_.find(std::string(name));
  if (found == by_name_.end()) {
    fatal_error("command router: no command " + std::string(name) + " is declared");
  }
  found->second->body = std::move(body);
}

bool Router::contains(std::string_view name) const {
  return by_name_.contains(std::string(name));
}

// Gives nullptr for an unknown name.
const CommandSpec* Router::find(std::string_view name) const {
  const auto found = by_name_.find(std::string(name));
  return found == by_name_.end() ? nullptr : found->second.get();
}

std::vector<std::string> Router::names() const {
  std::vector<std::string> out;
  out.reserve(order_.size());
  for (const auto& spec : order_) {
    out.push_back(spec->name);
  }
  return out;
}

// Returns false only for an unknown name, leaving the call untouched. A known command is always
// taken and answered, whether it runs now or later.
bool Router::handle(App& app, CommandCall& call) const {
  const auto found = by_name_.find(call.name);
  if (found == by_name_.end()) {
    return false;
  }
  std::shared_ptr<CommandSpec> spec = found->second;
  if (spec->runs == Runs::Task) {
    // The call moves into a shared_ptr because the task outlives this frame. The lambda also
    // copies the spec's shared_ptr, which keeps the spec alive while the task runs.
    auto shared_call = std::make_shared<CommandCall>(std::move(call));
    const bool spawned = app.tasks().spawn([&app, spec, shared_call](std::stop_token stop) {
      run_command(app, *spec, std::move(*shared_call), stop);
    });
    if (!spawned) {
      // When the pool refuses the task, the call is still answered, through the moved copy.
      shared_call->responder.reject("command " + shared_call->name +
                                    " refused: the application is shutting down");
    }
    return true;
  }
  run_command(app, *spec, std::move(call));
  return true;
}

// Arguments are resolved in declaration order, and the first failure rejects the call, so later
// arguments are never examined. State arguments come from app state and never read the payload.
// Only value arguments require a JSON object, so a command with only state arguments also accepts
// a bytes payload.
void run_command(App& app, const CommandSpec& spec, CommandCall call, std::stop_token stop) {
  Args args;
  for (const auto& arg : spec.args) {
    if (arg.kind == ArgSpec::Kind::State) {
      auto value = arg.lookup(app.state());
      if (!value.has_value()) {
        call.responder.reject(state_not_managed_text(spec.name, arg.key));
        return;
      }
      args.put(arg.key, std::move(value));
      continue;
    }
    if (std::holds_alternative<Bytes>(call.payload)) {
      call.responder.reject(invalid_args_text(spec.name, arg.key, bytes_payload_reason(spec.name, arg.key)));
      return;
    }
    const auto& payload = std::get<nlohmann::json>(call.payload);
    // find is only called on an object. For any other JSON type member is end(), and the call is
    // rejected as missing the key.
    const auto member = payload.is_object() ? payload.find(arg.key) : payload.end();
    if (!payload.is_object() || member == payload.end()) {
      call.responder.reject(invalid_args_text(spec.name, arg.key, missing_key_reason(spec.name, arg.key)));
      return;
    }
    auto decoded = arg.read(*member);
    if (!decoded) {
      call.responder.reject(invalid_args_text(spec.name, arg.key, decoded.error()));
      return;
    }
    args.put(arg.key, std::move(decoded->value));
  }
  // The body is checked after the arguments, so bad arguments are reported even for a command
  // without a body.
  if (!spec.body) {
    call.responder.reject(not_available_text(spec.name));
    return;
  }
  CommandContext context{app, call.window, stop};
  // A failure result from the body is passed on unchanged. An exception derived from
  // std::exception is logged and sent back as a rejection; other exceptions are not caught here.
  try {
    auto result = spec.body(context, args);
    if (result) {
      call.responder.resolve(*result);
    } else {
      call.responder.reject(result.error());
    }
  } catch (const std::exception& error) {
    support::logger("shell::router")->error("command {} failed: {}", spec.name, error.what());
    call.responder.reject("command " + spec.name + " failed: " + error.what());
  }
}

}  // namespace shell
