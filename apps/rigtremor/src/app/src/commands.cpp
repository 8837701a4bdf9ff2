/*
 * Builds the command router for the UI. Each command is declared with its name, whether it runs
 * synchronously or as a task on the task pool, and the named arguments it needs. Each argument is
 * decoded from the call by default, decoded from UI JSON by a custom reader, or taken from app
 * state. Only after every spec is added are bodies attached: get_app_state here, and the rest
 * through the playback and device/file registration functions. install_invoke_handler then sends
 * every command call in the app through one shared, immutable router.
 */
#include "app/commands.hpp"

#include <cstdint>
#include <vector>

#include "app/device_file_commands.hpp"
#include "app/playback_commands.hpp"
#include "app/states.hpp"
#include "effects/settings.hpp"
#include "profiles/profile.hpp"
#include "shell/codec_args.hpp"
#include "telemetry/game.hpp"

namespace app {
namespace {

using nlohmann::json;
using shell::arg;
using shell::Args;
using shell::CommandContext;
using shell::CommandResult;
using shell::Runs;
using shell::state_arg;
using shell::ui_arg;

// Passes a decoded value through unchanged and turns a JSON decoding error into its text, the
// error type the ui_arg readers return.
template <class T>
support::Result<T, std::string> text_error(support::Result<T, support::json::Error> result) {
  if (!result) {
    return support::fail(result.error().text());
  }
  return std::move(*result);
}

// Reader for game_arg: decodes a Game from the call's JSON value.
support::Result<telemetry::Game, std::string> read_game(const json& value) {
  return text_error(telemetry::deserialize_game(value));
}

// Reader for ui_effects_arg: decodes the UI's list of effects.
support::Result<std::vector<effects::UiEffect>, std::string> read_ui_effects(const json& value) {
  return text_error(effects::deserialize_ui_effect_content(value));
}

// Reader for gain_arg: builds seat and backrest gain settings from the command's JSON value.
support::Result<effects::GainSettingsData, std::string> read_gain(const json& value) {
  return text_error(effects::gain_settings_from_command(value));
}

// ui_arg uses the reader above; the plain arg helpers below rely on the default decoding for their
// type.
shell::ArgSpec game_arg(std::string key) {
  return ui_arg<telemetry::Game>(std::move(key), &read_game);
}
shell::ArgSpec ui_effects_arg(std::string key) {
  return ui_arg<std::vector<effects::UiEffect>>(std::move(key), &read_ui_effects);
}
shell::ArgSpec gain_arg(std::string key) {
  return ui_arg<effects::GainSettingsData>(std::move(key), &read_gain);
}
shell::ArgSpec user_settings_arg(std::string key) {
  return arg<effects::UserSettings>(std::move(key));
}
shell::ArgSpec profile_arg(std::string key) {
  return arg<profiles::ProfileV2>(std::move(key));
}
shell::ArgSpec text_arg(std::string key) {
  return arg<std::string>(std::move(key));
}
// Zone and duration arguments are decoded as 16-bit unsigned values.
shell::ArgSpec u16_arg(std::string key) {
  return arg<std::uint16_t>(std::move(key));
}

// The app-state lock is a temporary: the setup flag is copied and the lock released before the
// reply is built. The reply has the shape {"setup": <flag>}.
CommandResult get_app_state(CommandContext&, Args& args) {
  const auto state = args.state<AppStateSlot>("state").lock()->setup;
  return json{{"setup", state}};
}

}  // namespace

// Every command the UI can invoke is declared here with its run mode and arguments; its body is
// attached afterwards by name.
shell::Router make_command_router() {
  shell::Router router;
  // The trailing empty member of each CommandSpec is left default for every command.
  const auto add = [&router](std::string name, Runs runs, std::vector<shell::ArgSpec> args) {
    router.add(shell::CommandSpec{std::move(name), runs, std::move(args), {}});
  };
  // Effect sets and playback.
  add("load_current_effect", Runs::Sync,
      {state_arg<AppStateSlot>("appState"), ui_effects_arg("effects"), gain_arg("gain")});
  add("set_current_effect_set", Runs::Sync,
      {state_arg<AppStateSlot>("appState"), text_arg("effectSetName"), gain_arg("gain")});
  add("load_internal_effectsets", Runs::Sync,
      {state_arg<AppStateSlot>("appState"), game_arg("game"), text_arg("setType")});
  // Only the effect manager and pause flag are declared as state; the body itself works through
  // the app.
  add("pause_effects", Runs::Sync, {state_arg<EffectManagerSlot>("state"), state_arg<IsPaused>("isPaused")});
  add("play_effects", Runs::Sync,
      {state_arg<EffectManagerSlot>("state"), state_arg<SeatSlot>("seat"), state_arg<IsPaused>("isPaused")});
  add("get_app_state", Runs::Sync, {state_arg<AppStateSlot>("state")});
  add("set_tray_app_enabled", Runs::Sync, {arg<bool>("enabled")});
  // Runs as a task with no arguments; its body repairs the profiles found in the app folders.
  add("fix_iracing_profiles", Runs::Task, {});
  // Profiles, effect sets and settings files.
  add("save_profile", Runs::Sync, {profile_arg("profile")});
  add("update_profile", Runs::Sync, {profile_arg("profile")});
  add("delete_profile", Runs::Sync, {text_arg("profileName")});
  add("load_profiles", Runs::Sync, {});
  add("save_effects_profile", Runs::Sync, {text_arg("effectSetName"), ui_effects_arg("effectSets")});
  add("load_effect_profiles_names", Runs::Sync, {state_arg<AppStateSlot>("appState")});
  add("load_effects_set", Runs::Sync, {});
  add("save_effects_settings", Runs::Sync, {user_settings_arg("effectsSettings")});
  add("save_effect_settings", Runs::Sync,
      {state_arg<AppStateSlot>("appState"), user_settings_arg("effectsSettings")});
  add("load_effect_settings", Runs::Sync, {});
  // Telemetry recording and replay, the running game.
  add("start_telemetry_recording", Runs::Sync, {state_arg<AppStateSlot>("appState")});
  add("stop_telemetry_recording", Runs::Sync, {state_arg<RecorderSlot>("recorder")});
  // A task, unlike the other synchronous commands: its file dialog needs the UI thread while it waits.
  add("start_telemetry_replay", Runs::Task, {state_arg<telemetry::ReplayController>("replay")});
  add("stop_telemetry_replay", Runs::Sync, {state_arg<telemetry::ReplayController>("replay")});
  // Starts a replay from an embedded recording named by fileName, not from a dialog.
  add("effect_profile_test", Runs::Sync,
      {state_arg<telemetry::ReplayController>("replay"), text_arg("fileName")});
  add("get_game_id", Runs::Sync, {state_arg<AppStateSlot>("appState")});
  // Profile import and export.
  add("import_profile", Runs::Sync, {});
  add("download_profile", Runs::Sync, {profile_arg("profile")});
  // Board, zone test and devices.
  add("get_board_info", Runs::Sync, {});
  add("inital_config_for_test", Runs::Sync, {});
  add("demo_actuators", Runs::Sync, {});
  // A task, so waiting on the zone test does not hold the synchronous command path.
  add("play_on", Runs::Task, {u16_arg("zone"), u16_arg("duration")});
  add("open_folder", Runs::Sync, {text_arg("path")});
  add("get_all_connected_boards", Runs::Sync, {});

  // get_app_state is the only body defined in this file.
  router.set_body("get_app_state", get_app_state);
  // Attaches the effect-set, recording and transfer bodies.
  register_playback_bodies(router);
  // Attaches the board, device and file bodies.
  register_device_and_file_bodies(router);
  return router;
}

// The router is moved into the handler, which keeps it alive for as long as the handler is
// installed; it is const, so every call shares it.
void install_invoke_handler(shell::App& app, std::shared_ptr<const shell::Router> router) {
  app.set_command_handler([router = std::move(router)](shell::App& target, shell::CommandCall& call) {
    return router->handle(target, call);
  });
}

}  // namespace app
