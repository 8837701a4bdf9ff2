// The board, zone-test and device commands.
#include "app/device_file_commands.hpp"

namespace app {

void register_board_command_bodies(shell::Router&) {}

}  // namespace app
