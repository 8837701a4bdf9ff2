// The fast reader of written CarState lines against the codec: same values bit for bit, and every
// other text handed to the codec unchanged.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../src/car_state_fast_reader.hpp"
#include "support/json_record.hpp"
#include "telemetry/car_state.hpp"

namespace telemetry {
namespace {

// Floats that stress the shortest text and its reading back: extremes, subnormals, signed zeros,
// values near powers of ten, and non-finite ones (written as null).
const std::vector<float> kEdgeFloats = {0.0f,
                                        -0.0f,
                                        1e-45f,
                                        -1e-45f,
                                        std::numeric_limits<float>::denorm_min(),
                                        std::numeric_limits<float>::min(),
                                        1.1754942e-38f,
                                        3.4e38f,
                                        std::numeric_limits<float>::max(),
                                        -std::numeric_limits<float>::max(),
                                        1.0f,
                                        0.1f,
                                        1e-4f,
                                        9.999999e-5f,
                                        1e16f,
                                        9.999999e15f,
                                        16777217.0f,
                                        123.4f,
                                        -5.729578f,
                                        std::numeric_limits<float>::infinity(),
                                        -std::numeric_limits<float>::infinity(),
                                        std::numeric_limits<float>::quiet_NaN()};

// Double edges mirror the float ones: the smallest subnormal 5e-324, the extremes, values near
// powers of ten, 16.5 from base_text, and non-finite ones.
const std::vector<double> kEdgeDoubles = {0.0,
                                          -0.0,
                                          5e-324,
                                          std::numeric_limits<double>::min(),
                                          std::numeric_limits<double>::max(),
                                          -std::numeric_limits<double>::max(),
                                          1e16,
                                          1e-4,
                                          8.013,
                                          0.1,
                                          16.5,
                                          std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::quiet_NaN()};

// Produces random CarStates from a fixed seed, so a failing state can be reproduced by rerunning
// with that seed. Edge values are drawn often enough to reach every writing and reading path.
class StateGenerator {
 public:
  // `finite_only`: no NaN or infinity, so that every state reads back.
  StateGenerator(std::uint64_t seed, bool finite_only) : rng_(seed), finite_only_(finite_only) {}

  CarState next() {
    CarState s;
    // About one state in eight has no game, which exercises the null game form.
    s.game = chance(8) ? std::nullopt : std::optional(kGames[below(kGameCount)]);
    s.lap = pick_u32();
    s.ms_since_last_update = pick_double();
    s.ms_since_epoch = pick_u128();
    s.speed_kph = pick_float();
    s.rpm = pick_i32();
    // Each optional integer is absent about one time in four, so "null" appears among written
    // numbers.
    s.max_rpm = chance(4) ? std::nullopt : std::optional(pick_i32());
    s.gear = chance(4) ? std::nullopt : std::optional(pick_i32());
    s.abs = chance(2);
    s.yaw_delta = pick_float();
    s.yaw_rate = optional_float();
    s.heading = {pick_float(), pick_float()};
    s.velocity_vector = {pick_float(), pick_float(), pick_float()};
    // Every wheel gets three required floats and an optional calculated slip.
    for (WheelState* wheel :
         {&s.wheels.front_left, &s.wheels.front_right, &s.wheels.rear_left, &s.wheels.rear_right}) {
      *wheel = {pick_float(), pick_float(), pick_float(), optional_float()};
    }
    for (Acceleration* a : {&s.acceleration_vector.lateral, &s.acceleration_vector.longitudinal,
                            &s.acceleration_vector.vertical}) {
      *a = {pick_float(), pick_float()};
    }
    // The nested braces fill the steering angle's two fields inside DriverInput.
    s.driver_input = {pick_float(), pick_float(), {pick_float(), pick_float()}, pick_float()};
    return s;
  }

 private:
  // Reduces a 64-bit draw modulo n. For example, n = 4 gives 0 to 3, which picks a branch in
  // pick_float.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  // chance(8) is true when below(8) returns 0, about one time in eight.
  bool chance(std::size_t one_in) { return below(one_in) == 0; }

