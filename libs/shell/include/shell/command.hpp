#pragma once
// One call of a command from a page, as a backend hands it to the shell, and the responder that
// answers it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

using Bytes = std::vector<std::uint8_t>;
// The call's arguments: normally a JSON value (an object keyed by argument name); a bridge may also
// deliver a raw byte body.
using Payload = std::variant<nlohmann::json, Bytes>;

// What goes back to the page: the success value or the error value, as compact JSON text.
struct Reply {
  bool ok = false;
  std::string json;
};

// Delivers exactly one answer to the caller, from any thread. Copies share the answer: the first
// resolve/reject/reply wins and later ones are ignored. When the last copy is dropped without an
// answer the caller gets the error "command <name> ended without an answer", so a page never waits
// for ever.
class Responder {
 public:
  Responder() = default;  // answers nowhere (for calls nobody waits for)
  Responder(std::string command, std::function<void(Reply)> deliver);

  // The value written as compact JSON; a value that cannot be written (invalid UTF-8 text) answers
  // the writer's error text as an error instead.
  void resolve(const nlohmann::json& value) const;
  void reject(const nlohmann::json& error) const;
  void reply(Reply reply) const;
  [[nodiscard]] bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;     // matched exactly, byte for byte
  Payload payload;      // arguments
  std::string window;   // label of the calling window
  std::string webview;  // label of the calling web view (same as the window here)
  std::string origin;   // origin of the calling page ("app://localhost", "https://...")
  Responder responder;
};

}  // namespace shell
