// JSON forms and log texts of the telemetry records.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/json_record.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/session.hpp"
#include "telemetry/telemetry_message.hpp"

namespace telemetry {
namespace {

// Sets every optional except two calculated slips, and picks values whose shortest texts are
// exactly those in kFullMembers.
CarState full_state() {
  CarState s;
  s.game = Game::AssettoCorsaCompetizione;
  s.lap = 3;
  s.ms_since_last_update = 16.5;
  s.ms_since_epoch = 1'700'000'000'000ULL;
  s.speed_kph = 123.4f;
  s.rpm = 7200;
  s.max_rpm = 9000;
  s.gear = 4;
  s.abs = true;
  s.yaw_delta = -0.01f;
  s.yaw_rate = 0.25f;
  s.heading = {1.5f, 85.94367f};
  s.velocity_vector = {30.0f, -1.25f, 0.1f};
  s.wheels.front_left = {0.05f, 0.01f, 0.02f, std::nullopt};
  s.wheels.front_right = {0.06f, -0.01f, 0.021f, 0.5f};
  s.wheels.rear_left = {0.1f, 0.0f, 0.03f, std::nullopt};
  s.wheels.rear_right = {0.2f, 2.0f, -0.03f, 1.0f};
  // The g values are the m/s² values divided by 9.81: 9.81 gives 1.0 and -4.905 gives -0.5.
  s.acceleration_vector = {{9.81f, 1.0f}, {-4.905f, -0.5f}, {0.0f, 0.0f}};
  // -5.729578 degrees is -0.1 radians times 57.29578.
  s.driver_input = {0.75f, 0.0f, {-0.1f, -5.729578f}, 1.0f};
  return s;
}

// The sixteen members of full_state() as written, in declaration order.
const std::vector<std::pair<std::string, std::string>> kFullMembers = {
    {"game", R"("ACC")"},
    {"lap", "3"},
    {"ms_since_last_update", "16.5"},
    {"ms_since_epoch", "1700000000000"},
    {"speed_kph", "123.4"},
    {"rpm", "7200"},
    {"max_rpm", "9000"},
    {"gear", "4"},
    {"abs", "true"},
    {"yaw_delta", "-0.01"},
    {"yaw_rate", "0.25"},
    {"heading", R"({"radians":1.5,"degrees":85.94367})"},
    {"velocity_vector", R"({"x":30.0,"y":-1.25,"z":0.1})"},
    {"wheels",
     R"({"front_left":{"slip":0.05,"slip_angle":0.01,"suspension_travel":0.02,"calculated_slip":null},)"
     R"("front_right":{"slip":0.06,"slip_angle":-0.01,"suspension_travel":0.021,"calculated_slip":0.5},)"
     R"("rear_left":{"slip":0.1,"slip_angle":0.0,"suspension_travel":0.03,"calculated_slip":null},)"
     R"("rear_right":{"slip":0.2,"slip_angle":2.0,"suspension_travel":-0.03,"calculated_slip":1.0}})"},
    {"acceleration_vector",
     R"({"lateral":{"m_s_2":9.81,"g":1.0},"longitudinal":{"m_s_2":-4.905,"g":-0.5},"vertical":{"m_s_2":0.0,"g":0.0}})"},
    {"driver_input",
     R"({"throttle_position":0.75,"brake_position":0.0,"steering_angle":{"radians":-0.1,"degrees":-5.729578},)"
     R"("clutch_position":1.0})"},
};

using Members = std::vector<std::pair<std::string, std::string>>;

// Writes the members as an object in the given order, with no escaping. Duplicate or reordered
// keys pass through as given.
std::string object_of(const Members& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) {
      out += ',';
    }
    out += '"' + key + "\":" + value;
  }
  return out + "}";
}

// Writes only the values, in order, which is the positional form of a record.
std::string array_of(const Members& members) {
  std::string out = "[";
  for (const auto& member : members) {
    if (out.size() > 1) {
      out += ',';
    }
    out += member.second;
  }
  return out + "]";
}

// kFullMembers with `key` given `value` (or removed when value is empty).
Members with(const std::string& key, const std::string& value) {
  // Replaces the member in place so the declaration order is kept. An empty value drops the key,
  // and an unknown key leaves the list unchanged.
  Members members;
  for (const auto& member : kFullMembers) {
    if (member.first != key) {
      members.push_back(member);
    } else if (!value.empty()) {
      members.emplace_back(key, value);
    }
  }
  return members;
}

