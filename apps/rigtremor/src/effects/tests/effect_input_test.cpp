// What the effects are given of car states whose numbers are not all finite (NaN, ±infinity, as games
// have sent them): the last finite number, an absent optional; and the effects then play on as they did.
#include "effects/effect_input.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "effects_test_support.hpp"

namespace effects {
namespace {

using testing::numbers_of;
using testing::set_number;

const std::vector<double> kNotFinite = {std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity()};

// The optional numbers are the absent ones of the empty car state.
bool optional_number(std::size_t index) {
  return !numbers_of(telemetry::CarState{})[index].has_value();
}
const std::size_t kNumbers = numbers_of(telemetry::CarState{}).size();

// Every number set to number(index); the integers and flags from `rpm`.
template <class Number>
telemetry::CarState numbered(Number number, std::int32_t rpm) {
  telemetry::CarState state;
  state.game = telemetry::Game::Automobilista2;
  state.rpm = rpm;
  state.max_rpm = rpm + 1000;
  state.gear = rpm / 1000;
  state.abs = rpm % 2 == 0;
  for (std::size_t i = 0; i < kNumbers; ++i) {
    set_number(state, i, number(i));
  }
  return state;
}

TEST(EffectInput, AMissingNumberIsTheLastFiniteOneAndAMissingOptionalIsAbsent) {
  for (const double bad : kNotFinite) {
    SCOPED_TRACE(bad);
    EffectInput input;
    const auto finite = numbered([](std::size_t i) { return static_cast<double>(i) + 0.5; }, 4000);
    EXPECT_EQ(input.next(finite), finite) << "finite numbers pass unchanged";

    // Odd numbers missing, even ones new: field by field.
    const auto half =
        numbered([&](std::size_t i) { return i % 2 == 1 ? bad : static_cast<double>(i) + 100.5; }, 5001);
    const auto& given = input.next(half);
    std::vector<std::optional<double>> expected;
    for (std::size_t i = 0; i < kNumbers; ++i) {
      if (i % 2 == 0) {
        expected.emplace_back(static_cast<double>(i) + 100.5);
      } else {
        expected.push_back(optional_number(i) ? std::nullopt
                                              : std::optional<double>(static_cast<double>(i) + 0.5));
      }
    }
    EXPECT_EQ(numbers_of(given), expected);
    EXPECT_EQ(std::tie(given.game, given.rpm, given.max_rpm, given.gear, given.abs),
              std::tie(half.game, half.rpm, half.max_rpm, half.gear, half.abs));

    // After a session, as before any value: the empty car state's zeros.
    input.reset();
    EXPECT_EQ(numbers_of(input.next(numbered([&](std::size_t) { return bad; }, 3000))),
              numbers_of(telemetry::CarState{}));
  }
}

// Every effect's track over three car states, 8 ms apart.
Rendering render_three(const telemetry::CarState& first, const telemetry::CarState& second,
                       const telemetry::CarState& third) {
  OfflineEnv env;
  const auto effects = testing::every_effect(env);
  const std::vector<ScenarioEvent> events = {testing::at_ms(0, first), testing::at_ms(8, second),
                                             testing::at_ms(16, third)};
  return render_effects(effects, env, events, testing::kRate, testing::frames_for_ms(60));
}

TEST(EffectInput, EveryEffectPlaysOnAMissingNumberAsOnTheLastFiniteOne) {
  // For iRacing the wheel slip runs its estimator on speed, velocity, steering, yaw rate and lateral
  // acceleration; for the other games it takes the slips.
  for (const auto game : {telemetry::Game::Automobilista2, telemetry::Game::IRacing}) {
    auto moving = numbered([](std::size_t i) { return 0.3 * static_cast<double>(i % 7) - 0.6; }, 6000);
    moving.game = game;
    moving.speed_kph = 120.0f;
    const auto next = numbered([](std::size_t i) { return 0.2 * static_cast<double>(i % 5) + 0.1; }, 6500);
    for (std::size_t missing = 0; missing < kNumbers; ++missing) {
      // As given: the number before (an optional absent).
      auto as_given = moving;
      if (optional_number(missing)) {
        set_number(as_given, missing, std::nullopt);
      }
      const auto expected = render_three(moving, as_given, next);
      for (const double bad : kNotFinite) {
        SCOPED_TRACE(std::string(telemetry::game_short_name(game)) + ", number " + std::to_string(missing) +
                     " = " + std::to_string(bad));
        auto spoilt = moving;
        set_number(spoilt, missing, bad);
        const auto got = render_three(moving, spoilt, next);
        ASSERT_EQ(got.tracks.size(), expected.tracks.size());
        for (std::size_t t = 0; t < got.tracks.size(); ++t) {
          EXPECT_EQ(got.tracks[t].signal, expected.tracks[t].signal) << got.tracks[t].name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace effects
