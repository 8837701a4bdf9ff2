/*
 * Loads a named effect set into the running effect manager for the current seat. It first checks
 * that the app state is set up and that the manager, seat and stored sample rate are present,
 * returning the first missing one as an error. It then builds the effect list either from a
 * built-in set for the current game or from a profile file in the config folder, both at the
 * stored rate and the given gains. On success it passes the list to the manager and returns the
 * name and gains.
 */
#include "app/effect_sets.hpp"

#include "app/states.hpp"
#include "engine/effect_manager.hpp"
#include "profiles/builtin_sets.hpp"
#include "profiles/registry.hpp"
#include "shell/app.hpp"
#include "support/log.hpp"

namespace app {

support::Result<AppliedEffectSet, std::string> apply_effect_set(shell::App& app, std::string_view name,
                                                                float seat_gain, float backrest_gain,
                                                                const folders::AppFolders& folders,
                                                                const effects::EffectEnv& env) {
  if (!app.state().get<AppStateSlot>()->lock()->setup) {
    return support::fail(std::string("App not ready"));
  }
  auto manager_slot = app.state().get<EffectManagerSlot>();
  auto manager = manager_slot->lock();
  if (!manager) {
    return support::fail(std::string("Effect state not ready"));
  }
  auto seat_slot = app.state().get<SeatSlot>();
  auto seat = seat_slot->lock();
  if (!seat) {
    return support::fail(std::string("Seat not ready"));
  }
  // The rate is read inside its own scope, so the SampleRateSlot lock is released before any
  // loading starts, while the manager and seat locks stay held.
  std::uint32_t rate = 0;
  {
    auto stored = app.state().get<SampleRateSlot>()->lock();
    if (!stored->has_value()) {
      return support::fail(std::string("Sample Rate not ready"));
    }
    rate = (*stored)->hz;
  }
  const auto log = support::logger("app_lib::ui_commands::v2");
  log->info("Loading effect set {} with intensity seat:{} backrest:{}%", name, seat_gain, backrest_gain);
  auto config = folders::config_dir(folders);
  if (!config) {
    return support::fail("Unable to get config path: " + config.error().message);
  }
  // Starts as a failure holding a default Error only so the variable exists; both branches below
  // replace it.
  profiles::Result<effects::EffectList> built = support::fail(profiles::Error{});
  // "INTERNAL:" anywhere in the name picks a built-in set. "IMMERSIVE" anywhere picks Immersive,
  // otherwise Competitive, so "INTERNAL:IMMERSIVE" gives Immersive. With no game stored,
  // AssettoCorsa is used.
  if (name.find("INTERNAL:") != std::string_view::npos) {
    auto game = app.state().get<GameSlot>()->lock();
    const auto type = name.find("IMMERSIVE") != std::string_view::npos ? profiles::EffectSetType::Immersive
                                                                       : profiles::EffectSetType::Competitive;
    log->info("Use internal effect set");
    built = profiles::load_internal_effect_set(game->value_or(telemetry::Game::AssettoCorsa), type, rate,
                                               seat_gain, backrest_gain, env);
  } else {
    log->info("Going to load effects from json");
    built = profiles::load_profile_effects(name, *config, seat_gain, backrest_gain, rate, env);
  }
  if (!built) {
    return support::fail(built.error().display());
  }
  (void)manager->set_effects(std::move(*built), *seat);
  return AppliedEffectSet{std::string(name), seat_gain, backrest_gain};
}

}  // namespace app
