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

// A folder only this user can use, for locks and sockets that must not be another user's.
// POSIX: $XDG_RUNTIME_DIR when it is an absolute path of a folder that belongs to this user and has
// mode 0700 (in a shared folder, one of mode 1777 say, another user could plant the lock or socket);
// else "<temp>/<user id>-runtime", created with mode 0700 and taken only when it is a folder (not a
// link) of this user that no one else may enter. AccessDenied when that one is not private (someone
// else made it). Windows: the user's own temporary folder.
[[nodiscard]] support::Result<std::filesystem::path, Error> private_runtime_folder();

}  // namespace platform
