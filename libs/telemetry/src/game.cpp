/*
 * Supplies the JSON codec with the enum table for Game and reads a Game, through that table, from
 * a parsed JSON value or from JSON text.
 */
#include "telemetry/game.hpp"

#include "support/json_record.hpp"
#include "support/json_value.hpp"

namespace telemetry {

const support::json::EnumType& json_enum(std::type_identity<Game>) {
  // A function-local static, so the table is built once on the first call, with thread-safe
  // initialisation, and is then shared by every later call.
  static const support::json::EnumType type = [] {
    std::vector<support::json::EnumType::Entry> entries;
    for (Game game : kGames) {
      entries.push_back({static_cast<std::int64_t>(game), game_short_name(game), game_variant_name(game)});
    }
    return support::json::EnumType("Game", std::move(entries));
  }();
  return type;
}

support::json::Result<Game> deserialize_game(const nlohmann::json& value) {
  return support::json::from_value<Game>(value);
}

support::json::Result<Game> deserialize_game_text(std::string_view json_text) {
  return support::json::parse<Game>(json_text);
}

}  // namespace telemetry
