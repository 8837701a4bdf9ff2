// The RaceRoom and Automobilista 2 readers on real shared memory, and the edge cases of both slip
// estimators (class rules, hash, understeer, learning decisions).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "gamelink/ams2.hpp"
#include "gamelink/r3e.hpp"
#include "platform/shared_memory.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using gamelink::Drivetrain;

template <class T>
void put_field(std::vector<std::byte>& page, std::size_t offset, T value) {
  // Copies the value's bytes in host byte order to any offset, with no alignment requirement. The
  // offset plus sizeof(T) must fit inside the page.
  std::memcpy(page.data() + offset, &value, sizeof(T));
}

// ---- RaceRoom

namespace r = gamelink::r3e_offsets;

struct R3eScene {
  float speed = 30.0F;  // V and v
  float steer = 0.0F;
  double lateral = 0.0;
  double yaw = 0.0;
  std::array<float, 4> lambda{};  // wanted longitudinal slip per wheel
  float throttle = 0.5F;
  float brake = 0.0F;
  // The vehicle id that the drivetrain learning compares from page to page.
  std::int32_t model = 101;
};

// Builds a version 3.4 page, the lowest version the reader accepts. The scene's speed fills both
// the forward velocity and the car speed.
gamelink::R3ePage r3e_page(const R3eScene& s) {
  std::vector<std::byte> page(gamelink::kR3ePageSize);
  put_field<std::int32_t>(page, r::kVersionMajor, 3);
  put_field<std::int32_t>(page, r::kVersionMinor, 4);
  put_field<double>(page, r::kForwardVelocity, s.speed);
  put_field<double>(page, r::kLateralVelocity, s.lateral);
  put_field<double>(page, r::kYawRate, s.yaw);
  put_field<float>(page, r::kCarSpeed, s.speed);
  put_field<float>(page, r::kSteering, s.steer);
  put_field<float>(page, r::kThrottle, s.throttle);
  put_field<float>(page, r::kBrake, s.brake);
  put_field<std::int32_t>(page, r::kVehicleModelId, s.model);
  for (std::size_t i = 0; i < 4; ++i) {
    // Wheel speed is v·(1 − λ), so the estimator can recover λ; for example, v = 30 and λ = 0.02
    // give a wheel speed of 29.4.
    put_field<float>(page, r::kWheelSpeed + 4 * i, s.speed * (1.0F - s.lambda[i]));
  }
  return gamelink::R3ePage(page);
}

class R3eEstimate : public ::testing::Test {
 protected:
  // The estimator keeps its learning in state shared across calls, so each test starts from, and
  // leaves behind, a fresh state.
  void SetUp() override { gamelink::reset_r3e_learning(); }
  void TearDown() override { gamelink::reset_r3e_learning(); }
  support::VirtualClock clock_;
  // Captures log lines so the tests can count the learning's messages.
  telemetry::testing::LogCapture log_{clock_};
};

TEST(R3eVersion, OnlyMajor3FromMinor4) {
  // The cases show the accepted range: major 3 with minor 4 or higher. Minor 3 and major 4 are
  // refused.
  EXPECT_FALSE(gamelink::r3e_version_supported(3, 3));
  EXPECT_FALSE(gamelink::r3e_version_supported(4, 0));
  EXPECT_TRUE(gamelink::r3e_version_supported(3, 4));
  EXPECT_TRUE(gamelink::r3e_version_supported(3, 12));
}

TEST_F(R3eEstimate, AnglesNeedSpeedAboveFifteenAndLongitudinalSlipIsClamped) {
  R3eScene s;
  // At exactly 15 no slip angle is computed, even with lateral velocity and steering present.
  s.speed = 15.0F;
  s.lateral = 5.0;
  s.steer = 0.5F;
  auto out = gamelink::estimate_r3e_wheel_slip(r3e_page(s));
  EXPECT_EQ(out.slip_angle, 0.0F);
  EXPECT_EQ(out.slip[0], 0.0F);  // U = 0 and λ = 0

  // At exactly 2 no longitudinal slip is computed, so every λ is ignored.
  s.speed = 2.0F;
  s.lambda = {0.5F, 0.5F, 0.5F, 0.5F};
  out = gamelink::estimate_r3e_wheel_slip(r3e_page(s));
  EXPECT_EQ(out.slip, (std::array<float, 4>{}));  // |v| = 2 exactly: no λ

  // Resets the scene to its defaults, with speed 30 and no steering.
  s = {};
  s.lambda = {3.1F, -5.0F, 0.1F, 0.0F};
  out = gamelink::estimate_r3e_wheel_slip(r3e_page(s));
  EXPECT_EQ(out.slip[0], 20.0F);  // λ 2.0 → 30, clamped to 20
  EXPECT_EQ(out.slip[1], 20.0F);  // λ -2.0, |·| → 30 → 20
  // λ 0.1 times 15 gives 1.5, well below the cap of 20.
  EXPECT_NEAR(out.slip[2], 1.5F, 1e-4);
}

