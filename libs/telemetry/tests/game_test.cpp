/*
 * Checks that every Game variant, in declaration order, has a fixed variant, short and long name.
 * It also checks how the two deserializers handle short names. A short name is accepted as a bare
 * string or as a single-key map whose value is null. Anything else is refused with a fixed
 * message, and parsing from text adds the position of the failure.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "telemetry/game.hpp"

namespace telemetry {
namespace {

// Each row must sit at its enum value's index: row i holds the variant whose cast to size_t is i,
// so kGames lists the enum in declaration order.
TEST(Game, HasThreeNamesPerVariantInDeclarationOrder) {
  struct Row {
    Game game;
    std::string_view variant;
    std::string_view short_name;
    std::string_view long_name;
  };
  const Row rows[] = {
      {Game::AssettoCorsa, "AssettoCorsa", "AC", "Assetto Corsa"},
      {Game::AssettoCorsaCompetizione, "AssettoCorsaCompetizione", "ACC", "Assetto Corsa Competizione"},
      {Game::AssettoCorsaEvo, "AssettoCorsaEvo", "ACEVO", "Assetto Corsa Evo"},
      {Game::AssettoCorsaRally, "AssettoCorsaRally", "ACRally", "Assetto Corsa Rally"},
      {Game::IRacing, "IRacing", "iRacing", "iRacing"},
      {Game::F1_24, "F1_24", "F1 24", "F1 24"},
      {Game::F1_25, "F1_25", "F1 25", "F1 25"},
      {Game::LMU, "LMU", "LMU", "LMU"},
      {Game::PMR, "PMR", "PMR", "PMR"},
      {Game::R3E, "R3E", "R3E", "R3E"},
      {Game::Automobilista2, "Automobilista2", "AMS2", "Automobilista 2"},
  };
  // ASSERT rather than EXPECT, so a kGames of a different length stops the test before the loop
  // indexes rows past its end.
  ASSERT_EQ(std::size(rows), kGames.size());
  for (std::size_t i = 0; i < kGames.size(); ++i) {
    EXPECT_EQ(kGames[i], rows[i].game);
    EXPECT_EQ(static_cast<std::size_t>(rows[i].game), i);
    EXPECT_EQ(game_variant_name(rows[i].game), rows[i].variant);
    EXPECT_EQ(game_short_name(rows[i].game), rows[i].short_name);
    EXPECT_EQ(game_long_name(rows[i].game), rows[i].long_name);

    // Every short name reads back, in both forms and on both paths.
    const std::string quoted = "\"" + std::string(rows[i].short_name) + "\"";
    EXPECT_EQ(deserialize_game_text(quoted), rows[i].game);
    // Map form: the single key names the variant and its value must be null, as the refused
    // {"ACC":1} case in the next test shows.
    EXPECT_EQ(deserialize_game_text("{" + quoted + ":null}"), rows[i].game);
    EXPECT_EQ(deserialize_game(nlohmann::json(rows[i].short_name)), rows[i].game);
    EXPECT_EQ(deserialize_game(nlohmann::json::object({{rows[i].short_name, nullptr}})), rows[i].game);
  }
}

// The list follows kGames order and uses short names; the `{}` placeholder is filled in by
// unknown() below.
const char* const kUnknown =
    "unknown variant `{}`, expected one of `AC`, `ACC`, `ACEVO`, `ACRally`, `iRacing`, `F1 24`, `F1 25`, "
    "`LMU`, `PMR`, "
    "`R3E`, `AMS2`";

std::string unknown(std::string_view name) {
  std::string text = kUnknown;
  // Replaces the first `{}` only, e.g. unknown("acc") gives "unknown variant `acc`, expected one
  // of `AC`, ...".
  text.replace(text.find("{}"), 2, name);
  return text;
}

// Matching is exact and case-sensitive: "acc", "Ac" and "iracing" are refused, and "F124" lacks
// the space. Maps fail on zero or two keys or a non-null value, and other JSON types fail with
// their kind named.
TEST(DeserializeGame, FromParsedValuesRefusesWithFixedMessages) {
  struct Case {
    nlohmann::json value;
    std::string message;
  };
  const Case cases[] = {
      {"acc", unknown("acc")},
      {"Ac", unknown("Ac")},
      {"F124", unknown("F124")},
      {nlohmann::json::object({{"iracing", nullptr}}), unknown("iracing")},
      {nlohmann::json::object(), "invalid value: map, expected map with a single key"},
      {nlohmann::json::object({{"AC", nullptr}, {"ACC", nullptr}}),
       "invalid value: map, expected map with a single key"},
      {nlohmann::json::object({{"ACC", 1}}), "invalid type: integer `1`, expected unit variant"},
      {5, "invalid type: integer `5`, expected string or map"},
      {nullptr, "invalid type: null, expected string or map"},
      {nlohmann::json::array({"ACC"}), "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    const auto result = deserialize_game(c.value);
    ASSERT_FALSE(result) << c.value.dump();
    EXPECT_EQ(result.error().text(), c.message) << c.value.dump();
  }
}

// Whitespace around the value is accepted. In `"acc"` the failure is placed at column 5, the
// closing quote of the five-character token. The trailing case compares only the message field,
// without a position.
TEST(DeserializeGame, FromTextAddsThePosition) {
  EXPECT_EQ(deserialize_game_text(R"( "R3E" )"), Game::R3E);
  const auto lower = deserialize_game_text(R"("acc")");
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().text(), unknown("acc") + " at line 1 column 5");
  const auto trailing = deserialize_game_text(R"("ACC" "AC")");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message, "trailing characters");
}

}  // namespace
}  // namespace telemetry
