// The Le Mans Ultimate source: the conversion over buffer sets built in memory (player matching, class
// parameters, the ABS window), and the source over the fake game's real buffers.
#include "telemetry/source_lmu.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "lmu_fake_game.hpp"
#include "missing_values.hpp"
#include "telemetry/polling_source.hpp"
#include "test_support.hpp"

namespace telemetry {
namespace {

using namespace std::chrono_literals;
namespace lmu = gamelink::lmu;

template <std::size_t N>
void put_text(std::array<char, N>& out, std::string_view text) {
  // The buffer is zero-filled first. Text of N characters or more fills the whole buffer and
  // leaves no terminating zero.
  out.fill('\0');
  std::memcpy(out.data(), text.data(), std::min(text.size(), N));
}

// A buffer set with the scoring vehicles and telemetry entries given.
struct Scene {
  std::vector<lmu::VehicleScoring> scoring;
  std::vector<lmu::VehicleTelemetry> telemetry;

  // Scoring and telemetry share the id. Gear is set to the id and rpm to 1000 × id, so a test can
  // tell which car was picked. Velocity (3, 4, 0) is 5 m/s, or 18 km/h. The accelerations are 1,
  // -2 and 0.5 g.
  Scene& car(std::int32_t id, bool player, std::string_view vehicle_class) {
    lmu::VehicleScoring s{};
    s.id = id;
    s.is_player = player ? 1 : 0;
    put_text(s.vehicle_class, vehicle_class);
    scoring.push_back(s);
    lmu::VehicleTelemetry t{};
    t.id = id;
    t.gear = id;
    t.engine_rpm = 1000.0 * id;
    t.local_velocity = {3.0, 4.0, 0.0};  // 5 m/s
    t.local_acceleration = {9.81, -19.62, 4.905};
    for (auto& w : t.wheels) {
      w.longitudinal_patch_velocity = -2.0;
      w.lateral_patch_velocity = 1.0;
      w.suspension_deflection = 0.05;
    }
    telemetry.push_back(t);
    return *this;
  }
  gamelink::LmuBufferSet set() const {
    gamelink::LmuBufferSet out;
    out.scoring = std::make_shared<const gamelink::LmuScoringCopy>(gamelink::LmuScoringCopy{1, {}, scoring});
    out.telemetry =
        std::make_shared<const gamelink::LmuTelemetryCopy>(gamelink::LmuTelemetryCopy{1, telemetry});
    return out;
  }
};

class LmuConversion : public ::testing::Test {
 protected:
  // Class parameters carry over from one conversion to the next, as the class-parameter test
  // shows. They are reset on both sides so that no test sees another's class.
  LmuConversion() { reset_lmu_class_parameters(); }
  ~LmuConversion() override { reset_lmu_class_parameters(); }
  // abs_ lives in the fixture, so the ABS window carries across every convert call within one
  // test. now defaults to the clock's zero time.
  CarState convert(const Scene& scene, support::Clock::SteadyTime now = {}) {
    return car_state_from_lmu(scene.set(), 8.5, 42, abs_, now);
  }
  LmuAbsState abs_;
};

TEST_F(LmuConversion, ThePlayersVehicleIsMatchedByIdAndConverted) {
  auto scene = Scene().car(3, false, "LMP2").car(7, true, "GT3");
  // Wheel index 2 is rear left, as the travel check below shows: 0.05 × 0.6 × 1.8.
  scene.telemetry[1].wheels[2].surface_type = 5;  // factor 1.8
  const auto state = convert(scene);
  EXPECT_FALSE(state.game.has_value()) << "the session names the game";
  EXPECT_EQ(state.ms_since_last_update, 8.5);
  EXPECT_EQ(state.ms_since_epoch, 42U);
  EXPECT_EQ(state.gear, 7);
  EXPECT_EQ(state.rpm, 7000);
  EXPECT_FLOAT_EQ(state.speed_kph, 18.0F);
  EXPECT_EQ(state.acceleration_vector.lateral.m_s_2, -19.62F) << "lateral is local y";
  EXPECT_EQ(state.acceleration_vector.longitudinal.g, 1.0F) << "longitudinal is local x";
  EXPECT_EQ(state.acceleration_vector.vertical.g, 0.5F);
  // These use the GT3 gains. Slip is |-2| × 0.4 = 0.8, slip angle is 1 × 0.75, and calculated slip
  // takes the larger of the two, 0.8.
  EXPECT_EQ(state.wheels.front_left.slip, 2.0F * 0.4F);
  EXPECT_EQ(state.wheels.front_left.slip_angle, 1.0F * 0.75F);
  EXPECT_EQ(state.wheels.front_left.calculated_slip, 0.8F);
  EXPECT_FLOAT_EQ(state.wheels.front_left.suspension_travel, 0.05F * 0.6F);
  EXPECT_FLOAT_EQ(state.wheels.rear_left.suspension_travel, 0.05F * 0.6F * 1.8F);
  EXPECT_FALSE(state.yaw_rate.has_value());
  EXPECT_EQ(state.driver_input, DriverInput{});
}

TEST_F(LmuConversion, WithoutThePlayerOrItsTelemetryTheStateIsEmpty) {
  // There are three cases: no player, a player whose telemetry carries id 8 instead of 7, and no
  // cars at all.
  const Scene cases[] = {
      Scene().car(3, false, "GT3"),
      [] {
        auto scene = Scene().car(7, true, "GT3");
        scene.telemetry[0].id = 8;
        return scene;
      }(),
      Scene(),
  };
  for (const auto& scene : cases) {
    const auto state = convert(scene);
    EXPECT_FALSE(state.game.has_value());
    EXPECT_FALSE(state.gear.has_value());
    EXPECT_FALSE(state.abs);
    EXPECT_EQ(state.speed_kph, 0.0F);
    EXPECT_FALSE(state.wheels.front_left.calculated_slip.has_value());
  }
}

TEST_F(LmuConversion, ClassParametersFollowTheLastClassWithItsOwnValues) {
  struct Step {
    const char* vehicle_class;
    LmuClassParameters expected;
  };
  // The steps are order dependent. GT3 and GTE set 0.4/0.75/0.6, and Hyper and LMP2 set
  // 0.4/0.7/1.0. Any other class, including "GT3 " and "gt3", keeps whatever the previous step
  // left.
  const Step steps[] = {
      {"LMP3", {0.4F, 0.75F, 0.6F}},                                // initial values
      {"Hyper", {0.4F, 0.7F, 1.0F}}, {"LMP3", {0.4F, 0.7F, 1.0F}},  // kept
      {"GT3 ", {0.4F, 0.7F, 1.0F}},                                 // not exactly GT3
      {"gt3", {0.4F, 0.7F, 1.0F}},   {"GTE", {0.4F, 0.75F, 0.6F}},  {"LMP2", {0.4F, 0.7F, 1.0F}},
      {"GT3", {0.4F, 0.75F, 0.6F}},  {"LMP3", {0.4F, 0.75F, 0.6F}},
  };
  for (const auto& step : steps) {
    const auto state = convert(Scene().car(7, true, step.vehicle_class));
    EXPECT_EQ(lmu_class_parameters(), step.expected) << step.vehicle_class;
    EXPECT_FLOAT_EQ(state.wheels.rear_right.suspension_travel, 0.05F * step.expected.suspension_gain)
        << step.vehicle_class;
  }
}

TEST_F(LmuConversion, AbsIsDetectedForGt3FromTheFrontLeftPatchVelocityUnderBraking) {
  struct Case {
    const char* vehicle_class;
    double change;  // of the front-left longitudinal patch velocity over 50 ms
    double brake;
    bool abs;
  };
  // The value compared is the change divided by the 50 ms interval, times 0.7. 3.5 triggers ABS
  // and 2.8 does not. The brake comes from unfiltered_inputs[1].
  const Case cases[] = {
      {"GT3", 0.25, 0.3, true},    // 0.25 / 0.05 × 0.7 = 3.5
      {"GT3", 0.20, 0.3, false},   // 2.8
      {"GT3", 0.25, 0.05, false},  // braking too lightly
      {"GTE", 0.25, 0.3, false},   // detection is for GT3 only
      {"GT3 ", 0.25, 0.3, false},
  };
  for (const auto& c : cases) {
    // The window is cleared for each case. The first conversion at t0 has no earlier entry to
    // compare with, so it always reports no ABS.
    abs_ = {};
    auto scene = Scene().car(7, true, c.vehicle_class);
    scene.telemetry[0].unfiltered_inputs[1] = c.brake;
    const support::Clock::SteadyTime t0{1s};
    scene.telemetry[0].wheels[0].longitudinal_patch_velocity = 1.0;
    EXPECT_FALSE(convert(scene, t0).abs);
    scene.telemetry[0].wheels[0].longitudinal_patch_velocity = 1.0 + c.change;
    EXPECT_EQ(convert(scene, t0 + 50ms).abs, c.abs) << c.vehicle_class << " " << c.change << " " << c.brake;
    if (c.abs) {
      scene.telemetry[0].unfiltered_inputs[1] = 0.0;
      // Once triggered, ABS stays on until 100 ms after detection even with the brake released: it
      // is still on at 149 ms and off at 150 ms.
      EXPECT_TRUE(convert(scene, t0 + 149ms).abs) << "held for 100 ms";
      EXPECT_FALSE(convert(scene, t0 + 150ms).abs);
    }
  }
}

TEST_F(LmuConversion, AValueThatIsNoFiniteNumberIsMissingWhereverItLands) {
  using Row = testing::MissingValueRow<Scene>;
  const std::vector<double> infinite = {std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity()};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The pointer to member picks which field of wheel w on the player's telemetry entry receives
  // the bad value.
  const auto wheel = [](double lmu::WheelTelemetry::*field, std::size_t w) {
    return [field, w](Scene& scene, double bad) { scene.telemetry[0].wheels[w].*field = bad; };
  };
  // Slip 0.8 and slip angle 0.75 (GT3 gains): the calculated slip, their larger, ignores a NaN one.
  const std::vector<Row> rows = {
      {"front right longitudinal patch velocity",
       wheel(&lmu::WheelTelemetry::longitudinal_patch_velocity, 1),
       {{"/wheels/front_right/slip"}, {"/wheels/front_right/calculated_slip", 0.75}},
       {nan}},
      {"front right longitudinal patch velocity",
       wheel(&lmu::WheelTelemetry::longitudinal_patch_velocity, 1),
       {{"/wheels/front_right/slip"}, {"/wheels/front_right/calculated_slip"}},
       infinite},
      {"rear left lateral patch velocity",
       wheel(&lmu::WheelTelemetry::lateral_patch_velocity, 2),
       {{"/wheels/rear_left/slip_angle"}},
       {nan}},
      {"rear left lateral patch velocity",
       wheel(&lmu::WheelTelemetry::lateral_patch_velocity, 2),
       {{"/wheels/rear_left/slip_angle"}, {"/wheels/rear_left/calculated_slip"}},
       infinite},
      {"rear right suspension deflection",
       wheel(&lmu::WheelTelemetry::suspension_deflection, 3),
       {{"/wheels/rear_right/suspension_travel"}}},
      {"velocity",
       [](Scene& scene, double bad) { scene.telemetry[0].local_velocity[0] = bad; },
       {{"/speed_kph"}}},
      {"engine speed", [](Scene& scene, double bad) { scene.telemetry[0].engine_rpm = bad; }, {{"/rpm", 0}}},
      {"lateral acceleration",
       [](Scene& scene, double bad) { scene.telemetry[0].local_acceleration[1] = bad; },
       {{"/acceleration_vector/lateral/m_s_2"}, {"/acceleration_vector/lateral/g"}}},
  };
  testing::expect_missing_values_land(
      Scene().car(7, true, "GT3"), [this](const Scene& scene) { return convert(scene); }, rows);
}

TEST_F(LmuConversion, AMissingBrakeOrWheelSpeedTeachesTheAbsWindowNothing) {
  const auto t0 = support::Clock::SteadyTime{} + 10s;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& [brake, speed] : std::vector<std::pair<double, double>>{
           {0.3, inf}, {0.3, -inf}, {0.3, nan}, {inf, -2.5}, {nan, -2.5}}) {
    SCOPED_TRACE(std::to_string(brake) + " " + std::to_string(speed));
    abs_ = {};
    Scene scene = Scene().car(7, true, "GT3");
    scene.telemetry[0].unfiltered_inputs[1] = 0.3;
    // The first conversion, with a finite brake, puts the one window entry that the final check
    // counts.
    EXPECT_FALSE(convert(scene, t0).abs);
    scene.telemetry[0].unfiltered_inputs[1] = brake;
    scene.telemetry[0].wheels[0].longitudinal_patch_velocity = speed;
    EXPECT_FALSE(convert(scene, t0 + 50ms).abs);
    EXPECT_EQ(abs_.window.size(), 1u) << "the entry before stays, nothing is added";
  }
}

// The 60 ms entry gives 0.1 / 0.06 × 0.7 ≈ 1.2, which is not enough. At 90 ms the t0 entry is
// dropped, and comparing against the 60 ms entry gives 0.35 / 0.03 × 0.7 ≈ 8.2. Two entries
// remain.
TEST_F(LmuConversion, OldWindowEntriesAreDroppedAfter80Ms) {
  auto scene = Scene().car(7, true, "GT3");
  scene.telemetry[0].unfiltered_inputs[1] = 0.5;
  const support::Clock::SteadyTime t0{1s};
  scene.telemetry[0].wheels[0].longitudinal_patch_velocity = 0.0;
  (void)convert(scene, t0);
  scene.telemetry[0].wheels[0].longitudinal_patch_velocity = 0.1;
  (void)convert(scene, t0 + 60ms);  // 0.1 / 0.06 × 0.7 = 1.2
  scene.telemetry[0].wheels[0].longitudinal_patch_velocity = 0.45;
  // Against t0 (90 ms back, dropped) it would be 3.5; against the 60 ms entry it is 8.2.
  EXPECT_TRUE(convert(scene, t0 + 90ms).abs);
  EXPECT_EQ(abs_.window.size(), 2U);
}

// The process id and a counter keep the names of the fake game's buffers apart across tests and
// processes.
std::string unique_lmu_prefix() {
  static std::atomic<int> counter{0};
  return "rt_lmus_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_";
}

TEST(LmuSource, ConnectsToTheFakeGameAndReadsThePlayer) {
  // Class parameters are shared across conversions, so they are reset before the test and again at
  // its end.
  reset_lmu_class_parameters();
  support::VirtualClock clock;
  testing::LogCapture log(clock);
  const auto prefix = unique_lmu_prefix();
  auto game = fakegame::LmuFakeGame::create(prefix);
  ASSERT_TRUE(game.has_value());
  PollingSource<LmuGame> source(LmuGame(prefix, clock), clock);
  source.start_polling();
  int frame = 0;
  // Each pass writes a fresh frame and advances 1 ms on the virtual clock, which ends the reader's
  // wait between passes, until a client is stored.
  ASSERT_TRUE(testing::eventually([&] {
    game->write(fakegame::scripted_frame(0.01 * frame++));
    clock.advance(1ms);  // the reader's waits between passes run on the virtual clock
    std::this_thread::sleep_for(2ms);
    return source.client_present();
  }));
  source.stop_polling();
  EXPECT_EQ(source.sim_state(), (SessionInfo{Game::LMU, 0}));
  EXPECT_EQ(log.count("connected to LMU"), 1);

  game->write(fakegame::scripted_frame(1.0));
  SourceCursor cursor;
  const auto budget = gamelink::WaitBudget::from_now(clock, 0ns);
  auto state = source.get_telemetry(cursor, budget);
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->game.has_value());
  EXPECT_NEAR(state->speed_kph, 108.0F, 1e-3F);
  EXPECT_TRUE(state->gear.has_value());

  // The same cursor and an already-spent zero budget are reused with no new frame, so the read
  // gives up with TimedOut.
  auto paused = source.get_telemetry(cursor, budget);
  ASSERT_FALSE(paused.has_value()) << "nothing new: the read waits until the caller's time-out";
  EXPECT_EQ(std::get<PollAbort>(paused.error()), PollAbort::TimedOut);
  reset_lmu_class_parameters();
}

}  // namespace
}  // namespace telemetry
