// Table tests of the JSON record codec over a small record set that exercises every field kind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "support/json_record.hpp"
#include "support/json_value.hpp"

namespace codec_test {

enum class Mode { Eco, Sport, Race };
enum class Side { Left, Right };

// Nested record of Sample. Its optional tag lets the tests read and write null inside a nested
// value.
struct Point {
  float x = 0;
  std::optional<std::uint32_t> tag;
  friend bool operator==(const Point&, const Point&) = default;
};

// Covers each field kind the codec maps: string, u32, optional enum, nested record, vector,
// 128-bit integer, f64, and two fields with defaults. json_record(Sample) registers the fields in
// this order, and written keys and the array form follow it.
struct Sample {
  std::string name;
  std::uint32_t count = 0;
  std::optional<Mode> mode;
  Point point;
  std::vector<std::int32_t> values;
  support::Uint128 stamp = 0;
  double ratio = 0;
  float gain = 1;     // defaulted
  bool flag = false;  // defaulted
  friend bool operator==(const Sample&, const Sample&) = default;
};

// Percent in JSON, fraction in memory: a custom field codec.
struct Percent {
  // The JSON value is read as a u8, so anything outside 0 to 255 fails with the u8 message, as 256
  // does below. The result is then divided by 100, so 80 becomes 0.8f.
  static support::json::Status read(support::json::Reader& reader, float& value) {
    std::uint8_t percent = 0;
    auto status = support::json::Codec<std::uint8_t>::read(reader, percent);
    value = static_cast<float>(percent) / 100.0f;
    return status;
  }
  // Inverse of read: the fraction times 100 is rounded to the nearest integer, so 0.5f is written
  // as 50.
  static void write(support::json::Writer& writer, float value) {
    writer.unsigned_integer(static_cast<std::uint64_t>(std::lround(value * 100)));
  }
};

// Covers a custom codec, an accessor pair instead of a member pointer, a string-keyed map, and an
// optional map of free-form JSON values.
struct Settings {
  std::string title;
  float volume = 0;
  Side side = Side::Left;
  std::map<std::string, double> levels;
  // Holds arbitrary nlohmann::json values, which are written back as they were read, sorted by
  // key.
  std::optional<std::map<std::string, nlohmann::json>> extra;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The first string of each variant is its JSON name, used for reading and writing. The second is
// its display name in debug_text, as Some(Sport) shows. The static local builds the table once.
const support::json::EnumType& json_enum(std::type_identity<Mode>) {
  static const auto type = support::json::enumeration<Mode>(
      "Mode", {{Mode::Eco, "eco", "Eco"}, {Mode::Sport, "sport", "Sport"}, {Mode::Race, "race", "Race"}});
  return type;
}

// JSON names are the single letters L and R. With only two variants, the unknown-variant message
// lists them as `L` or `R`.
const support::json::EnumType& json_enum(std::type_identity<Side>) {
  static const auto type =
      support::json::enumeration<Side>("Side", {{Side::Left, "L", "Left"}, {Side::Right, "R", "Right"}});
  return type;
}

// Point has two registered fields, so its array form needs exactly 2 elements even though tag is
// optional, and [0] is refused.
const support::json::RecordType& json_record(std::type_identity<Point>) {
  using support::json::field;
  static const auto type =
      support::json::record<Point>("Point", field("x", &Point::x), field("tag", &Point::tag));
  return type;
}

// Nine fields, matching the 9 elements the array form expects. Only gain and flag carry
// default_value, so only they may be left off the end of an array. In array form an optional such
// as mode must still appear, as null, although object form may leave it out.
const support::json::RecordType& json_record(std::type_identity<Sample>) {
  using support::json::default_value;
  using support::json::field;
  static const auto type = support::json::record<Sample>(
      "Sample", field("name", &Sample::name), field("count", &Sample::count), field("mode", &Sample::mode),
      field("point", &Sample::point), field("values", &Sample::values), field("stamp", &Sample::stamp),
      field("ratio", &Sample::ratio), field("gain", &Sample::gain, default_value(1.0f)),
      field("flag", &Sample::flag, default_value(false)));
  return type;
}

// volume goes through Percent and is named volume_pct in debug_text. side is reached through
// getter and setter lambdas. None of the five fields has a default, so the array form needs all 5
// elements.
const support::json::RecordType& json_record(std::type_identity<Settings>) {
  using support::json::field;
  static const auto type = support::json::record<Settings>(
      "Settings", field("title", &Settings::title),
      field("volume", &Settings::volume, support::json::with_codec<Percent>,
            support::json::logged_as("volume_pct")),
      field(
          "side", [](const Settings& s) { return s.side; }, [](Settings& s, Side side) { s.side = side; }),
      field("levels", &Settings::levels), field("extra", &Settings::extra));
  return type;
}

}  // namespace codec_test

namespace {

using codec_test::Mode;
using codec_test::Point;
using codec_test::Sample;
using codec_test::Settings;
using support::json::Style;

// Compact text of sample(). The stamp is the largest unsigned 128-bit value, which does not fit in
// 64 bits. Floats are written with a decimal part, such as gain's 1.0.
constexpr const char* kSampleText =
    R"({"name":"a","count":7,"mode":"sport","point":{"x":0.5,"tag":3},"values":[1,-2],)"
    R"("stamp":340282366920938463463374607431768211455,"ratio":0.1,"gain":1.0,"flag":true})";

// Builds the same value as kSampleText field for field; gain keeps its default of 1.
Sample sample() {
  Sample s;
  s.name = "a";
  s.count = 7;
  s.mode = Mode::Sport;
  s.point = {0.5f, 3};
  s.values = {1, -2};
  s.stamp = ~support::Uint128{0};
  s.ratio = 0.1;
  s.flag = true;
  return s;
}

// --- Reading: accepted inputs ----------------------------------------------------------------

struct AcceptCase {
  const char* name;
  const char* input;
  const char* written;  // the value read, written back compactly
};

class JsonAccepts : public testing::TestWithParam<AcceptCase> {};

TEST_P(JsonAccepts, ReadsAndWritesBack) {
  // The value is checked through its compact rewrite, so every accepted form must produce exactly
  // the expected text.
  const auto result = support::json::parse<Sample>(GetParam().input);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(support::json::to_text(*result), GetParam().written);
}

// Keys may come in any order with surrounding whitespace, and unknown keys are skipped with their
// nested values, brackets inside strings included. Missing optionals read as null and missing
// defaulted fields take their defaults. An enum may be given as a one-key object mapped to null. A
// float field takes an integer at its own width, so 16777217 becomes 16777216.0, since a float
// cannot hold that odd number.
const AcceptCase kAccepted[] = {
    {"object_in_declaration_order", kSampleText, kSampleText},
    {"reverse_key_order_with_whitespace",
     " \n{ \"flag\": true, \"gain\": 1, \"ratio\": 0.1, \"stamp\": 340282366920938463463374607431768211455,\n"
     "\"values\": [1, -2], \"point\": {\"tag\": 3, \"x\": 0.5}, \"mode\": \"sport\", \"count\": 7, \"name\": "
     "\"a\"}\t\r\n",
     kSampleText},
    {"unknown_keys_skipped_with_nested_values",
     R"({"zzz":{"deep":[1,{"name":"x","count":"}]"}],"s":"{["},"name":"a","count":7,"mode":"sport",)"
     R"("point":{"x":0.5,"tag":3,"extra":[[[]]]},"values":[1,-2],"stamp":340282366920938463463374607431768211455,)"
     R"("ratio":0.1,"flag":true,"yyy":null})",
     kSampleText},
    {"array_form_with_every_field",
     R"(["a",7,"sport",[0.5,3],[1,-2],340282366920938463463374607431768211455,0.1,1,true])", kSampleText},
    {"optional_and_defaulted_fields_missing",
     R"({"name":"a","count":0,"point":{"x":1},"values":[],"stamp":0,"ratio":2})",
     R"({"name":"a","count":0,"mode":null,"point":{"x":1.0,"tag":null},"values":[],"stamp":0,"ratio":2.0,"gain":1.0,"flag":false})"},
    {"null_optionals_are_absent",
     R"({"name":"a","count":0,"mode":null,"point":{"x":1,"tag":null},"values":[],"stamp":0,"ratio":2})",
     R"({"name":"a","count":0,"mode":null,"point":{"x":1.0,"tag":null},"values":[],"stamp":0,"ratio":2.0,"gain":1.0,"flag":false})"},
    {"array_may_end_before_defaulted_fields", R"(["a",0,null,[1,null],[],0,2])",
     R"({"name":"a","count":0,"mode":null,"point":{"x":1.0,"tag":null},"values":[],"stamp":0,"ratio":2.0,"gain":1.0,"flag":false})"},
    {"enum_as_single_key_object",
     R"({"name":"a","count":0,"mode":{"race":null},"point":[1,null],"values":[],"stamp":0,"ratio":2})",
     R"({"name":"a","count":0,"mode":"race","point":{"x":1.0,"tag":null},"values":[],"stamp":0,"ratio":2.0,"gain":1.0,"flag":false})"},
    {"integer_limits_and_u128_beyond_64_bits",
     R"({"name":"","count":4294967295,"point":[-0.0,4294967295],"values":[-2147483648,2147483647],)"
     R"("stamp":18446744073709551616,"ratio":-1e300})",
     R"({"name":"","count":4294967295,"mode":null,"point":{"x":-0.0,"tag":4294967295},"values":[-2147483648,2147483647],)"
     R"("stamp":18446744073709551616,"ratio":-1e300,"gain":1.0,"flag":false})"},
    {"f32_takes_any_number_at_its_own_width",
     R"({"name":"","count":0,"point":{"x":0.1},"values":[],"stamp":0,"ratio":0.1,"gain":16777217})",
     R"({"name":"","count":0,"mode":null,"point":{"x":0.1,"tag":null},"values":[],"stamp":0,"ratio":0.1,"gain":16777216.0,"flag":false})"},
    {"escaped_strings",
     R"({"name":"q\"b\\s\/\n\u00e9\ud83d\ude00","count":0,"point":[0,null],"values":[],"stamp":0,"ratio":0})",
     "{\"name\":\"q\\\"b\\\\s/"
     "\\n\xc3\xa9\xf0\x9f\x98\x80\",\"count\":0,\"mode\":null,\"point\":{\"x\":0.0,\"tag\":null},"
     "\"values\":[],\"stamp\":0,\"ratio\":0.0,\"gain\":1.0,\"flag\":false}"},
};

