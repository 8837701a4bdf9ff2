/*
 * Responder gives each command call exactly one answer. Copies share one State, and its answered
 * flag lets only the first resolve or reject through; later ones are dropped. If the last copy is
 * destroyed unanswered, the State's destructor delivers a failure that names the command.
 */
#include "shell/command.hpp"

namespace shell {

struct Responder::State {
  std::string command;
  std::function<void(Reply)> deliver;
  std::atomic<bool> answered{false};

  ~State() {
    if (!answered.exchange(true) && deliver) {
      deliver(Reply{false, nlohmann::json("command " + command + " ended without an answer").dump()});
    }
  }
};

Responder::Responder(std::string command, std::function<void(Reply)> deliver)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->deliver = std::move(deliver);
}

void Responder::resolve(const nlohmann::json& value) const {
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& error) {
    // A value that cannot be serialized turns the resolve into a rejection carrying the
    // serializer's message.
    reply(Reply{false,
                nlohmann::json(error.what()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    return;
  }
  reply(Reply{true, std::move(text)});
}

void Responder::reject(const nlohmann::json& error) const {
  // The replace handler substitutes invalid UTF-8 instead of throwing, so a rejection always goes
  // out.
  reply(Reply{false, error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

void Responder::reply(Reply reply) const {
  // A responder without state ignores replies.
  if (!state_ || state_->answered.exchange(true)) {
    return;
  }
  if (state_->deliver) {
    state_->deliver(std::move(reply));
  }
}

bool Responder::answered() const {
  return state_ && state_->answered.load();
}

}  // namespace shell