  // A quarter of the draws come from the edge table, a quarter from raw bit patterns, and half
  // from a uniform range. The loop draws again only when finite_only_ is set and the value is NaN
  // or infinite.
  float pick_float() {
    for (;;) {
      float value = 0;
      switch (below(4)) {
        case 0:
          value = kEdgeFloats[below(kEdgeFloats.size())];
          break;
        case 1:
          // Raw bits reach every float, including NaNs, infinities, subnormals and negative zero.
          value = std::bit_cast<float>(static_cast<std::uint32_t>(rng_()));  // any bit pattern
          break;
        default:
          value = std::uniform_real_distribution<float>(-500.0f, 500.0f)(rng_);
      }
      if (!finite_only_ || std::isfinite(value)) {
        return value;
      }
    }
  }
  std::optional<float> optional_float() { return chance(4) ? std::nullopt : std::optional(pick_float()); }

  // A third of the draws come from each of the edges, raw bits, and the range [0, 40), which
  // matches typical update gaps in milliseconds.
  double pick_double() {
    for (;;) {
      double value = 0;
      switch (below(3)) {
        case 0:
          value = kEdgeDoubles[below(kEdgeDoubles.size())];
          break;
        case 1:
          value = std::bit_cast<double>(rng_());
          break;
        default:
          value = std::uniform_real_distribution<double>(0.0, 40.0)(rng_);
      }
      if (!finite_only_ || std::isfinite(value)) {
        return value;
      }
    }
  }

  // Half the draws come from the edge table. Otherwise a shifted draw is truncated to 32 bits.
  std::uint32_t pick_u32() {
    constexpr std::uint32_t kEdges[] = {0, 1, 9, 10, std::numeric_limits<std::uint32_t>::max()};
    return chance(2) ? kEdges[below(std::size(kEdges))] : static_cast<std::uint32_t>(rng_() >> below(32));
  }
  // Shifting right by 32 + k leaves 32 - k random bits, so the sizes vary. k = 31 leaves only 0 or
  // 1. k = 0 keeps all 32 bits, whose top bit makes the cast negative about half the time.
  std::int32_t pick_i32() {
    constexpr std::int32_t kEdges[] = {0, -1, 1, std::numeric_limits<std::int32_t>::min(),
                                       std::numeric_limits<std::int32_t>::max()};
    return chance(2) ? kEdges[below(std::size(kEdges))]
                     : static_cast<std::int32_t>(rng_() >> (32 + below(32)));
  }
  // The edges include the 64-bit boundary (2^64 - 1 and 2^64), which a 64-bit-only reader would
  // get wrong, and the all-ones 128-bit maximum.
  support::Uint128 pick_u128() {
    const support::Uint128 kEdges[] = {0,
                                       1,
                                       1'700'000'000'000ULL,
                                       std::numeric_limits<std::uint64_t>::max(),
                                       support::Uint128{1} << 64,
                                       ~support::Uint128{0}};
    if (chance(2)) {
      return kEdges[below(std::size(kEdges))];
    }
    // Joins two draws into 128 bits and shifts right by 0 to 127. A shift of 127 leaves 0 or 1,
    // and 0 keeps a full-width value.
    return ((support::Uint128{rng_()} << 64) | rng_()) >> below(128);
  }

