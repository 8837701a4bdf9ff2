// The RaceRoom and Automobilista 2 conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "missing_values.hpp"
#include "telemetry/source_shm_games.hpp"

namespace {

using telemetry::testing::every_wheel;
using telemetry::testing::joined;
using telemetry::testing::Landing;
using Page = std::vector<std::byte>;
using PageRow = telemetry::testing::MissingValueRow<Page>;

template <class T>
void put_field(std::vector<std::byte>& page, std::size_t offset, T value) {
  std::memcpy(page.data() + offset, &value, sizeof(T));
}

TEST(R3eConversion, EngineGearAbsAndWhatThePageTellsOfSpeedAndInputs) {
  namespace o = gamelink::r3e_offsets;
  gamelink::reset_r3e_learning();
  std::vector<std::byte> page(gamelink::kR3ePageSize);
  put_field<float>(page, o::kEngineSpeed, 628.3186F);  // 6000.001 rev/min
  put_field<std::int32_t>(page, o::kGear, 3);
  put_field<std::int32_t>(page, o::kAbs, 4);
  put_field<float>(page, o::kCarSpeed, 25.0F);
  put_field<float>(page, o::kThrottle, 0.7F);
  put_field<float>(page, o::kBrake, 0.1F);
  put_field<float>(page, o::kSteering, 0.25F);
  auto car = telemetry::car_state_from_r3e(gamelink::R3ePage(page), 4.0);
  EXPECT_EQ(car.game, telemetry::Game::R3E);
  EXPECT_EQ(car.rpm, 6000);
  EXPECT_EQ(car.gear, 3);
  EXPECT_FALSE(car.abs);
  EXPECT_FLOAT_EQ(car.speed_kph, 90.0F);
  EXPECT_EQ(car.driver_input.throttle_position, 0.7F);
  EXPECT_EQ(car.driver_input.brake_position, 0.1F);
  EXPECT_EQ(car.driver_input.steering_angle.degrees, 90.0F);
  EXPECT_EQ(car.ms_since_epoch, 0U);
  put_field<std::int32_t>(page, o::kAbs, 5);
  put_field<float>(page, o::kEngineSpeed, std::numeric_limits<float>::quiet_NaN());
  car = telemetry::car_state_from_r3e(gamelink::R3ePage(page), 4.0);
  EXPECT_TRUE(car.abs);
  EXPECT_EQ(car.rpm, 0);
  gamelink::reset_r3e_learning();
}

TEST(Ams2Conversion, LapSteeringAndSuspension) {
  namespace o = gamelink::ams2_offsets;
  gamelink::reset_generic_slip();
  std::vector<std::byte> page(gamelink::kAms2PageSize);
  put_field<std::int32_t>(page, o::kViewedParticipant, -3);
  put_field<std::uint32_t>(page, o::kParticipantLaps, 7);
  put_field<std::uint32_t>(page, o::kParticipantLaps + 100, 8);
  put_field<float>(page, o::kSteering, 0.25F);
  put_field<float>(page, o::kSpeed, 10.0F);
  put_field<float>(page, o::kRpm, 1e10F);
  put_field<float>(page, o::kMaxRpm, 8000.0F);
  put_field<std::int32_t>(page, o::kGear, 2);
  put_field<std::uint8_t>(page, o::kAbs, 1);
  put_field<float>(page, o::kSuspension, 0.02F);
  put_field<std::int32_t>(page, o::kTerrain, 0);
  put_field<std::int32_t>(page, o::kTerrain + 4, 3);
  put_field<float>(page, o::kSuspension + 4, 0.02F);
  put_field<float>(page, o::kAcceleration, 9.81F);
  auto car = telemetry::car_state_from_ams2(gamelink::Ams2Page(page), 2.0, 5);
  EXPECT_EQ(car.game, telemetry::Game::Automobilista2);
  EXPECT_EQ(car.lap, 7U);
  EXPECT_EQ(car.driver_input.steering_angle.radians, 1.5707964F);
  EXPECT_EQ(car.driver_input.steering_angle.degrees, 90.0F);
  EXPECT_FLOAT_EQ(car.speed_kph, 36.0F);
  EXPECT_EQ(car.rpm, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(car.max_rpm, 8000);
  EXPECT_TRUE(car.abs);
  EXPECT_FLOAT_EQ(car.wheels.front_left.suspension_travel, 0.03F);
  EXPECT_FLOAT_EQ(car.wheels.front_right.suspension_travel, 0.02F);
  EXPECT_FLOAT_EQ(car.acceleration_vector.lateral.g, 1.0F);
  put_field<std::int32_t>(page, o::kViewedParticipant, 200);  // past the table: no lap
  EXPECT_EQ(telemetry::car_state_from_ams2(gamelink::Ams2Page(page), 2.0, 5).lap, 0U);
  gamelink::reset_generic_slip();
}

// A page field spoilt with the row's value, as a 32-bit or a 64-bit float.
template <class T>
std::function<void(Page&, double)> spoil_at(std::size_t offset) {
  return [offset](Page& page, double bad) { put_field<T>(page, offset, static_cast<T>(bad)); };
}

const std::vector<Landing> kSteeringLands = {{"/driver_input/steering_angle/radians"},
                                             {"/driver_input/steering_angle/degrees"}};

TEST(R3eConversion, AValueThatIsNoFiniteNumberIsMissingWhereverItLands) {
  namespace o = gamelink::r3e_offsets;
  Page page(gamelink::kR3ePageSize);
  put_field<float>(page, o::kEngineSpeed, 600.0F);
  put_field<float>(page, o::kCarSpeed, 30.0F);
  put_field<double>(page, o::kForwardVelocity, 30.0);
  put_field<double>(page, o::kLateralVelocity, 1.5);
  put_field<double>(page, o::kYawRate, 0.1);
  put_field<float>(page, o::kThrottle, 0.9F);
  put_field<float>(page, o::kSteering, 0.2F);
  for (std::size_t i = 0; i < 4; ++i) {
    put_field<float>(page, o::kWheelSpeed + 4 * i, 28.0F + static_cast<float>(i));
    put_field<double>(page, o::kSuspensionDeflection + 8 * i, 0.01 * static_cast<double>(i + 1));
  }
  // The estimate from every car value: every slip and the slip angle.
  const auto estimate = joined(every_wheel("slip"), every_wheel("slip_angle"));
  const std::vector<PageRow> rows = {
      {"engine speed", spoil_at<float>(o::kEngineSpeed), {{"/rpm", 0}}},
      {"car speed", spoil_at<float>(o::kCarSpeed), joined({{"/speed_kph"}}, estimate)},
      {"forward velocity", spoil_at<double>(o::kForwardVelocity), estimate},
      {"lateral velocity", spoil_at<double>(o::kLateralVelocity), estimate},
      {"yaw rate", spoil_at<double>(o::kYawRate), estimate},
      {"steering", spoil_at<float>(o::kSteering), joined(kSteeringLands, estimate)},
      {"throttle", spoil_at<float>(o::kThrottle), {{"/driver_input/throttle_position"}}},
      {"rear right wheel speed", spoil_at<float>(o::kWheelSpeed + 12), {{"/wheels/rear_right/slip"}}},
      {"front right suspension",
       spoil_at<double>(o::kSuspensionDeflection + 8),
       {{"/wheels/front_right/suspension_travel"}}},
  };
  telemetry::testing::expect_missing_values_land(
      page,
      [](const Page& p) {
        gamelink::reset_r3e_learning();
        return telemetry::car_state_from_r3e(gamelink::R3ePage(p), 4.0);
      },
      rows);
  gamelink::reset_r3e_learning();
}

TEST(Ams2Conversion, AValueThatIsNoFiniteNumberIsMissingWhereverItLands) {
  namespace o = gamelink::ams2_offsets;
  Page page(gamelink::kAms2PageSize);
  put_field<float>(page, o::kSpeed, 30.0F);
  put_field<float>(page, o::kRpm, 6000.0F);
  put_field<float>(page, o::kMaxRpm, 8000.0F);
  put_field<float>(page, o::kThrottleInput, 0.9F);
  put_field<float>(page, o::kSteering, 0.2F);
  put_field<float>(page, o::kHeading, 1.0F);
  put_field<float>(page, o::kYawRate, -0.3F);
  put_field<float>(page, o::kVelocity, 2.0F);
  put_field<float>(page, o::kVelocity + 4, 0.5F);
  put_field<float>(page, o::kVelocity + 8, -30.0F);
  put_field<float>(page, o::kAcceleration, 4.0F);
  // The front axle turns faster: the live radius comes from the rear one, with or without the front.
  for (std::size_t i = 0; i < 4; ++i) {
    put_field<float>(page, o::kWheelRotation + 4 * i, i < 2 ? -92.0F - static_cast<float>(i) : -88.0F);
    put_field<float>(page, o::kSuspension + 4 * i, 0.01F * static_cast<float>(i + 1));
    put_field<std::int32_t>(page, o::kTerrain + 4 * i, 1);
  }
  const auto slips = every_wheel("slip");
  const std::vector<PageRow> rows = {
      {"engine speed", spoil_at<float>(o::kRpm), {{"/rpm", 0}}},
      {"rev limit", spoil_at<float>(o::kMaxRpm), {{"/max_rpm"}}},
      {"car speed", spoil_at<float>(o::kSpeed), joined({{"/speed_kph"}}, slips)},
      {"steering", spoil_at<float>(o::kSteering), joined(kSteeringLands, slips)},
      {"yaw rate", spoil_at<float>(o::kYawRate), joined({{"/yaw_rate"}}, slips)},
      {"lateral velocity", spoil_at<float>(o::kVelocity), joined({{"/velocity_vector/x"}}, slips)},
      {"forward velocity", spoil_at<float>(o::kVelocity + 8), joined({{"/velocity_vector/z"}}, slips)},
      {"vertical velocity", spoil_at<float>(o::kVelocity + 4), {{"/velocity_vector/y"}}},
      {"heading", spoil_at<float>(o::kHeading), {{"/heading/radians"}, {"/heading/degrees"}}},
      {"lateral acceleration",
       spoil_at<float>(o::kAcceleration),
       {{"/acceleration_vector/lateral/m_s_2"}, {"/acceleration_vector/lateral/g"}}},
      {"throttle", spoil_at<float>(o::kThrottleInput), {{"/driver_input/throttle_position"}}},
      {"front left wheel rotation", spoil_at<float>(o::kWheelRotation), {{"/wheels/front_left/slip"}}},
      {"rear left suspension",
       spoil_at<float>(o::kSuspension + 8),
       {{"/wheels/rear_left/suspension_travel"}}},
  };
  telemetry::testing::expect_missing_values_land(
      page,
      [](const Page& p) {
        gamelink::reset_generic_slip();
        return telemetry::car_state_from_ams2(gamelink::Ams2Page(p), 2.0, 5);
      },
      rows);
  gamelink::reset_generic_slip();
}

}  // namespace
