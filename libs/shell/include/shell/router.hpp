#pragma once
// The command router: a fixed table of named commands, each declaring its arguments once (UI
// arguments read from the call's JSON object, state arguments supplied from the managed-state
// registry), run on the dispatching thread (Sync) or on the shell's task pool (Task).
//
// handle() matches the name exactly; an unknown name is not handled (the shell then answers
// "Command <name> not found"). Arguments are decoded in declaration order and the first failure
// answers its error text without running the body:
//   "invalid args `<key>` for command `<name>`: <reason>" for UI arguments, where the reason is the
//   reader's error text, "command <name> missing required key <key>", or "command <name> expected a
//   value for key <key> but the IPC call used a bytes payload";
//   "state not managed for field `<key>` on command `<name>`. ..." for state arguments.
// A declared command without a body answers "Command <name> is not available yet".
#include <any>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.hpp"
#include "shell/state_registry.hpp"
#include "support/result.hpp"

namespace shell {

class App;

// The body's answer: the success value, or the error value (a text, or null for a few commands).
using CommandResult = support::Result<nlohmann::json, nlohmann::json>;

// Reads one UI argument from its JSON value; the error is the reason text.
template <class T>
using ArgReader = support::Result<T, std::string> (*)(const nlohmann::json&);

// The decoded arguments of one call, by key.
class Args {
 public:
  void put(std::string key, std::any value) { values_.emplace_back(std::move(key), std::move(value)); }

  // The UI argument `key` as decoded by its reader.
  template <class T>
  T& get(std::string_view key) {
    auto* value = std::any_cast<T>(find(key));
    if (value == nullptr) {
      fatal_error("command arguments: `" + std::string(key) + "` is not a " + std::string(type_name<T>()));
    }
    return *value;
  }

  // The state argument `key` (a managed value of type T).
  template <class T>
  T& state(std::string_view key) {
    return *get<std::shared_ptr<T>>(key);
  }

  template <class T>
  std::shared_ptr<T> state_handle(std::string_view key) {
    return get<std::shared_ptr<T>>(key);
  }

 private:
  std::any* find(std::string_view key) {
    for (auto& [name, value] : values_) {
      if (name == key) {
        return &value;
      }
    }
    return nullptr;
  }
  std::vector<std::pair<std::string, std::any>> values_;
};

// A UI argument's decoded value. Not a bare std::any in the Result: to move a
// std::expected<std::any, E>, libstdc++ 12 asks whether std::any can be made from that expected, a
// question clang finds depends on its own answer. The tag keeps this type from being made from one.
struct ArgValue {
  ArgValue(std::in_place_t, std::any decoded) : value(std::move(decoded)) {}
  std::any value;
};

// One declared argument.
struct ArgSpec {
  enum class Kind { Ui, State };
  std::string key;
  Kind kind = Kind::Ui;
  std::function<support::Result<ArgValue, std::string>(const nlohmann::json&)> read;  // Ui
  std::function<std::any(const StateRegistry&)> lookup;  // State: empty std::any when not managed
};

template <class T>
ArgSpec ui_arg(std::string key, ArgReader<T> reader) {
  ArgSpec spec;
  spec.key = std::move(key);
  spec.kind = ArgSpec::Kind::Ui;
  spec.read = [reader](const nlohmann::json& value) -> support::Result<ArgValue, std::string> {
    auto decoded = reader(value);
    if (!decoded) {
      return support::fail(std::move(decoded.error()));
    }
    return ArgValue(std::in_place, std::any(std::move(*decoded)));
  };
  return spec;
}

// A state argument: the managed value of type T (held as std::shared_ptr<T>).
template <class T>
ArgSpec state_arg(std::string key) {
  ArgSpec spec;
  spec.key = std::move(key);
  spec.kind = ArgSpec::Kind::State;
  spec.lookup = [](const StateRegistry& registry) -> std::any {
    auto value = registry.try_get<T>();
    return value ? std::any(std::move(value)) : std::any();
  };
  return spec;
}

enum class Runs { Sync, Task };

// What a body is given besides its arguments.
struct CommandContext {
  App& app;
  std::string window;    // label of the calling window
  std::stop_token stop;  // requested when the shell shuts down (task commands)
};

using CommandBody = std::function<CommandResult(CommandContext&, Args&)>;

struct CommandSpec {
  std::string name;
  Runs runs = Runs::Sync;
  std::vector<ArgSpec> args;
  CommandBody body;  // empty: not available yet
};

// Error texts of the dispatcher (exact; the UI and tests rely on them).
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
std::string state_not_managed_text(std::string_view command, std::string_view key);
std::string not_available_text(std::string_view command);
std::string command_not_found_text(std::string_view command);

class Router {
 public:
  // Declares a command; a name declared twice is a programming error.
  void add(CommandSpec spec);
  // Plugs a body into a declared command (replacing any earlier one); an undeclared name is a
  // programming error.
  void set_body(std::string_view name, CommandBody body);

  // True when `call.name` is a declared command: the call is consumed and answered through its
  // responder (before returning for Sync, from the task for Task). False leaves `call` untouched.
  bool handle(App& app, CommandCall& call) const;

  [[nodiscard]] bool contains(std::string_view name) const;
  [[nodiscard]] const CommandSpec* find(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> names() const;  // declaration order

 private:
  std::vector<std::shared_ptr<CommandSpec>> order_;
  std::unordered_map<std::string, std::shared_ptr<CommandSpec>> by_name_;
};

// Decodes `call`'s arguments by `spec` and runs the body; answers through the call's responder.
// Exposed for the router's task path and for tests.
void run_command(App& app, const CommandSpec& spec, CommandCall call, std::stop_token stop = {});

}  // namespace shell
