/*
 * Reads and writes the profile and effect-set JSON files in the app's config folder. Writes that
 * take a name go through named_file, which checks the folder and the name before any file is
 * touched, and then write atomically while holding lock_config_folder. load_profile_files lists
 * the folder and parses each candidate file. It keeps current-form profiles and converts
 * older-form effect lists: each original is copied into the migrated folder and then rewritten in
 * the new form. collect_profile_names returns the file stems, and every failure is returned as a
 * Result carrying an ErrorKind.
 */
#include "profiles/profile_store.hpp"

#include <cstdio>
#include <system_error>
#include <variant>

#include "profiles/config_files.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace profiles {
namespace {

namespace fs = std::filesystem;

// The function-local static creates the logger on the first call, and every function in this file
// shares it.
const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = support::logger("app_lib::profiles");
  return logger;
}

// Writes the bytes as they are, including any embedded NUL, without format interpretation, then a
// newline.
void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

Error folder_unavailable(const folders::FolderError& error) {
  return Error{ErrorKind::FolderUnavailable, "Failed to get path: " + error.display()};
}

Error list_failed(const fs::path& folder, const std::error_code& ec) {
  return Error{ErrorKind::Io, "list folder (" + folders::path_text(folder) + "): " + ec.message()};
}

// The config folder's file for a profile or effect-set name.
Result<fs::path> named_file(const folders::AppFolders& app, std::string_view name) {
  // The folder is checked before the name, so an unavailable folder is what gets reported even
  // when the name is also bad.
  auto folder = folders::config_dir(app);
  if (!folder) {
    return support::fail(folder_unavailable(folder.error()));
  }
  if (auto checked = check_profile_name(name); !checked) {
    return support::fail(std::move(checked.error()));
  }
  return config_file_path(*folder, name);
}

std::string without_json(std::string name) {
  // Every occurrence is removed, not only a suffix, and each search starts again from the front:
  // "x.js.jsonon" loses ".json" to become "x.json", then becomes "x".
  for (auto at = name.find(".json"); at != std::string::npos; at = name.find(".json")) {
    name.erase(at, 5);
  }
  return name;
}

// Copies the file of the older form into the migrated folder. Only a complete copy counts.
Result<void> back_up(const fs::path& file, const fs::path& config) {
  const auto backups = config / folders::utf8_path(kMigratedFolder);
  std::error_code ec;
  // symlink_status looks at the entry itself rather than a link's target; its own error is not
  // checked, and a failed status simply leads to the create attempt.
  if (!fs::is_directory(fs::symlink_status(backups, ec))) {
    fs::create_directory(backups, ec);
    if (ec) {
      return support::fail(
          Error{ErrorKind::Io, "create folder (" + folders::path_text(backups) + "): " + ec.message()});
    }
  }
  // The copy keeps the original file name, and overwrite_existing lets a later backup of the same
  // name replace an earlier one.
  const auto copy = backups / file.filename();
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    return support::fail(Error{ErrorKind::Io, "copy file (" + folders::path_text(file) + " to " +
                                                  folders::path_text(copy) + "): " + ec.message()});
  }
  return {};
}

// Always returns the converted profile for the caller's list. If the backup fails, the file is
// left in its old form and will be converted again on the next load; if only the rewrite fails,
// the in-memory profile is still used.
ProfileV2 convert(std::vector<effects::UiEffect> effects, const fs::path& file, const fs::path& config) {
  auto profile = into_profile_v2(Profile(std::move(effects)));
  // Named after its file, so that later updates and deletions address the same file.
  profile.profile_name = folders::path_text(file.stem());
  // The backup comes first so the original is never overwritten without a complete copy.
  if (auto saved = back_up(file, config); !saved) {
    log()->error("Profile left in its old form: {}", saved.error().message);
    return profile;
  }
  std::string text;
  // Uses the compact serializer, unlike update_profile_file's pretty form.
  serialize_profile_v2(text, profile);
  if (auto written = support::write_file_atomically(file, text); !written) {
    log()->error("Failed to convert the profile: {}", written.error().message);
  }
  return profile;
}

}  // namespace

