/*
 * Tests WheelSlip, the per-wheel slip vibration effect, and the IracingSlipEstimator that feeds
 * it. For most games, the amplitude comes from the car state's slip figure, or its calculated slip
 * when that is present, scaled between start and max. For iRacing, the estimator turns speed,
 * steering, lateral velocity and acceleration into front and rear values; those values pass
 * through estimate_amplitude. Later tests build the effect from profile settings. They check zone
 * routing, the parsing of start and max values and their warnings, and silence after a session
 * stop. LogCapture lets a test search the warnings that were logged.
 */
#include "effects/wheel_slip.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <sstream>

#include "effects/settings.hpp"
#include "effects_test_support.hpp"
#include "support/log.hpp"

namespace effects {
namespace {

using namespace std::chrono_literals;
using testing::kRate;

// Captures warnings of every logger while a test runs.
class LogCapture {
 public:
  // Sends every logger to the in-memory stream at warn level, so text() shows what was logged
  // since construction.
  LogCapture() {
    support::configure_logging({std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)}, "warn");
  }
  // Puts logging back on standard error at error level, so later tests do not write into a
  // destroyed stream.
  ~LogCapture() {
    support::configure_logging({std::make_shared<spdlog::sinks::stderr_color_sink_mt>()}, "error");
  }
  [[nodiscard]] std::string text() const { return stream_.str(); }