TEST_F(R3eEstimate, SuspensionKindsScaleTheDeflection) {
  std::vector<std::byte> page(gamelink::kR3ePageSize);
  put_field<std::int32_t>(page, r::kVersionMajor, 3);
  // With the same deflection of 0.01 on every wheel, kind 3 triples it, kind 5 quadruples it, and
  // kinds 0 and 6 leave it unchanged.
  const std::array<std::int32_t, 4> kinds = {3, 0, 6, 5};
  for (std::size_t i = 0; i < 4; ++i) {
    put_field<double>(page, r::kSuspensionDeflection + 8 * i, 0.01);
    put_field<std::int32_t>(page, r::kSuspensionKind + 4 * i, kinds[i]);
  }
  const auto out = gamelink::estimate_r3e_wheel_slip(gamelink::R3ePage(page));
  EXPECT_FLOAT_EQ(out.suspension_travel[0], 0.03F);
  EXPECT_FLOAT_EQ(out.suspension_travel[1], 0.01F);
  EXPECT_FLOAT_EQ(out.suspension_travel[2], 0.01F);
  EXPECT_FLOAT_EQ(out.suspension_travel[3], 0.04F);
}

TEST_F(R3eEstimate, LearningDecidesAtFiftySamplesAndAVehicleChangeStartsOver) {
  R3eScene cruise;
  // Both averages above 0.015 and neither 2.5 times the other: all-wheel drive.
  cruise.lambda = {0.02F, 0.02F, 0.016F, 0.016F};
  // 49 samples are one short of a decision.
  for (int i = 0; i < 49; ++i) {
    (void)gamelink::estimate_r3e_wheel_slip(r3e_page(cruise));
  }
  EXPECT_EQ(gamelink::r3e_learning().drivetrain, Drivetrain::Unknown);
  (void)gamelink::estimate_r3e_wheel_slip(r3e_page(cruise));
  EXPECT_EQ(gamelink::r3e_learning().drivetrain, Drivetrain::Awd);
  EXPECT_EQ(gamelink::r3e_learning().count, 50U);

  // A new model id resets the learning. The sample that shows the change counts as the first of
  // the new car.
  R3eScene other = cruise;
  other.model = 102;
  (void)gamelink::estimate_r3e_wheel_slip(r3e_page(other));
  EXPECT_EQ(log_.count("R3E vehicle changed (model_id 101 \u2192 102): resetting drivetrain"), 1);
  EXPECT_EQ(gamelink::r3e_learning().drivetrain, Drivetrain::Unknown);
  EXPECT_EQ(gamelink::r3e_learning().count, 1U);

  gamelink::reset_r3e_learning();
  // A change away from model 0 is not logged, but the learning still takes on the new id 102.
  other.model = 0;
  (void)gamelink::estimate_r3e_wheel_slip(r3e_page(other));
  other.model = 102;
  (void)gamelink::estimate_r3e_wheel_slip(r3e_page(other));
  EXPECT_EQ(gamelink::r3e_learning().vehicle, 102);
  EXPECT_EQ(log_.count("R3E vehicle changed (model_id 0 \u2192 102): resetting drivetrain"), 0);
}

TEST_F(R3eEstimate, AFrontDrivenCarLosesItsRearSlipAndItsBaseline) {
  R3eScene cruise;
  // A clean front-driven pattern: front slip 0.02 and no rear slip.
  cruise.lambda = {0.02F, 0.02F, 0.0F, 0.0F};
  for (int i = 0; i < 50; ++i) {
    (void)gamelink::estimate_r3e_wheel_slip(r3e_page(cruise));
  }
  ASSERT_EQ(gamelink::r3e_learning().drivetrain, Drivetrain::Fwd);
  EXPECT_EQ(log_.count("R3E drivetrain detected: Fwd  (front_avg=0.0200  rear_avg=0.0000  n=50)"), 1);
  R3eScene turn;
  // Once the car is known to be front-driven, the rear λ of 0.5 is dropped and the front λ loses
  // the 0.02 baseline.
  turn.lambda = {0.03F, 0.0F, 0.5F, 0.5F};
  turn.lateral = 3.0;  // α = 0.1
  const auto out = gamelink::estimate_r3e_wheel_slip(r3e_page(turn));
  EXPECT_NEAR(out.slip[0], 15.0F * 0.01F, 1e-3);  // U = 0 (no steering), λ 0.03 - 0.02
  EXPECT_NEAR(out.slip[2], 15.0F * 0.1F, 1e-3);   // rear: α only
}

