/*
 * Checks the command router's table and the error texts it produces. The first test builds the
 * router on its own and compares, for each of the 32 commands, its argument keys in decoding
 * order, which of them are taken from managed state, and whether the command runs as a task or
 * synchronously. The remaining tests call commands through the `AppFixture` dispatcher without the
 * runtime being set up. They check the exact errors for arguments of the wrong type, out of range
 * or missing, for names that are not declared, and for state that is not managed, then check what
 * `get_app_state`, `pause_effects` and `play_effects` answer before start-up.
 */
#include "app/commands.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace app {
namespace {

using nlohmann::json;
using testing::AppFixture;

// Every command with its arguments in decoding order ("state:" marks state arguments).
TEST(CommandTableTest, DeclaresTheThirtyTwoCommandsWithTheirArguments) {
  // The router is built without an application, so this test sees only the declarations and never
  // a handler's behaviour.
  const auto router = make_command_router();
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"load_current_effect", {"state:appState", "effects", "gain"}},
      {"set_current_effect_set", {"state:appState", "effectSetName", "gain"}},
      {"load_internal_effectsets", {"state:appState", "game", "setType"}},
      {"pause_effects", {"state:state", "state:isPaused"}},
      {"play_effects", {"state:state", "state:seat", "state:isPaused"}},
      {"get_app_state", {"state:state"}},
      {"set_tray_app_enabled", {"enabled"}},
      {"fix_iracing_profiles", {}},
      {"save_profile", {"profile"}},
      {"update_profile", {"profile"}},
      {"delete_profile", {"profileName"}},
      {"load_profiles", {}},
      {"save_effects_profile", {"effectSetName", "effectSets"}},
      {"load_effect_profiles_names", {"state:appState"}},
      {"load_effects_set", {}},
      {"save_effects_settings", {"effectsSettings"}},
      {"save_effect_settings", {"state:appState", "effectsSettings"}},
      {"load_effect_settings", {}},
      {"start_telemetry_recording", {"state:appState"}},
      {"stop_telemetry_recording", {"state:recorder"}},
      {"start_telemetry_replay", {"state:replay"}},
      {"stop_telemetry_replay", {"state:replay"}},
      {"effect_profile_test", {"state:replay", "fileName"}},
      {"get_game_id", {"state:appState"}},
      {"import_profile", {}},
      {"download_profile", {"profile"}},
      {"get_board_info", {}},
      {"inital_config_for_test", {}},
      {"demo_actuators", {}},
      {"play_on", {"zone", "duration"}},
      {"open_folder", {"path"}},
      {"get_all_connected_boards", {}},
  };
  // The total is checked on its own, so a command added to the router but missing from `expected`
  // fails here even though the loop below only looks up the listed names.
  ASSERT_EQ(router.names().size(), 32u);
  for (const auto& [name, args] : expected) {
    const auto* spec = router.find(name);
    ASSERT_NE(spec, nullptr) << name;
    std::vector<std::string> declared;
    for (const auto& arg : spec->args) {
      // Prefixing state arguments lets one string comparison check both the key and its kind, e.g.
      // `{"state:replay", "fileName"}` for `effect_profile_test`.
      declared.push_back((arg.kind == shell::ArgSpec::Kind::State ? "state:" : "") + arg.key);
    }
    EXPECT_EQ(declared, args) << name;
    // Only these three commands are expected to be tasks; every other listed command must be
    // `Sync`.
    const bool task = name == "play_on" || name == "fix_iracing_profiles" || name == "start_telemetry_replay";
    EXPECT_EQ(spec->runs, task ? shell::Runs::Task : shell::Runs::Sync) << name;
  }
}

// The answer reads the `setup` flag from `AppStateSlot`, so setting it under the slot's lock
// changes the next reply. The second call passes a positional array and still succeeds, because
// `get_app_state` declares only a state argument.
TEST_F(AppFixture, GetAppStateAnswersSetupFalseUntilStartUpHasFinished) {
  EXPECT_EQ(call("get_app_state"), ok(json{{"setup", false}}));
  app_->state().get<AppStateSlot>()->lock()->setup = true;
  EXPECT_EQ(call("get_app_state", json::array({1})), ok(json{{"setup", true}}));
}