  // mt19937_64 gives the same sequence for a seed on every platform, so a seed reproduces its
  // states anywhere.
  std::mt19937_64 rng_;
  bool finite_only_;
};

// Identical field for field including the sign of zeros: equal values (NaN never comes out of
// reading) whose shortest texts are equal too.
void expect_identical(const CarState& fast, const CarState& codec, const std::string& text) {
  // operator== treats 0.0 and -0.0 as equal, so this check alone would miss a lost sign.
  EXPECT_EQ(fast, codec) << text;
  // Comparing the written texts catches the sign of zero, because -0.0 and 0.0 are written
  // differently.
  EXPECT_EQ(to_json(fast), to_json(codec)) << text;
}

// Runs the codec, the one-shot reader, and the reader that reuses a scratch document on the same
// text. They must agree on success, and then on the value or on the error text.
void expect_same_as_codec(const std::string& text) {
  const auto codec = support::json::parse<CarState>(text);
  const auto read = car_state_from_json(text);
  support::json::Document scratch;
  const auto read_scratch = car_state_from_json(scratch, text);
  // ASSERT stops the test before the value or error of a mismatched result is dereferenced.
  ASSERT_EQ(read.has_value(), codec.has_value()) << text;
  ASSERT_EQ(read_scratch.has_value(), codec.has_value()) << text;
  if (codec) {
    expect_identical(*read, *codec, text);
    expect_identical(*read_scratch, *codec, text);
  } else {
    EXPECT_EQ(read.error().text(), codec.error().text()) << text;
    EXPECT_EQ(read_scratch.error().text(), codec.error().text()) << text;
  }
}

// 20,000 states in four shards of their own seeds: each is a test of its own, which ctest can run
// side by side and which stays well within its time-out under a sanitizer on a loaded machine.
class CarStateFastReaderShard : public ::testing::TestWithParam<int> {};

TEST_P(CarStateFastReaderShard, ReadsWhatTheCodecReadsFromEveryWrittenState) {
  // Each shard adds its parameter to the seed, so the four shards draw different states.
  StateGenerator generator(20240611 + static_cast<std::uint64_t>(GetParam()), false);
  int read_fast = 0;
  for (int n = 0; n < 5'000; ++n) {
    const CarState state = generator.next();
    const std::string text = to_json(state);
    const auto codec = support::json::parse<CarState>(text);
    // The fast reader alone, without the codec fallback, is called here so the test can check
    // which texts it takes.
    const auto fast = detail::read_car_state_fast(text);
    if (codec) {
      // Every text the codec accepts as written must take the fast path (else no speed-up).
      ASSERT_TRUE(fast.has_value()) << text;
      expect_identical(*fast, *codec, text);
      ++read_fast;
    } else {
      // Non-finite required floats are written null, which only the codec reports.
      EXPECT_FALSE(fast.has_value()) << text;
      // The full reader must still report exactly the codec's error once the fast path declines.
      const auto read = car_state_from_json(text);
      ASSERT_FALSE(read.has_value()) << text;
      EXPECT_EQ(read.error().text(), codec.error().text()) << text;
    }
  }
  // Guards against a generator that only made failing texts, which would leave the fast path
  // untested.
  EXPECT_GT(read_fast, 0);
}

// Range(0, 4) yields the parameters 0, 1, 2 and 3, that is, four shards of 5,000 states each.
INSTANTIATE_TEST_SUITE_P(CarStateFastReader, CarStateFastReaderShard, ::testing::Range(0, 4));

// With finite_only every written float is a number, so each state must come back on the fast path
// equal to the original itself, not just to the codec.
TEST(CarStateFastReader, FiniteStatesReadBackUnchanged) {
  StateGenerator generator(7, true);
  for (int n = 0; n < 2'000; ++n) {
    const CarState state = generator.next();
    const std::string text = to_json(state);
    const auto fast = detail::read_car_state_fast(text);
    ASSERT_TRUE(fast.has_value()) << text;
    expect_identical(*fast, state, text);
  }
}

TEST(CarStateFastReader, EveryGameAndAbsentOptionals) {
  CarState state;
  // A default state has every optional absent and must still take the fast path.
  EXPECT_TRUE(detail::read_car_state_fast(to_json(state)).has_value());
  for (const Game game : kGames) {
    state.game = game;
    const auto fast = detail::read_car_state_fast(to_json(state));
    // Every game name the writer can produce must be recognised by the fast reader.
    ASSERT_TRUE(fast.has_value()) << game_short_name(game);
    EXPECT_EQ(fast->game, game);
  }
}

// The written text of a fixed state.
std::string base_text() {
  // Sets an optional in each of the top level, a nested record, and a wheel, so replaced() can
  // find non-default values. It also uses a negative gear and a 13-digit epoch.
  CarState s;
  s.game = Game::F1_24;
  s.lap = 3;
  s.ms_since_last_update = 16.5;
  s.ms_since_epoch = 1'700'000'000'000ULL;
  s.speed_kph = 123.4f;
  s.rpm = 7200;
  s.max_rpm = 9000;
  s.gear = -1;
  s.yaw_rate = 0.25f;
  s.wheels.rear_right.calculated_slip = 1.0f;
  return to_json(s);
}

// base_text() with the value text of the first `"key":` replaced (scalar values only).
std::string replaced(const std::string& key, const std::string& value) {
  // The key must occur in the text: find would return npos otherwise, and the offset arithmetic
  // would be meaningless. Only the first occurrence is used, so "radians" hits heading, not the
  // steering angle.
  std::string text = base_text();
  const std::string needle = "\"" + key + "\":";
  const std::size_t at = text.find(needle) + needle.size();
  // The value runs to the next ',' or '}'. For example, replacing lap's "3" with " 3" gives "lap":
  // 3, with the rest untouched.
  const std::size_t end = text.find_first_of(",}", at);
  return text.replace(at, end - at, value);
}

// Top-level members of base_text() in reverse order, or as an array.
std::vector<std::string> top_members(const std::string& text) {
  // Splits at commas outside any nested braces, tracking depth. It starts after the opening '{'
  // and stops before the final '}'.
  std::vector<std::string> members;
  int depth = 0;
  std::size_t start = 1;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}') {
      --depth;
    } else if (text[i] == ',' && depth == 0) {
      members.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last member ends just before the closing brace, which the loop never scans.
  members.push_back(text.substr(start, text.size() - 1 - start));
  return members;
}

std::string reversed_order() {
  std::vector<std::string> members = top_members(base_text());
  std::string out = "{";
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    // A comma goes before every member except the first, detected by out still being just "{".
    out += (out.size() > 1 ? "," : "") + *it;
  }
  return out + "}";
}