// ---- Automobilista 2 and the generic estimator

namespace a = gamelink::ams2_offsets;

struct Ams2Scene {
  // A car name that is in the radius table, so its radii come from the table rather than from a
  // live estimate.
  std::string car = "acura_nsx_2017";
  float speed = 30.0F;
  float steer = 0.0F;
  float yaw = 0.0F;
  float lateral = 0.0F;
  std::array<float, 4> rotation{};  // rad/s
  float throttle = 0.5F;
  float brake = 0.0F;
};

// The car name is cut to its 64-byte field. The velocity vector's first float is the lateral
// component and its third (at +8) is the forward speed.
gamelink::Ams2Page ams2_page(const Ams2Scene& s) {
  std::vector<std::byte> page(gamelink::kAms2PageSize);
  std::memcpy(page.data() + a::kCarName, s.car.data(), std::min<std::size_t>(s.car.size(), 64));
  put_field<float>(page, a::kSpeed, s.speed);
  put_field<float>(page, a::kSteering, s.steer);
  put_field<float>(page, a::kYawRate, s.yaw);
  put_field<float>(page, a::kVelocity, s.lateral);
  put_field<float>(page, a::kVelocity + 8, s.speed);
  put_field<float>(page, a::kThrottle, s.throttle);
  put_field<float>(page, a::kBrake, s.brake);
  for (std::size_t i = 0; i < 4; ++i) {
    put_field<float>(page, a::kWheelRotation + 4 * i, s.rotation[i]);
  }
  return gamelink::Ams2Page(page);
}

// Rotation speeds that give longitudinal slip `lambda` per wheel at speed v with the given radii.
std::array<float, 4> rotations(float v, std::array<float, 4> lambda, std::array<float, 4> radii) {
  std::array<float, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = (1.0F - lambda[i]) * v / radii[i];
  }
  return out;
}

class GenericEstimate : public ::testing::Test {
 protected:
  // The generic estimator keeps learning and understeer state across calls, so each test resets it
  // at both ends.
  void SetUp() override { gamelink::reset_generic_slip(); }
  void TearDown() override { gamelink::reset_generic_slip(); }
  support::VirtualClock clock_;
  telemetry::testing::LogCapture log_{clock_};
};

TEST(GenericRadii, TableClassesAndLiveRadius) {
  EXPECT_EQ(gamelink::wheel_radius_row("kart_sc")->front, 0.1220F);
  EXPECT_EQ(gamelink::wheel_radius_row("vw_virtus_gts")->rear, 0.3220F);
  // A key missing from the table has no row, and its class decides the radius instead.
  EXPECT_FALSE(gamelink::wheel_radius_row("my_gt3_car"));
  struct Case {
    std::string key;
    int number;
  };
  // The class depends on which word a key holds and where: "formula_x" is class 10 but
  // "my_formula" is class 14, and "cross_kart_x" is class 1 before kart's class 2. An empty key
  // falls to class 14.
  for (const auto& c : std::vector<Case>{{"cross_kart_x", 1},
                                         {"kart_x", 2},
                                         {"ftruck_x", 3},
                                         {"x_trophy_truck", 4},
                                         {"supertruck", 5},
                                         {"my_gt3_car", 6},
                                         {"gt4_x", 7},
                                         {"x_gtlm", 8},
                                         {"lmp2", 9},
                                         {"formula_x", 10},
                                         {"cart_x", 11},
                                         {"stock_car", 12},
                                         {"x_tcr", 13},
                                         {"my_formula", 14},
                                         {"", 14}}) {
    EXPECT_EQ(gamelink::radius_class(c.key).number, c.number) << c.key;
  }
}

