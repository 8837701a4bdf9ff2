#pragma once
// apply_effect_set: builds the effects of a named set (a built-in "INTERNAL:..." set for the running
// game, or a stored profile) and makes the effect manager play them. Used by the start-up task to
// restore the saved set and by the command `set_current_effect_set`.
//
// Locks, in this order: AppState (read and released), the effect manager and the seat (held until
// the manager has the new list), the sample rate (read and released), the game. Main thread or a
// worker; blocks while a playing stream is stopped and started again.
// Log target: app_lib::ui_commands::v2.
#include <string>
#include <string_view>

#include "effects/timer_service.hpp"
#include "folders/folders.hpp"
#include "support/result.hpp"

namespace shell {
class App;
}

namespace app {

struct AppliedEffectSet {
  std::string effect_set_name;
  float seat_gain = 0.0f;
  float backrest_gain = 0.0f;
};

// Errors: "App not ready", "Effect state not ready", "Seat not ready", "Sample Rate not ready",
// "Unable to get config path: <cause>", and the texts of the effect builders (an empty name reads
// ".json": "Unable to read content of <config folder>/.json" when there is none).
support::Result<AppliedEffectSet, std::string> apply_effect_set(shell::App& app, std::string_view name,
                                                                float seat_gain, float backrest_gain,
                                                                const folders::AppFolders& folders,
                                                                const effects::EffectEnv& env);

}  // namespace app
