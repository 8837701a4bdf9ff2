#pragma once
// The files of the application's config folder: profiles ("<profileName>.json", pretty), effect sets
// ("<name>.json", a compact list of UiEffect) and settings.json (pretty).
//
// Names that become file names come from the UI, from imported files and from settings, so every
// name is checked (check_name) and the file it stands for must lie directly in the config folder,
// also after symbolic links are resolved; a refused name touches nothing.
//
// Every write replaces its file atomically (support::write_file_atomically): a failed write leaves
// the previous file as it was and no partial or temporary file behind.
//
// Threads: every operation here holds the config folder lock (lock_config_folder) while it touches
// the folder; other code that reads or writes files in the folder takes the same lock, so a
// read-modify-write of one file (the iRacing repair) never interleaves with a save. The lock is not
// recursive: do not call these operations while holding it.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <variant>
#include <vector>

#include "effects/settings.hpp"
#include "folders/folders.hpp"
#include "profiles/error.hpp"
#include "profiles/profile.hpp"

namespace profiles {

// Longest name accepted, in UTF-8 bytes: leaves room for ".json", the atomic writer's temporary
// suffix and a Documents path on Windows.
inline constexpr std::size_t kMaxNameBytes = 128;

// A name may stand for a file when it is not empty, at most kMaxNameBytes long, not "." or "..", and
// holds no path separator ('/', '\\'), no control character or NUL, and none of the characters that
// Windows refuses in file names (<>:"|?*), and is not a Windows device name (CON, PRN, AUX, NUL,
// COM0-9, LPT0-9, COM¹²³, LPT¹²³, in any case, with or without an extension). InvalidName otherwise, with the
// reason.
Result<void> check_name(std::string_view name);

// check_name, and not the settings file's own stem ("settings" in any case): a profile or an effect set
// never replaces or removes settings.json; and no name holding "settings", which the listings leave
// out. InvalidName otherwise.
Result<void> check_profile_name(std::string_view name);

// `folder` / (`name` + ".json") for a name that is empty or passes check_name and whose file, with
// symbolic links resolved, lies directly in the folder. Touches nothing.
Result<std::filesystem::path> config_file_path(const std::filesystem::path& folder, std::string_view name);

// The process-wide lock over the config folder's files.
[[nodiscard]] std::unique_lock<std::mutex> lock_config_folder();

// Reads a whole file. Io with "operation (path): cause" on failure.
Result<std::string> read_text_file(const std::filesystem::path& path);

// What load_config_json read: the user settings for the name "settings", else an effect list.
using ConfigJson = std::variant<effects::UserSettings, std::vector<effects::UiEffect>>;

// Reads "<name>.json" from the config folder: the user settings for "settings" (written with the
// defaults first when no file exists), else a compact effect list (a ProfileV2 file is refused).
// Prints "File Path seeking:" and the quoted path. Errors: "Failed to get path: ", "Failed to open
// file: ", "Failed to read file: ", "Failed to deserialize JSON: ", each with the cause.
Result<ConfigJson> load_config_json(const folders::AppFolders& app, std::string_view name);

// Replaces settings.json with `settings` in the pretty form. Success means the file was written.
// Errors: "Failed to get path: ", "Failed to write to file: ", each with the cause.
Result<void> write_settings_file(const folders::AppFolders& app, const effects::UserSettings& settings);

// Writes a new profile file "<profileName>.json" in the pretty form. Errors: "Title should always be
// unique" (something exists at that path; it is left untouched), an invalid name (check_profile_name),
// the write's error.
Result<void> create_profile(const folders::AppFolders& app, const ProfileV2& profile);

// Removes "<name>.json". Errors: "Unable to delete the profile" (no such file), an invalid name
// (check_profile_name), the removal's error.
Result<void> delete_profile_file(const folders::AppFolders& app, std::string_view name);

// settings.json, or the default settings when it is missing, unreadable or broken (the file is then
// neither created nor repaired). Never fails.
effects::UserSettings read_user_settings(const folders::AppFolders& app);

}  // namespace profiles