TEST_F(GenericEstimate, RadiiFromTheTableOrTheClassOrTheLiveEstimate) {
  Ams2Scene s;
  // A car in the table gets its front and rear radii without any estimating.
  EXPECT_EQ(gamelink::estimate_generic_slip(ams2_page(s)).radii,
            (std::array<float, 4>{0.348F, 0.348F, 0.361F, 0.361F}));
  s.car = "My GT3 Car";  // key my_gt3_car: class 6
  // A car not in the table with a live radius of 30/ω = 0.36 keeps that value.
  s.rotation.fill(30.0F / 0.36F);
  EXPECT_NEAR(gamelink::estimate_generic_slip(ams2_page(s)).radii[0], 0.36F, 1e-5);
  s.rotation.fill(30.0F / 0.45F);
  // A live radius of 0.45 comes back as 0.34 for class 6.
  EXPECT_EQ(gamelink::estimate_generic_slip(ams2_page(s)).radii[3], 0.34F);
  // A name that is not valid UTF-8 gives no key, so class 14 applies and a live 0.5 comes back as
  // 0.30.
  s.car = "\xff\xfe";  // not UTF-8: no key, class 14
  s.rotation.fill(30.0F / 0.6F);
  EXPECT_EQ(gamelink::estimate_generic_slip(ams2_page(s)).radii[0], 0.30F);
}