TEST(CarStateJson, WritesEveryKeyInDeclarationOrder) {
  EXPECT_EQ(to_json(full_state()), object_of(kFullMembers));

  std::string out = "prefix";
  // write_json appends to the string, so the existing "prefix" must remain in front.
  write_json(out, full_state());
  EXPECT_EQ(out, "prefix" + object_of(kFullMembers));
}

TEST(CarStateJson, EmptyStateHasNullForEveryAbsentOptional) {
  EXPECT_EQ(
      to_json(CarState{}),
      R"({"game":null,"lap":0,"ms_since_last_update":0.0,"ms_since_epoch":0,"speed_kph":0.0,"rpm":0,)"
      R"("max_rpm":null,"gear":null,"abs":false,"yaw_delta":0.0,"yaw_rate":null,)"
      R"("heading":{"radians":0.0,"degrees":0.0},"velocity_vector":{"x":0.0,"y":0.0,"z":0.0},)"
      R"("wheels":{"front_left":{"slip":0.0,"slip_angle":0.0,"suspension_travel":0.0,"calculated_slip":null},)"
      R"("front_right":{"slip":0.0,"slip_angle":0.0,"suspension_travel":0.0,"calculated_slip":null},)"
      R"("rear_left":{"slip":0.0,"slip_angle":0.0,"suspension_travel":0.0,"calculated_slip":null},)"
      R"("rear_right":{"slip":0.0,"slip_angle":0.0,"suspension_travel":0.0,"calculated_slip":null}},)"
      R"("acceleration_vector":{"lateral":{"m_s_2":0.0,"g":0.0},"longitudinal":{"m_s_2":0.0,"g":0.0},)"
      R"("vertical":{"m_s_2":0.0,"g":0.0}},"driver_input":{"throttle_position":0.0,"brake_position":0.0,)"
      R"("steering_angle":{"radians":0.0,"degrees":0.0},"clutch_position":0.0}})");
  // The all-default state must read back equal, with its nulls becoming absent optionals.
  const auto back = car_state_from_json(to_json(CarState{}));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, CarState{});
}

// Each float is written as the shortest text at its own width. A float 0.1 is "0.1", and 3.0 keeps
// its ".0" to stay a float.
TEST(CarStateJson, FloatsAreShortestAtTheirOwnWidth) {
  CarState s;
  s.speed_kph = 0.1f;  // as a double it would be 0.10000000149011612
  s.yaw_delta = 3.0f;
  s.ms_since_last_update = 0.1;
  const std::string text = to_json(s);
  EXPECT_NE(text.find(R"("speed_kph":0.1,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("yaw_delta":3.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("ms_since_last_update":0.1,)"), std::string::npos) << text;
  const auto back = car_state_from_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->speed_kph, 0.1f);
}

TEST(CarStateJson, NonFiniteFloatsAreWrittenAsNull) {
  CarState s = full_state();
  s.speed_kph = std::numeric_limits<float>::quiet_NaN();
  s.ms_since_last_update = std::numeric_limits<double>::infinity();
  s.wheels.rear_left.calculated_slip = std::numeric_limits<float>::quiet_NaN();
  s.heading.degrees = -std::numeric_limits<float>::infinity();
  const std::string text = to_json(s);
  EXPECT_NE(text.find(R"("ms_since_last_update":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("speed_kph":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("heading":{"radians":1.5,"degrees":null})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("calculated_slip":null},"rear_right")"), std::string::npos) << text;

  // Reading refuses the first null met in a required float: ms_since_last_update comes first.
  const auto back = car_state_from_json(text);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().message, "invalid type: null, expected f64");
  EXPECT_EQ(back.error().text(), "invalid type: null, expected f64 at line 1 column 49");

  // A NaN calculated slip is written as null and reads back as absent.
  CarState slip = full_state();
  slip.wheels.rear_left.calculated_slip = std::numeric_limits<float>::quiet_NaN();
  const auto slip_back = car_state_from_json(to_json(slip));
  ASSERT_TRUE(slip_back) << slip_back.error().text();
  EXPECT_FALSE(slip_back->wheels.rear_left.calculated_slip.has_value());
}

TEST(CarStateJson, MillisecondsSinceEpochKeepAllDigits) {
  CarState s;
  // 2^64 + 5 needs more than 64 bits, so any narrowing while writing or reading would change the
  // digits.
  s.ms_since_epoch = (support::Uint128{1} << 64) + 5;  // 18446744073709551621
  const std::string text = to_json(s);
  EXPECT_NE(text.find(R"("ms_since_epoch":18446744073709551621,)"), std::string::npos) << text;
  const auto back = car_state_from_json(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(back->ms_since_epoch == s.ms_since_epoch);
}

TEST(CarStateJson, ReadsTheWrittenTextBack) {
  const auto back = car_state_from_json(to_json(full_state()));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, full_state());
}

