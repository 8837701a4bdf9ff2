// The RaceRoom and Automobilista 2 conversions with their slip estimates, on pages whose values sit at
// the offsets the games publish, written here as numbers (not the code's constants, so a wrong offset
// fails): a row per field, and the rows where the conversion departs from the page (values out of
// range, indexes past a table, fields it leaves 0). And the RaceRoom source under the provider, over
// a page in real shared memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "missing_values.hpp"
#include "platform/shared_memory.hpp"
#include "telemetry/provider.hpp"
#include "telemetry/source_shm_games.hpp"
#include "telemetry/sources.hpp"

namespace telemetry::shm_conversion_tests {
namespace {

// Written into float fields to test how a page value that is not a number is converted.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The saturated rpm, held as a double so rows can compare it through a Reading. Each rpm row that
// expects it gets a tolerance of about 21,475 from expect_reading.
constexpr double kInt32Max = std::numeric_limits<std::int32_t>::max();

// A value placed at a page offset (texts as their bytes).
struct Put {
  // Byte offset from the start of the page. page_of copies without checking bounds, so offset plus
  // the value's size has to stay inside the page.
  std::size_t offset;
  // The alternative chosen sets how many bytes are written: 4 for float, int32 and uint32, 8 for
  // double, 1 for uint8. A string_view writes only its characters.
  std::variant<float, double, std::int32_t, std::uint32_t, std::uint8_t, std::string_view> value;
};

// Builds a zero-filled page of `size` bytes and applies the puts in order, so a later put
// overwrites any bytes it shares with an earlier one.
std::vector<std::byte> page_of(std::size_t size, const std::vector<Put>& puts) {
  // The page starts zeroed, and the rows rely on that. Every field not put reads 0, which for
  // example makes ABS not acting and leaves the vehicle model at 0.
  std::vector<std::byte> page(size);
  for (const auto& put : puts) {
    std::visit(
        [&](const auto& value) {
          // No terminating zero is written. The zeroed byte after the text ends it, unless another
          // put covers that byte.
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string_view>) {
            std::memcpy(page.data() + put.offset, value.data(), value.size());
          } else {
            // Copies the value's bytes in native byte order. For example, a float at 1396 fills
            // bytes 1396 to 1399.
            std::memcpy(page.data() + put.offset, &value, sizeof value);
          }
        },
        put.value);
  }
  return page;
}

// What a row reads of the car state.
using Reading = double (*)(const CarState&);
// Captureless lambdas convert to plain function pointers, so a Row can hold its reading as an
// aggregate member.
const Reading rpm = [](const CarState& c) -> double { return c.rpm; };
// Fields that may be absent read as a sentinel (-1, -99) that no row expects, so an absent value
// fails its row instead of passing as 0.
const Reading max_rpm = [](const CarState& c) -> double { return c.max_rpm.value_or(-1); };
const Reading gear = [](const CarState& c) -> double { return c.gear.value_or(-99); };
// ABS becomes 1 or 0 so it can be compared like the numeric readings.
const Reading abs_acting = [](const CarState& c) -> double { return c.abs ? 1 : 0; };
const Reading lap = [](const CarState& c) -> double { return c.lap; };
const Reading speed_kph = [](const CarState& c) -> double { return c.speed_kph; };
const Reading yaw_rate = [](const CarState& c) -> double { return c.yaw_rate.value_or(-99); };
const Reading heading_radians = [](const CarState& c) -> double { return c.heading.radians; };
const Reading heading_degrees = [](const CarState& c) -> double { return c.heading.degrees; };
const Reading velocity_x = [](const CarState& c) -> double { return c.velocity_vector.x; };
const Reading velocity_y = [](const CarState& c) -> double { return c.velocity_vector.y; };
const Reading velocity_z = [](const CarState& c) -> double { return c.velocity_vector.z; };
const Reading lateral_g = [](const CarState& c) -> double { return c.acceleration_vector.lateral.g; };
const Reading longitudinal_g = [](const CarState& c) -> double {
  return c.acceleration_vector.longitudinal.g;
};
const Reading vertical_m_s_2 = [](const CarState& c) -> double {
  return c.acceleration_vector.vertical.m_s_2;
};
const Reading throttle = [](const CarState& c) -> double { return c.driver_input.throttle_position; };
const Reading brake = [](const CarState& c) -> double { return c.driver_input.brake_position; };
const Reading clutch = [](const CarState& c) -> double { return c.driver_input.clutch_position; };
const Reading steering_radians = [](const CarState& c) -> double {
  return c.driver_input.steering_angle.radians;
};
const Reading steering_degrees = [](const CarState& c) -> double {
  return c.driver_input.steering_angle.degrees;
};
const Reading front_left_slip = [](const CarState& c) -> double { return c.wheels.front_left.slip; };
const Reading rear_left_slip = [](const CarState& c) -> double { return c.wheels.rear_left.slip; };
const Reading rear_right_slip = [](const CarState& c) -> double { return c.wheels.rear_right.slip; };
const Reading rear_left_slip_angle = [](const CarState& c) -> double {
  return c.wheels.rear_left.slip_angle;
};
const Reading front_left_suspension = [](const CarState& c) -> double {
  return c.wheels.front_left.suspension_travel;
};
const Reading front_right_suspension = [](const CarState& c) -> double {
  return c.wheels.front_right.suspension_travel;
};
const Reading rear_left_suspension = [](const CarState& c) -> double {
  return c.wheels.rear_left.suspension_travel;
};
const Reading rear_right_suspension = [](const CarState& c) -> double {
  return c.wheels.rear_right.suspension_travel;
};

// One case: the values put on an otherwise zero page, the field read from the resulting car state,
// and the value that field must have.
struct Row {
  // Streamed with each failure so the failing row of a loop can be identified.
  const char* name;
  std::vector<Put> page;
  Reading reading;
  double expected;
};

// The tolerance is relative with a floor of 1e-5. For example, 6000 allows 0.06, 0.25 allows 1e-5,
// and 0 allows 1e-5.
void expect_reading(const Row& row, const CarState& car) {
  const double tolerance = 1e-5 * std::max(1.0, std::fabs(row.expected));
  EXPECT_NEAR(row.reading(car), row.expected, tolerance) << row.name;
}

TEST(R3eConversion, EachFieldFromItsPageOffset) {
  // Worked numbers: 628.3186 rad/s × 60 / 2π ≈ 6000.0007, which truncates to 6000. A deflection of
  // 0.01 gives 0.03, 0.04 and 0.01 for kinds 3, 5 and 6. The slip angle is 5 / 20 = 0.25, and 15 ×
  // 0.25 = 3.75. The wheel-speed slips 0.75 and 1.5 are each 15 times the gap between forward
  // velocity 20 and wheel speed 19 or 22, divided by 20.
  const std::vector<Row> rows = {
      {"engine speed (1396, rad/s) in rev/min, truncated", {{1396, 628.3186F}}, rpm, 6000},
      {"engine speed not a number: 0", {{1396, kNaN}}, rpm, 0},
      {"engine speed past the range: saturated", {{1396, 1e12F}}, rpm, kInt32Max},
      {"gear (1408)", {{1408, std::int32_t{-1}}}, gear, -1},
      {"ABS (1536) 5: acting", {{1536, std::int32_t{5}}}, abs_acting, 1},
      {"ABS 4: not acting", {{1536, std::int32_t{4}}}, abs_acting, 0},
      {"car speed (1392) is not carried", {{1392, 25.0F}}, speed_kph, 0},
      {"throttle (1504) is not carried", {{1504, 0.7F}}, throttle, 0},
      {"brake (1512) is not carried", {{1512, 0.4F}}, brake, 0},
      {"steering (1524) is not carried", {{1524, 0.25F}}, steering_degrees, 0},
      {"suspension deflection (392 + 8i) of kind (1952 + 4i) 3: x 3.0",
       {{408, 0.01}, {1960, std::int32_t{3}}},
       rear_left_suspension,
       0.03},
      {"kind 5: x 4.0", {{400, 0.01}, {1956, std::int32_t{5}}}, front_right_suspension, 0.04},
      {"kind 6: x 1.0", {{416, 0.01}, {1964, std::int32_t{6}}}, rear_right_suspension, 0.01},
      {"body slip angle: |lateral velocity (104)| / car speed (1392)",
       {{104, -5.0}, {1392, 20.0F}},
       rear_left_slip_angle,
       0.25},
      {"a rear wheel's slip: 15 x the slip angle", {{104, -5.0}, {1392, 20.0F}}, rear_left_slip, 3.75},
      {"longitudinal slip: forward velocity (120) against wheel speed (1648 + 4i)",
       {{120, 20.0}, {1648, 19.0F}},
       front_left_slip,
       0.75},
      {"the rear right wheel's speed (1660)", {{120, 20.0}, {1660, 22.0F}}, rear_right_slip, 1.5},
      {"understeer: steering (1524) at speed (1392) against the yaw rate (280)",
       {{1392, 30.0F}, {1524, 0.5F}, {280, 0.4368}},
       front_left_slip,
       7.5},
  };
  for (const auto& row : rows) {
    gamelink::reset_r3e_learning();
    const auto page = page_of(gamelink::kR3ePageSize, row.page);
    // Each conversion changes the RaceRoom learning state, as the learning test shows, so every
    // row is reset before it runs and starts from a fresh state. Without the reset, an earlier
    // row's sample could shift this row's slip estimate. The 4.0 passed in comes back unchanged as
    // ms_since_last_update.
    const auto car = car_state_from_r3e(gamelink::R3ePage(page), 4.0);
    expect_reading(row, car);
    EXPECT_EQ(car.game, Game::R3E);
    EXPECT_EQ(car.ms_since_last_update, 4.0);
    // The RaceRoom conversion leaves the epoch time at 0, while the AMS2 conversion passes its
    // argument through.
    EXPECT_EQ(car.ms_since_epoch, 0U) << row.name;
  }
  // Resets once more after the last row, so a later test does not inherit this test's learning
  // state.
  gamelink::reset_r3e_learning();
}

// The learning state's inputs: a sample counts with speed above 10, throttle above 0.3, brake below
// 0.05 and steering within 0.15.
struct LearningRow {
  const char* name;
  std::vector<Put> page;
  std::uint64_t count;
  std::int32_t vehicle;
};

TEST(R3eConversion, TheDrivetrainLearningReadsItsOwnOffsets) {
  // Row one counts a sample: speed 20 is above 10, throttle 0.5 is above 0.3, and brake and
  // steering are 0. A brake of 0.1 is not below 0.05, and steering of 0.2 is outside 0.15, so
  // neither of those counts. The vehicle row leaves speed at 0, so it counts nothing but still
  // records model 101.
  const std::vector<LearningRow> rows = {
      {"cruising: speed (1392), throttle (1504)", {{1392, 20.0F}, {1504, 0.5F}}, 1, 0},
      {"braking (1512)", {{1392, 20.0F}, {1504, 0.5F}, {1512, 0.1F}}, 0, 0},
      {"steering (1524)", {{1392, 20.0F}, {1504, 0.5F}, {1524, 0.2F}}, 0, 0},
      {"the vehicle model (1268)", {{1268, std::int32_t{101}}}, 0, 101},
  };
  for (const auto& row : rows) {
    gamelink::reset_r3e_learning();
    const auto page = page_of(gamelink::kR3ePageSize, row.page);
    (void)car_state_from_r3e(gamelink::R3ePage(page), 4.0);
    EXPECT_EQ(gamelink::r3e_learning().count, row.count) << row.name;
    EXPECT_EQ(gamelink::r3e_learning().vehicle, row.vehicle) << row.name;
  }
  gamelink::reset_r3e_learning();
}

// The same row-driven check for Automobilista 2. Here the conversion also fills speed, inputs,
// velocities and accelerations, and slips are estimated through the generic slip state.
TEST(Ams2Conversion, EachFieldFromItsPageOffset) {
  // The wheel rotation of a car of the radius table ("acura_nsx_2017": 0.348 m front, 0.361 m rear)
  // turning 10 % faster than the car's 20 m/s (forward is negative on the page).
  constexpr std::string_view kTableCar = "acura_nsx_2017";
  // Worked numbers: the participant entries start at 120 and are 100 bytes apart, so index 1 is at
  // 220. A negative index reads entry 0, and index 64 gives lap 0 even though 6520 holds 9. 10 m/s
  // × 3.6 = 36 km/h. 9.81 and 19.62 m/s² are 1 g and 2 g. 0.25 of a turn × 360 = 90° = π/2 rad. A
  // wheel at 22/0.348 rad/s with a 0.348 m radius rolls at 22 m/s against 20 m/s, giving 15 × 2 /
  // 22.
  const std::vector<Row> rows = {
      {"lap of the viewed participant (20): entry 1 (220)",
       {{20, std::int32_t{1}}, {220, std::uint32_t{8}}},
       lap,
       8},
      {"a negative viewed participant: entry 0 (120)",
       {{20, std::int32_t{-3}}, {120, std::uint32_t{7}}},
       lap,
       7},
      {"a viewed participant past the 64 entries: lap 0",
       {{20, std::int32_t{64}}, {6520, std::uint32_t{9}}},
       lap,
       0},
      {"speed (6848, m/s) in km/h", {{6848, 10.0F}}, speed_kph, 36},
      {"rpm (6852), truncated", {{6852, 5000.9F}}, rpm, 5000},
      {"rpm not a number: 0", {{6852, kNaN}}, rpm, 0},
      {"rpm past the range: saturated", {{6852, 1e10F}}, rpm, kInt32Max},
      {"max rpm (6856)", {{6856, 8000.5F}}, max_rpm, 8000},
      {"gear (6876)", {{6876, std::int32_t{4}}}, gear, 4},
      {"ABS (6888) any non-zero byte: acting", {{6888, std::uint8_t{2}}}, abs_acting, 1},
      {"yaw rate (6948)", {{6948, 0.5F}}, yaw_rate, 0.5},
      {"heading (6912, radians)", {{6912, 1.0F}}, heading_radians, 1},
      {"heading in degrees", {{6912, 1.0F}}, heading_degrees, 57.29578},
      {"velocity x (6920)", {{6920, 1.5F}}, velocity_x, 1.5},
      {"velocity y (6924)", {{6924, 2.5F}}, velocity_y, 2.5},
      {"velocity z (6928)", {{6928, -3.5F}}, velocity_z, -3.5},
      {"lateral acceleration (6956) in g", {{6956, 9.81F}}, lateral_g, 1},
      {"longitudinal acceleration (6964) in g", {{6964, 19.62F}}, longitudinal_g, 2},
      {"vertical acceleration (6960)", {{6960, 4.5F}}, vertical_m_s_2, 4.5},
      {"throttle (6864)", {{6864, 0.7F}}, throttle, 0.7},
      {"brake (6860)", {{6860, 0.4F}}, brake, 0.4},
      {"clutch (6868)", {{6868, 0.2F}}, clutch, 0.2},
      {"steering (6872) x 360 degrees", {{6872, 0.25F}}, steering_degrees, 90},
      {"steering in radians", {{6872, 0.25F}}, steering_radians, 1.5707964},
      {"suspension (7340 + 4i) on terrain (7008 + 4i) 0: x 1.5",
       {{7340, 0.02F}, {7008, std::int32_t{0}}},
       front_left_suspension,
       0.03},
      {"terrain 8: x 1.8", {{7344, 0.02F}, {7012, std::int32_t{8}}}, front_right_suspension, 0.036},
      {"terrain 10: x 4.0", {{7348, 0.02F}, {7016, std::int32_t{10}}}, rear_left_suspension, 0.08},
      {"terrain 3: x 1.0", {{7352, 0.02F}, {7020, std::int32_t{3}}}, rear_right_suspension, 0.02},
      {"body slip angle: |lateral velocity (6920)| / speed (6848), the rear wheels' slip",
       {{6920, -5.0F}, {6848, 20.0F}},
       rear_left_slip,
       3.75},
      {"the front wheels take 0.4 x the slip angle", {{6920, -5.0F}, {6848, 20.0F}}, front_left_slip, 1.5},
      {"the slip angle is not carried", {{6920, -5.0F}, {6848, 20.0F}}, rear_left_slip_angle, 0},
      {"longitudinal slip: wheel rotation (7040) x the car's (6444) radius against forward velocity (6928)",
       {{6444, kTableCar}, {6928, -20.0F}, {7040, -22.0F / 0.348F}},
       front_left_slip,
       15.0 * 2.0 / 22.0},
      {"the rear right wheel (7052) with the rear radius",
       {{6444, kTableCar}, {6928, -20.0F}, {7052, -22.0F / 0.361F}},
       rear_right_slip,
       15.0 * 2.0 / 22.0},
      // expected yaw 30 x 0.5 x 0.13 / 1.5625 = 1.248 against 0.15: (1.248 - 0.15) / 1.248, a fifth
      // of it after smoothing.
      {"understeer: steering (6872) at speed (6848) against the yaw rate (6948)",
       {{6848, 30.0F}, {6872, 0.5F}, {6948, -0.15F}},
       front_left_slip,
       15.0 * 0.2 * (1.248 - 0.15) / 1.248},
  };
  for (const auto& row : rows) {
    // The AMS2 estimate keeps its own state, which the smoothing in the understeer row depends on.
    // Resetting it gives each row the single-sample figure.
    gamelink::reset_generic_slip();
    const auto page = page_of(gamelink::kAms2PageSize, row.page);
    // 2.0 and 5 come back as ms_since_last_update and ms_since_epoch, as the checks below require.
    const auto car = car_state_from_ams2(gamelink::Ams2Page(page), 2.0, 5);
    expect_reading(row, car);
    EXPECT_EQ(car.game, Game::Automobilista2);
    EXPECT_EQ(car.ms_since_last_update, 2.0);
    EXPECT_EQ(car.ms_since_epoch, 5U);
  }
  // Leaves the generic slip state fresh for the tests that follow.
  gamelink::reset_generic_slip();
}

TEST(Ams2Conversion, TheDrivetrainLearningReadsItsOwnOffsets) {
  // The vehicle id is a hash of the car's name: 5382 for an empty one, 166,909 for "a".
  const std::vector<LearningRow> rows = {
      {"cruising: speed (6848), throttle (6428)", {{6848, 20.0F}, {6428, 0.5F}}, 1, 5382},
      {"braking (6432)", {{6848, 20.0F}, {6428, 0.5F}, {6432, 0.1F}}, 0, 5382},
      {"steering (6872)", {{6848, 20.0F}, {6428, 0.5F}, {6872, 0.2F}}, 0, 5382},
      {"the car's name (6444)", {{6444, std::string_view("a")}}, 0, 166'909},
  };
  for (const auto& row : rows) {
    gamelink::reset_generic_slip();
    const auto page = page_of(gamelink::kAms2PageSize, row.page);
    (void)car_state_from_ams2(gamelink::Ams2Page(page), 2.0, 5);
    // The AMS2 learning lives in the generic state, not in the RaceRoom one reset above.
    EXPECT_EQ(gamelink::generic_learning().count, row.count) << row.name;
    EXPECT_EQ(gamelink::generic_learning().vehicle, row.vehicle) << row.name;
  }
  gamelink::reset_generic_slip();
}

// Non-finite values: where each lands in the car state (the conversion keeps it missing).
using telemetry::testing::every_wheel;
using telemetry::testing::joined;
using telemetry::testing::Landing;
using Page = std::vector<std::byte>;
using PageRow = telemetry::testing::MissingValueRow<Page>;

template <class T>
void put_field(Page& page, std::size_t offset, T value) {
  // Writes T's bytes at `offset`; the caller keeps the field inside the page.
  std::memcpy(page.data() + offset, &value, sizeof(T));
}

// A page field spoilt with the row's value, as a 32-bit or a 64-bit float.
template <class T>
std::function<void(Page&, double)> spoil_at(std::size_t offset) {
  // The row's bad value arrives as a double and is cast to the field's type. An infinity or NaN
  // stays non-finite as a float.
  return [offset](Page& page, double bad) { put_field<T>(page, offset, static_cast<T>(bad)); };
}

// Spoiled steering makes both of its angle forms missing.
const std::vector<Landing> kSteeringLands = {{"/driver_input/steering_angle/radians"},
                                             {"/driver_input/steering_angle/degrees"}};

TEST(R3eConversion, AValueThatIsNoFiniteNumberIsMissingWhereverItLands) {
  namespace o = gamelink::r3e_offsets;
  // A baseline page in which every value is finite and non-zero where the estimate reads it, so
  // that each row's spoiled field is the only cause of missing values.
  Page page(gamelink::kR3ePageSize);
  put_field<float>(page, o::kEngineSpeed, 600.0F);
  put_field<float>(page, o::kCarSpeed, 30.0F);
  put_field<double>(page, o::kForwardVelocity, 30.0);
  put_field<double>(page, o::kLateralVelocity, 1.5);
  put_field<double>(page, o::kYawRate, 0.1);
  put_field<float>(page, o::kThrottle, 0.9F);
  put_field<float>(page, o::kSteering, 0.2F);
  // Wheel speeds 28 to 31 and deflections 0.01 to 0.04 give every wheel a value of its own. Wheel
  // speeds are 4 bytes apart and deflections are 8-byte doubles.
  for (std::size_t i = 0; i < 4; ++i) {
    put_field<float>(page, o::kWheelSpeed + 4 * i, 28.0F + static_cast<float>(i));
    put_field<double>(page, o::kSuspensionDeflection + 8 * i, 0.01 * static_cast<double>(i + 1));
  }
  // The estimate from every car value: every slip and the slip angle.
  const auto estimate = joined(every_wheel("slip"), every_wheel("slip_angle"));
  // The {"/rpm", 0} landing means a non-finite engine speed becomes 0, not missing, matching the
  // "not a number: 0" row above. The +12 offset is the fourth wheel speed (rear right), and +8 is
  // the second deflection (front right).
  const std::vector<PageRow> rows = {
      {"engine speed", spoil_at<float>(o::kEngineSpeed), {{"/rpm", 0}}},
      // The car state carries no speed, throttle or steering of this game: only the estimate reads them.
      {"car speed", spoil_at<float>(o::kCarSpeed), estimate},
      {"forward velocity", spoil_at<double>(o::kForwardVelocity), estimate},
      {"lateral velocity", spoil_at<double>(o::kLateralVelocity), estimate},
      {"yaw rate", spoil_at<double>(o::kYawRate), estimate},
      {"steering", spoil_at<float>(o::kSteering), estimate},
      {"rear right wheel speed", spoil_at<float>(o::kWheelSpeed + 12), {{"/wheels/rear_right/slip"}}},
      {"front right suspension",
       spoil_at<double>(o::kSuspensionDeflection + 8),
       {{"/wheels/front_right/suspension_travel"}}},
  };
  // For every row the helper converts a spoiled copy of the page and checks where missing values
  // appear.
  telemetry::testing::expect_missing_values_land(
      page,
      [](const Page& p) {
        // Resetting inside the conversion makes each spoiled page start from the same learning
        // state, whatever the rows before it did.
        gamelink::reset_r3e_learning();
        return telemetry::car_state_from_r3e(gamelink::R3ePage(p), 4.0);
      },
      rows);
  gamelink::reset_r3e_learning();
}

TEST(Ams2Conversion, AValueThatIsNoFiniteNumberIsMissingWhereverItLands) {
  namespace o = gamelink::ams2_offsets;
  // The baseline puts lateral, vertical and forward velocity at kVelocity +0, +4 and +8. The
  // forward velocity is negative, as the page has it.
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
    // Wheels 0 and 1 (front) turn at 92 and 93 rad/s, and the rear wheels at 88, all negative like
    // the forward velocity.
    put_field<float>(page, o::kWheelRotation + 4 * i, i < 2 ? -92.0F - static_cast<float>(i) : -88.0F);
    put_field<float>(page, o::kSuspension + 4 * i, 0.01F * static_cast<float>(i + 1));
    // Every wheel is on terrain 1, so suspension travel is scaled the same way on each wheel.
    put_field<std::int32_t>(page, o::kTerrain + 4 * i, 1);
  }
  const auto slips = every_wheel("slip");
  // Each row lists the car-state field the spoiled value feeds directly, joined with every slip it
  // reaches through the estimate. Vertical velocity and heading feed no slip. The rear left
  // suspension is the third 4-byte entry, at +8.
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
        // Reset per conversion for the same reason as in the RaceRoom test.
        gamelink::reset_generic_slip();
        return telemetry::car_state_from_ams2(gamelink::Ams2Page(p), 2.0, 5);
      },
      rows);
  gamelink::reset_generic_slip();
}

