/*
 * Rewrites the wheel-slip settings of stored iRacing profiles. fix_iracing_profiles walks the
 * config folder and passes each regular ".json" file to repair_file. Under the folder lock,
 * repair_file reads the file, parses it as a ProfileV2, and rewrites it through
 * fix_wheel_slip_customizations only when it is an iRacing profile with customized wheelSlip
 * entries. It returns false when the folder cannot be listed or a file could not be read or
 * written. Files that fail to parse or need no change count as done.
 */
#include "profiles/iracing_fix.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "profiles/config_files.hpp"
#include "profiles/profile.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"

namespace profiles {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRepairedStartSlip = "0.00";
constexpr const char* kRepairedMaxSlip = "20.00";

enum class Outcome { Done, Failed };

// One directory entry, under the config folder lock.
Outcome repair_file(const fs::path& path, spdlog::logger& log) {
  // The lock spans the read, change and atomic write, so no other locked writer in this process
  // can change the file in between.
  const auto lock = lock_config_folder();
  const auto shown = folders::path_text(path);
  auto text = read_text_file(path);
  if (!text) {
    log.trace("Failed to read file {}: {}", shown, text.error().message);
    return Outcome::Failed;
  }
  auto profile = deserialize_profile_v2(*text);
  if (!profile) {
    log.trace("Failed to parse {} as ProfileV2: {}", shown, profile.error().text());
    // A file that is not a ProfileV2, such as a bare effect list, is left alone and counts as
    // done, so it does not fail the whole run.
    return Outcome::Done;
  }
  if (profile->game != telemetry::Game::IRacing) {
    log.trace("Skip fix for {}", profile->profile_name);
    return Outcome::Done;
  }
  bool customized = false;
  for (const auto& effect : profile->effect_sets) {
    customized = customized || (effect.effect_name == "wheelSlip" && effect.customizations.has_value());
  }
  if (!customized) {
    log.trace("Skipping {} - no wheelSlip customizations to fix", shown);
    return Outcome::Done;
  }
  fix_wheel_slip_customizations(profile->effect_sets);
  std::string repaired;
  serialize_profile_v2_pretty(repaired, *profile);
  if (auto written = support::write_file_atomically(path, repaired); !written) {
    log.error("Failed to write repaired profile: {}", written.error().message);
    return Outcome::Failed;
  }
  log.debug("Finished fixing iracing profiles");
  return Outcome::Done;
}

}  // namespace

// Prints every effect's name, not only the slip ones. For each wheel the max and start slip are
// set as strings, for example "front_left__max_slip" becomes "20.00", which gives eight keys per
// wheelSlip entry. Other keys are kept, and an entry without customizations gets a new map.
void fix_wheel_slip_customizations(std::vector<effects::UiEffect>& effects) {
  for (auto& effect : effects) {
    std::fputs((effect.effect_name + "\n").c_str(), stdout);
    if (effect.effect_name != "wheelSlip") {
      continue;
    }
    auto& customizations = effect.customizations ? *effect.customizations : effect.customizations.emplace();
    for (const char* wheel : {"front_left", "front_right", "rear_left", "rear_right"}) {
      customizations[std::string(wheel) + "__max_slip"] = kRepairedMaxSlip;
      customizations[std::string(wheel) + "__start_slip"] = kRepairedStartSlip;
    }
  }
}

bool fix_iracing_profiles(const folders::AppFolders& app) {
  auto log = support::logger("app_lib::misc::iracing_profile_fix");
  auto folder = folders::config_dir(app);
  if (!folder) {
    log->error("Failed to get path: {}", folder.error().display());
    return false;
  }
  std::error_code ec;
  fs::directory_iterator entries(*folder, ec);
  if (ec) {
    log->error("list config folder ({}): {}", folders::path_text(*folder), ec.message());
    return false;
  }
  bool complete = true;
  // The iterator advances with an error code and the loop breaks on the first error. The check
  // after the loop then reports that listing failure as false, even if some files were already
  // repaired.
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) {
      break;
    }
    const auto& entry = *entries;
    // Only regular files: a symbolic link could lead out of the folder.
    std::error_code status_ec;
    // symlink_status describes the entry itself, so a link to a regular file is skipped.
    const auto status = entry.symlink_status(status_ec);
    if (status_ec || !fs::is_regular_file(status) || entry.path().extension() != ".json") {
      continue;
    }
    if (repair_file(entry.path(), *log) == Outcome::Failed) {
      complete = false;
    }
  }
  if (ec) {
    log->error("list config folder ({}): {}", folders::path_text(*folder), ec.message());
    return false;
  }
  return complete;
}

}  // namespace profiles