// The case name becomes the gtest test name, so each name must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Codec, JsonAccepts, testing::ValuesIn(kAccepted),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Reading: refused inputs -----------------------------------------------------------------

struct RefuseCase {
  const char* name;
  const char* input;
  const char* message;  // bare message, without the position
};

class JsonRefuses : public testing::TestWithParam<RefuseCase> {};

TEST_P(JsonRefuses, WithTheMessage) {
  // The streamed to_text(*result) is evaluated only when the assertion fails, which is the case
  // where a value was actually parsed.
  const auto result = support::json::parse<Sample>(GetParam().input);
  ASSERT_FALSE(result.has_value()) << support::json::to_text(*result);
  EXPECT_EQ(result.error().message, GetParam().message);
  EXPECT_TRUE(result.error().position.has_value());
}

// A valid body that a case can break one field of.
#define BODY_AFTER_COUNT R"("point":[0,null],"values":[],"stamp":0,"ratio":0})"

// "invalid type" means the JSON kind is wrong, including a whole-valued float like 2.0 for an
// integer. "invalid value" means the kind is right but the value does not fit. "number out of
// range" covers numbers no float, double or u128 can hold, even -0 for u128. Missing fields are
// reported in declaration order, whatever order the keys came in. The first problem met ends the
// read.
const RefuseCase kRefused[] = {
    {"not_a_record_string", R"("a")", "invalid type: string \"a\", expected struct Sample"},
    {"not_a_record_number", "5", "invalid type: integer `5`, expected struct Sample"},
    {"not_a_record_null", "null", "invalid type: null, expected struct Sample"},
    {"not_a_record_bool", "true", "invalid type: boolean `true`, expected struct Sample"},
    {"missing_first_required_in_declaration_order", R"({"ratio":1,"stamp":0})", "missing field `name`"},
    {"missing_later_field", R"({"name":"a","count":1,"point":[0,null],"values":[],"ratio":0})",
     "missing field `stamp`"},
    {"missing_in_nested_record",
     R"({"name":"a","count":1,"point":{"tag":1},"values":[],"stamp":0,"ratio":0})", "missing field `x`"},
    {"duplicate_field", R"({"name":"a","count":1,"name":"b"})", "duplicate field `name`"},
    {"duplicate_optional_null", R"({"mode":null,"mode":null})", "duplicate field `mode`"},
    {"array_too_short", R"(["a",1,null,[0,null],[]])",
     "invalid length 5, expected struct Sample with 9 elements"},
    {"empty_array", "[]", "invalid length 0, expected struct Sample with 9 elements"},
    {"nested_array_too_short", R"(["a",1,null,[0],[],0,0])",
     "invalid length 1, expected struct Point with 2 elements"},
    {"array_too_long", R"(["a",1,null,[0,null],[],0,0,1,true,5])", "trailing characters"},
    {"u32_negative", R"({"name":"a","count":-1,)" BODY_AFTER_COUNT,
     "invalid value: integer `-1`, expected u32"},
    {"u32_too_large", R"({"name":"a","count":4294967296,)" BODY_AFTER_COUNT,
     "invalid value: integer `4294967296`, expected u32"},
    {"u32_decimal", R"({"name":"a","count":1.5,)" BODY_AFTER_COUNT,
     "invalid type: floating point `1.5`, expected u32"},
    {"u32_integral_decimal", R"({"name":"a","count":2.0,)" BODY_AFTER_COUNT,
     "invalid type: floating point `2.0`, expected u32"},
    {"u32_string", R"({"name":"a","count":"1",)" BODY_AFTER_COUNT,
     "invalid type: string \"1\", expected u32"},
    {"u32_null", R"({"name":"a","count":null,)" BODY_AFTER_COUNT, "invalid type: null, expected u32"},
    {"i32_too_small", R"({"name":"a","count":0,"point":[0,null],"values":[-2147483649],"stamp":0,"ratio":0})",
     "invalid value: integer `-2147483649`, expected i32"},
    {"vector_not_array", R"({"name":"a","count":0,"point":[0,null],"values":{},"stamp":0,"ratio":0})",
     "invalid type: map, expected a sequence"},
    {"string_not_string", R"({"name":["a"]})", "invalid type: sequence, expected a string"},
    {"f32_beyond_its_range", R"({"name":"a","count":0,"point":[1e39,null],"values":[],"stamp":0,"ratio":0})",
     "number out of range"},
    {"f64_beyond_its_range",
     R"({"name":"a","count":0,"point":[0,null],"values":[],"stamp":0,"ratio":-1e400})",
     "number out of range"},
    {"nesting_deeper_than_the_limit",
     R"({"name":"a","count":0,"point":[0,null],"values":[],"stamp":0,"ratio":0,"zzz":)"
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
     "[[[[[[[[["
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
     "[[[[[[[["
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
     "]]]]]]]]]]"
     "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
     "]]]]]]]]]]"
     "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
     "recursion limit exceeded"},
    {"f32_null", R"({"name":"a","count":0,"point":[null,null],"values":[],"stamp":0,"ratio":0})",
     "invalid type: null, expected f32"},
    {"f32_string", R"({"name":"a","count":0,"point":{"x":"1"},"values":[],"stamp":0,"ratio":0})",
     "invalid type: string \"1\", expected f32"},
    {"defaulted_f32_null",
     R"({"name":"a","count":0,"point":[0,null],"values":[],"stamp":0,"ratio":0,"gain":null})",
     "invalid type: null, expected f32"},
    {"f64_bool", R"({"name":"a","count":0,"point":[0,null],"values":[],"stamp":0,"ratio":false})",
     "invalid type: boolean `false`, expected f64"},
    {"bool_number", R"({"name":"a","count":0,"point":[0,null],"values":[],"stamp":0,"ratio":0,"flag":1})",
     "invalid type: integer `1`, expected a boolean"},
    {"u128_negative", R"({"name":"a","count":0,"point":[0,null],"values":[],"stamp":-5,"ratio":0})",
     "number out of range"},
    {"u128_negative_zero", R"({"name":"a","count":0,"point":[0,null],"values":[],"stamp":-0,"ratio":0})",
     "number out of range"},
    {"u128_negative_huge",
     R"({"name":"a","count":0,"point":[0,null],"values":[],"stamp":-99999999999999999999999,"ratio":0})",
     "number out of range"},
    {"u128_beyond_128_bits",
     R"({"name":"a","count":0,"point":[0,null],"values":[],"stamp":340282366920938463463374607431768211456,"ratio":0})",
     "number out of range"},
    {"u128_decimal", R"({"name":"a","count":0,"point":[0,null],"values":[],"stamp":1.5,"ratio":0})",
     "invalid type: floating point `1.5`, expected u128"},
    {"u128_string", R"({"name":"a","count":0,"point":[0,null],"values":[],"stamp":"5","ratio":0})",
     "invalid type: string \"5\", expected u128"},
    {"enum_unknown_name", R"({"name":"a","count":0,"mode":"Eco"})",
     "unknown variant `Eco`, expected one of `eco`, `sport`, `race`"},
    {"enum_unknown_key", R"({"name":"a","count":0,"mode":{"turbo":null}})",
     "unknown variant `turbo`, expected one of `eco`, `sport`, `race`"},
    {"enum_empty_object", R"({"name":"a","count":0,"mode":{}})",
     "invalid value: map, expected map with a single key"},
    {"enum_two_members", R"({"name":"a","count":0,"mode":{"eco":null,"race":null}})",
     "invalid value: map, expected map with a single key"},
    {"enum_member_not_null", R"({"name":"a","count":0,"mode":{"eco":1}})",
     "invalid type: integer `1`, expected unit variant"},
    {"enum_number", R"({"name":"a","count":0,"mode":5})",
     "invalid type: integer `5`, expected string or map"},
    {"enum_array", R"({"name":"a","count":0,"mode":["eco"]})",
     "invalid type: sequence, expected string or map"},
    {"trailing_characters_after_value", "{\"name\":\"a\",\"count\":0," BODY_AFTER_COUNT " x",
     "trailing characters"},
    {"second_value", "{\"name\":\"a\",\"count\":0," BODY_AFTER_COUNT "{}", "trailing characters"},
    {"malformed_empty", "",
     "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
    {"malformed_unterminated", R"({"name":"a")",
     "syntax error while parsing object - unexpected end of input; expected '}'"},
    {"malformed_literal", R"({"name":tru})",
     "syntax error while parsing value - invalid literal; last read: '\"name\":tru}'"},
    {"malformed_inside_skipped_value", R"({"zzz":[1,2,}],"name":"a"})",
     "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal"},
    // The first error met wins: the field error comes before the broken text.
    {"field_error_before_syntax_error", R"({"name":"a","count":-1,"point":[0,nul)",
     "invalid value: integer `-1`, expected u32"},
};

INSTANTIATE_TEST_SUITE_P(Codec, JsonRefuses, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonErrors, CarryLineAndColumnOfTheReaderPosition) {
  const auto missing = support::json::parse<Sample>("{\n  \"ratio\": 1,\n  \"stamp\": 0\n}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "missing field `name` at line 4 column 1");
  EXPECT_EQ(missing.error().message, "missing field `name`");

  const auto wrong = support::json::parse<Sample>(R"({"name":"a","count":1.5})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "invalid type: floating point `1.5`, expected u32 at line 1 column 23");

  const auto trailing = support::json::parse<Point>("[1,null]  x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().text(), "trailing characters at line 1 column 11");

  const auto empty = support::json::parse<Point>("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().position, (support::json::Position{1, 0}));
}

// One Document serves several parses in turn, and a failed parse in between leaves nothing that
// spoils the next one.
TEST(JsonDocument, IsReusableAcrossTexts) {
  support::json::Document scratch;
  auto first = support::json::parse<Point>(scratch, R"({"x":1,"tag":2})");
  auto broken = support::json::parse<Point>(scratch, R"({"x":1,)");
  auto second = support::json::parse<Point>(scratch, R"([3,null])");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(broken);
  EXPECT_EQ(*first, (Point{1, 2}));
  EXPECT_EQ(*second, (Point{3, std::nullopt}));
}

// --- Parsed values ---------------------------------------------------------------------------

TEST(JsonFromValue, ReadsWithTheSameMessagesWithoutPosition) {
  // A parsed value holds integers beyond 64 bits only as doubles: exact 128-bit values need text.
  const auto huge = support::json::from_value<Sample>(nlohmann::json::parse(kSampleText));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "invalid type: floating point `3.402823669209385e38`, expected u128");

  Sample expected = sample();
  // The largest unsigned 64-bit value, which a parsed nlohmann value still keeps as an integer, so
  // it reads back exactly.
  expected.stamp = 18446744073709551615u;
  const auto ok = support::json::from_value<Sample>(nlohmann::json::parse(support::json::to_text(expected)));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, expected);

  struct Case {
    nlohmann::json value;
    const char* message;
  };
  // The messages match the text reader, but a value has no reader position, so text() is just the
  // message. A float for the enum is named floating point, and enum names are case-sensitive, so
  // ECO is unknown.
  const Case cases[] = {
      {nlohmann::json::object({{"name", "a"}}), "missing field `count`"},
      {nlohmann::json::array({"a", 1}), "invalid length 2, expected struct Sample with 9 elements"},
      {nlohmann::json("eco"), "invalid type: string \"eco\", expected struct Sample"},
      {nlohmann::json::object({{"name", "a"}, {"count", -3}}), "invalid value: integer `-3`, expected u32"},
      {nlohmann::json::object({{"name", "a"}, {"count", 0}, {"mode", nlohmann::json::object()}}),
       "invalid value: map, expected map with a single key"},
      {nlohmann::json::object({{"name", "a"}, {"count", 0}, {"mode", {{"eco", nullptr}, {"race", nullptr}}}}),
       "invalid value: map, expected map with a single key"},
      {nlohmann::json::object({{"name", "a"}, {"count", 0}, {"mode", 2.5}}),
       "invalid type: floating point `2.5`, expected string or map"},
      {nlohmann::json::object({{"name", "a"}, {"count", 0}, {"mode", "ECO"}}),
       "unknown variant `ECO`, expected one of `eco`, `sport`, `race`"},
  };
  for (const auto& c : cases) {
    const auto result = support::json::from_value<Sample>(c.value);
    ASSERT_FALSE(result) << c.value.dump();
    EXPECT_EQ(result.error().message, c.message) << c.value.dump();
    EXPECT_FALSE(result.error().position.has_value());
    EXPECT_EQ(result.error().text(), c.message);
  }
}

TEST(JsonFromValue, EnumFromObjectForm) {
  const auto mode = support::json::from_value<Mode>(nlohmann::json::parse(R"({"race":null})"));
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, Mode::Race);
  // With two variants the message joins them with "or" instead of listing them with commas.
  const auto side = support::json::from_value<codec_test::Side>(nlohmann::json("X"));
  ASSERT_FALSE(side);
  EXPECT_EQ(side.error().message, "unknown variant `X`, expected `L` or `R`");
}

// --- Custom codecs, accessors, maps and free-form values -------------------------------------

TEST(JsonRecord, CustomCodecAccessorMapAndAnyValues) {
  // levels repeats the key a, and the map keeps the last value, 1. A repeated record field would
  // instead be refused. big stays an unsigned integer inside the free-form values.
  const char* text = R"({"title":"t","volume":80,"side":{"R":null},"levels":{"b":2,"a":0.5,"a":1},)"
                     R"("extra":{"k":[1,-2,2.5,"s",true,null,{"n":{}}],"big":18446744073709551615}})";
  const auto settings = support::json::parse<Settings>(text);
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_FLOAT_EQ(settings->volume, 0.8f);
  EXPECT_EQ(settings->side, codec_test::Side::Right);
  // The map is sorted by key, which is why a precedes b in the written text below.
  EXPECT_EQ(settings->levels, (std::map<std::string, double>{{"a", 1.0}, {"b", 2.0}}));
  EXPECT_EQ(support::json::to_text(*settings),
            R"({"title":"t","volume":80,"side":"R","levels":{"a":1.0,"b":2.0},)"
            R"("extra":{"big":18446744073709551615,"k":[1,-2,2.5,"s",true,null,{"n":{}}]}})");
  // debug_text shows volume under its logged_as name with the in-memory fraction, and side by its
  // display name Right.
  EXPECT_EQ(support::json::debug_text(*settings),
            R"(Settings { title: "t", volume_pct: 0.8, side: Right, levels: {"a": 1.0, "b": 2.0}, )"
            R"(extra: Some({"big": 18446744073709551615, "k": [1,-2,2.5,"s",true,null,{"n":{}}]}) })");

  // 256 does not fit the u8 that Percent reads, so the message names u8, not f32.
  const auto over = support::json::parse<Settings>(R"({"title":"t","volume":256,"side":"L","levels":{}})");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "invalid value: integer `256`, expected u8");
  const auto not_map = support::json::parse<Settings>(R"({"title":"t","volume":1,"side":"L","levels":[]})");
  ASSERT_FALSE(not_map);
  EXPECT_EQ(not_map.error().message, "invalid type: sequence, expected a map");
  // In array form extra is required even though it is optional, so 4 elements are refused.
  const auto missing_extra = support::json::parse<Settings>(R"(["t",1,"L",{}])");
  ASSERT_FALSE(missing_extra);
  EXPECT_EQ(missing_extra.error().message, "invalid length 4, expected struct Settings with 5 elements");
}

TEST(JsonAnyValue, NestingUpToTheLimitIsKeptAndDeeperIsRefusedAtOnce) {
  // Wraps 1 in depth arrays; depth 2 gives [[1]].
  const auto nested = [](std::size_t depth) {
    std::string text(depth, '[');
    text += "1";
    text.append(depth, ']');
    return text;
  };
  const std::string deepest = nested(support::json::kMaxNestingDepth);
  const auto value = support::json::parse<nlohmann::json>(deepest);
  ASSERT_TRUE(value) << value.error().text();
  // Depth exactly at the limit is kept and written back unchanged.
  EXPECT_EQ(support::json::to_text(*value), deepest);
  EXPECT_TRUE(support::json::nesting_within(deepest));

  // 100000 opening brackets are refused at column 257, long before the end, so the depth check
  // stops the read early.
  const std::string hostile = nested(100000);
  const auto refused = support::json::parse<nlohmann::json>(hostile);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "recursion limit exceeded at line 1 column 257");
  EXPECT_FALSE(support::json::nesting_within(hostile));
  EXPECT_TRUE(support::json::nesting_within(R"(["[[[[", "\"[[[[[[["])", 1))
      << "brackets in strings do not count";
}

// --- Writing ---------------------------------------------------------------------------------

TEST(JsonWriter, FloatsAtTheirOwnWidthAndNonFiniteAsNull) {
  Sample s;
  s.point.x = 0.1f;
  s.ratio = 3;
  // NaN and the infinities have no JSON form, so each is written as null.
  s.gain = std::numeric_limits<float>::quiet_NaN();
  s.values = {};
  EXPECT_EQ(support::json::to_text(s),
            R"({"name":"","count":0,"mode":null,"point":{"x":0.1,"tag":null},"values":[],"stamp":0,)"
            R"("ratio":3.0,"gain":null,"flag":false})");
  s.gain = std::numeric_limits<float>::infinity();
  s.ratio = -std::numeric_limits<double>::infinity();
  const std::string text = support::json::to_text(s);
  EXPECT_THAT(text, testing::HasSubstr(R"("ratio":null,"gain":null)"));
  // A required float written as null does not read back.
  const auto back = support::json::parse<Sample>(text);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().message, "invalid type: null, expected f64");
}

TEST(JsonWriter, AppendsToTheBuffer) {
  std::string out = "data: ";
  // write appends to out without clearing it, so two values in a row come out back to back.
  support::json::write(out, Point{2.5f, 1});
  support::json::write(out, Point{});
  EXPECT_EQ(out, R"(data: {"x":2.5,"tag":1}{"x":0.0,"tag":null})");
}

TEST(JsonWriter, PrettyFormUsesTwoSpacesAndCompactEmptyContainers) {
  Settings settings;
  settings.title = "t";
  settings.volume = 0.5f;
  settings.extra = std::map<std::string, nlohmann::json>{{"list", nlohmann::json::array({1, 2})},
                                                         {"none", nlohmann::json::array()},
                                                         {"obj", nlohmann::json::object()}};
  // Pretty form indents two spaces per level and puts each element on its own line, while empty
  // arrays and objects stay [] and {}. volume 0.5f is written as 50 through Percent.
  EXPECT_EQ(support::json::to_text(settings, Style::Pretty),
            "{\n"
            "  \"title\": \"t\",\n"
            "  \"volume\": 50,\n"
            "  \"side\": \"L\",\n"
            "  \"levels\": {},\n"
            "  \"extra\": {\n"
            "    \"list\": [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    \"none\": [],\n"
            "    \"obj\": {}\n"
            "  }\n"
            "}");
  // Records inside a vector are indented one level deeper than the vector.
  std::vector<Point> points{{1, std::nullopt}, {2, 3}};
  EXPECT_EQ(support::json::to_text(points, Style::Pretty),
            "[\n  {\n    \"x\": 1.0,\n    \"tag\": null\n  },\n  {\n    \"x\": 2.0,\n    \"tag\": 3\n  }\n]");
  EXPECT_EQ(support::json::to_text(std::vector<Point>{}, Style::Pretty), "[]");
}

TEST(JsonWriter, EscapesStrings) {
  std::string out;
  support::json::Writer writer(out);
  const std::string text = "q\"b\\s/\n\r\t\b\f\x01\x1f\x7f\xc3\xa9";
  writer.string(text);
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\xc3\xa9\"");
  // Reading the escaped text back must give the original bytes.
  const auto back = support::json::parse<std::string>(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
}

// --- Debug texts -----------------------------------------------------------------------------

TEST(JsonDebugText, ShowsRecordsOptionalsEnumsAndFloats) {
  // Records print as Name { field: value, ... }, optionals as Some(...) or None, enums by display
  // name, strings quoted, and floats with at least one decimal.
  EXPECT_EQ(
      support::json::debug_text(sample()),
      "Sample { name: \"a\", count: 7, mode: Some(Sport), point: Point { x: 0.5, tag: Some(3) }, "
      "values: [1, -2], stamp: 340282366920938463463374607431768211455, ratio: 0.1, gain: 1.0, flag: true }");
  Point p{std::numeric_limits<float>::quiet_NaN(), std::nullopt};
  // Debug text shows NaN by name, where JSON output writes null.
  EXPECT_EQ(support::json::debug_text(p), "Point { x: NaN, tag: None }");
}

// --- Numbers ---------------------------------------------------------------------------------

TEST(JsonNumbers, ShortestTextAtTheValuesOwnWidth) {
  // as_float selects the float overload by casting the value down first, so 1.0/3 prints
  // 0.33333334 at float width and 0.3333333333333333 at double width.
  struct Case {
    double value;
    bool as_float;
    const char* text;
  };
  // Large numbers stay plain with a .0 up to 1e15 and switch to exponent form at 1e16. Small ones
  // stay plain at 0.0001 and switch at 1e-5. Exponents carry no plus sign and no leading zeros.
  // NaN and infinity get text forms here.
  const Case cases[] = {
      {0.1, true, "0.1"},
      {0.1, false, "0.1"},
      {3, true, "3.0"},
      {-3, false, "-3.0"},
      {1.0 / 3, true, "0.33333334"},
      {1.0 / 3, false, "0.3333333333333333"},
      {100, true, "100.0"},
      {1e6, true, "1000000.0"},
      {123456.75, false, "123456.75"},
      {1e15, false, "1000000000000000.0"},
      {1e16, false, "1e16"},
      {1.5e20, true, "1.5e20"},
      {0.0001, false, "0.0001"},
      {0.00001, false, "1e-5"},
      {1.5e-7, true, "1.5e-7"},
      {3.4028234663852886e38, true, "3.4028235e38"},
      {5e-324, false, "5e-324"},
      {-0.0, true, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), false, "NaN"},
      {-std::numeric_limits<double>::infinity(), true, "-inf"},
  };
  for (const auto& c : cases) {
    std::string out;
    if (c.as_float) {
      support::json::append_shortest(out, static_cast<float>(c.value));
    } else {
      support::json::append_shortest(out, c.value);
    }
    EXPECT_EQ(out, c.text) << c.value;
    // Only finite values are read back, since NaN and -inf are not JSON numbers.
    if (std::isfinite(c.value)) {
      // Every text reads back to the same value at its width.
      const auto back = support::json::parse<double>(out);
      ASSERT_TRUE(back) << out;
      // The parsed double is cast down before comparing, because the shortest float text, such as
      // 0.1, names a different double.
      if (c.as_float) {
        EXPECT_EQ(static_cast<float>(*back), static_cast<float>(c.value)) << out;
      } else {
        EXPECT_EQ(*back, c.value) << out;
      }
    }
  }
}

// The maximum, 2^128 - 1, is written as digits and read back exactly.
TEST(JsonNumbers, Uint128DigitsBothWays) {
  const support::Uint128 max = ~support::Uint128{0};
  std::string out;
  support::json::append_uint128(out, max);
  EXPECT_EQ(out, "340282366920938463463374607431768211455");
  EXPECT_EQ(support::json::parse_uint128(out), max);
  EXPECT_EQ(support::json::parse_uint128("0"), support::Uint128{0});
  // parse_uint128 accepts only plain decimal digits within 128 bits. One past the maximum, empty
  // text, a sign or an exponent gives no value.
  EXPECT_FALSE(support::json::parse_uint128("340282366920938463463374607431768211456"));
  EXPECT_FALSE(support::json::parse_uint128(""));
  EXPECT_FALSE(support::json::parse_uint128("-1"));
  EXPECT_FALSE(support::json::parse_uint128("1e3"));
}

}  // namespace
