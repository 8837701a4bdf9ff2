#pragma once
// Private to the command bodies registered by register_playback_bodies().
#include "folders/folders.hpp"
#include "shell/router.hpp"

namespace shell {
class App;
}

namespace app {

void register_effect_set_bodies(shell::Router& router);
void register_recording_bodies(shell::Router& router);
void register_transfer_bodies(shell::Router& router);

// The application's folders as the Runtime was built with (the defaults without a Runtime).
folders::AppFolders app_folders(shell::App& app);

}  // namespace app