TEST(GenericIds, HashOfTheCarName) {
  const auto id = [](std::string_view name) {
    std::vector<std::byte> bytes(64);
    std::memcpy(bytes.data(), name.data(), name.size());
    return gamelink::vehicle_id(bytes);
  };
  // Ids of names that differ in one byte differ by one here. The number itself is only what the
  // hash gives.
  EXPECT_EQ(id("a"), 166'909);
  EXPECT_EQ(id("b"), 166'910);
  // The key is the name in lower case with the space turned into an underscore.
  EXPECT_EQ(gamelink::car_key(std::as_bytes(std::span("Formula Vee", 11))), "formula_vee");
}

TEST_F(GenericEstimate, UndersteerNeedsSpeedAboveTwentyAndIsSmoothed) {
  Ams2Scene s;
  s.speed = 40.0F;
  s.steer = 0.3F;
  s.yaw = -0.2F;  // turning the way the wheel points, but less than expected
  // Rotations that give no slip at all, so only the understeer input varies.
  s.rotation = rotations(40.0F, {}, {0.348F, 0.348F, 0.361F, 0.361F});
  (void)gamelink::estimate_generic_slip(ams2_page(s));
  const float first = gamelink::generic_understeer();
  EXPECT_GT(first, 0.0F);
  // Only one log line is written for the understeer sample.
  EXPECT_EQ(log_.texts("gamelink::generic_slip").size(), 1U);
  s.speed = 20.0F;  // exactly 20: no input, the value decays
  (void)gamelink::estimate_generic_slip(ams2_page(s));
  // Without input, the smoothed value is multiplied by 0.8.
  EXPECT_FLOAT_EQ(gamelink::generic_understeer(), 0.8F * first);
  EXPECT_EQ(log_.texts("gamelink::generic_slip").size(), 1U);
}

TEST_F(GenericEstimate, DecisionsAtFiftyAndEveryHundredSamples) {
  const std::array<float, 4> radii = {0.348F, 0.348F, 0.361F, 0.361F};
  Ams2Scene fwd;
  // The front average of 0.030 is more than 2.5 times the rear average of 0.011, since 2.5 × 0.011
  // = 0.0275, so the first decision is front-driven.
  fwd.rotation = rotations(30.0F, {0.030F, 0.030F, 0.011F, 0.011F}, radii);
  for (int i = 0; i < 49; ++i) {
    (void)gamelink::estimate_generic_slip(ams2_page(fwd));
  }
  EXPECT_EQ(gamelink::generic_learning().drivetrain, Drivetrain::Unknown);
  (void)gamelink::estimate_generic_slip(ams2_page(fwd));
  EXPECT_EQ(gamelink::generic_learning().drivetrain, Drivetrain::Fwd);
  EXPECT_EQ(log_.count("drivetrain detected: Fwd  (front_avg=0.0300  rear_avg=0.0110  n=50)"), 1);

  // Rear-driven samples from here on: no decision from 51 to 99, a correction at 100... only once the
  // averages say so; the same decision again logs nothing.
  Ams2Scene rwd;
  rwd.rotation = rotations(30.0F, {0.0F, 0.0F, 0.2F, 0.2F}, radii);
  // Between the decisions no new verdict is made, however strong the rear slip.
  for (int i = 50; i < 99; ++i) {
    (void)gamelink::estimate_generic_slip(ams2_page(rwd));
  }
  EXPECT_EQ(gamelink::generic_learning().drivetrain, Drivetrain::Fwd);
  (void)gamelink::estimate_generic_slip(ams2_page(rwd));  // the 100th
  // With the sums taken over all 100 samples, front = (50·0.03)/100 = 0.015 and rear = (50·0.011 +
  // 50·0.2)/100 = 0.1055. That makes the car rear-driven, and the change is logged as a
  // correction.
  EXPECT_EQ(gamelink::generic_learning().count, 100U);
  EXPECT_EQ(gamelink::generic_learning().drivetrain, Drivetrain::Rwd);
  EXPECT_EQ(
      std::ranges::count_if(log_.texts("gamelink::generic_slip"),
                            [](const std::string& t) { return t.starts_with("drivetrain corrected: Rwd"); }),
      1);
  for (int i = 100; i < 200; ++i) {
    (void)gamelink::estimate_generic_slip(ams2_page(rwd));
  }
  // The decision at 200 agrees with the one at 100, so it adds no log line; there are two in all.
  EXPECT_EQ(std::ranges::count_if(log_.texts("gamelink::generic_slip"),
                                  [](const std::string& t) { return t.starts_with("drivetrain"); }),
            2);
}

TEST_F(GenericEstimate, SmallFrontExcessIsAllWheel) {
  const std::array<float, 4> radii = {0.348F, 0.348F, 0.361F, 0.361F};
  Ams2Scene s;
  // The front excess of 0.020 over 0.016 is under the 2.5 ratio, and both averages are above
  // 0.015, so the car is all-wheel drive.
  s.rotation = rotations(30.0F, {0.020F, 0.020F, 0.016F, 0.016F}, radii);
  for (int i = 0; i < 50; ++i) {
    (void)gamelink::estimate_generic_slip(ams2_page(s));
  }
  EXPECT_EQ(gamelink::generic_learning().drivetrain, Drivetrain::Awd);
  // A new car name resets the learning, and the sample that shows the change counts as sample 1.
  s.car = "another car";
  (void)gamelink::estimate_generic_slip(ams2_page(s));
  EXPECT_EQ(gamelink::generic_learning().drivetrain, Drivetrain::Unknown);
  EXPECT_EQ(gamelink::generic_learning().count, 1U);
}

// A cruising page with one value that is no finite number: missing slips where it lands, and no
// learning sample (a NaN ratio would stay in the averages for the car's life).
TEST_F(R3eEstimate, AMissingValueGivesMissingSlipsAndTeachesTheLearningNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  R3eScene cruise;
  cruise.lambda = {0.02F, 0.02F, 0.016F, 0.016F};
  (void)gamelink::estimate_r3e_wheel_slip(r3e_page(cruise));
  struct Case {
    const char* name;
    std::function<void(R3eScene&)> spoil;
  };
  for (const auto& c :
       std::vector<Case>{{"speed", [&](R3eScene& s) { s.speed = static_cast<float>(inf); }},
                         {"lateral velocity", [&](R3eScene& s) { s.lateral = nan; }},
                         {"yaw rate", [&](R3eScene& s) { s.yaw = -inf; }},
                         {"steering", [&](R3eScene& s) { s.steer = static_cast<float>(nan); }},
                         {"wheel speed", [&](R3eScene& s) { s.lambda[2] = static_cast<float>(nan); }},
                         {"throttle", [&](R3eScene& s) { s.throttle = static_cast<float>(inf); }}}) {
    SCOPED_TRACE(c.name);
    R3eScene spoilt = cruise;
    c.spoil(spoilt);
    const auto out = gamelink::estimate_r3e_wheel_slip(r3e_page(spoilt));
    // A bad wheel speed spoils only that wheel's slip; the others are still computed.
    if (std::string_view(c.name) == "wheel speed") {
      EXPECT_TRUE(std::isnan(out.slip[2]));
      EXPECT_FALSE(std::isnan(out.slip[0]));
    } else if (std::string_view(c.name) != "throttle") {
      EXPECT_TRUE(std::isnan(out.slip[0]) && std::isnan(out.slip[3]) && std::isnan(out.slip_angle));
    }
    EXPECT_EQ(gamelink::r3e_learning().count, 1U);
  }
  (void)gamelink::estimate_r3e_wheel_slip(r3e_page(cruise));
  EXPECT_EQ(gamelink::r3e_learning().count, 2U);
  EXPECT_TRUE(std::isfinite(gamelink::r3e_learning().front_sum) &&
              std::isfinite(gamelink::r3e_learning().rear_sum));
}

TEST_F(GenericEstimate, AMissingValueGivesMissingSlipsAndTeachesTheLearningNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Ams2Scene cruise;
  cruise.rotation = rotations(30.0F, {0.030F, 0.030F, 0.011F, 0.011F}, {0.348F, 0.348F, 0.361F, 0.361F});
  cruise.steer = 0.1F;  // still cruising, and a little understeer to smooth
  cruise.yaw = -0.1F;
  (void)gamelink::estimate_generic_slip(ams2_page(cruise));
  ASSERT_GT(gamelink::generic_understeer(), 0.0F);
  struct Case {
    const char* name;
    std::function<void(Ams2Scene&)> spoil;
  };
  for (const auto& c : std::vector<Case>{{"speed", [&](Ams2Scene& s) { s.speed = nan; }},
                                         {"lateral velocity", [&](Ams2Scene& s) { s.lateral = inf; }},
                                         {"yaw rate", [&](Ams2Scene& s) { s.yaw = nan; }},
                                         {"steering", [&](Ams2Scene& s) { s.steer = -inf; }},
                                         {"wheel rotation", [&](Ams2Scene& s) { s.rotation[1] = nan; }},
                                         {"brake", [&](Ams2Scene& s) { s.brake = -inf; }}}) {
    SCOPED_TRACE(c.name);
    Ams2Scene spoilt = cruise;
    c.spoil(spoilt);
    // The understeer is read before each spoilt page, so the check below can show it was neither
    // updated nor decayed.
    const float understeer = gamelink::generic_understeer();
    const auto out = gamelink::estimate_generic_slip(ams2_page(spoilt));
    if (std::string_view(c.name) == "wheel rotation") {
      EXPECT_TRUE(std::isnan(out.slip[1]));
      EXPECT_FALSE(std::isnan(out.slip[0]));
    } else if (std::string_view(c.name) != "brake") {
      EXPECT_TRUE(std::isnan(out.slip[0]) && std::isnan(out.slip[3]));
      EXPECT_EQ(gamelink::generic_understeer(), understeer) << "the smoothing waits for a value";
    }
    EXPECT_EQ(gamelink::generic_learning().count, 1U);
  }
  (void)gamelink::estimate_generic_slip(ams2_page(cruise));
  EXPECT_EQ(gamelink::generic_learning().count, 2U);
  EXPECT_TRUE(std::isfinite(gamelink::generic_learning().front_sum) &&
              std::isfinite(gamelink::generic_learning().rear_sum));
}

// ---- The readers on real shared memory

// The page offsets the readers look at, as the games publish them.
constexpr std::size_t kR3eMajor = 0;         // i32, API major version
constexpr std::size_t kR3eMinor = 4;         // i32, API minor version
constexpr std::size_t kR3eNewData = 44;      // 32 bits, the new-data indicator
constexpr std::size_t kR3eCarSpeed = 1392;   // f32
constexpr std::size_t kAms2Version = 0;      // u32, layout version
constexpr std::size_t kAms2GameState = 8;    // u32
constexpr std::size_t kAms2Sequence = 7320;  // u32, odd while the game writes

std::string unique(std::string_view stem) {
  // The name is unique per process and stem, not per call, so each test uses its own stem.
  return "rt_shm_" + std::to_string(::getpid()) + "_" + std::string(stem) + "_";
}

TEST(Ams2Reader, OneSamplePerGameFrameAndTheSessionStates) {
  const auto prefix = unique("ams2");
  auto page =
      platform::SharedMemoryWriter::create(gamelink::ams2_mapping_name(prefix), gamelink::kAms2PageSize);
  ASSERT_TRUE(page);
  (void)page->write_at<std::uint32_t>(kAms2Version, 14);
  (void)page->write_at<std::uint32_t>(kAms2GameState, 2);
  (void)page->write_at<std::uint32_t>(kAms2Sequence, 8);
  auto& clock = support::system_clock();
  auto client =
      gamelink::connect_ams2(gamelink::ams2_mapping_name(prefix), gamelink::WaitBudget::from_now(clock, 5s));
  ASSERT_TRUE(client);
  // A new client takes no frame before it has seen the page move on: a frozen page is no data.
  auto frozen = gamelink::read_ams2_page(*client, gamelink::WaitBudget::from_now(clock, 30ms));
  ASSERT_FALSE(frozen);
  EXPECT_EQ(frozen.error(), gamelink::WaitEnd::DeadlinePassed);
  (void)page->write_at<std::uint32_t>(kAms2Sequence, 10);
  auto first = gamelink::read_ams2_page(*client, gamelink::WaitBudget::from_now(clock, 1s));
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<gamelink::Ams2Sample>(*first).page.at<std::uint32_t>(kAms2Sequence), 10U);
  // The same frame again is no new sample: the poll waits out its budget.
  auto same = gamelink::read_ams2_page(*client, gamelink::WaitBudget::from_now(clock, 30ms));
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), gamelink::WaitEnd::DeadlinePassed);
  (void)page->write_at<std::uint32_t>(kAms2Sequence, 11);  // the game is writing
  // While the sequence is odd the read keeps polling. It returns only after the thread writes the
  // even value 12.
  std::jthread writer([&] {
    std::this_thread::sleep_for(20ms);
    (void)page->write_at<std::uint32_t>(kAms2Sequence, 12);
  });
  auto next = gamelink::read_ams2_page(*client, gamelink::WaitBudget::from_now(clock, 5s));
  ASSERT_TRUE(next);
  EXPECT_EQ(std::get<gamelink::Ams2Sample>(*next).page.at<std::uint32_t>(kAms2Sequence), 12U);
  writer.join();

  (void)page->write_at<std::uint32_t>(kAms2GameState, 3);
  auto paused = gamelink::read_ams2_page(*client, gamelink::WaitBudget::from_now(clock, 5s));
  ASSERT_TRUE(paused);
  EXPECT_EQ(std::get<gamelink::Ams2Paused>(*paused).page.at<std::uint32_t>(kAms2Version), 0U);
  (void)page->write_at<std::uint32_t>(kAms2GameState, 1);
  (void)page->write_at<std::uint32_t>(kAms2Version, 13);
  auto menus = gamelink::read_ams2_page(*client, gamelink::WaitBudget::from_now(clock, 5s));
  ASSERT_TRUE(menus);
  EXPECT_EQ(std::get<gamelink::Ams2NotInSession>(*menus).game_state, 1U);
}

