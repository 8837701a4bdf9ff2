#pragma once
// The UI commands: one table of all 32 commands, each with its UI arguments (camelCase keys) and
// state arguments in the order they are decoded, whether it runs on the dispatching thread or as a
// task, and its body. The components that own a command's work plug its body in with
// Router::set_body before the event loop starts; until then the command answers "Command <name> is
// not available yet" (after its arguments were checked).
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/router.hpp"
#include "support/result.hpp"

namespace app {

// The table, with every body that has landed (get_app_state here; the others from their files).
shell::Router make_command_router();

// Installs `router` as the application's command handler.
void install_invoke_handler(shell::App& app, std::shared_ptr<const shell::Router> router);

}  // namespace app
