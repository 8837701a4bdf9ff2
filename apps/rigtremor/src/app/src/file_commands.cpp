// The profile, effect-set and settings file commands.
#include <cstdio>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/device_file_commands.hpp"
#include "app/runtime.hpp"
#include "app/states.hpp"
#include "effects/settings.hpp"
#include "profiles/config_files.hpp"
#include "profiles/profile.hpp"
#include "profiles/profile_store.hpp"
#include "shell/app.hpp"
#include "support/log.hpp"

namespace app {
namespace {

using nlohmann::json;
using shell::Args;
using shell::CommandContext;
using shell::CommandResult;

// A function-local static, so the logger is created once, on first use.
const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = support::logger("app_lib::commands");
  return logger;
}

// When no Runtime is registered in the app state, this returns a default-constructed AppFolders
// instead of failing.
folders::AppFolders app_folders(shell::App& app) {
  if (const auto runtime = app.state().try_get<Runtime>()) {
    return runtime->folders();
  }
  return {};
}

// Only the error's message reaches the UI, as a JSON string.
CommandResult fail_text(const profiles::Error& error) {
  return support::fail(json(error.message));
}

// Our writers' compact JSON as an answer value.
json answer(const std::string& text) {
  // json::parse throws on text that is not JSON, and that exception would leave the command.
  return json::parse(text);
}

CommandResult save_profile(CommandContext& context, Args& args) {
  if (auto created =
          profiles::create_profile(app_folders(context.app), args.get<profiles::ProfileV2>("profile"));
      !created) {
    return fail_text(created.error());
  }
  return json();
}

CommandResult update_profile(CommandContext& context, Args& args) {
  if (auto updated =
          profiles::update_profile_file(app_folders(context.app), args.get<profiles::ProfileV2>("profile"));
      !updated) {
    return fail_text(updated.error());
  }
  return json();
}

CommandResult delete_profile(CommandContext& context, Args& args) {
  if (auto deleted =
          profiles::delete_profile_file(app_folders(context.app), args.get<std::string>("profileName"));
      !deleted) {
    return fail_text(deleted.error());
  }
  return json();
}

CommandResult load_profiles(CommandContext& context, Args&) {
  auto loaded = profiles::load_profile_files(app_folders(context.app));
  if (!loaded) {
    return fail_text(loaded.error());
  }
  // Builds the JSON array by hand. A comma goes before each profile after the first, which is
  // detected by the text being longer than "[". Two profiles give "[p1,p2]"; none gives "[]".
  std::string text = "[";
  for (const auto& profile : *loaded) {
    if (text.size() > 1) {
      text += ',';
    }
    profiles::serialize_profile_v2(text, profile);
  }
  text += ']';
  return answer(text);
}

CommandResult save_effects_profile(CommandContext& context, Args& args) {
  if (auto saved =
          profiles::save_effect_set_file(app_folders(context.app), args.get<std::string>("effectSetName"),
                                         args.get<std::vector<effects::UiEffect>>("effectSets"));
      !saved) {
    return fail_text(saved.error());
  }
  return json();
}

CommandResult load_effect_profiles_names(CommandContext& context, Args& args) {
  // Readiness comes from the "appState" argument's state slot, not from context.app.
  if (!args.state<AppStateSlot>("appState").lock()->setup) {
    return support::fail(json("App not ready"));
  }
  auto folder = folders::config_dir(app_folders(context.app));
  if (!folder) {
    return support::fail(json("Unable to get config path"));
  }
  std::error_code ec;
  // The error_code overload does not throw, so a missing or unreadable folder gives "Config
  // Directory not setup".
  if (!std::filesystem::is_directory(*folder, ec)) {
    return support::fail(json("Config Directory not setup"));
  }
  auto names = profiles::collect_profile_names(*folder);
  if (!names) {
    return fail_text(names.error());
  }
  return json(*names);
}

CommandResult load_effects_set(CommandContext& context, Args&) {
  const auto folders = app_folders(context.app);
  auto settings = profiles::load_config_json(folders, "settings");
  // Missing settings, a settings file of another kind, a missing effect set, or a set that is not
  // a UiEffect list all answer null. Only the missing set is logged.
  if (!settings || !std::holds_alternative<effects::UserSettings>(*settings)) {
    return json();
  }
  const auto& user = std::get<effects::UserSettings>(*settings);
  auto set = profiles::load_config_json(folders, user.effect_set_name);
  if (!set) {
    log()->debug("No effect set {}: {}", user.effect_set_name, set.error().message);
    return json();
  }
  const auto* effects = std::get_if<std::vector<effects::UiEffect>>(&*set);
  if (effects == nullptr) {
    return json();
  }
  // The answer is a two-element array: [user settings, effects].
  std::string text = "[";
  effects::serialize_user_settings(text, user);
  text += ',';
  effects::serialize_ui_effects(text, *effects);
  text += ']';
  return answer(text);
}

// The UI takes this command's error value as null; the cause goes to the log.
CommandResult save_effects_settings(CommandContext& context, Args& args) {
  if (auto written = profiles::write_settings_file(app_folders(context.app),
                                                   args.get<effects::UserSettings>("effectsSettings"));
      !written) {
    log()->error("Failed to save the settings: {}", written.error().message);
    // Fails with a null value and logs the cause, unlike save_effect_settings, which fails with
    // the message.
    return support::fail(json());
  }
  return json();
}

CommandResult save_effect_settings(CommandContext& context, Args& args) {
  const auto& settings = args.get<effects::UserSettings>("effectsSettings");
  std::string text;
  // Prints the settings in pretty form to stdout, flushed before the file is written, so the
  // output appears even when the write then fails.
  effects::serialize_user_settings_pretty(text, settings);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (auto written = profiles::write_settings_file(app_folders(context.app), settings); !written) {
    return fail_text(written.error());
  }
  return json();
}

CommandResult load_effect_settings(CommandContext& context, Args&) {
  std::string text;
  // read_user_settings returns the settings directly, so this command has no failure path of its
  // own.
  effects::serialize_user_settings(text, profiles::read_user_settings(app_folders(context.app)));
  return answer(text);
}

}  // namespace

// Each key is the name the UI invokes. It must match the command's registered name, since set_body
// attaches the body to it.
void register_file_command_bodies(shell::Router& router) {
  router.set_body("save_profile", save_profile);
  router.set_body("update_profile", update_profile);
  router.set_body("delete_profile", delete_profile);
  router.set_body("load_profiles", load_profiles);
  router.set_body("save_effects_profile", save_effects_profile);
  router.set_body("load_effect_profiles_names", load_effect_profiles_names);
  router.set_body("load_effects_set", load_effects_set);
  router.set_body("save_effects_settings", save_effects_settings);
  router.set_body("save_effect_settings", save_effect_settings);
  router.set_body("load_effect_settings", load_effect_settings);
}

}  // namespace app

namespace app {

// File command bodies are registered before the board command bodies.
void register_device_and_file_bodies(shell::Router& router) {
  register_file_command_bodies(router);
  register_board_command_bodies(router);
}

}  // namespace app