// A poll left waiting on a virtual clock: a wrong layout version waits in 500 ms steps, a paused game
// answers after 16 ms.
class Ams2Waits : public ::testing::Test {
 protected:
  // Builds a valid, in-session page and connects to it on the virtual clock, so the polls below
  // run only as fast as the test advances time.
  void SetUp() override {
    auto created =
        platform::SharedMemoryWriter::create(gamelink::ams2_mapping_name(prefix_), gamelink::kAms2PageSize);
    ASSERT_TRUE(created);
    page_.emplace(std::move(*created));
    write(kAms2Version, 14);
    write(kAms2GameState, 2);
    write(kAms2Sequence, 2);
    auto client = gamelink::connect_ams2(gamelink::ams2_mapping_name(prefix_),
                                         gamelink::WaitBudget::from_now(clock_, 1s));
    ASSERT_TRUE(client);
    client_.emplace(std::move(*client));
  }
  void write(std::size_t offset, std::uint32_t value) { (void)page_->write_at<std::uint32_t>(offset, value); }
  // Starts a poll on its own thread and waits until it sleeps on the virtual clock.
  void start_poll() {
    poll_ = std::jthread([this] {
      // A one-hour budget means only the page's contents, never the deadline, can end this poll
      // during the test.
      result_.emplace(gamelink::read_ams2_page(*client_, gamelink::WaitBudget::from_now(clock_, 1h)));
      done_.store(true);
    });
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
  }
  // Advances the clock; true when the poll has answered (it is given a moment of real time to run).
  bool answered_after(std::chrono::milliseconds step) {
    clock_.advance(step);
    // Gives the poll thread up to 500 × 2 ms of real time to finish or to fall asleep on the clock
    // again, whichever comes first.
    for (int i = 0; i < 500 && !done_.load() && clock_.sleepers() == 0; ++i) {
      std::this_thread::sleep_for(2ms);
    }
    return done_.load();
  }

