#pragma once
// The bodies of the effect-set and playback commands (with the tray switch and the iRacing repair),
// the telemetry recording and replay commands, and the profile import and export.
#include <string_view>

#include "shell/router.hpp"

namespace app {

// Sent (payload null) when a replay started by start_telemetry_replay or effect_profile_test has
// played its recording to the end or could read no further; not after stop_telemetry_replay.
inline constexpr std::string_view kReplayEndedEvent = "telemetry_replay_ended";

// Plugs those bodies into the command table of make_command_router().
void register_playback_bodies(shell::Router& router);

}  // namespace app