 private:
  std::ostringstream stream_;
};

// Builds a wheel with the given start and max, using kRate and the test clock. The other
// constructor arguments are the same for every test.
WheelSlip wheel(Wheel which, float start, float max, support::Clock& clock) {
  return WheelSlip(which, {}, 1.0f, 1.0f, 1.0f, start, max, kRate, clock);
}

// An Assetto Corsa Competizione state, a game outside the iRacing path. The slip is set on the
// front-left wheel only, and calculated_slip can replace it.
telemetry::CarState slip_state(float slip, std::optional<float> calculated = std::nullopt,
                               float speed = 100.0f) {
  return testing::car([&](telemetry::CarState& s) {
    s.game = telemetry::Game::AssettoCorsaCompetizione;
    s.speed_kph = speed;
    s.wheels.front_left.slip = slip;
    s.wheels.front_left.calculated_slip = calculated;
  });
}

TEST(WheelSlip, OtherGamesUseTheSlipFigureBetweenStartAndMax) {
  support::VirtualClock clock;
  struct Case {
    float slip;
    std::optional<float> calculated;
    float amplitude;
  };
  // With start 0.6 and max 10, the amplitude is sqrt((|slip| − 0.6) / 9.4), clamped to [0, 1]. A
  // slip of −3 uses 3 and gives sqrt(2.4/9.4) ≈ 0.505. A slip of 5.3 gives sqrt(4.7/9.4) ≈ 0.707.
  // Values at or below 0.6 give 0, and values of 10 or more give 1.
  const Case cases[] = {
      {0.5f, std::nullopt, 0.0f},
      {0.6f, std::nullopt, 0.0f},
      {10.0f, std::nullopt, 1.0f},
      {25.0f, std::nullopt, 1.0f},
      {-3.0f, std::nullopt, std::sqrt(2.4f) / std::sqrt(9.4f)},
      {5.3f, std::nullopt, std::sqrt(4.7f) / std::sqrt(9.4f)},
      {0.0f, 10.0f, 1.0f},  // the calculated slip wins when present
      {10.0f, 0.1f, 0.0f},
      {0.0f, -10.0f, 1.0f},
  };
  // A new effect for each case keeps smoothing or state from one case out of the next.
  for (const auto& [slip, calculated, amplitude] : cases) {
    SCOPED_TRACE(slip);
    WheelSlip effect = wheel(Wheel::FrontLeft, 0.6f, 10.0f, clock);
    effect.update(slip_state(slip, calculated));
    EXPECT_NEAR(effect.output_state().target_amplitude, amplitude, 1e-6);
  }
}

TEST(WheelSlip, FrequencyFollowsTheSpeed) {
  support::VirtualClock clock;
  struct Case {
    float speed;
    float other_games;
    float iracing;
  };
  // Expected frequency per speed: 100 km/h gives 62 Hz for other games and 64.5 Hz for iRacing,
  // and 300 km/h gives 72 and 77. Zero, negative and NaN speeds all stay at the 52 Hz floor.
  const Case cases[] = {{100.0f, 62.0f, 64.5f},
                        {300.0f, 72.0f, 77.0f},
                        {0.0f, 52.0f, 52.0f},
                        {-20.0f, 52.0f, 52.0f},
                        {std::numeric_limits<float>::quiet_NaN(), 52.0f, 52.0f}};
  for (const auto& [speed, other, iracing] : cases) {
    SCOPED_TRACE(speed);
    WheelSlip effect = wheel(Wheel::RearRight, 0.6f, 10.0f, clock);
    effect.update(slip_state(1.0f, std::nullopt, speed));
    EXPECT_FLOAT_EQ(effect.output_state().frequency, other);
    // The same effect is updated again with only the game changed, so the frequency follows the
    // game of the latest state.
    auto state = slip_state(1.0f, std::nullopt, speed);
    state.game = telemetry::Game::IRacing;
    effect.update(state);
    EXPECT_FLOAT_EQ(effect.output_state().frequency, iracing);
  }
}

TEST(WheelSlip, DegenerateBoundsAreSilentNotNan) {
  support::VirtualClock clock;
  // The pairs are equal bounds, start above max, and both zero. Each must give 0 for every slip
  // instead of dividing by a zero or negative range.
  for (auto [start, max] : {std::pair{2.0f, 2.0f}, std::pair{5.0f, 1.0f}, std::pair{0.0f, 0.0f}}) {
    SCOPED_TRACE(start);
    WheelSlip effect = wheel(Wheel::FrontLeft, start, max, clock);
    for (float slip : {0.0f, 1.0f, 2.0f, 5.0f, 100.0f}) {
      EXPECT_EQ(effect.slip_amplitude(slip), 0.0f);
      EXPECT_EQ(effect.estimate_amplitude(slip), 0.0f);
    }
  }
  WheelSlip effect = wheel(Wheel::FrontLeft, 0.6f, 10.0f, clock);
  // A NaN slip gives full amplitude from slip_amplitude, but zero from estimate_amplitude.
  EXPECT_EQ(effect.slip_amplitude(std::numeric_limits<float>::quiet_NaN()), 1.0f) << "min keeps max for NaN";
  EXPECT_EQ(effect.estimate_amplitude(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(WheelSlip, IracingEstimateAmplitudeIsNotCappedAtMax) {
  support::VirtualClock clock;
  // The estimate amplitude is (value / max)^0.625 with no upper clamp. A value of 40 against a max
  // of 20 gives 2^0.625 ≈ 1.54.
  const WheelSlip effect = wheel(Wheel::RearLeft, 0.0f, 20.0f, clock);
  EXPECT_EQ(effect.estimate_amplitude(0.0f), 0.0f);
  EXPECT_FLOAT_EQ(effect.estimate_amplitude(10.0f), std::pow(10.0f, 0.625f) / std::pow(20.0f, 0.625f));
  EXPECT_GT(effect.estimate_amplitude(40.0f), 1.0f);
}

// --- iRacing estimator ------------------------------------------------------------------------

telemetry::CarState iracing(float speed_kph, float steer_rad, float vy, std::optional<float> yaw_rate = 0.0f,
                            float lateral = 0.0f, float vx = 0.0f) {
  return testing::car([&](telemetry::CarState& s) {
    s.game = telemetry::Game::IRacing;
    s.speed_kph = speed_kph;
    s.driver_input.steering_angle.radians = steer_rad;
    // Unless vx is given, the forward velocity is the speed in m/s; for example, 60 km/h gives
    // about 16.67 m/s.
    s.velocity_vector.x = vx == 0.0f ? speed_kph / 3.6f : vx;
    s.velocity_vector.y = vy;
    s.yaw_rate = yaw_rate;
    s.acceleration_vector.lateral.m_s_2 = lateral;
  });
}

// Radians per degree, so 70.0f * kDegree is 70° in radians.
constexpr float kDegree = 1.0f / 57.29577951308232f;

TEST(IracingSlipEstimator, BelowWalkingSpeedEverythingIsZero) {
  support::VirtualClock clock;
  IracingSlipEstimator estimator(clock);
  clock.advance(10ms);
  // At 3.5 km/h both estimates are zero, even with 1 rad of steering and 9 m/s of lateral
  // velocity.
  const auto values = estimator.update(iracing(3.5f, 1.0f, 9.0f));
  EXPECT_EQ(values.front, 0.0);
  EXPECT_EQ(values.rear, 0.0);
}

TEST(IracingSlipEstimator, RearValueFollowsTheLateralVelocity) {
  struct Case {
    float vy;
    double rear;
  };
  // Between 1.08 and 3.5 m/s the rear value rises linearly from 0.15 to 0.3, and the sign of vy is
  // ignored. Above 3.5 m/s it adds 0.5 per 8.5 m/s: 7 m/s gives about 0.506 and 20 m/s about 1.27.
  const Case cases[] = {
      {2.0f, 0.15 + 0.15 * (2.0 - 1.08) / (3.5 - 1.08)},
      {-2.0f, 0.15 + 0.15 * (2.0 - 1.08) / (3.5 - 1.08)},
      {3.5f, 0.3},
      {1.08f, 0.15},  // as f32 just above the start
      {1.07f, 0.8},   // below: the acceleration branch; 1.07 m/s within 10 ms is full response
      {7.0f, 0.3 + 0.5 * 3.5 / 8.5},
      {20.0f, 0.3 + 0.5 * 16.5 / 8.5},  // not capped beyond vy_full
  };
  for (const auto& [vy, rear] : cases) {
    SCOPED_TRACE(vy);
    support::VirtualClock clock;
    IracingSlipEstimator estimator(clock);
    // The 10 ms step makes the first update see vy jump from 0, so 1.07 m/s counts as about 107
    // m/s² of lateral acceleration.
    clock.advance(10ms);
    const auto values = estimator.update(iracing(60.0f, 0.0f, vy));
    EXPECT_NEAR(values.rear, rear, 1e-6);

    // With the steering at zero, the front value stays zero.
    EXPECT_EQ(values.front, 0.0);
  }
}

TEST(IracingSlipEstimator, RearRespondsToLateralAccelerationWhileTheSlideIsSmall) {
  support::VirtualClock clock;
  IracingSlipEstimator estimator(clock);
  clock.advance(5ms);
  estimator.update(iracing(60.0f, 0.0f, 0.0f));
  clock.advance(5ms);
  // vy grows by 0.02 m/s in 5 ms: 4 m/s², the window holds [0, 4]: mean 2.
  const auto values = estimator.update(iracing(60.0f, 0.0f, 0.02f));
  // A mean acceleration of 2 m/s² lies between 1.5 and 4, so r = 0.2. The smoothstep r²(3 − 2r) =
  // 0.104 times 0.8 gives a rear value of about 0.083.
  const double r = (2.0 - 1.5) / 2.5;
  EXPECT_NEAR(values.rear, r * r * (3 - 2 * r) * 0.8, 1e-3);

  // Past twice the split speed (160 km/h) the acceleration response has faded out.
  support::VirtualClock fast_clock;
  IracingSlipEstimator fast(fast_clock);
  fast_clock.advance(5ms);
  fast.update(iracing(170.0f, 0.0f, 0.0f));
  fast_clock.advance(5ms);
  EXPECT_EQ(fast.update(iracing(170.0f, 0.0f, 0.02f)).rear, 0.0);
}

TEST(IracingSlipEstimator, UndersteerGrowsWithSteeringAndSpeedAddedSinceItsOnset) {
  support::VirtualClock clock;
  IracingSlipEstimator estimator(clock);
  // The yaw rate of 0.1 and the zero lateral acceleration keep 70° above both thresholds named
  // here.
  const float steer = 70.0f * kDegree;  // steering-wheel angle 70° > 60° and > 8 × |lat|
  clock.advance(8ms);
  auto values = estimator.update(iracing(100.0f, steer, 0.0f, 0.1f));
  EXPECT_EQ(values.front, 0.0) << "the first understeer update records the onset";
  EXPECT_EQ(values.rear, 0.0);
  clock.advance(8ms);
  values = estimator.update(iracing(100.0f, 90.0f * kDegree, 0.0f, 0.1f));
  EXPECT_NEAR(values.front, 0.5, 1e-5) << "20° more steering of 40° to full";
  clock.advance(8ms);
  // The added 15.01 km/h is 4.17 m/s, three quarters of 5.56 m/s. With the steering back at the
  // onset's 70°, the expected 0.75 comes from speed alone.
  values = estimator.update(iracing(100.0f + 0.5f * 5.56f * 3.6f * 1.5f, steer, 0.0f, 0.1f));
  EXPECT_NEAR(values.front, 0.75, 1e-4) << "speed gained since the onset";
  clock.advance(8ms);
  estimator.update(iracing(100.0f, 0.0f, 0.0f, 0.1f));  // no understeer: the onset is forgotten
  clock.advance(8ms);
  // The zero-steering update cleared the onset, so this 90° update only records a new onset and
  // gives 0.
  EXPECT_EQ(estimator.update(iracing(100.0f, 90.0f * kDegree, 0.0f, 0.1f)).front, 0.0);
}

TEST(IracingSlipEstimator, LowSpeedUndersteerNeverReachesTheFrontWheels) {
  support::VirtualClock clock;
  IracingSlipEstimator estimator(clock);
  for (int i = 0; i < 5; ++i) {
    clock.advance(8ms);
    // At 40 km/h, steering of 200° to 400° still leaves both estimates at zero.
    const auto values = estimator.update(iracing(40.0f, (200.0f + 50.0f * i) * kDegree, 0.0f, 0.0f));
    EXPECT_EQ(values.front, 0.0);
    EXPECT_EQ(values.rear, 0.0);
  }
}

TEST(WheelSlip, IracingWheelsUseTheFrontOrRearEstimateTimesTwenty) {
  support::VirtualClock clock;
  WheelSlip front = wheel(Wheel::FrontRight, 0.0f, 20.0f, clock);
  WheelSlip rear = wheel(Wheel::RearLeft, 0.0f, 20.0f, clock);
  clock.advance(10ms);
  const auto state = iracing(60.0f, 0.0f, 7.0f);
  front.update(state);
  rear.update(state);
  EXPECT_EQ(front.output_state().target_amplitude, 0.0f);
  // The rear estimate at vy = 7 m/s is about 0.506. Times twenty that is about 10.12, and the
  // amplitude is (10.12 / 20)^0.625. The front wheel gets the front estimate, which is 0 with no
  // steering.
  const float value = static_cast<float>(0.3 + 0.5 * 3.5 / 8.5) * 20.0f;
  EXPECT_FLOAT_EQ(rear.output_state().target_amplitude, std::pow(value, 0.625f) / std::pow(20.0f, 0.625f));
}

// --- construction from settings ------------------------------------------------------------------

TEST(WheelSlip, ZonesGoToTheWheelOfTheirSideAndEnd) {
  const ZoneList zones = {{SeatZone::SeatFrontLeft, 1.0f},
                          {SeatZone::SeatMiddleRight, 0.5f},
                          {SeatZone::BackrestBottomLeft, 0.7f},
                          {SeatZone::SeatMiddleLeft, 0.2f}};
  // Wheels are indexed front-left, front-right, rear-left, rear-right. Seat zones go to the front,
  // backrest zones to the rear, and each zone goes to its side's wheel, in list order. A wheel
  // with no zone gets an empty list.
  const auto wheels = zones_by_wheel(zones);
  EXPECT_EQ(wheels[0], (ZoneList{{SeatZone::SeatFrontLeft, 1.0f}, {SeatZone::SeatMiddleLeft, 0.2f}}));
  EXPECT_EQ(wheels[1], (ZoneList{{SeatZone::SeatMiddleRight, 0.5f}}));
  EXPECT_EQ(wheels[2], (ZoneList{{SeatZone::BackrestBottomLeft, 0.7f}}));
  EXPECT_TRUE(wheels[3].empty());
}

TEST(WheelSlip, StartAndMaxAreReadFromDecimalStringsAndNumbers) {
  LogCapture log;
  struct Case {
    nlohmann::json value;
    float expected;
    bool warns;
  };
  // Decimal strings, including those with an exponent or a plus sign, and JSON numbers are
  // accepted. Surrounding spaces, empty text, inf, NaN, a number beyond float range, a bool, null
  // and an array all fall back to the default 10 and log a warning naming the key.
  const Case cases[] = {
      {"12.5", 12.5f, false}, {12.5, 12.5f, false},  // repaired profiles store numbers
      {20, 20.0f, false},     {"1e1", 10.0f, false},
      {"+3", 3.0f, false},    {"-2.25", -2.25f, false},
      {"abc", 10.0f, true},   {"", 10.0f, true},
      {" 12", 10.0f, true},   {"12 ", 10.0f, true},
      {"inf", 10.0f, true},   {"NaN", 10.0f, true},
      {1e300, 10.0f, true},   {true, 10.0f, true},
      {nullptr, 10.0f, true}, {nlohmann::json::array({12}), 10.0f, true},
  };
  for (const auto& [value, expected, warns] : cases) {
    SCOPED_TRACE(value.dump());
    // A fresh capture for each case keeps one case's warning out of the next case's check.
    LogCapture capture;
    EXPECT_EQ(
        slip_customization(Customizations{{"front_left__max_slip", value}}, "front_left__max_slip", 10.0f),
        expected);
    EXPECT_EQ(capture.text().find("Using default value for wheelslip value front_left__max_slip") !=
                  std::string::npos,
              warns);
  }
}

TEST(WheelSlip, RegistryConstructorBuildsFourWheelsWithTheirOwnCustomizations) {
  LogCapture log;
  OfflineEnv env;
  // Only front_left's max is given, as a string. rear_right's start and max are given as numbers,
  // and "unrelated" matches no wheel.
  const UiEffect settings{"wheelSlip",
                          {},
                          1.7f,
                          Customizations{{"front_left__max_slip", "12.5"},
                                         {"rear_right__start_slip", 0.0},
                                         {"rear_right__max_slip", 20.0},
                                         {"unrelated", 1}}};
  const ZoneList zones = {{SeatZone::SeatMiddleLeft, 1.0f}, {SeatZone::BackrestMiddleRight, 1.0f}};
  // SeatMiddleLeft goes to the front-left wheel and BackrestMiddleRight to the rear-right one,
  // leaving the front-right list empty.
  const auto list = make_wheel_slip(zones, 0.8f, 0.5f, kRate, settings, env.env());
  ASSERT_EQ(list.size(), 4u);
  const char* names[] = {"wheel_slip_front_left", "wheel_slip_front_right", "wheel_slip_rear_left",
                         "wheel_slip_rear_right"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i]->name(), names[i]);
    EXPECT_EQ(list[i]->gain(), 1.7f);
  }
  EXPECT_EQ(list[0]->active_zones().size(), 1u);
  EXPECT_TRUE(list[1]->active_zones().empty());
  EXPECT_EQ(list[3]->active_zones().front().zone, SeatZone::BackrestMiddleRight);

  const auto customization = [&](std::size_t i) { return nlohmann::json(*list[i]->customizations()).dump(); };
  // Customizations are reported as strings with two decimals: 12.5 becomes "12.50". A missing
  // start becomes the default "0.60", and a missing max becomes "10.00".
  EXPECT_EQ(customization(0), R"({"front_left__max_slip":"12.50","front_left__start_slip":"0.60"})");
  EXPECT_EQ(customization(1), R"({"front_right__max_slip":"10.00","front_right__start_slip":"0.60"})");
  EXPECT_EQ(customization(3), R"({"rear_right__max_slip":"20.00","rear_right__start_slip":"0.00"})");

  const std::string text = log.text();
  EXPECT_NE(text.find("Using default value for wheelslip value front_left__start_slip"), std::string::npos);
  EXPECT_EQ(text.find("Using default value for wheelslip value front_left__max_slip"), std::string::npos);
  // Both rear_right values were present, so no warning mentions that wheel at all.
  EXPECT_EQ(text.find("rear_right"), std::string::npos);
}

TEST(WheelSlip, CustomizationsReportTwoDecimals) {
  support::VirtualClock clock;
  const WheelSlip effect = wheel(Wheel::RearLeft, 0.8f, 6.0f, clock);
  EXPECT_EQ(nlohmann::json(*effect.customizations()).dump(),
            R"({"rear_left__max_slip":"6.00","rear_left__start_slip":"0.80"})");
}

TEST(WheelSlip, SessionStopSilencesEveryWheel) {
  OfflineEnv env;
  const auto list =
      make_wheel_slip({{SeatZone::SeatFrontLeft, 1.0f}, {SeatZone::BackrestBottomRight, 1.0f}}, 1.0f, 1.0f,
                      kRate, UiEffect{"wheelSlip", {}, 1.0f, std::nullopt}, env.env());
  auto state = slip_state(8.0f);
  state.wheels.rear_right.slip = 8.0f;
  // The front-left and rear-right wheels slip at 8 from time 0, and the session stops at 300 ms.
  const std::vector<ScenarioEvent> events = {testing::at_ms(0, state), testing::stop_at_ms(300)};
  const auto rendering = render_effects(list, env, events, kRate, kRate / 2);
  for (const auto& track : rendering.tracks) {
    SCOPED_TRACE(track.name);
    const auto [first, last] = testing::nonzero_span(track.signal);
    if (track.name == "wheel_slip_front_left" || track.name == "wheel_slip_rear_right") {
      EXPECT_GT(testing::max_abs(track.signal), 0.5f);
    }
    // Every track must go silent within 300 ms plus half a period at 52 Hz (about 9.6 ms), with
    // one frame to spare.
    EXPECT_LE(last, testing::frames_for_ms(300.0 + 1000.0 / 52.0 / 2.0) + 1);
  }
}

}  // namespace
}  // namespace effects