// Keeps only each member's value, cut after its first `":`, in written order. This gives the
// positional form the codec also accepts.
std::string array_form() {
  std::string out = "[";
  for (const std::string& member : top_members(base_text())) {
    out += (out.size() > 1 ? "," : "") + member.substr(member.find("\":") + 2);
  }
  return out + "]";
}

// One input text, and whether the fast reader should take it itself rather than hand it to the
// codec.
struct HandOver {
  const char* name;
  std::string text;
  bool fast;  // taken by the fast reader (then it must agree with the codec)
};

// Each text is checked twice: that the fast reader takes it or declines it as listed, and that the
// full reader matches the codec either way. Borderline numbers such as u32 max, i32 min, 2^128 - 1
// and subnormals must be taken. Anything the writer would not produce must be declined.
TEST(CarStateFastReader, OtherTextsReadExactlyAsTheCodecReadsThem) {
  const std::string base = base_text();
  const std::vector<HandOver> cases = {
      {"as written", base, true},
      {"reverse key order", reversed_order(), false},
      {"array form", array_form(), false},
      {"whitespace around", " \n" + base + "\n ", false},
      {"whitespace inside", replaced("lap", " 3"), false},
      {"unknown key", base.substr(0, base.size() - 1) + R"(,"extra":[1,{"a":null}]})", false},
      {"missing key", std::string(base).erase(base.find(R"("lap":3,)"), 8), false},
      {"duplicate key", replaced("lap", R"(3,"lap":4)"), false},
      {"trailing characters", base + "x", false},
      {"trailing newline", base + "\n", false},
      {"truncated", base.substr(0, base.size() - 1), false},
      {"empty", "", false},
      {"lap 1.5", replaced("lap", "1.5"), false},
      {"lap -1", replaced("lap", "-1"), false},
      {"lap -0", replaced("lap", "-0"), false},
      {"lap beyond u32", replaced("lap", "4294967296"), false},
      {"lap u32 max", replaced("lap", "4294967295"), true},
      {"lap leading zero", replaced("lap", "03"), false},
      {"lap 1e2", replaced("lap", "1e2"), false},
      {"rpm beyond i32", replaced("rpm", "2147483648"), false},
      {"rpm below i32", replaced("rpm", "-2147483649"), false},
      {"rpm i32 min", replaced("rpm", "-2147483648"), true},
      {"rpm -0", replaced("rpm", "-0"), true},
      {"rpm huge", replaced("rpm", "123456789012345678901234567890"), false},
      {"gear null", replaced("gear", "null"), true},
      {"ms_since_epoch -5", replaced("ms_since_epoch", "-5"), false},
      {"ms_since_epoch -0", replaced("ms_since_epoch", "-0"), false},
      {"ms_since_epoch 1.0", replaced("ms_since_epoch", "1.0"), false},
      {"ms_since_epoch 2^128-1", replaced("ms_since_epoch", "340282366920938463463374607431768211455"), true},
      {"ms_since_epoch 2^128", replaced("ms_since_epoch", "340282366920938463463374607431768211456"), false},
      {"ms_since_epoch null", replaced("ms_since_epoch", "null"), false},
      {"null in a required float", replaced("speed_kph", "null"), false},
      {"null in a nested required float", replaced("radians", "null"), false},
      {"integer in a float", replaced("speed_kph", "3"), false},
      {"-0 in a float", replaced("speed_kph", "-0"), false},
      {"f32 beyond its range", replaced("speed_kph", "1e39"), false},
      {"f64 overflow", replaced("ms_since_last_update", "1e400"), false},
      {"f64 underflow", replaced("ms_since_last_update", "1e-400"), false},
      {"f64 subnormal", replaced("ms_since_last_update", "5e-324"), true},
      {"f32 near a midpoint of two floats", replaced("speed_kph", "1.0000000596046447753906251"), true},
      {"f32 subnormal", replaced("speed_kph", "1e-45"), true},
      {"many digits", replaced("ms_since_last_update", "16.50000000000000000000000000001"), true},
      {"upper-case exponent", replaced("speed_kph", "1.5E+2"), true},
      {"fraction without digits", replaced("speed_kph", "1."), false},
      {"leading dot", replaced("speed_kph", ".5"), false},
      {"plus sign", replaced("speed_kph", "+1.5"), false},
      {"NaN text", replaced("speed_kph", "NaN"), false},
      {"abs as number", replaced("abs", "1"), false},
      {"game unknown", replaced("game", R"("acc")"), false},
      {"game as map", replaced("game", R"({"ACC":null})"), false},
      {"game escaped", replaced("game", R"("F1\u0020 24")"), false},
      {"game null", replaced("game", "null"), true},
      {"game as number", replaced("game", "3"), false},
  };
  for (const HandOver& c : cases) {
    SCOPED_TRACE(c.name);
    // Checks only whether the fast path took the text. Agreement of values is left to
    // expect_same_as_codec.
    EXPECT_EQ(detail::read_car_state_fast(c.text).has_value(), c.fast) << c.text;
    expect_same_as_codec(c.text);
  }
}

// 0.5 written as 20000 zeros after the point and an exponent: both readers must see 0.5. The codec's
// tokenizer reads such numbers with the C run-time's strtod, which gets them wrong in the Windows
// build (0.05 under Wine).
TEST(CarStateFastReader, LongZeroFractionAndExponentReadExactly) {
  // 20,000 zeros and then 5 after the point is 5 × 10^-20001. Times 10^20000 that gives exactly
  // 0.5, so an exact reader must return 0.5.
  const std::string number = "0." + std::string(20000, '0') + "5e20000";
  const std::string text = replaced("speed_kph", number);
  const auto fast = detail::read_car_state_fast(text);
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(fast->speed_kph, 0.5f);
  // The codec's agreement is only checked where strtod reads this number right, because the codec
  // depends on it.
  if (std::strtod(number.c_str(), nullptr) != 0.5) {
    GTEST_SKIP() << "the C run-time's strtod misreads this number, so the codec cannot agree here";
  }
  expect_same_as_codec(text);
}

}  // namespace
}  // namespace telemetry
