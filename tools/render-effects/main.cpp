// render-effects: plays a scripted driving scenario or a recording through the haptic effects offline
// and writes what the seat's channels would receive as a multichannel WAV file.
//
//   render-effects (--scenario drive [--duration 12] | --recording session.jsonl.gz) --out drive.wav
//                  [--rate 48000]
//                  [--layout eight|four|headphones] [--format f32|s16]
//                  [--effects engine,gearShift,abs,roadFeel,wheelSlip] [--seat-gain 80] [--backrest-gain 80]
//                  [--game iRacing --set Immersive|Competitive] [--profile "My profile.json"]
//
// --game with --set plays that game's built-in effect set, --profile a profile or effect-set file, each
// with its own zones and the given gains, instead of --effects. Each chosen effect plays on all eight zones
// at amplitude 1 / (number of effects), so the mix stays within ±1 at full gain; the gains are percents as in
// the settings. Time, timers and the slip estimator's clock follow the sample position, so the same arguments
// always give the same file.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "effects/effect_kinds.hpp"
#include "effects/render.hpp"
#include "effects/settings.hpp"
#include "effects/wav.hpp"
#include "platform/arguments.hpp"
#include "profiles/builtin_sets.hpp"
#include "profiles/config_files.hpp"
#include "profiles/profile.hpp"
#include "profiles/registry.hpp"
#include "scenarios.hpp"

