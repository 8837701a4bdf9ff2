#pragma once
// The profile files of the config folder as the UI lists and edits them: rewriting a profile,
// storing an effect set, listing the profiles (converting files of the older form on the way) and
// listing the stems of the folder's entries.
//
// Threads and writes as in config_files.hpp: each operation holds the config folder lock while it
// touches the folder, and every write replaces its file atomically.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "effects/settings.hpp"
#include "folders/folders.hpp"
#include "profiles/error.hpp"
#include "profiles/profile.hpp"

namespace profiles {

// The folder inside the config folder that keeps each file of the older form as it was before its
// conversion, under its own file name.
inline constexpr std::string_view kMigratedFolder = "migrated";

// Replaces the existing file "<profileName>.json" with the profile in the pretty form. Errors:
// "Please check the title you have entered" (nothing exists at that path; nothing is written), an
// invalid name (check_profile_name), the write's error (the file keeps its previous content).
Result<void> update_profile_file(const folders::AppFolders& app, const ProfileV2& profile);

// Writes the effect set "<name>.json" as a compact list, replacing any content. Errors: an invalid
// name (check_profile_name), the config folder's or the write's error.
Result<void> save_effect_set_file(const folders::AppFolders& app, std::string_view name,
                                  const std::vector<effects::UiEffect>& effects);

// The profiles of the config folder, in listing order: every regular file whose extension is
// exactly ".json" and whose file name does not contain "settings". A ProfileV2 is taken as it is.
// A file of the older form (a bare effect list) is converted: it is copied into kMigratedFolder
// (created when missing), and only once that copy succeeded is it rewritten as a compact ProfileV2
// named after the file's stem (author "Unknown", version 2, game AC); the converted profile is
// listed either way. A file that is neither form is skipped after the lines "File Name: <name
// without .json>" and "Profile parse error: <cause>" on standard output; unreadable entries are
// skipped and logged. Error: the folder cannot be listed ("list folder (<path>): <cause>").
Result<std::vector<ProfileV2>> load_profile_files(const folders::AppFolders& app);

// The stems of every entry of `folder` (files of any extension and folders alike) in listing order,
// leaving out entries whose file name contains "settings" and entries without a stem. Error: the
// folder cannot be listed.
Result<std::vector<std::string>> collect_profile_names(const std::filesystem::path& folder);

}  // namespace profiles