TEST_F(AppFixture, ArgumentErrorsOfTheCommandTable) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"play_on", json{{"zone", 3}, {"duration", 1.5}},
       "invalid args `duration` for command `play_on`: invalid type: floating point `1.5`, expected u16"},
      {"play_on", json{{"zone", 3}, {"duration", 70000}},
       "invalid args `duration` for command `play_on`: invalid value: integer `70000`, expected u16"},
      {"play_on", json{{"zone", -1}, {"duration", 1}},
       "invalid args `zone` for command `play_on`: invalid value: integer `-1`, expected u16"},
      {"set_current_effect_set", json{{"effectSetName", "x"}},
       "invalid args `gain` for command `set_current_effect_set`: command set_current_effect_set missing "
       "required key "
       "gain"},
      {"set_current_effect_set", json{{"effectSetName", "x"}, {"gain", {{"seat", 256}, {"backrest", 100}}}},
       "invalid args `gain` for command `set_current_effect_set`: invalid value: integer `256`, expected u8"},
      {"load_current_effect", json::object(),
       "invalid args `effects` for command `load_current_effect`: command load_current_effect missing "
       "required key "
       "effects"},
      {"load_internal_effectsets", json{{"game", "acc"}, {"setType", "Immersive"}},
       "invalid args `game` for command `load_internal_effectsets`: unknown variant `acc`, expected one of "
       "`AC`, "
       "`ACC`, `ACEVO`, `ACRally`, `iRacing`, `F1 24`, `F1 25`, `LMU`, `PMR`, `R3E`, `AMS2`"},
      {"set_tray_app_enabled", json{{"enabled", "yes"}},
       "invalid args `enabled` for command `set_tray_app_enabled`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"delete_profile", json::array({"a"}),
       "invalid args `profileName` for command `delete_profile`: command delete_profile missing required key "
       "profileName"},
      {"effect_profile_test", json::object(),
       "state not managed for field `replay` on command `effect_profile_test`. The state must be registered "
       "before "
       "this command is used."},
      {"stop_telemetry_recording", json::object(),
       "state not managed for field `recorder` on command `stop_telemetry_recording`. The state must be "
       "registered "
       "before this command is used."},
      {"save_effects_settings", json{{"effectsSettings", {{"effectSetName", "x"}}}},
       "invalid args `effectsSettings` for command `save_effects_settings`: missing field `gain`"},
      {"save_profile", json{{"profile", {{"profileName", "a"}}}},
       "invalid args `profile` for command `save_profile`: missing field `version`"},
      {"download_profile", json{{"profile", json::array({"a", 2, "me", "ACC", json::array(), false})}},
       "invalid args `profile` for command `download_profile`: invalid length 6, expected struct ProfileV2 "
       "with 7 "
       "elements"},
      {"Get_app_state", json::object(), "Command Get_app_state not found"},
      {"get_app_state ", json::object(), "Command get_app_state  not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args), err(c.error)) << c.command << " " << c.args.dump();
  }
  // A bytes payload cannot supply a named value argument, so `path` is reported as taking the
  // wrong kind of payload.
  EXPECT_EQ(call("open_folder", shell::Bytes{1}), err("invalid args `path` for command `open_folder`: "
                                                      "command open_folder expected a value for key path but "
                                                      "the IPC call used a bytes payload"));
}

// Without an effect manager, both commands fail with a null error value rather than a message.
TEST_F(AppFixture, PauseAndPlayFailWithNullWhileThereIsNoEffectManager) {
  EXPECT_EQ(call("pause_effects"), err(nullptr));
  EXPECT_EQ(call("play_effects"), err(nullptr));
}

}  // namespace
}  // namespace app
