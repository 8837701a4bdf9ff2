/*
 * Tests the road-feel effect, which turns each axle's wheel suspension travel into a tone whose
 * amplitude and frequency track how rough the road is. The helpers `travel` and `feed_deviation`
 * build car states and fill the effect's ring of recent travel values with a known standard
 * deviation. The tests then read `output_state()` after `update` calls, or pull samples with
 * `next_sample()`. Other tests cover the population `std_dev` helper, how zones split between the
 * front and rear effect, and what the registry constructor `make_road_feel` builds.
 */
#include "effects/road_feel.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "effects/settings.hpp"
#include "effects_test_support.hpp"

namespace effects {
namespace {

using testing::kRate;

// Builds a car state that sets only the four suspension travels; the rear wheels stay still unless
// given.
telemetry::CarState travel(float front_left, float front_right, float rear_left = 0.0f,
                           float rear_right = 0.0f) {
  return testing::car([&](telemetry::CarState& s) {
    s.wheels.front_left.suspension_travel = front_left;
    s.wheels.front_right.suspension_travel = front_right;
    s.wheels.rear_left.suspension_travel = rear_left;
    s.wheels.rear_right.suspension_travel = rear_right;
  });
}

RoadFeelFrontRear side(RoadSide which) {
  // An effect with no zones and unit arguments, so the output state reflects only the travel
  // statistics.
  return RoadFeelFrontRear(which, {}, 1.0f, 1.0f, 1.0f, kRate);
}

// Ten updates whose left travel alternates around 0.05 by ±deviation: a standard deviation of
// `deviation` over the whole ring.
void feed_deviation(RoadFeelFrontRear& effect, float left_deviation, float right_deviation = 0.0f) {
  for (int i = 0; i < 10; ++i) {
    // Even steps add the deviation and odd steps subtract it, so five of each keep the mean
    // exactly at 0.05.
    const float sign = i % 2 == 0 ? 1.0f : -1.0f;
    effect.update(travel(0.05f + sign * left_deviation, 0.05f + sign * right_deviation));
  }
}

TEST(StdDev, PopulationStandardDeviation) {
  EXPECT_EQ(std_dev({}), std::nullopt);
  const float one[] = {3.0f};
  EXPECT_EQ(std_dev(one), 0.0f);
  // Mean 5, squared deviations sum to 32, and 32 / 8 = 4 gives 2; dividing by n − 1 would give
  // about 2.14, so this pins the population form.
  const float values[] = {2.0f, 4.0f, 4.0f, 4.0f, 5.0f, 5.0f, 7.0f, 9.0f};
  EXPECT_FLOAT_EQ(*std_dev(values), 2.0f);
}

TEST(RoadFeel, LevelHasADeadBandAndSaturates) {
  struct Case {
    float deviation;
    float level;
  };
  // The cases fit level = 100 × deviation − 0.06 clamped to [0, 1]: 0.0036 gives 0.3, 0.0106 gives
  // exactly 1.0, and 0.00059 falls below zero into the dead band. NaN saturates rather than going
  // silent.
  const Case cases[] = {{0.0f, 0.0f},
                        {0.0005f, 0.0f},
                        {0.00059f, 0.0f},
                        {0.0036f, 0.3f},
                        {0.0106f, 1.0f},
                        {0.05f, 1.0f},
                        {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
  for (const auto& [deviation, level] : cases) {
    SCOPED_TRACE(deviation);
    EXPECT_NEAR(RoadFeelFrontRear::level(deviation), level, 1e-5);
  }
}

TEST(RoadFeel, AmplitudeAndFrequencyFollowTheRoughestWheel) {
  struct Case {
    float left;
    float right;
    float amplitude;
    float frequency;
  };
  // Amplitude is level^(2/3) and frequency is 42 − 7 × level, taken from the larger of the two
  // wheel deviations. For example, 0.0036 gives level 0.3, amplitude 0.3^(2/3) ≈ 0.4481 and 39.9
  // Hz, and 0.0106 beside 0.0036 picks level 1 and 35 Hz.
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, 42.0f},       {0.0106f, 0.0f, 1.0f, 35.0f},    {0.0036f, 0.0f, 0.4481f, 39.9f},
      {0.0f, 0.0036f, 0.4481f, 39.9f}, {0.0036f, 0.0106f, 1.0f, 35.0f}, {0.0005f, 0.0005f, 0.0f, 42.0f},
  };
  for (const auto& [left, right, amplitude, frequency] : cases) {
    SCOPED_TRACE(std::to_string(left) + " / " + std::to_string(right));
    RoadFeelFrontRear front = side(RoadSide::Front);
    feed_deviation(front, left, right);
    EXPECT_NEAR(front.output_state().target_amplitude, amplitude, 1e-3);
    EXPECT_NEAR(front.output_state().frequency, frequency, 1e-3);
  }
}

TEST(RoadFeel, EachSideReadsItsOwnAxle) {
  RoadFeelFrontRear front = side(RoadSide::Front);
  RoadFeelFrontRear rear = side(RoadSide::Rear);
  const auto state = travel(0.0f, 0.0f, 0.02f, 0.0f);
  front.update(state);
  rear.update(state);
  EXPECT_EQ(front.output_state().target_amplitude, 0.0f);
  // Nine zeros and one value v: the deviation is 0.3 × |v|.
  const float level = 100.0f * 0.3f * 0.02f - 0.06f;
  EXPECT_NEAR(rear.output_state().target_amplitude, std::pow(level, 0.6666667f), 1e-4);
  EXPECT_NEAR(rear.output_state().frequency, 42.0f - 7.0f * level, 1e-4);
}

TEST(RoadFeel, ResetForgetsTheRoadAndFadesAtTheNextZeroCrossing) {
  RoadFeelFrontRear front = side(RoadSide::Front);
  feed_deviation(front, 0.0106f);
  // Lets the tone reach its target amplitude before the reset.
  for (int i = 0; i < 4800; ++i) {
    front.next_sample();
  }
  front.reset();
  EXPECT_EQ(front.output_state().target_amplitude, 0.0f);
  EXPECT_EQ(front.output_state().frequency, 35.0f) << "the frequency stays so the crossing comes";
  // Half a period at 35 Hz plus two samples is enough for the signal to reach a zero crossing and
  // stop there.
  for (int i = 0; i < static_cast<int>(kRate / 35 / 2) + 2; ++i) {
    front.next_sample();
  }
  for (int i = 0; i < 4800; ++i) {
    ASSERT_EQ(front.next_sample(), 0.0f);
  }
  // After the reset the ring holds zeros: one still travel value counts against nine zeros.
  front.update(travel(0.02f, 0.02f));
  EXPECT_NEAR(front.output_state().target_amplitude, std::pow(100.0f * 0.3f * 0.02f - 0.06f, 0.6666667f),
              1e-4);
}

TEST(RoadFeel, ZonesSplitIntoFrontSeatAndBackrestWithMiddleSeatDropped) {
  const ZoneList zones = {{SeatZone::SeatFrontLeft, 0.9f},       {SeatZone::BackrestBottomLeft, 0.9f},
                          {SeatZone::SeatMiddleLeft, 1.0f},      {SeatZone::SeatFrontRight, 0.8f},
                          {SeatZone::BackrestMiddleRight, 0.7f}, {SeatZone::SeatMiddleRight, 1.0f}};
  // Front seat zones go to the front effect and backrest zones to the rear, each keeping its
  // amplitude and input order; middle seat zones go to neither.
  const auto [front, rear] = zones_by_side(zones);
  EXPECT_EQ(front, (ZoneList{{SeatZone::SeatFrontLeft, 0.9f}, {SeatZone::SeatFrontRight, 0.8f}}));
  EXPECT_EQ(rear, (ZoneList{{SeatZone::BackrestBottomLeft, 0.9f}, {SeatZone::BackrestMiddleRight, 0.7f}}));
}

TEST(RoadFeel, RegistryConstructorBuildsFrontThenRear) {
  OfflineEnv env;
  // The only zone given is a middle seat zone, which is dropped, so both effects end up with no
  // active zones.
  const auto list = make_road_feel({{SeatZone::SeatMiddleLeft, 1.0f}}, 0.8f, 0.6f, kRate,
                                   UiEffect{"roadFeel", {}, 1.3f, std::nullopt}, env.env());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->name(), "road_feel_front_rear_front");
  EXPECT_EQ(list[1]->name(), "road_feel_front_rear_rear");
  for (const auto& effect : list) {
    EXPECT_TRUE(effect->active_zones().empty());
    // The UiEffect's relative gain becomes each effect's gain.
    EXPECT_EQ(effect->gain(), 1.3f);
    EXPECT_EQ(effect->customizations(), std::nullopt);
    // Before any update both effects report the same idle oscillator state.
    EXPECT_EQ(effect->output_state(), (OscillatorState{38.0f, 0.0f, 38.0f, 0.0f}));
  }
}

}  // namespace
}  // namespace effects
