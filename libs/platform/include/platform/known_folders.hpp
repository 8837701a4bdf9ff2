#pragma once
// The user's well-known folders.
//
// Windows: SHGetKnownFolderPath (Documents, Desktop, Profile, RoamingAppData for config and data,
// LocalAppData for state and cache) and GetTempPathW. Elsewhere: the XDG base-directory variables
// (absolute values only) with their usual defaults under $HOME; Documents is $XDG_DOCUMENTS_DIR or
// $HOME/Documents, Desktop $XDG_DESKTOP_DIR or $HOME/Desktop; temp is $TMPDIR or /tmp.
#include <filesystem>
#include <string_view>

#include "platform/error.hpp"
#include "support/result.hpp"

namespace platform {

enum class KnownFolder {
  Documents,
  Desktop,
  Home,  // the user profile folder
  Temp,
  UserConfig,  // per-user configuration
  UserData,    // per-user data
  UserState,   // per-user state (logs, history)
  UserCache,   // per-user cache
};

std::string_view to_string(KnownFolder folder);

// The folder's absolute path, read afresh on every call (so tests may change the environment). The
// folder is not created. NotFound when the system does not know it (no HOME and no user entry).
[[nodiscard]] support::Result<std::filesystem::path, Error> known_folder(KnownFolder folder);

}  // namespace platform