namespace {

const std::map<std::string, effects::EffectConstructor, std::less<>> kEffects = {
    {"engine", effects::make_engine},
    {"gearShift", effects::make_gear_shift},
    {"abs", effects::make_abs},
    {"roadFeel", effects::make_road_feel},
    {"wheelSlip", effects::make_wheel_slip},
};

// The effects of a built-in set (`set_name` non-empty) or of a profile or effect-set file.
support::Result<effects::EffectList, std::string> load_effects(const std::string& game_name,
                                                               const std::string& set_name,
                                                               const std::string& profile_path, float seat,
                                                               float backrest, std::uint32_t rate,
                                                               const effects::EffectEnv& env) {
  profiles::Result<effects::EffectList> list;
  if (!set_name.empty()) {
    auto game = telemetry::deserialize_game(nlohmann::json(game_name));
    if (!game) {
      return support::fail("--game: " + game.error().text());
    }
    auto type = profiles::effect_set_type_from_text(set_name);
    if (!type) {
      return support::fail("--set: " + type.error().display());
    }
    list = profiles::load_internal_effect_set(*game, *type, rate, seat, backrest, env);
  } else {
    auto text = profiles::read_text_file(platform::path_from_utf8(profile_path));
    if (!text) {
      return support::fail(text.error().display());
    }
    auto profile = profiles::deserialize_profile_v2_content(*text);
    if (!profile) {
      return support::fail("read profile (" + profile_path + "): " + profile.error().text());
    }
    list = profiles::build_effects(profiles::into_profile_v2(std::move(*profile)).effect_sets,
                                   profiles::effect_registry(), seat, backrest, rate, env);
  }
  if (!list) {
    return support::fail(list.error().display());
  }
  return std::move(*list);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Render the haptic effects of a scripted scenario to a multichannel WAV file"};
  std::string scenario = "drive";
  std::string out;
  double seconds = 12.0;
  std::uint32_t rate = 48000;
  std::string layout_name = "eight";
  std::string format_name = "f32";
  std::vector<std::string> names = {"engine", "gearShift", "abs", "roadFeel", "wheelSlip"};
  int seat_gain = 80;
  int backrest_gain = 80;

  std::vector<std::string> scenarios;
  for (auto name : render_effects::scenario_names()) {
    scenarios.emplace_back(name);
  }
  std::string recording;
  auto* scenario_option =
      app.add_option("--scenario", scenario, "Scenario to play")->check(CLI::IsMember(scenarios));
  app.add_option("--recording", recording, "Recording (gzip JSON lines) to play instead of a scenario")
      ->excludes(scenario_option);
  app.add_option("--out,-o", out, "WAV file to write")->required();
  app.add_option("--duration", seconds, "Seconds of driving (a silent quarter second follows)")
      ->check(CLI::Range(0.1, 3600.0));
  app.add_option("--rate", rate, "Sample rate in Hz")->check(CLI::Range(8000u, 192000u));
  app.add_option("--layout", layout_name, "Seat layout")
      ->check(CLI::IsMember({"eight", "four", "headphones"}));
  app.add_option("--format", format_name, "Sample format")->check(CLI::IsMember({"f32", "s16"}));
  app.add_option("--effects", names, "Effects to play")->delimiter(',')->check(CLI::IsMember(kEffects));
  app.add_option("--seat-gain", seat_gain, "Seat gain in percent")->check(CLI::Range(0, 255));
  app.add_option("--backrest-gain", backrest_gain, "Backrest gain in percent")->check(CLI::Range(0, 255));
  std::string game_name;
  std::string set_name;
  std::string profile_path;
  std::vector<std::string> games;
  for (auto game : telemetry::kGames) {
    games.emplace_back(telemetry::game_short_name(game));
  }
  auto* effects_option = app.get_option("--effects");
  auto* game_option =
      app.add_option("--game", game_name, "Game whose built-in set --set plays (AC, iRacing, ...)")
          ->check(CLI::IsMember(games));
  auto* set_option = app.add_option("--set", set_name, "Built-in effect set to play instead of --effects")
                         ->check(CLI::IsMember({"Immersive", "Competitive"}))
                         ->needs(game_option)
                         ->excludes(effects_option);
  game_option->needs(set_option);
  app.add_option("--profile", profile_path, "Profile or effect-set file to play instead of --effects")
      ->excludes(effects_option)
      ->excludes(set_option);
  // UTF-8 arguments, so file names keep every character on Windows too (hence no existence checks
  // above: CLI11 would look the names up in the ANSI code page; opening reports a missing file).
  auto arguments = platform::utf8_arguments(argc, argv);
  std::vector<char*> utf8_argv;
  for (auto& argument : arguments) {
    utf8_argv.push_back(argument.data());
  }
  CLI11_PARSE(app, argc, utf8_argv.data());

  const auto layout = layout_name == "eight"  ? effects::SeatLayout::EightChannelSeat
                      : layout_name == "four" ? effects::SeatLayout::FourChannelSeat
                                              : effects::SeatLayout::HeadPhones;
  std::vector<effects::ScenarioEvent> events;
  if (recording.empty()) {
    events = *render_effects::make_scenario(
        scenario, std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0)));
  } else {
    auto read = render_effects::recording_events(platform::path_from_utf8(recording));
    if (!read) {
      std::fprintf(stderr, "render-effects: %s\n", read.error().c_str());
      return 1;
    }
    events = std::move(*read);
    seconds = std::chrono::duration<double>(events.back().at).count();
    scenario = recording;
  }

  effects::ZoneList zones;
  for (auto zone : effects::kAllZones) {
    zones.push_back({zone, 1.0f / static_cast<float>(names.size())});
  }
  effects::OfflineEnv env;
  effects::EffectList list;
  if (!set_name.empty() || !profile_path.empty()) {
    auto loaded = load_effects(
        game_name, set_name, profile_path, effects::percent_to_gain(static_cast<std::uint8_t>(seat_gain)),
        effects::percent_to_gain(static_cast<std::uint8_t>(backrest_gain)), rate, env.env());
    if (!loaded) {
      std::fprintf(stderr, "render-effects: %s\n", loaded.error().c_str());
      return 1;
    }
    list = std::move(*loaded);
  } else {
    for (const auto& name : names) {
      const effects::UiEffect settings{name, {}, 1.0f, std::nullopt};
      for (auto& effect :
           kEffects.find(name)->second(zones, effects::percent_to_gain(static_cast<std::uint8_t>(seat_gain)),
                                       effects::percent_to_gain(static_cast<std::uint8_t>(backrest_gain)),
                                       rate, settings, env.env())) {
        list.push_back(std::move(effect));
      }
    }
  }

  const auto frames = static_cast<std::size_t>((seconds + 0.25) * rate);
  const auto samples = effects::render_mix(list, env, events, rate, frames, layout);
  const auto format = format_name == "f32" ? effects::WavFormat::Float32 : effects::WavFormat::Int16;
  const auto channels = effects::channel_count(layout);
  if (auto written = effects::write_wav(platform::path_from_utf8(out), samples, channels, rate, format);
      !written) {
    std::fprintf(stderr, "render-effects: %s\n", written.error().message.c_str());
    return 1;
  }
  std::printf("%s: %zu frames, %u channels, %u Hz, %s (%s)\n", out.c_str(), frames,
              static_cast<unsigned>(channels), rate, scenario.c_str(),
              std::string(effects::layout_display_text(layout)).c_str());
  return 0;
}
