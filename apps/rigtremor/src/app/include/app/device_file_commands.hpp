#pragma once
// The bodies of the profile and settings file commands (save_profile ... load_effect_settings) and of
// the board, zone-test and device commands (get_board_info ... get_all_connected_boards).
//
// They reach the application's folders, audio host and board transport through the Runtime when one
// is managed (app::Runtime in the state registry), else the default folders and the system's host
// and transport.
#include "shell/router.hpp"

namespace app {

void register_file_command_bodies(shell::Router& router);
void register_board_command_bodies(shell::Router& router);

// Both of the above.
void register_device_and_file_bodies(shell::Router& router);

}  // namespace app
