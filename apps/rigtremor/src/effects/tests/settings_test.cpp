/*
 * Tests reading and writing the JSON settings: the list of per-effect UI records (`UiEffect`) and
 * the user settings with their percent gains. Records can be read either from an object with named
 * keys or from a positional array. The tests pin defaults, rejections and exact error messages,
 * and compare output against exact compact or pretty text. Gains are stored as whole percents in a
 * byte and held in memory as fractions, so the percent/fraction conversion and its rounding and
 * clamping are checked on their own. `error_of` and `compact` turn results and writes into
 * strings, so each case is a plain string comparison.
 */
#include "effects/settings.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace effects {
namespace {

std::string error_of(const auto& result) {
  // Maps success to the fixed text "<ok>", so an input that should fail but parses shows up as a
  // mismatch instead of a crash.
  return result ? std::string("<ok>") : result.error().message;
}

std::string compact(const std::vector<UiEffect>& effects) {
  std::string out;
  serialize_ui_effects(out, effects);
  return out;
}

TEST(UiEffectReading, MissingOptionalKeysTakeTheirDefaultsAndAreWrittenBackInFull) {
  // Only `effectName` and `activeZones` are required. A missing `relativeGain` reads as 1.0 and a
  // missing `customizations` as no map.
  const auto effects = deserialize_ui_effects(R"([{"effectName":"engine","activeZones":[]}])");
  ASSERT_TRUE(effects) << effects.error().text();
  ASSERT_EQ(effects->size(), 1u);
  EXPECT_EQ((*effects)[0], (UiEffect{"engine", {}, 1.0f, std::nullopt}));
  // Writing always emits all four keys in a fixed order, with the gain as 1.0 and the absent map
  // as null.
  EXPECT_EQ(compact(*effects),
            R"([{"effectName":"engine","activeZones":[],"relativeGain":1.0,"customizations":null}])");
}

TEST(UiEffectReading, ObjectAndArrayFormsReadTheSameRecord) {
  // The unknown zone name is kept as text, so zone names are not checked against the seat zones
  // here.
  const UiEffect expected{"abs", {{"seatFrontLeft", 0.4f}, {"noSuchZone", 1.0f}}, 1.5f, Customizations{}};
  // Three spellings of one record: the object form with object zones; the object form with
  // reordered keys, an unknown nested key that is skipped, array zones and 1e0 for 1; and the
  // four-element positional form that mixes both zone forms.
  for (const char* text : {
           R"([{"effectName":"abs","activeZones":[{"zoneName":"seatFrontLeft","amplitude":0.4},)"
           R"({"amplitude":1,"zoneName":"noSuchZone"}],"relativeGain":1.5,"customizations":{}}])",
           R"([{"customizations":{},"relativeGain":1.5,"extra":{"nested":[1,{"x":null}]},)"
           R"("activeZones":[["seatFrontLeft",0.4],["noSuchZone",1e0]],"effectName":"abs"}])",
           R"([["abs",[["seatFrontLeft",0.4],{"zoneName":"noSuchZone","amplitude":1.0}],1.5,{}]])",
       }) {
    SCOPED_TRACE(text);
    const auto effects = deserialize_ui_effects(text);
    ASSERT_TRUE(effects) << effects.error().text();
    ASSERT_EQ(effects->size(), 1u);
    EXPECT_EQ((*effects)[0], expected);
  }
}

TEST(UiEffectReading, CustomizationsKeepTheirValuesAsReadAndNoMapDiffersFromAnEmptyOne) {
  const auto effects = deserialize_ui_effects(
      R"([{"effectName":"wheelSlip","activeZones":[],"customizations":{"front_left__max_slip":"12.5",)"
      R"("rpm_min":2000,"weird":[1.5,true,null,{"a":"b"}]}},)"
      R"({"effectName":"engine","activeZones":[],"customizations":{}},)"
      R"({"effectName":"engine","activeZones":[],"customizations":null}])");
  ASSERT_TRUE(effects) << effects.error().text();
  // Customization values are kept as raw JSON: the string "12.5" stays a string, 2000 stays an
  // unsigned number, and nested arrays and objects survive.
  const auto& map = *(*effects)[0].customizations;
  EXPECT_EQ(map.at("front_left__max_slip"), "12.5");
  EXPECT_TRUE(map.at("rpm_min").is_number_unsigned());
  // An empty object reads as an empty map, while null reads as no map; writing keeps the two
  // apart.
  EXPECT_EQ((*effects)[1].customizations, Customizations{});
  EXPECT_EQ((*effects)[2].customizations, std::nullopt);
  EXPECT_EQ(compact(*effects),
            R"([{"effectName":"wheelSlip","activeZones":[],"relativeGain":1.0,"customizations":)"
            R"({"front_left__max_slip":"12.5","rpm_min":2000,"weird":[1.5,true,null,{"a":"b"}]}},)"
            R"({"effectName":"engine","activeZones":[],"relativeGain":1.0,"customizations":{}},)"
            R"({"effectName":"engine","activeZones":[],"relativeGain":1.0,"customizations":null}])");
}

struct ErrorCase {
  const char* text;
  const char* message;
};

TEST(UiEffectReading, RefusesBadInputWithTheRecordsTexts) {
  // Errors carry fixed message texts, so callers and logs can match them. A null gain is refused
  // rather than defaulted. The positional form needs exactly four elements, and a fifth gives
  // "trailing characters". Duplicate keys, a zone pair of the wrong length, string numbers, a map
  // where a sequence belongs, a non-array top level and text after the document are all refused.
  const ErrorCase cases[] = {
      {R"([{"effectName":"engine","activeZones":[],"relativeGain":null}])",
       "invalid type: null, expected f32"},
      {R"([["engine",[],1.0]])", "invalid length 3, expected struct UiEffect with 4 elements"},
      {R"([["engine",[]]])", "invalid length 2, expected struct UiEffect with 4 elements"},
      {R"([["engine",[],1.0,null,5]])", "trailing characters"},
      {R"([{"effectName":"engine","effectName":"abs","activeZones":[]}])", "duplicate field `effectName`"},
      {R"([{"activeZones":[]}])", "missing field `effectName`"},
      {R"([{"effectName":"engine"}])", "missing field `activeZones`"},
      {R"([{"effectName":"engine","activeZones":[{"zoneName":"seatFrontLeft"}]}])",
       "missing field `amplitude`"},
      {R"([{"effectName":"engine","activeZones":[["seatFrontLeft"]]}])",
       "invalid length 1, expected struct ActiveZones with 2 elements"},
      {R"([{"effectName":"engine","activeZones":[],"customizations":"x"}])",
       "invalid type: string \"x\", expected a map"},
      {R"([{"effectName":"engine","activeZones":{}}])", "invalid type: map, expected a sequence"},
      {R"({"effectName":"engine","activeZones":[]})", "invalid type: map, expected a sequence"},
      {R"(["engine"])", "invalid type: string \"engine\", expected struct UiEffect"},
      {R"([{"effectName":"engine","activeZones":[{"zoneName":"a","amplitude":"1"}]}])",
       "invalid type: string \"1\", expected f32"},
      {R"([] x)", "trailing characters"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_of(deserialize_ui_effects(text)), message);
  }
}

TEST(UiEffectReading, ParsedValuesFollowTheSameRules) {
  const auto value = nlohmann::json::parse(
      R"([{"effectName":"roadFeel","activeZones":[["backrestBottomLeft",0.9]],"unknown":1},)"
      R"(["gearShift",[],2.0,{"k":1}]])");
  // The already-parsed form follows the same rules: unknown keys are ignored, positional records
  // are accepted and the same messages come back.
  const auto effects = deserialize_ui_effect_content(value);
  ASSERT_TRUE(effects) << effects.error().text();
  EXPECT_EQ(*effects, (std::vector<UiEffect>{{"roadFeel", {{"backrestBottomLeft", 0.9f}}, 1.0f, std::nullopt},
                                             {"gearShift", {}, 2.0f, Customizations{{"k", 1}}}}));
  EXPECT_EQ(error_of(deserialize_ui_effect_content(nlohmann::json::parse(R"({"a":1})"))),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(error_of(deserialize_ui_effect_content(nlohmann::json::parse(R"([["x",[],1.0]])"))),
            "invalid length 3, expected struct UiEffect with 4 elements");
}

TEST(UiEffectWriting, NonFiniteFloatsAreWrittenAsNullAndThenRefused) {
  const std::vector<UiEffect> effects{
      {"engine", {{"seatFrontLeft", std::numeric_limits<float>::infinity()}}, 0.1f, std::nullopt}};
  // Infinity has no JSON number form, so the amplitude is written as null.
  const std::string text = compact(effects);
  EXPECT_EQ(text, R"([{"effectName":"engine","activeZones":[{"zoneName":"seatFrontLeft","amplitude":null}],)"
                  R"("relativeGain":0.1,"customizations":null}])");
  // Reading that null fails, so a non-finite value does not survive a write and read.
  EXPECT_EQ(error_of(deserialize_ui_effects(text)), "invalid type: null, expected f32");
}

TEST(UiEffectWriting, DebugTextNamesTheMembers) {
  const std::vector<UiEffect> effects{{"engine", {{"seatFrontLeft", 0.4f}}, 1.0f, std::nullopt}};
  // Debug text uses snake_case member names and writes an absent map as None.
  EXPECT_EQ(ui_effects_debug_text(effects),
            R"([UiEffect { effect_name: "engine", active_zones: [ActiveZones { zone_name: "seatFrontLeft", )"
            R"(amplitude: 0.4 }], relative_gain: 1.0, customizations: None }])");
}

TEST(UserSettingsReading, ReadsPercentGainsAsFractionsWithTheTrayOffByDefault) {
  const auto settings =
      deserialize_user_settings(R"({"effectSetName":"My set","gain":{"seat":80,"backrest":100}})");
  ASSERT_TRUE(settings) << settings.error().text();
  // Gains are whole percents divided by 100, so 80 becomes 0.8; a missing `trayAppEnabled` means
  // false.
  EXPECT_EQ(*settings, (UserSettings{"My set", {0.8f, 1.0f}, false}));

  // Leading and trailing whitespace is accepted, the positional form may leave out the tray flag,
  // and the gain may itself be a [seat, backrest] pair; 255 reads as 2.55.
  const auto array = deserialize_user_settings(R"(  ["x", [0, 255]]  )");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, (UserSettings{"x", {0.0f, 2.55f}, false}));

  const auto full = deserialize_user_settings(R"(["x", {"backrest":1,"seat":2}, true])");
  ASSERT_TRUE(full) << full.error().text();
  // In the object form of the gain, key order does not matter: seat 2 and backrest 1 give 0.02 and
  // 0.01.
  EXPECT_EQ(*full, (UserSettings{"x", {0.02f, 0.01f}, true}));
}

TEST(UserSettingsReading, RefusesBadInputWithTheRecordsTexts) {
  // A gain must be an integer from 0 to 255. Even 8e1 is refused, because it is read as the float
  // 80.0. The length message says three elements although two are accepted, and a fourth element
  // gives "trailing characters".
  const ErrorCase cases[] = {
      {R"({"effectSetName":"x","gain":{"seat":80.5,"backrest":80}})",
       "invalid type: floating point `80.5`, expected u8"},
      {R"({"effectSetName":"x","gain":{"seat":8e1,"backrest":80}})",
       "invalid type: floating point `80.0`, expected u8"},
      {R"({"effectSetName":"x","gain":{"seat":-1,"backrest":80}})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"effectSetName":"x","gain":{"seat":256,"backrest":80}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"effectSetName":"x","gain":{"seat":255.4,"backrest":80}})",
       "invalid type: floating point `255.4`, expected u8"},
      {R"({"effectSetName":"x","gain":{"seat":null,"backrest":80}})", "invalid type: null, expected u8"},
      {R"({"effectSetName":"x","gain":{"seat":1}})", "missing field `backrest`"},
      {R"({"effectSetName":"x","gain":[1]})",
       "invalid length 1, expected struct GainSettingsData with 2 elements"},
      {R"({"gain":{"seat":1,"backrest":1}})", "missing field `effectSetName`"},
      {R"({"trayAppEnabled":true})", "missing field `effectSetName`"},
      {R"({"effectSetName":"x"})", "missing field `gain`"},
      {R"({"effectSetName":"x","gain":{"seat":1,"backrest":1},"trayAppEnabled":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"(["x"])", "invalid length 1, expected struct UserSettings with 3 elements"},
      {R"(["x",[1,1],false,1])", "trailing characters"},
      {R"("INTERNAL:IMMERSIVE")",
       "invalid type: string \"INTERNAL:IMMERSIVE\", expected struct UserSettings"},
      {R"({"effectSetName":"x","gain":{"seat":1,"backrest":1}} {})", "trailing characters"},
      {R"({"effectSetName":"x","effectSetName":"y","gain":{"seat":1,"backrest":1}})",
       "duplicate field `effectSetName`"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_of(deserialize_user_settings(text)), message);
  }
}

TEST(UserSettingsReading, TrailingWhitespaceIsAllowed) {
  EXPECT_TRUE(
      deserialize_user_settings("{\"effectSetName\":\"x\",\"gain\":{\"seat\":1,\"backrest\":1}}\n\t "));
}

TEST(UserSettingsWriting, PrettyAndCompactFormsOfTheDefaults) {
  std::string pretty;
  // The defaults are the set name "INTERNAL:IMMERSIVE", both gains at 80 percent and the tray off.
  serialize_user_settings_pretty(pretty, default_user_settings());
  // Pretty output indents by two spaces and ends without a newline.
  EXPECT_EQ(pretty,
            "{\n"
            "  \"effectSetName\": \"INTERNAL:IMMERSIVE\",\n"
            "  \"gain\": {\n"
            "    \"seat\": 80,\n"
            "    \"backrest\": 80\n"
            "  },\n"
            "  \"trayAppEnabled\": false\n"
            "}");
  std::string text;
  serialize_user_settings(text, default_user_settings());
  EXPECT_EQ(
      text,
      R"({"effectSetName":"INTERNAL:IMMERSIVE","gain":{"seat":80,"backrest":80},"trayAppEnabled":false})");
  // The pretty text reads back to the same defaults, so writing and reading round-trip.
  EXPECT_EQ(deserialize_user_settings(pretty), default_user_settings());
}

TEST(GainPercents, FractionsRoundHalfAwayFromZeroAndStayWithinAByte) {
  struct Case {
    float gain;
    std::uint8_t percent;
  };
  // The percent is gain × 100 rounded half away from zero, then clamped to a byte. For example,
  // 0.125 gives 12.5 and then 13, 0.124 gives 12, and 2.554 gives 255.4 and then 255. Values above
  // 2.55 and +infinity clamp to 255, while negatives, −infinity and NaN give 0.
  const Case cases[] = {
      {0.8f, 80},
      {0.0f, 0},
      {0.125f, 13},
      {0.124f, 12},
      {1.0f, 100},
      {2.55f, 255},
      {2.554f, 255},
      {2.56f, 255},
      {-0.3f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 255},
      {-std::numeric_limits<float>::infinity(), 0},
  };
  for (const auto& [gain, percent] : cases) {
    SCOPED_TRACE(gain);
    EXPECT_EQ(gain_to_percent(gain), percent);
  }
  // Every byte value survives a percent → fraction → percent round trip, so stored settings do not
  // drift.
  for (int percent = 0; percent <= 255; ++percent) {
    EXPECT_EQ(gain_to_percent(percent_to_gain(static_cast<std::uint8_t>(percent))), percent);
  }
}

TEST(GainSettings, CommandValuesAreReadAsPercentsAndScaled) {
  const auto value = nlohmann::json::parse(R"({"seat":50,"backrest":70,"other":"x"})");
  // The raw reader keeps the integer percents and ignores the unknown `other` key.
  const auto percents = deserialize_gain_settings(value);
  ASSERT_TRUE(percents) << percents.error().text();
  EXPECT_EQ(*percents, (GainPercents{50, 70}));
  // The command path reads the same percents and then divides them by 100.
  const auto gains = gain_settings_from_command(value);
  ASSERT_TRUE(gains);
  EXPECT_EQ(*gains, (GainSettingsData{0.5f, 0.7f}));
  EXPECT_EQ(error_of(gain_settings_from_command(nlohmann::json::parse(R"({"seat":50.5,"backrest":7})"))),
            "invalid type: floating point `50.5`, expected u8");
  EXPECT_EQ(error_of(gain_settings_from_command(nlohmann::json::parse("3"))),
            "invalid type: integer `3`, expected struct GainSettingsData");
}

TEST(GainSettings, GainEntryIsOneMemberOfACompactObject) {
  std::string out;
  // `serialize_gain_entry` writes only the `gain` member, so the caller must open and close the
  // enclosing object around it.
  support::json::Writer writer(out);
  writer.begin_object();
  // 0.125 rounds to 13 and 2.56 clamps from 256 to 255, the same rules as `gain_to_percent`.
  serialize_gain_entry(writer, GainSettingsData{0.125f, 2.56f});
  writer.end_object();
  EXPECT_EQ(out, R"({"gain":{"seat":13,"backrest":255}})");
}

}  // namespace
}  // namespace effects
