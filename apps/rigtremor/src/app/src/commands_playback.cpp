// Effect sets and playback: set_current_effect_set, load_current_effect, load_internal_effectsets,
// pause_effects, play_effects, set_tray_app_enabled, fix_iracing_profiles.
#include <cstdio>
#include <optional>
#include <string>

#include "app/effect_sets.hpp"
#include "app/playback.hpp"
#include "app/playback_commands.hpp"
#include "app/runtime.hpp"
#include "app/states.hpp"
#include "app/tray.hpp"
#include "effects/settings.hpp"
#include "engine/effect_manager.hpp"
#include "playback_bodies.hpp"
#include "profiles/builtin_sets.hpp"
#include "profiles/iracing_fix.hpp"
#include "profiles/registry.hpp"
#include "shell/app.hpp"
#include "support/log.hpp"

namespace app {
namespace {

using nlohmann::json;
using shell::Args;
using shell::CommandContext;
using shell::CommandResult;

// Wraps a message as a JSON string error reply.
CommandResult fail_text(std::string text) {
  return support::fail(json(std::move(text)));
}

// Fails with "App not ready" until the Runtime exists. Otherwise it applies the named set with the
// requested seat and backrest gains, and replies with the set name and the applied gains as
// percentages.
CommandResult set_current_effect_set(CommandContext& context, Args& args) {
  // The Runtime runs the start-up task: without it start-up cannot have finished.
  const auto runtime = context.app.state().try_get<Runtime>();
  if (!runtime) {
    return fail_text("App not ready");
  }
  const auto& name = args.get<std::string>("effectSetName");
  const auto& gain = args.get<effects::GainSettingsData>("gain");
  // Both folders and effect environment come from the Runtime, so this call is only reached once
  // it exists.
  auto applied = apply_effect_set(context.app, name, gain.seat, gain.backrest, runtime->folders(),
                                  runtime->effect_env());
  if (!applied) {
    return fail_text(std::move(applied.error()));
  }
  return json{{"effect_set_name", applied->effect_set_name},
              {"gain",
               {{"seat", effects::gain_to_percent(applied->seat_gain)},
                {"backrest", effects::gain_to_percent(applied->backrest_gain)}}}};
}

// Checks readiness in a fixed order and replies with a distinct text for the first gap: app setup
// and Runtime, then effect manager, then seat, then sample rate. Only then does it build the UI
// effects and hand them to the manager.
CommandResult load_current_effect(CommandContext& context, Args& args) {
  auto& app = context.app;
  const auto runtime = app.state().try_get<Runtime>();
  if (!args.state<AppStateSlot>("appState").lock()->setup || !runtime) {
    return fail_text("App not ready");
  }
  auto manager_slot = app.state().get<EffectManagerSlot>();
  auto manager = manager_slot->lock();
  if (!manager) {
    return fail_text("Effect state not ready");
  }
  auto seat_slot = app.state().get<SeatSlot>();
  auto seat = seat_slot->lock();
  if (!seat) {
    return fail_text("Seat not ready");
  }
  std::uint32_t rate = 0;
  {
    auto stored = app.state().get<SampleRateSlot>()->lock();
    if (!stored->has_value()) {
      return fail_text("Sample Rate not ready");
    }
    rate = (*stored)->hz;
  }
  const auto& gain = args.get<effects::GainSettingsData>("gain");
  support::logger("app_lib::ui_commands::v2")
      ->info("Loading with intensity seat:{} backrest:{}%", gain.seat, gain.backrest);
  // Building uses the effect registry, both gains, the stored sample rate and the Runtime's effect
  // environment; a build error is returned as its display text.
  auto built = profiles::build_effects(args.get<std::vector<effects::UiEffect>>("effects"),
                                       profiles::effect_registry(), gain.seat, gain.backrest, rate,
                                       runtime->effect_env());
  if (!built) {
    return fail_text(built.error().display());
  }
  (void)manager->set_effects(std::move(*built), *seat);
  return json();
}

// Builds a built-in effect set for a game and set type, and returns it to the UI as JSON without
// installing it. An unknown set-type text fails before anything is built.
CommandResult load_internal_effectsets(CommandContext& context, Args& args) {
  auto& app = context.app;
  const auto game = args.get<telemetry::Game>("game");
  auto type = profiles::effect_set_type_from_text(args.get<std::string>("setType"));
  if (!type) {
    return fail_text(type.error().display());
  }
  // Falls back to 44100 Hz while no sample rate is stored, so this command works before the device
  // reports one.
  std::uint32_t rate = 44'100;
  if (auto stored = app.state().get<SampleRateSlot>()->lock(); stored->has_value()) {
    rate = (*stored)->hz;
  }
  std::printf("game: %s, type: %s\n", std::string(telemetry::game_variant_name(game)).c_str(),
              profiles::effect_set_type_text(*type).c_str());
  // The effects only live for this call: a runtime-less environment serves as well.
  const auto runtime = app.state().try_get<Runtime>();
  const auto env = runtime ? runtime->effect_env() : effects::default_effect_env();
  // Fixed gains of 0.8 for both seat and backrest, independent of the user's settings.
  auto built = profiles::load_internal_effect_set(game, *type, rate, 0.8f, 0.8f, env);
  if (!built) {
    return fail_text(built.error().display());
  }
  const auto list = profiles::effects_to_ui_effects(*built);
  std::printf("set: %s\n", effects::ui_effects_debug_text(list).c_str());
  std::fflush(stdout);
  // Serializing with the UI serializer and parsing back makes the reply carry the same JSON shape
  // the UI's own serializer writes.
  std::string text;
  effects::serialize_ui_effects(text, list);
  return json::parse(text);
}

// Only a missing effect manager fails, with a null error; any other outcome replies null.
CommandResult pause_effects(CommandContext& context, Args&) {
  const auto log = support::logger("app_lib::ui_commands");
  log->info("Retrieved pause command");
  if (pause_playback(context.app) == PlaybackChange::NoEffectManager) {
    log->error("ManagedEffectManager is None");
    return support::fail(json());
  }
  log->info("Paused effects");
  return json();
}

CommandResult play_effects(CommandContext& context, Args&) {
  const auto log = support::logger("app_lib::ui_commands");
  log->info("Retrieved play command");
  // Every PlaybackChange outcome is handled. A start failure is logged with generic error text,
  // because the outcome does not carry a cause.
  switch (resume_playback(context.app)) {
    case PlaybackChange::NoEffectManager:
      log->error("ManagedEffectManager is None");
      return support::fail(json());
    case PlaybackChange::StartFailed:
      log->error("Failed to play effects: {}", effects::PlaybackError::debug_text());
      return support::fail(json());
    case PlaybackChange::Done:
      break;
  }
  log->info("Play effects");
  return json();
}

// Disabling removes the tray. Enabling builds a tray only when no icon exists yet, so repeated
// enables do not build a second one.
CommandResult set_tray_app_enabled(CommandContext& context, Args& args) {
  auto& app = context.app;
  if (!args.get<bool>("enabled")) {
    remove_tray(app);
    return json();
  }
  // The icon lock is a temporary: only its presence is read.
  const bool has_icon = static_cast<bool>(*app.state().get<TrayState>()->icon.lock());
  if (!has_icon) {
    if (auto built = build_tray(app); !built) {
      return fail_text(std::move(built.error()));
    }
  }
  return json();
}

// Replies with the repair result as JSON, working on the default folders when no Runtime exists.
CommandResult fix_iracing_profiles(CommandContext& context, Args&) {
  return json(profiles::fix_iracing_profiles(app_folders(context.app)));
}

}  // namespace

// Default-constructed folders when the Runtime has not been created yet.
folders::AppFolders app_folders(shell::App& app) {
  const auto runtime = app.state().try_get<Runtime>();
  return runtime ? runtime->folders() : folders::AppFolders{};
}

void register_effect_set_bodies(shell::Router& router) {
  router.set_body("set_current_effect_set", set_current_effect_set);
  router.set_body("load_current_effect", load_current_effect);
  router.set_body("load_internal_effectsets", load_internal_effectsets);
  router.set_body("pause_effects", pause_effects);
  router.set_body("play_effects", play_effects);
  router.set_body("set_tray_app_enabled", set_tray_app_enabled);
  router.set_body("fix_iracing_profiles", fix_iracing_profiles);
}

// Single entry point for all of the playback, recording and transfer bodies used by the router.
void register_playback_bodies(shell::Router& router) {
  register_effect_set_bodies(router);
  register_recording_bodies(router);
  register_transfer_bodies(router);
}

}  // namespace app
