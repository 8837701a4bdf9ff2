// The RaceRoom and Automobilista 2 conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "telemetry/source_shm_games.hpp"

namespace {

template <class T>
void put_field(std::vector<std::byte>& page, std::size_t offset, T value) {
  std::memcpy(page.data() + offset, &value, sizeof(T));
}

TEST(R3eConversion, EngineGearAndAbsButNoSpeedOrInputs) {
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
  EXPECT_EQ(car.speed_kph, 0.0F);
  EXPECT_EQ(car.driver_input, telemetry::DriverInput{});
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

}  // namespace