TEST(CarStateJson, ReadsAnyKeyOrderAndSkipsUnknownKeys) {
  Members members = kFullMembers;
  std::reverse(members.begin(), members.end());
  // Index 5 puts the unknown member among the reversed known ones. Its value nests a "lap" key and
  // a "}" inside a string, so skipping it must follow tokens, not count characters.
  members.insert(members.begin() + 5, {"unknown", R"({"nested":{"lap":[1,2,{"x":"}"}]},"n":null})"});
  const auto back = car_state_from_json(" \n" + object_of(members) + "\n ");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, full_state());
}

TEST(CarStateJson, ReadsTheArrayForm) {
  const auto back = car_state_from_json(array_of(kFullMembers));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, full_state());

  // Nested records may take the array form too.
  const auto nested = car_state_from_json(object_of(with("heading", "[1.5,85.94367]")));
  ASSERT_TRUE(nested) << nested.error().text();
  EXPECT_EQ(*nested, full_state());
}

TEST(CarStateJson, MissingOptionalsAreAbsent) {
  Members members;
  for (const auto& member : kFullMembers) {
    // Only optional fields are removed here. Removing a required one is refused instead (see
    // kRefused).
    if (member.first != "max_rpm" && member.first != "gear" && member.first != "yaw_rate" &&
        member.first != "game") {
      members.push_back(member);
    }
  }
  const auto back = car_state_from_json(object_of(members));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_FALSE(back->game || back->max_rpm || back->gear || back->yaw_rate);
  EXPECT_EQ(back->lap, 3u);
}

TEST(CarStateJson, GameForms) {
  struct Case {
    const char* game;
    std::optional<Game> expected;
  };
  // A game reads from a bare name string or from a map whose single key is the name. null means no
  // game.
  const Case cases[] = {
      {R"("ACC")", Game::AssettoCorsaCompetizione},
      {R"({"ACC":null})", Game::AssettoCorsaCompetizione},
      {R"("F1 24")", Game::F1_24},
      {R"("ACRally")", Game::AssettoCorsaRally},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto back = car_state_from_json(object_of(with("game", c.game)));
    ASSERT_TRUE(back) << c.game << ": " << back.error().text();
    EXPECT_EQ(back->game, c.expected) << c.game;
  }
}

struct RefuseCase {
  const char* name;
  std::string text;
  std::string message;
};

class CarStateRefuses : public testing::TestWithParam<RefuseCase> {};

TEST_P(CarStateRefuses, WithTheMessage) {
  const auto result = car_state_from_json(GetParam().text);
  ASSERT_FALSE(result) << GetParam().text;
  EXPECT_EQ(result.error().message, GetParam().message);
}

// Drops every listed key and keeps the rest in declaration order.
Members without(std::initializer_list<const char*> keys) {
  Members members;
  for (const auto& member : kFullMembers) {
    if (std::find(keys.begin(), keys.end(), member.first) == keys.end()) {
      members.push_back(member);
    }
  }
  return members;
}

// Appends a second lap after all others, so the duplicate is met only after a full record.
Members duplicated_lap() {
  Members members = kFullMembers;
  members.emplace_back("lap", "4");
  return members;
}

// Drops driver_input, the last member, leaving fifteen positional elements.
Members fifteen() {
  Members members = kFullMembers;
  members.pop_back();
  return members;
}

// Inserts one extra element before the closing ']'. All sixteen fields are read, and the extra
// element is then reported as trailing characters, not as a length error.
std::string seventeen() {
  std::string text = array_of(kFullMembers);
  text.insert(text.size() - 1, ",1");
  return text;
}

// The expected error lists every game name in the codec's order, so adding or renaming a game
// changes this text.
const std::string kUnknownAcc =
    "unknown variant `acc`, expected one of `AC`, `ACC`, `ACEVO`, `ACRally`, `iRacing`, `F1 24`, `F1 25`, "
    "`LMU`, "
    "`PMR`, `R3E`, `AMS2`";

