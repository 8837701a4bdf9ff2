#pragma once
// The supported games. Each has three names: the variant name (log texts), the short name (the only
// name read or written in JSON: recordings, the car_state event, profiles, command arguments) and
// the long name (texts for people: recording file names, log messages).
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <type_traits>

#include "support/json_reader.hpp"

namespace support::json {
class EnumType;
}

namespace telemetry {

// Declaration order is the game index used by the sources.
enum class Game : std::uint8_t {
  AssettoCorsa,
  AssettoCorsaCompetizione,
  AssettoCorsaEvo,
  AssettoCorsaRally,
  IRacing,
  F1_24,
  F1_25,
  LMU,
  PMR,
  R3E,
  Automobilista2,
};

inline constexpr std::size_t kGameCount = 11;

// Every game in declaration order.
inline constexpr std::array<Game, kGameCount> kGames = {
    Game::AssettoCorsa,
    Game::AssettoCorsaCompetizione,
    Game::AssettoCorsaEvo,
    Game::AssettoCorsaRally,
    Game::IRacing,
    Game::F1_24,
    Game::F1_25,
    Game::LMU,
    Game::PMR,
    Game::R3E,
    Game::Automobilista2,
};

namespace detail {
inline constexpr std::array<std::string_view, kGameCount> kShortNames = {
    "AC", "ACC", "ACEVO", "ACRally", "iRacing", "F1 24", "F1 25", "LMU", "PMR", "R3E", "AMS2"};
inline constexpr std::array<std::string_view, kGameCount> kLongNames = {"Assetto Corsa",
                                                                        "Assetto Corsa Competizione",
                                                                        "Assetto Corsa Evo",
                                                                        "Assetto Corsa Rally",
                                                                        "iRacing",
                                                                        "F1 24",
                                                                        "F1 25",
                                                                        "LMU",
                                                                        "PMR",
                                                                        "R3E",
                                                                        "Automobilista 2"};
inline constexpr std::array<std::string_view, kGameCount> kVariantNames = {"AssettoCorsa",
                                                                           "AssettoCorsaCompetizione",
                                                                           "AssettoCorsaEvo",
                                                                           "AssettoCorsaRally",
                                                                           "IRacing",
                                                                           "F1_24",
                                                                           "F1_25",
                                                                           "LMU",
                                                                           "PMR",
                                                                           "R3E",
                                                                           "Automobilista2"};
}  // namespace detail

// "ACC", "F1 24", "AMS2", ...
constexpr std::string_view game_short_name(Game game) {
  return detail::kShortNames[static_cast<std::size_t>(game)];
}
// "Assetto Corsa Competizione", "Automobilista 2", ...
constexpr std::string_view game_long_name(Game game) {
  return detail::kLongNames[static_cast<std::size_t>(game)];
}
// The log text: "AssettoCorsaCompetizione", "F1_24", ...
constexpr std::string_view game_variant_name(Game game) {
  return detail::kVariantNames[static_cast<std::size_t>(game)];
}

// Reads a Game from an already parsed JSON value: the short name as a string (exact, case
// sensitive) or an object whose single member has the short name as key and null as value.
// Errors: "unknown variant `acc`, expected one of `AC`, `ACC`, ... `AMS2`"; an object with no or
// several members: "invalid value: map, expected map with a single key"; another kind: "invalid
// type: ..., expected string or map"; a member value other than null: "invalid type: ..., expected
// unit variant".
support::json::Result<Game> deserialize_game(const nlohmann::json& value);
// The same from JSON text (the messages then carry the position). A separate name: a string would
// convert to either parameter type.
support::json::Result<Game> deserialize_game_text(std::string_view json_text);

// Codec hook: lets records hold a Game (written as its short name).
const support::json::EnumType& json_enum(std::type_identity<Game>);

}  // namespace telemetry