  std::string prefix_ = unique("ams2_waits");
  support::VirtualClock clock_;
  std::optional<platform::SharedMemoryWriter> page_;
  std::optional<gamelink::Ams2Client> client_;
  std::optional<support::Result<gamelink::Ams2Read, gamelink::WaitEnd>> result_;
  std::atomic<bool> done_{false};
  std::jthread poll_;
};

TEST_F(Ams2Waits, AWrongLayoutVersionIsLookedAtAgainEvery500Ms) {
  // Version 13 is the wrong layout, so the poll re-checks it every 500 ms.
  write(kAms2Version, 13);
  start_poll();
  EXPECT_FALSE(answered_after(499ms));
  write(kAms2Version, 14);
  // This 1 ms step completes the 500 ms wait, so the layout is checked again and now passes. A new
  // client still needs the sequence to move on.
  EXPECT_FALSE(answered_after(1ms));  // a new client: it waits for the page to move on
  // The page moves on, and the poll answers within the next 1 ms step.
  write(kAms2Sequence, 4);
  ASSERT_TRUE(answered_after(1ms));
  poll_.join();
  ASSERT_TRUE(*result_);
  EXPECT_TRUE(std::holds_alternative<gamelink::Ams2Sample>(**result_));
}

TEST_F(Ams2Waits, APausedGameGivesAPageOfZerosAfter16Ms) {
  write(kAms2GameState, 3);
  start_poll();
  // Paused, the poll answers only once 16 ms have passed.
  EXPECT_FALSE(answered_after(15ms));
  ASSERT_TRUE(answered_after(1ms));
  poll_.join();
  ASSERT_TRUE(*result_);
  const auto* paused = std::get_if<gamelink::Ams2Paused>(&**result_);
  ASSERT_NE(paused, nullptr);
  // The returned page is all zeros, so even the game state reads 0.
  EXPECT_EQ(paused->page.at<std::uint32_t>(kAms2GameState), 0U);
}