// Only replaces an existing file; a missing one gives NotFound with a user-facing message.
Result<void> update_profile_file(const folders::AppFolders& app, const ProfileV2& profile) {
  auto path = named_file(app, profile.profile_name);
  if (!path) {
    return support::fail(std::move(path.error()));
  }
  std::string text;
  serialize_profile_v2_pretty(text, profile);
  // The lock is taken after serializing, so the folder is held only for the existence check and
  // the write, and no other locked operation can run between them.
  const auto lock = lock_config_folder();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(*path, ec))) {
    return support::fail(Error{ErrorKind::NotFound, "Please check the title you have entered"});
  }
  if (auto written = support::write_file_atomically(*path, text); !written) {
    return support::fail(Error{ErrorKind::Io, written.error().message});
  }
  return {};
}

// Unlike update_profile_file there is no existence check: the file is created or overwritten.
Result<void> save_effect_set_file(const folders::AppFolders& app, std::string_view name,
                                  const std::vector<effects::UiEffect>& effects) {
  auto path = named_file(app, name);
  if (!path) {
    return support::fail(std::move(path.error()));
  }
  std::string text;
  effects::serialize_ui_effects(text, effects);
  const auto lock = lock_config_folder();
  if (auto written = support::write_file_atomically(*path, text); !written) {
    return support::fail(Error{ErrorKind::Io, written.error().message});
  }
  return {};
}

// Fails only when the folder is unavailable or listing breaks; unreadable or unparsable files are
// reported and skipped.
Result<std::vector<ProfileV2>> load_profile_files(const folders::AppFolders& app) {
  auto config = folders::config_dir(app);
  if (!config) {
    return support::fail(folder_unavailable(config.error()));
  }
  // Held for the whole listing, including the writes that conversions make.
  const auto lock = lock_config_folder();
  std::error_code ec;
  fs::directory_iterator entries(*config, ec);
  if (ec) {
    return support::fail(list_failed(*config, ec));
  }
  std::vector<ProfileV2> profiles;
  // An increment error ends the loop; it is reported after the loop.
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) {
      break;
    }
    const auto& path = entries->path();
    const auto name = support::lossy_path_text(path.filename());
    // Only regular files: a symbolic link could lead out of the folder.
    std::error_code status_ec;
    const auto status = entries->symlink_status(status_ec);
    // Any file whose name contains "settings", such as "my settings.json", is skipped, not only
    // the settings file.
    if (status_ec || !fs::is_regular_file(status) || path.extension() != ".json" ||
        name.find("settings") != std::string::npos) {
      continue;
    }
    auto text = read_text_file(path);
    if (!text) {
      log()->error("Profile skipped: {}", text.error().message);
      continue;
    }
    auto content = deserialize_profile_v2_content(*text);
    if (!content) {
      // Parse errors go to stdout, with the file named without ".json".
      print_line("File Name: " + without_json(name));
      print_line("Profile parse error: " + content.error().text());
      continue;
    }
    // The parsed content is either a current profile or an older-form effect list.
    if (auto* profile = std::get_if<ProfileV2>(&*content)) {
      profiles.push_back(std::move(*profile));
      continue;
    }
    // A converted profile is named after its file: a name that is no text cannot name it (nor be
    // listed), and the file stays as it is.
    if (!folders::exact_path_text(path.stem())) {
      log()->warn("Profile of the older form skipped: its file name is not UTF-8 text: {}", name);
      continue;
    }
    profiles.push_back(convert(std::get<std::vector<effects::UiEffect>>(std::move(*content)), path, *config));
  }
  // A listing error discards the profiles gathered so far, but conversions already written stay on
  // disk.
  if (ec) {
    return support::fail(list_failed(*config, ec));
  }
  return profiles;
}

// Takes the folder directly, with no folder lookup. Unlike load_profile_files it checks neither
// the extension nor the entry type, so any entry whose names are exact text yields its stem.
Result<std::vector<std::string>> collect_profile_names(const fs::path& folder) {
  const auto lock = lock_config_folder();
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) {
    return support::fail(list_failed(folder, ec));
  }
  std::vector<std::string> names;
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) {
      break;
    }
    const auto& path = entries->path();
    // Names that are no text cannot be answered as text: left out.
    const auto file_name = folders::exact_path_text(path.filename());
    if (!file_name || file_name->find("settings") != std::string::npos) {
      continue;
    }
    auto stem = folders::exact_path_text(path.stem());
    // Entries with an empty stem are left out.
    if (stem && !stem->empty()) {
      names.push_back(std::move(*stem));
    }
  }
  if (ec) {
    return support::fail(list_failed(folder, ec));
  }
  return names;
}

}  // namespace profiles
