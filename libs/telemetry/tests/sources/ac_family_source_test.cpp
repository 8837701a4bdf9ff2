// The Assetto Corsa family sources: the conversion into CarState as tables, and the connection
// attempts against real shared-memory pages (names unique per test process).
#include "telemetry/source_ac_family.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <span>

#include "missing_values.hpp"
#include "platform/shared_memory.hpp"
#include "test_support.hpp"

namespace telemetry {
namespace {

using namespace std::chrono_literals;

TEST(AccSteeringLock, ByPlayerCarIdWith360ForUnknownCars) {
  const std::vector<std::pair<std::int32_t, float>> cases = {
      {0, 400},  {7, 283},  {2, 240},  {28, 270}, {31, 360}, {53, 246}, {58, 450},
      {61, 400}, {54, 360}, {40, 360}, {32, 360}, {49, 360}, {62, 360}, {-1, 360},
  };
  for (const auto& [id, lock] : cases) {
    EXPECT_EQ(acc_steering_lock(id), lock) << "car id " << id;
  }
}

// Page values are chosen distinct so each CarState field can be traced to its source; wheel w gets
// values scaled by w + 1.
gamelink::AcPhysics sample_physics() {
  gamelink::AcPhysics p;
  p.gas = 0.8F;
  p.brake = 0.1F;
  p.clutch = 0.2F;
  p.steer_angle = 0.5F;
  p.gear = 4;
  p.rpms = 6543;
  p.speed_kmh = 155.5F;
  p.velocity = {1.0F, 2.0F, 3.0F};
  p.acc_g = {0.5F, -1.0F, 2.0F};
  p.heading = 2.0F;
  p.abs = 0.3F;
  for (std::size_t w = 0; w < 4; ++w) {
    p.wheels[w].wheel_slip = 0.1F * static_cast<float>(w + 1);
    p.wheels[w].slip_angle = 1.0F * static_cast<float>(w + 1);
    p.wheels[w].suspension_travel = 0.01F * static_cast<float>(w + 1);
  }
  return p;
}

TEST(AcFamilyConversion, AccFillsEveryFieldFromThePages) {
  const auto physics = sample_physics();
  gamelink::AccGraphics graphics;
  // Car id 7 selects lock 283 for the steering angle checked below.
  graphics.player_car_id = 7;
  graphics.completed_laps = 12;
  const auto state =
      car_state_from_ac_family(Game::AssettoCorsaCompetizione, physics, graphics, nullptr, 8.5, 42);

  EXPECT_EQ(state.game, Game::AssettoCorsaCompetizione);
  EXPECT_EQ(state.lap, 12U);
  EXPECT_EQ(state.ms_since_last_update, 8.5);
  EXPECT_EQ(state.ms_since_epoch, 42U);
  EXPECT_EQ(state.speed_kph, 155.5F);
  EXPECT_EQ(state.rpm, 6543);
  EXPECT_FALSE(state.max_rpm.has_value());
  // Page gear 4 comes out as 3, one less than published; GearAndAbsRules covers more values.
  EXPECT_EQ(state.gear, 3);
  EXPECT_TRUE(state.abs);
  EXPECT_FALSE(state.yaw_rate.has_value());
  EXPECT_EQ(state.heading.degrees, 2.0F) << "the page value is taken as degrees";
  // Degrees times 0.017453292, which is pi / 180 rounded to float.
  EXPECT_EQ(state.heading.radians, 2.0F * 0.017453292F);
  EXPECT_EQ(state.velocity_vector, (VelocityVector{1.0F, 2.0F, 3.0F}));
  EXPECT_EQ(state.acceleration_vector.lateral.g, 0.5F);
  EXPECT_EQ(state.acceleration_vector.longitudinal.g, -1.0F) << "offset 48 is longitudinal";
  EXPECT_EQ(state.acceleration_vector.vertical.g, 2.0F);
  // Vertical g times 9.81 gives m/s², so 2 g is 19.62.
  EXPECT_EQ(state.acceleration_vector.vertical.m_s_2, 2.0F * 9.81F);
  // Wheels map by page index 0 to 3 as front left, front right, rear left and rear right: rear
  // right slip is 0.1 x 4, front right slip angle 1.0 x 2, rear left travel 0.01 x 3.
  EXPECT_EQ(state.wheels.rear_right.slip, 0.4F);
  EXPECT_EQ(state.wheels.front_right.slip_angle, 2.0F);
  EXPECT_EQ(state.wheels.rear_left.suspension_travel, 0.03F);
  EXPECT_FALSE(state.wheels.front_left.calculated_slip.has_value());
  EXPECT_EQ(state.driver_input.steering_angle.degrees, 141.5F) << "283 x 0.5";
  // 141.5 degrees is about 2.4696 radians.
  EXPECT_NEAR(state.driver_input.steering_angle.radians, 2.4696, 1e-4);
  EXPECT_EQ(state.driver_input.throttle_position, 0.8F);
  EXPECT_EQ(state.driver_input.brake_position, 0.1F);
  EXPECT_EQ(state.driver_input.clutch_position, 0.2F);
}

TEST(AcFamilyConversion, EvoAndRallyReportNoDriverInputs) {
  const auto physics = sample_physics();
  gamelink::AccGraphics graphics;
  graphics.completed_laps = 3;
  const auto rally = car_state_from_ac_family(Game::AssettoCorsaRally, physics, graphics, nullptr, 0, 0);
  EXPECT_EQ(rally.game, Game::AssettoCorsaRally);
  EXPECT_EQ(rally.lap, 3U);
  // Rally reads laps from the ACC graphics layout but leaves driver inputs at their defaults.
  EXPECT_EQ(rally.driver_input, DriverInput{});

  gamelink::AcEvoGraphics evo_graphics;
  const std::int32_t lap = -1;
  // The evo lap is written as raw bytes at its offset in the page image; -1 read back as an
  // unsigned lap gives 4294967295.
  std::memcpy(evo_graphics.image.data() + gamelink::kAcEvoLapOffset, &lap, sizeof lap);
  // This overload names no game; the result reports AssettoCorsaEvo and still lowers gear 4 to 3.
  const auto evo = car_state_from_ac_family(physics, evo_graphics, nullptr, 0, 0);
  EXPECT_EQ(evo.game, Game::AssettoCorsaEvo);
  EXPECT_EQ(evo.lap, 4294967295U) << "the signed page value, bit for bit";
  EXPECT_EQ(evo.driver_input, DriverInput{});
  EXPECT_EQ(evo.gear, 3);
}

TEST(AcFamilyConversion, GearAndAbsRules) {
  gamelink::AccGraphics graphics;
  // Each published gear gives one less: 0 becomes -1 and 8 becomes 7.
  const std::vector<std::pair<std::int32_t, std::int32_t>> gears = {{0, -1}, {1, 0}, {2, 1}, {8, 7}};
  for (const auto& [published, gear] : gears) {
    auto physics = sample_physics();
    physics.gear = published;
    EXPECT_EQ(car_state_from_ac_family(Game::AssettoCorsaCompetizione, physics, graphics, nullptr, 0, 0).gear,
              gear);
  }
  const std::vector<std::pair<float, bool>> abs_values = {
      {0.0F, false}, {0.3F, true}, {-0.1F, false}, {std::numeric_limits<float>::quiet_NaN(), false}};
  for (const auto& [value, active] : abs_values) {
    auto physics = sample_physics();
    physics.abs = value;
    EXPECT_EQ(car_state_from_ac_family(Game::AssettoCorsaCompetizione, physics, graphics, nullptr, 0, 0).abs,
              active)
        << value;
  }
}

TEST(AcFamilyConversion, AValueThatIsNoFiniteNumberIsMissingWhereverItLands) {
  using Row = testing::MissingValueRow<gamelink::AcPhysics>;
  using testing::Landing;
  // set, element and wheel build row setters that write a bad value into a float field, into one
  // element of an array member, or into one field of wheel w.
  const auto set = [](float gamelink::AcPhysics::*field) {
    return [field](gamelink::AcPhysics& p, double bad) { p.*field = static_cast<float>(bad); };
  };
  const auto element = [](auto member, std::size_t i) {
    return [member, i](gamelink::AcPhysics& p, double bad) { (p.*member)[i] = static_cast<float>(bad); };
  };
  const auto wheel = [](float gamelink::AcWheel::*field, std::size_t w) {
    return [field, w](gamelink::AcPhysics& p, double bad) { p.wheels[w].*field = static_cast<float>(bad); };
  };
  const std::vector<Row> rows = {
      {"speed", set(&gamelink::AcPhysics::speed_kmh), {{"/speed_kph"}}},
      {"ABS", set(&gamelink::AcPhysics::abs), {{"/abs", false}}},
      // The yaw change is taken against the heading 0 of the empty car state before it.
      {"heading",
       set(&gamelink::AcPhysics::heading),
       {{"/heading/radians"}, {"/heading/degrees"}, {"/yaw_delta"}}},
      {"velocity y", element(&gamelink::AcPhysics::velocity, 1), {{"/velocity_vector/y"}}},
      {"lateral g",
       element(&gamelink::AcPhysics::acc_g, 0),
       {{"/acceleration_vector/lateral/m_s_2"}, {"/acceleration_vector/lateral/g"}}},
      {"steering",
       set(&gamelink::AcPhysics::steer_angle),
       {{"/driver_input/steering_angle/radians"}, {"/driver_input/steering_angle/degrees"}}},
      {"throttle", set(&gamelink::AcPhysics::gas), {{"/driver_input/throttle_position"}}},
      {"front left slip", wheel(&gamelink::AcWheel::wheel_slip, 0), {{"/wheels/front_left/slip"}}},
      {"front right slip angle",
       wheel(&gamelink::AcWheel::slip_angle, 1),
       {{"/wheels/front_right/slip_angle"}}},
      {"rear right suspension",
       wheel(&gamelink::AcWheel::suspension_travel, 3),
       {{"/wheels/rear_right/suspension_travel"}}},
  };
  gamelink::AccGraphics graphics;
  // Car id 7 as in the full conversion test, so the steering rows scale by a known lock.
  graphics.player_car_id = 7;
  testing::expect_missing_values_land(
      sample_physics(),
      [&](const gamelink::AcPhysics& physics) {
        return car_state_from_ac_family(Game::AssettoCorsaCompetizione, physics, graphics, nullptr, 8.5, 42);
      },
      rows);
}

TEST(AcFamilyConversion, YawDeltaFromTheAbsoluteHeadings) {
  struct Case {
    float previous;
    float heading;
    float delta;
  };
  const std::vector<Case> cases = {
      {-3.0F, 2.0F, -1.0F},   {0.0F, 200.0F, 20.0F}, {10.0F, 10.5F, 0.5F},
      {0.0F, 180.0F, 180.0F}, {5.0F, -5.0F, 0.0F},
  };
  gamelink::AccGraphics graphics;
  // Each case runs through ac_yaw_delta directly and through the conversion with a previous car
  // state holding that heading, so both paths must agree.
  for (const auto& c : cases) {
    EXPECT_EQ(ac_yaw_delta(c.heading, c.previous), c.delta) << c.previous << " -> " << c.heading;
    CarState previous;
    previous.heading.degrees = c.previous;
    auto physics = sample_physics();
    physics.heading = c.heading;
    EXPECT_EQ(car_state_from_ac_family(Game::AssettoCorsaCompetizione, physics, graphics, &previous, 0, 0)
                  .yaw_delta,
              c.delta);
  }
  // A session's first sample: against the empty car state's heading 0.
  const CarState empty;
  for (const auto& [heading, delta] : {std::pair{200.0F, 20.0F}, {-3.0F, 3.0F}, {90.0F, 90.0F}}) {
    auto physics = sample_physics();
    physics.heading = heading;
    EXPECT_EQ(
        car_state_from_ac_family(Game::AssettoCorsaCompetizione, physics, graphics, &empty, 0, 0).yaw_delta,
        delta)
        << heading;
    // A null previous car state gives the same yaw delta as an empty one.
    EXPECT_EQ(
        car_state_from_ac_family(Game::AssettoCorsaCompetizione, physics, graphics, nullptr, 0, 0).yaw_delta,
        delta)
        << heading;
  }
}

// ---- Connection attempts over real shared memory.

std::string unique_ac_prefix() {
  // The pid plus a per-process counter keeps mapping names distinct between tests in one run and
  // between test processes running at once.
  static std::atomic<int> counter{0};
  return "rt_src_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_";
}

// Creates the physics, graphics and static pages of the ACC layout under a fresh prefix, writes
// the versions into the static page and the status into the graphics page, and writes a first
// packet id.
class AccLayoutPages {
 public:
  AccLayoutPages(std::string sm_version, std::string game_version, std::int32_t status)
      : prefix_(unique_ac_prefix()), names_(gamelink::acc_mapping_names(prefix_)) {
    physics_ = create(names_.physics, gamelink::kAcPhysicsPageSize);
    graphics_ = create(names_.graphics, gamelink::kAccGraphicsPageSize);
    static_ = create(names_.static_page, gamelink::kAccStaticPageSize);
    gamelink::AccStatic record;
    record.sm_version = std::move(sm_version);
    record.ac_version = std::move(game_version);
    gamelink::write_acc_static_page(record, static_->bytes().first<gamelink::kAccStaticPageSize>());
    set_status(status);
    bump();
  }
  const std::string& prefix() const { return prefix_; }
  void set_status(std::int32_t status) {
    EXPECT_TRUE(graphics_->write_at(gamelink::kAccStatusOffset, status));
  }
  // Each call writes the next packet id, starting at 1.
  void bump() { EXPECT_TRUE(physics_->write_at(gamelink::kPacketIdOffset, ++counter_)); }