TEST(Ams2Reader, AShortMappingOrAGameInItsMenusIsNotConnected) {
  const auto prefix = unique("ams2_short");
  // A 1000-byte mapping is shorter than the page, so connecting fails within the 300 ms budget.
  auto shortened = platform::SharedMemoryWriter::create(gamelink::ams2_mapping_name(prefix), 1000);
  ASSERT_TRUE(shortened);
  auto& clock = support::system_clock();
  EXPECT_FALSE(gamelink::connect_ams2(gamelink::ams2_mapping_name(prefix),
                                      gamelink::WaitBudget::from_now(clock, 300ms)));
  // At full size, a game state of 1 still refuses the connection.
  ASSERT_TRUE(shortened->resize(gamelink::kAms2PageSize));
  (void)shortened->write_at<std::uint32_t>(kAms2GameState, 1);
  EXPECT_FALSE(gamelink::connect_ams2(gamelink::ams2_mapping_name(prefix),
                                      gamelink::WaitBudget::from_now(clock, 300ms)));
}

TEST(R3eReader, NewDataVersionAndRefusal) {
  const auto prefix = unique("r3e");
  auto page =
      platform::SharedMemoryWriter::create(gamelink::r3e_mapping_name(prefix), gamelink::kR3ePageSize);
  ASSERT_TRUE(page);
  (void)page->write_at<std::int32_t>(kR3eMajor, 3);
  (void)page->write_at<std::int32_t>(kR3eMinor, 3);
  auto& clock = support::system_clock();
  const auto name = gamelink::r3e_mapping_name(prefix);
  // Minor 3 is below the accepted range, so the connection is refused.
  EXPECT_FALSE(gamelink::connect_r3e(name, gamelink::WaitBudget::from_now(clock, 300ms)));  // refused version
  (void)page->write_at<std::int32_t>(kR3eMinor, 12);
  (void)page->write_at<std::uint32_t>(kR3eNewData, 7);
  auto client = gamelink::connect_r3e(name, gamelink::WaitBudget::from_now(clock, 5s));
  ASSERT_TRUE(client);
  // A new client takes no page before it has seen the indicator change: a frozen page is no data.
  auto unchanged = gamelink::read_r3e_page(*client, gamelink::WaitBudget::from_now(clock, 20ms));
  ASSERT_FALSE(unchanged);
  EXPECT_EQ(unchanged.error(), gamelink::R3eReadEnd::DeadlinePassed);
  (void)page->write_at<std::uint32_t>(kR3eNewData, 8);
  (void)page->write_at<float>(kR3eCarSpeed, 12.5F);
  auto fresh = gamelink::read_r3e_page(*client, gamelink::WaitBudget::from_now(clock, 1s));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->at<float>(kR3eCarSpeed), 12.5F);
  (void)page->write_at<std::int32_t>(kR3eMajor, 4);
  auto refused = gamelink::read_r3e_page(*client, gamelink::WaitBudget::from_now(clock, 1s));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), gamelink::R3eReadEnd::UnsupportedVersion);
}

}  // namespace