// missing_lap_and_rpm expects only lap, because lap comes before rpm in declaration order. The
// ms_since_epoch cases expect "number out of range", not the per-type messages the 32-bit fields
// give.
const RefuseCase kRefused[] = {
    {"missing_lap", object_of(without({"lap"})), "missing field `lap`"},
    {"missing_lap_and_rpm", object_of(without({"rpm", "lap"})), "missing field `lap`"},
    {"missing_driver_input", object_of(without({"driver_input"})), "missing field `driver_input`"},
    {"missing_nested_degrees", object_of(with("heading", R"({"radians":1})")), "missing field `degrees`"},
    {"duplicate_lap", object_of(duplicated_lap()), "duplicate field `lap`"},
    {"array_of_fifteen", array_of(fifteen()), "invalid length 15, expected struct CarState with 16 elements"},
    {"array_of_seventeen", seventeen(), "trailing characters"},
    {"not_a_record", R"("ACC")", R"(invalid type: string "ACC", expected struct CarState)"},
    {"lap_decimal", object_of(with("lap", "1.5")), "invalid type: floating point `1.5`, expected u32"},
    {"lap_negative", object_of(with("lap", "-1")), "invalid value: integer `-1`, expected u32"},
    {"lap_too_large", object_of(with("lap", "4294967296")),
     "invalid value: integer `4294967296`, expected u32"},
    {"rpm_beyond_i32", object_of(with("rpm", "2147483648")),
     "invalid value: integer `2147483648`, expected i32"},
    {"gear_string", object_of(with("gear", R"("4")")), R"(invalid type: string "4", expected i32)"},
    {"ms_since_epoch_negative", object_of(with("ms_since_epoch", "-5")), "number out of range"},
    {"ms_since_epoch_beyond_128_bits",
     object_of(with("ms_since_epoch", "340282366920938463463374607431768211456")), "number out of range"},
    {"abs_number", object_of(with("abs", "1")), "invalid type: integer `1`, expected a boolean"},
    {"speed_null", object_of(with("speed_kph", "null")), "invalid type: null, expected f32"},
    {"game_lower_case", object_of(with("game", R"("acc")")), kUnknownAcc},
    {"game_object_lower_case", object_of(with("game", R"({"acc":null})")), kUnknownAcc},
    {"game_object_two_keys", object_of(with("game", R"({"ACC":null,"AC":null})")),
     "invalid value: map, expected map with a single key"},
    {"game_number", object_of(with("game", "1")), "invalid type: integer `1`, expected string or map"},
    {"heading_number", object_of(with("heading", "5")), "invalid type: integer `5`, expected struct Angle"},
    {"trailing_text", object_of(kFullMembers) + " {}", "trailing characters"},
};

