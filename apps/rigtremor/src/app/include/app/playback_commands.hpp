#pragma once
// The bodies of the effect-set and playback commands (with the tray switch and the iRacing repair),
// the telemetry recording and replay commands, and the profile import and export.
#include "shell/router.hpp"

namespace app {

// Plugs those bodies into the command table of make_command_router().
void register_playback_bodies(shell::Router& router);

}  // namespace app