 private:
  static std::optional<platform::SharedMemoryWriter> create(const std::string& name, std::size_t size) {
    auto writer = platform::SharedMemoryWriter::create(name, size);
    EXPECT_TRUE(writer.has_value());
    return std::move(*writer);
  }
  std::string prefix_;
  gamelink::AcMappingNames names_;
  std::optional<platform::SharedMemoryWriter> physics_;
  std::optional<platform::SharedMemoryWriter> graphics_;
  std::optional<platform::SharedMemoryWriter> static_;
  std::int32_t counter_ = 0;
};

// The budget is counted from the clock's now; with 0 ns an attempt is still made, as the status
// cases below show.
template <class Game>
support::Result<typename Game::Client, gamelink::WaitEnd> connect_within(const Game& game,
                                                                         support::Clock& clock,
                                                                         std::chrono::nanoseconds budget) {
  return game.connect(gamelink::WaitBudget::from_now(clock, budget));
}

TEST(AcFamilyConnect, AccAcceptsSharedMemoryVersionOnePointNineAndRallyRefusesGameVersionsOnePoint) {
  auto& clock = support::system_clock();
  // Shared-memory version 1.9, game version 1.10.2, status 2.
  AccLayoutPages pages("1.9", "1.10.2", 2);
  EXPECT_TRUE(connect_within(AccGame(pages.prefix()), clock, 1s).has_value());
  const auto rally = connect_within(AcRallyGame(pages.prefix()), clock, 0ns);
  ASSERT_FALSE(rally.has_value());
  EXPECT_EQ(rally.error(), gamelink::WaitEnd::DeadlinePassed)
      << "refused, then the retry delay outlasts the budget";
}

TEST(AcFamilyConnect, RallyAcceptsItsPagesThatAccRefuses) {
  auto& clock = support::system_clock();
  support::VirtualClock frozen;
  testing::LogCapture logs(frozen);
  // Shared-memory version 0.2 and an empty game version: AccGame refuses these pages and
  // AcRallyGame accepts them.
  AccLayoutPages pages("0.2", "", 2);
  EXPECT_FALSE(connect_within(AccGame(pages.prefix()), clock, 0ns).has_value());
  EXPECT_TRUE(connect_within(AcRallyGame(pages.prefix()), clock, 1s).has_value());
  EXPECT_EQ(logs.texts("gamelink::assetto_corsa_rally::util"),
            std::vector<std::string>{"Connect to rally, treat as AC Evo for now"});
}

TEST(AcFamilyConnect, AccWaitsForAReplayLiveOrPausedStatus) {
  support::VirtualClock clock;
  AccLayoutPages pages("1.8", "1.9", 0);
  // Status 0 is refused until the deadline passes; statuses 1 and 3 connect, and status 2
  // connected in the first connect test.
  EXPECT_EQ(connect_within(AccGame(pages.prefix()), clock, 0ns).error(), gamelink::WaitEnd::DeadlinePassed);
  for (std::int32_t status : {1, 3}) {
    pages.set_status(status);
    EXPECT_TRUE(connect_within(AccGame(pages.prefix()), clock, 0ns).has_value()) << status;
  }
}

TEST(AcFamilyConnect, EvoAttemptAgainstAMissingGamePrintsCheckAndPre) {
  support::VirtualClock clock;
  ::testing::internal::CaptureStdout();
  const auto client = connect_within(AcEvoGame(unique_ac_prefix()), clock, 0ns);
  const auto printed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(client.has_value());
  EXPECT_EQ(printed, "check\npre\n");
}

TEST(AcFamilyConnect, EvoAttemptPrintsEveryStepOnTheWay) {
  support::VirtualClock clock;
  const auto prefix = unique_ac_prefix();
  const auto names = gamelink::evo_mapping_names(prefix);
  auto physics = platform::SharedMemoryWriter::create(names.physics, gamelink::kAcPhysicsPageSize);
  auto graphics = platform::SharedMemoryWriter::create(names.graphics, gamelink::kAcEvoGraphicsPageSize);
  auto static_page = platform::SharedMemoryWriter::create(names.static_page, gamelink::kAcEvoStaticPageSize);
  ASSERT_TRUE(physics && graphics && static_page);
  gamelink::AcEvoStatic record;
  record.game_version = "0.5";
  // All three evo pages exist and the static page holds game version 0.5, so the attempt passes
  // every printed step and connects.
  gamelink::write_evo_static_page(record, static_page->bytes().first<gamelink::kAcEvoStaticPageSize>());

  ::testing::internal::CaptureStdout();
  const auto client = connect_within(AcEvoGame(prefix), clock, 0ns);
  const auto printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(client.has_value());
  EXPECT_EQ(printed, "check\npre\nphy\ngra\nstat\nver succ\ngot\n");
}

}  // namespace
}  // namespace telemetry