// Names each instance after its case, so a failure shows which input was refused wrongly.
INSTANTIATE_TEST_SUITE_P(Telemetry, CarStateRefuses, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// The innermost failing record is reported. For wheels "[[1,2,3]]", the first WheelState fails
// before the outer Wheels count is checked. For acceleration_vector "[[1,2]]", the inner
// Acceleration is complete, so the outer count of 1 is reported.
TEST(CarStateJson, NestedRecordsNameTheirElementCounts) {
  struct Case {
    std::string key;
    std::string value;
    std::string message;
  };
  const Case cases[] = {
      {"heading", "[1]", "invalid length 1, expected struct Angle with 2 elements"},
      {"velocity_vector", "[1,2]", "invalid length 2, expected struct VelocityVector with 3 elements"},
      {"wheels", "[]", "invalid length 0, expected struct Wheels with 4 elements"},
      {"wheels", "[[1,2,3]]", "invalid length 3, expected struct WheelState with 4 elements"},
      {"acceleration_vector", "[[1,2]]",
       "invalid length 1, expected struct AccelerationVector with 3 elements"},
      {"acceleration_vector", "[[1]]", "invalid length 1, expected struct Acceleration with 2 elements"},
      {"driver_input", "[1,2,[0,0]]", "invalid length 3, expected struct DriverInput with 4 elements"},
      {"driver_input", "true", "invalid type: boolean `true`, expected struct DriverInput"},
  };
  for (const auto& c : cases) {
    const auto result = car_state_from_json(object_of(with(c.key, c.value)));
    ASSERT_FALSE(result) << c.key << "=" << c.value;
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST(CarStateJson, ReusesAScratchDocumentAcrossLines) {
  support::json::Document scratch;
  // The lap changes on every pass, so a value left over in the reused document would show up as a
  // mismatch.
  for (int lap = 0; lap < 3; ++lap) {
    CarState s = full_state();
    s.lap = static_cast<std::uint32_t>(lap);
    const auto back = car_state_from_json(scratch, to_json(s));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, s);
  }
}

// --- SessionInfo -----------------------------------------------------------------------------

TEST(SessionInfoJson, WritesAndReadsBothForms) {
  const SessionInfo session{Game::F1_25, 7};
  EXPECT_EQ(to_json(session), R"({"game":"F1 25","telemetry_version":7})");
  std::string out = "x";
  // A default SessionInfo is written with game AC and telemetry_version 0.
  write_json(out, SessionInfo{});
  EXPECT_EQ(out, R"(x{"game":"AC","telemetry_version":0})");

  // The same session must be read from a reordered object, from the positional array, and from a
  // map-form game that comes with an unknown key.
  for (const char* text : {R"({"telemetry_version":7,"game":"F1 25"})", R"(["F1 25",7])",
                           R"({"game":{"F1 25":null},"telemetry_version":7,"x":[{}]})"}) {
    const auto back = session_info_from_json(text);
    ASSERT_TRUE(back) << text << ": " << back.error().text();
    EXPECT_EQ(*back, session) << text;
  }
}

TEST(SessionInfoJson, RefusesBadInput) {
  struct Case {
    const char* text;
    const char* message;
  };
  // telemetry_version is a u8, so 256 and -1 are both out of range. A null game is refused here,
  // although CarState accepts one.
  const Case cases[] = {
      {R"({"game":null,"telemetry_version":0})", "invalid type: null, expected string or map"},
      {R"({"telemetry_version":0})", "missing field `game`"},
      {R"({"game":"ACC"})", "missing field `telemetry_version`"},
      {R"({"game":"ACC","telemetry_version":256})", "invalid value: integer `256`, expected u8"},
      {R"({"game":"ACC","telemetry_version":-1})", "invalid value: integer `-1`, expected u8"},
      {R"(["ACC"])", "invalid length 1, expected struct SessionInfo with 2 elements"},
      {R"(["ACC",0,0])", "trailing characters"},
      {"0", "invalid type: integer `0`, expected struct SessionInfo"},
  };
  for (const auto& c : cases) {
    const auto result = session_info_from_json(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().message, c.message) << c.text;
  }
}

// --- Log texts -------------------------------------------------------------------------------

TEST(TelemetryLogText, FollowsTheRecordStructure) {
  const SessionInfo session{Game::AssettoCorsaCompetizione, 0};
  // The log text names each record with its fields in braces, and an enum value by its full name
  // rather than its JSON short name.
  EXPECT_EQ(log_text(session), "SessionInfo { game: AssettoCorsaCompetizione, telemetry_version: 0 }");
  EXPECT_EQ(log_text(TelemetryMessage{StartSession{session}}),
            "StartSession(SessionInfo { game: AssettoCorsaCompetizione, telemetry_version: 0 })");
  EXPECT_EQ(log_text(TelemetryMessage{StopSession{}}), "StopSession");
  EXPECT_EQ(log_text(Angle{3.0f, 0.1f}), "Angle { radians: 3.0, degrees: 0.1 }");
  EXPECT_EQ(log_text(WheelState{0.5f, -1.0f, 0.25f, std::nullopt}),
            "WheelState { slip: 0.5, slip_angle: -1.0, suspension_travel: 0.25, calculated_slip: None }");

  const std::string state = log_text(TelemetryMessage{full_state()});
  EXPECT_EQ(
      state.rfind(
          "CarState(CarState { game: Some(AssettoCorsaCompetizione), lap: 3, ms_since_last_update: 16.5, "
          "ms_since_epoch: 1700000000000, speed_kph: 123.4, rpm: 7200, max_rpm: Some(9000), gear: Some(4), "
          "abs: true, yaw_delta: -0.01, yaw_rate: Some(0.25), heading: Angle { radians: 1.5, degrees: "
          "85.94367 }, velocity_vector: VelocityVector { x: 30.0, y: -1.25, z: 0.1 }, wheels: Wheels { "
          "front_left: WheelState { slip: 0.05, slip_angle: 0.01, suspension_travel: 0.02, "
          "calculated_slip: None }, front_right: WheelState { slip: 0.06, slip_angle: -0.01, "
          "suspension_travel: 0.021, calculated_slip: Some(0.5) }, ",
          0),
      0u)
      << state;
  EXPECT_TRUE(state.ends_with(
      ", driver_input: DriverInput { throttle_position: 0.75, brake_position: 0.0, "
      "steering_angle: Angle { radians: -0.1, degrees: -5.729578 }, clutch_position: 1.0 } })"))
      << state;
  // Absent optionals appear as None in the log text, where the JSON form writes null.
  EXPECT_NE(log_text(CarState{}).find("game: None, lap: 0, ms_since_last_update: 0.0"), std::string::npos);
}

}  // namespace
}  // namespace telemetry