// A RaceRoom whose shared-memory API version the reader refuses (3.3 here) is no session at all. Were
// its connection to succeed, every poll would fail at once: a session started and stopped about every
// 2 s for as long as the game runs, each one announced on the home page (and a recording of its own
// while recording), with nothing ever played. Once the page carries a version the reader takes, the
// session comes.
TEST(R3eSource, ARefusedApiVersionStartsNoSession) {
  using namespace std::chrono_literals;
  // The process id keeps the mapping name apart from other test processes running at the same
  // time.
  const std::string prefix = "rt_r3e_refused_" + std::to_string(::getpid()) + "_";
  auto page =
      platform::SharedMemoryWriter::create(gamelink::r3e_mapping_name(prefix), gamelink::kR3ePageSize);
  ASSERT_TRUE(page);
  // Together with the minor version below, this puts 3.3 on the page, a version the reader
  // refuses.
  ASSERT_TRUE(page->write_at<std::int32_t>(0, 3));  // API major version
  ASSERT_TRUE(page->write_at<std::int32_t>(4, 3));  // API minor version
  // Acts as the game: it changes the new-data indicator every 16 ms. It is declared after `page`,
  // so it is stopped and joined before the writer it uses is destroyed.
  std::jthread game([&](const std::stop_token& stop) {
    for (std::uint32_t frame = 1; !stop.stop_requested(); ++frame) {
      (void)page->write_at<std::uint32_t>(44, frame);  // the new-data indicator
      std::this_thread::sleep_for(16ms);
    }
  });
  SourceOptions options;
  // Points the source at this test's mapping, not the game's own.
  options.mapping_prefix = prefix;
  std::vector<TelemetrySource> sources;
  sources.push_back(make_source(SourceKind::R3e, options));
  TelemetryProvider provider(std::move(sources));
  auto receiver = provider.subscribe();
  // The 3 s window is longer than the start-and-stop cycle of about 2 s, so a session over the
  // refused version would show within it.
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    auto received = receiver.recv(50ms);
    // Other messages may come; only a StartSession fails the test.
    ASSERT_FALSE(received.message && std::holds_alternative<StartSession>(*received.message))
        << "a session over a refused version";
  }
  // The page now carries 3.12, which the reader takes. The same running source has to start a
  // session without being rebuilt.
  ASSERT_TRUE(page->write_at<std::int32_t>(4, 12));
  // A generous real-time wait: the source retries its connection on its own schedule.
  auto started = receiver.recv(30s);
  ASSERT_TRUE(started.message.has_value());
  EXPECT_TRUE(std::holds_alternative<StartSession>(*started.message));
}

}  // namespace
}  // namespace telemetry::shm_conversion_tests
