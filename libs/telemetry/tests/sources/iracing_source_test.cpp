// The iRacing source: the conversion as tables over samples built in memory, and the source over the
// fake game's real mapping and event.
#include "telemetry/source_iracing.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>

#include "iracing_fake_game.hpp"
#include "missing_values.hpp"
#include "telemetry/polling_source.hpp"
#include "test_support.hpp"

namespace telemetry {
namespace {

using namespace std::chrono_literals;
using gamelink::IracingVarType;

// A sample with chosen variables, each placed after the previous one in the line.
class Line {
 public:
  // Each call appends sizeof(T) bytes at the current end of the line and records that end as the
  // variable's offset. The count is stored as given, but only one element is ever written, so a
  // count above one describes elements that run past the line. Putting a name a second time points
  // it at the new bytes and leaves the old ones in place; the missing-values test does this to
  // turn RPM from a float into a double.
  template <class T>
  Line& put(std::string name, IracingVarType type, T value, std::int64_t count = 1) {
    gamelink::IracingVar var{type, static_cast<std::int64_t>(bytes_.size()), count, false, name, "", ""};
    bytes_.resize(bytes_.size() + sizeof(T));
    std::memcpy(bytes_.data() + var.offset, &value, sizeof(T));
    vars_.insert_or_assign(std::move(name), std::move(var));
    return *this;
  }
  Line& f32(std::string name, float value) { return put(std::move(name), IracingVarType::Float, value); }
  Line& f64(std::string name, double value) { return put(std::move(name), IracingVarType::Double, value); }

  // The sample gets a copy of the bytes, a default header and the variable table. If the YAML does
  // not parse, it gets IracingSession::empty(). The default text sets SimMode to full, which the
  // last conversion test shows is needed to get a filled car state.
  gamelink::IracingSample sample(std::string_view yaml = "WeekendInfo:\n SimMode: full\n") const {
    gamelink::IracingSample s;
    s.line = bytes_;
    s.header = std::make_shared<const gamelink::IracingHeader>();
    s.variables = std::make_shared<const gamelink::IracingVarTable>(vars_);
    auto session = gamelink::IracingSession::parse(yaml);
    s.session = session ? *session : gamelink::IracingSession::empty();
    return s;
  }

 private:
  std::vector<std::byte> bytes_;
  gamelink::IracingVarTable vars_;
};

// The 8.5 and 42 passed here come back unchanged as ms_since_last_update and ms_since_epoch.
CarState convert(const Line& line, std::string_view yaml = "WeekendInfo:\n SimMode: full\n") {
  return car_state_from_iracing(line.sample(yaml), 8.5, 42);
}

// The values are chosen to give round results: 30 m/s is 108 km/h, and 9.81, -4.905 and 19.62 m/s²
// are 1, -0.5 and 2 g.
Line driving() {
  Line line;
  line.f32("Speed", 30.0F).f32("RPM", 6000.0F).f32("YawRate", 0.25F).f32("Yaw", 1.0F);
  line.f32("VelocityX", 1.0F).f32("VelocityY", 2.0F).f32("VelocityZ", 3.0F);
  line.f32("LatAccel_ST", 9.81F).f32("LongAccel_ST", -4.905F).f32("VertAccel_ST", 19.62F);
  line.f32("Throttle", 0.8F).f32("Brake", 0.1F).f32("Clutch", 0.2F).f32("SteeringWheelAngle", -0.5F);
  line.put("Gear", IracingVarType::Int, std::int32_t{3}).put("Lap", IracingVarType::Int, std::int32_t{7});
  line.put("BrakeABSactive", IracingVarType::Bool, std::uint8_t{1});
  return line;
}

TEST(IracingConversion, EveryFieldComesFromItsVariable) {
  const auto state = convert(driving());
  EXPECT_EQ(state.game, Game::IRacing);
  // Lap is put as Int, and the typed-read table shows that only a BitField lap is read, so the lap
  // stays 0.
  EXPECT_EQ(state.lap, 0U) << "the game's integer Lap is no unsigned value";
  EXPECT_EQ(state.ms_since_last_update, 8.5);
  EXPECT_EQ(state.ms_since_epoch, 42U);
  EXPECT_NEAR(state.speed_kph, 108.0F, 1e-4F);
  // 6000 rpm × 2π / 60 = 628.3 rad/s, which truncates to 628 and becomes 6280 when multiplied by
  // 10.
  EXPECT_EQ(state.rpm, 6280) << "6000 rpm as radians a second, times 10";
  EXPECT_FALSE(state.max_rpm.has_value());
  EXPECT_EQ(state.gear, 3);
  EXPECT_TRUE(state.abs);
  EXPECT_EQ(state.yaw_delta, 0.0F);
  EXPECT_EQ(state.yaw_rate, 0.25F);
  EXPECT_EQ(state.heading.radians, 1.0F);
  // 1 rad is 57.29578°, and the test compares that float exactly.
  EXPECT_EQ(state.heading.degrees, 57.29578F);
  EXPECT_EQ(state.velocity_vector, (VelocityVector{1.0F, 2.0F, 3.0F}));
  EXPECT_EQ(state.acceleration_vector.lateral.m_s_2, 9.81F);
  EXPECT_EQ(state.acceleration_vector.lateral.g, 1.0F);
  EXPECT_EQ(state.acceleration_vector.longitudinal.g, -0.5F);
  EXPECT_EQ(state.acceleration_vector.vertical.g, 2.0F);
  EXPECT_EQ(state.driver_input.throttle_position, 0.8F);
  EXPECT_EQ(state.driver_input.brake_position, 0.1F);
  EXPECT_EQ(state.driver_input.clutch_position, 0.2F);
  EXPECT_EQ(state.driver_input.steering_angle.radians, -0.5F);
  EXPECT_EQ(state.driver_input.steering_angle.degrees, -0.5F * 57.29578F);
  EXPECT_EQ(state.wheels.front_left.slip, 0.0F);
  EXPECT_FALSE(state.wheels.rear_right.calculated_slip.has_value());
}

TEST(IracingConversion, AValueThatIsNoFiniteNumberIsMissingWhereverItLands) {
  using Row = testing::MissingValueRow<Line>;
  using testing::Landing;
  Line line = driving();
  // RPM is put again as a double so that its row corrupts a double. The rumble pitches and
  // RFshockDefl give the wheel rows something to corrupt. Front right has a pitch of 0, so its
  // travel comes from RFshockDefl.
  line.f64("RPM", 6000.0).f32("TireLF_RumblePitch", 0.02F).f32("TireRF_RumblePitch", 0.0F);
  line.f32("RFshockDefl", 0.03F).f32("TireLR_RumblePitch", 0.01F).f32("TireRR_RumblePitch", 0.04F);
  // NaN and ±infinity stay non-finite when narrowed to float, so the bad value survives the cast.
  const auto f32 = [](std::string name) {
    return [name](Line& l, double bad) { l.f32(name, static_cast<float>(bad)); };
  };
  const auto f64 = [](std::string name) { return [name](Line& l, double bad) { l.f64(name, bad); }; };
  // Each row names a variable, a setter that writes the bad value into it, and the state paths
  // expected to go missing. A path paired with a number expects that number instead: a non-finite
  // RPM becomes 0.
  const std::vector<Row> rows = {
      // Without a speed there is no telling a standing car: the travels are missing too.
      {"speed", f64("Speed"), testing::joined({{"/speed_kph"}}, testing::every_wheel("suspension_travel"))},
      {"engine speed", f64("RPM"), {{"/rpm", 0}}},
      {"yaw rate", f32("YawRate"), {{"/yaw_rate"}}},
      {"yaw", f32("Yaw"), {{"/heading/radians"}, {"/heading/degrees"}}},
      {"velocity y", f32("VelocityY"), {{"/velocity_vector/y"}}},
      {"lateral acceleration",
       f32("LatAccel_ST"),
       {{"/acceleration_vector/lateral/m_s_2"}, {"/acceleration_vector/lateral/g"}}},
      {"steering",
       f32("SteeringWheelAngle"),
       {{"/driver_input/steering_angle/radians"}, {"/driver_input/steering_angle/degrees"}}},
      {"throttle", f32("Throttle"), {{"/driver_input/throttle_position"}}},
      {"front left rumble pitch", f32("TireLF_RumblePitch"), {{"/wheels/front_left/suspension_travel"}}},
      {"front right shock deflection", f32("RFshockDefl"), {{"/wheels/front_right/suspension_travel"}}},
  };
  testing::expect_missing_values_land(
      line, [](const Line& l) { return convert(l); }, rows);
}

// Gear is read from Int or Char only, and only within a range: -1 and 5 pass, while 200 and 300 do
// not. Lap is read only from a BitField, keeping all 32 bits including the top one. A count of
// zero, or elements that end past the line, make either value missing.
TEST(IracingConversion, TypedReadsAcceptOnlyTheirTypes) {
  struct Case {
    const char* what;
    Line line;
    std::optional<std::int32_t> gear;
    std::uint32_t lap;
  };
  const Case cases[] = {
      {"integer gear -1", Line().put("Gear", IracingVarType::Int, std::int32_t{-1}), -1, 0},
      {"character gear 200", Line().put("Gear", IracingVarType::Char, std::uint8_t{200}), std::nullopt, 0},
      {"character gear 5", Line().put("Gear", IracingVarType::Char, std::uint8_t{5}), 5, 0},
      {"float gear", Line().f32("Gear", 2.0F), std::nullopt, 0},
      {"integer gear 300", Line().put("Gear", IracingVarType::Int, std::int32_t{300}), std::nullopt, 0},
      {"bit-field lap", Line().put("Lap", IracingVarType::BitField, std::uint32_t{4}), std::nullopt, 4},
      {"integer lap", Line().put("Lap", IracingVarType::Int, std::int32_t{7}), std::nullopt, 0},
      {"negative lap", Line().put("Lap", IracingVarType::Int, std::int32_t{-1}), std::nullopt, 0},
      {"bit-field lap with its top bit",
       Line().put("Lap", IracingVarType::BitField, std::uint32_t{0x80000001}), std::nullopt, 0x80000001},
      {"float lap", Line().f32("Lap", 3.0F), std::nullopt, 0},
      {"gear without elements", Line().put("Gear", IracingVarType::Int, std::int32_t{2}, 0), std::nullopt, 0},
      // Gear, Speed and RPM fill 12 bytes: a fourth gear element would end past the line.
      {"gear whose elements end past the line", Line().put("Gear", IracingVarType::Int, std::int32_t{2}, 4),
       std::nullopt, 0},
      {"lap whose elements end past the line",
       Line().put("Lap", IracingVarType::BitField, std::uint32_t{4}, 4), std::nullopt, 0},
  };
  // Each case is copied, because the table is const, and Speed and RPM are then appended after its
  // variable. That makes a 4-byte gear plus these two floats 12 bytes long.
  for (const auto& c : cases) {
    auto line = c.line;
    line.f32("Speed", 10.0F).f32("RPM", 1000.0F);
    const auto state = convert(line);
    EXPECT_EQ(state.gear, c.gear) << c.what;
    EXPECT_EQ(state.lap, c.lap) << c.what;
  }
  // BrakeABSactive is read as a single byte: an Int gives false, and any nonzero Char, such as 2,
  // gives true.
  EXPECT_FALSE(convert(Line().put("BrakeABSactive", IracingVarType::Int, std::int32_t{1})).abs);
  EXPECT_TRUE(convert(Line().put("BrakeABSactive", IracingVarType::Char, std::uint8_t{2})).abs);
}

// Worked cases: 95 rpm is 9.95 rad/s, which truncates to 9 and gives 90; 9 rpm is 0.94 rad/s,
// which gives 0. NaN and infinity give 0. For 1e12, 2147483647 × 10 wraps modulo 2³² to -10.
TEST(IracingConversion, RpmIsTheGameValueAsRadiansASecondTruncatedTimesTen) {
  const std::pair<double, std::int32_t> cases[] = {
      {6000.0, 6280},  // 628.3 rad/s
      {95.0, 90},      // 9.9 rad/s
      {6009.0, 6290},
      {9.0, 0},
      {-6000.0, -6280},
      {-0.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 0},
      {1e12, -10},  // saturated at 2147483647, then times 10 in 32 bits
  };
  for (const auto& [rpm, expected] : cases) {
    EXPECT_EQ(convert(Line().f64("RPM", rpm)).rpm, expected) << rpm;
  }
}

TEST(IracingConversion, SuspensionTravelIsTheRumblePitchOrTheShockDeflectionWhenItIsZero) {
  const auto moving = [] { return Line().f32("Speed", 10.0F); };
  auto pitch_zero = moving().f32("TireLF_RumblePitch", 0.0F).f32("LFshockDefl", 0.02F);
  EXPECT_EQ(convert(pitch_zero).wheels.front_left.suspension_travel, 0.02F);
  auto pitch_set = moving().f32("TireRF_RumblePitch", 12.5F).f32("RFshockDefl", 0.02F);
  EXPECT_EQ(convert(pitch_set).wheels.front_right.suspension_travel, 12.5F);
  auto no_pitch = moving().f32("LRshockDefl", 0.02F);
  EXPECT_EQ(convert(no_pitch).wheels.rear_left.suspension_travel, 0.0F);
  auto nan_pitch = moving().f32("TireRR_RumblePitch", std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(std::isnan(convert(nan_pitch).wheels.rear_right.suspension_travel));
  // 0.1 / 3.6 m/s converts back to about 0.1 km/h. The ASSERT_LE makes sure float rounding really
  // lands at or below that threshold.
  auto standing = Line().f32("Speed", 0.1F / 3.6F).f32("TireLF_RumblePitch", 0.0F).f32("LFshockDefl", 0.02F);
  ASSERT_LE(convert(standing).speed_kph, 0.1F);
  EXPECT_EQ(convert(standing).wheels.front_left.suspension_travel, 0.0F);
}

// Replay and an empty SimMode both give a default CarState. A missing SimMode, or one that is a
// map rather than text, still converts.
TEST(IracingConversion, OnlyAFullSimulationGivesCarStates) {
  EXPECT_EQ(convert(driving(), "WeekendInfo:\n SimMode: replay\n"), CarState{});
  EXPECT_EQ(convert(driving(), "WeekendInfo:\n SimMode: \"\"\n"), CarState{});
  EXPECT_EQ(convert(driving(), "WeekendInfo:\n TrackName: x\n").game, Game::IRacing) << "no SimMode";
  EXPECT_EQ(convert(driving(), "WeekendInfo:\n SimMode:\n  a: b\n").game, Game::IRacing) << "not a text";
  EXPECT_EQ(convert(driving(), "WeekendInfo:\n SimMode: full\n").game, Game::IRacing);
}

// The process id and a counter give every fixture its own names, so parallel test processes and
// successive tests never open each other's mapping or event.
std::string unique_iracing_prefix() {
  static std::atomic<int> counter{0};
  return "rt_irs_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_";
}

// The source over the fake game: a virtual clock drives the polling loop's waits and the staleness.
class IracingSource : public ::testing::Test {
 protected:
  // log_ is built on clock_, which is declared before it and so is already constructed. prefix_ is
  // declared first, so it is set before the body creates the game.
  IracingSource() : log_(clock_) {
    auto game = fakegame::IracingFakeGame::create(prefix_);
    EXPECT_TRUE(game.has_value());
    game_.emplace(std::move(*game));
  }
  // Publishes lines (real time) until the polling loop has stored a client.
  void connect(PollingSource<IracingGame>& source) {
    // Lines are published in real time until the loop stores a client. The checks that follow
    // expect exactly one connect message and session id 0.
    source.start_polling();
    ASSERT_TRUE(testing::eventually([&] {
      game_->publish();
      std::this_thread::sleep_for(2ms);
      return source.client_present();
    }));
    EXPECT_EQ(source.sim_state(), (SessionInfo{Game::IRacing, 0}));
    EXPECT_EQ(log_.count("connected to iRacing"), 1);
  }
  // A zero budget makes the read return whatever is ready, without waiting on the virtual clock.
  support::Result<CarState, PollError> poll(PollingSource<IracingGame>& source) {
    const auto budget = gamelink::WaitBudget::from_now(clock_, 0ns);
    return source.get_telemetry(cursor_, budget);
  }

  std::string prefix_ = unique_iracing_prefix();
  support::VirtualClock clock_;
  testing::LogCapture log_;
  std::optional<fakegame::IracingFakeGame> game_;
  SourceCursor cursor_;
};

TEST_F(IracingSource, ConnectsReadsAndEndsWhenTheGameGoesStale) {
  PollingSource<IracingGame> source(IracingGame(prefix_), clock_);
  connect(source);
  // Stopping the loop leaves the stored client in place, so the polls below read it directly.
  source.stop_polling();

  fakegame::set_iracing_frame(*game_, fakegame::scripted_frame(1.0));
  game_->publish();
  auto state = poll(source);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->game, Game::IRacing);
  EXPECT_NEAR(state->speed_kph, 108.0F, 1e-4F);

  // A replay session still yields a value, but it is an empty CarState.
  game_->set_session(fakegame::iracing_session_yaml("replay"));
  game_->publish();
  state = poll(source);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(*state, CarState{});

  // Thirty virtual seconds with no new line make the game stale, and the read reports a
  // SimClientError.
  clock_.advance(30s);
  auto gone = poll(source);
  ASSERT_FALSE(gone.has_value());
  const auto* error = std::get_if<gamelink::SimClientError>(&gone.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->display(), "TelemetryReadError - could not get sim state");
}

TEST_F(IracingSource, WithoutTheEventTheMappingAloneGivesCarStates) {
  const std::string prefix = prefix_ + "bridge_";
  // IracingSignal::None creates the mapping without the named event, and the assertion on the next
  // line confirms that the event cannot be opened.
  auto bridged = fakegame::IracingFakeGame::create(prefix, fakegame::iracing_default_vars(), 3, 8192,
                                                   fakegame::IracingSignal::None);
  ASSERT_TRUE(bridged.has_value());
  game_.emplace(std::move(*bridged));
  ASSERT_FALSE(platform::NamedEvent::open(gamelink::iracing_names(prefix).event).has_value());
  PollingSource<IracingGame> source(IracingGame(prefix), clock_);
  source.start_polling();
  // The reader looks for new lines on the (virtual) clock: move it on as the game writes.
  ASSERT_TRUE(testing::eventually([&] {
    game_->publish();
    // Each pass advances the virtual clock by one poll interval. Without that, the reader's waits
    // for a new line would never end.
    clock_.advance(gamelink::kIracingPollInterval);
    std::this_thread::sleep_for(2ms);
    return source.client_present();
  }));
  EXPECT_EQ(source.sim_state(), (SessionInfo{Game::IRacing, 0}));
  source.stop_polling();

  // Two successive frames are both read, so each publish is seen as a new line. The throttle must
  // match the frame's gas value.
  for (const double t : {1.0, 1.5}) {
    const auto frame = fakegame::scripted_frame(t);
    fakegame::set_iracing_frame(*game_, frame);
    game_->publish();
    auto state = poll(source);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->game, Game::IRacing);
    EXPECT_NEAR(state->speed_kph, 108.0F, 1e-4F);
    EXPECT_EQ(state->driver_input.throttle_position, frame.physics.gas);
  }
}

// The game caught rewriting its session text: a new update counter over a text that does not parse,
// and the whole text with the next line (16 ms on). That line comes within the provider's 100 ms poll,
// so the session goes on: the text is tried again at the next line, not 250 ms later.
TEST_F(IracingSource, ATornSessionTextHoldsBackOnlyItsOwnLine) {
  PollingSource<IracingGame> source(IracingGame(prefix_), clock_);
  connect(source);
  source.stop_polling();
  fakegame::set_iracing_frame(*game_, fakegame::scripted_frame(1.0));
  game_->publish();
  ASSERT_TRUE(poll(source).has_value());

  const std::string full = fakegame::iracing_session_yaml("full");
  // Half the session text plus a double-quoted string with the invalid escape \q makes a text that
  // does not parse as YAML.
  game_->set_session(full.substr(0, full.size() / 2) + "\n UserName: \"Bad \\q\"\n");
  game_->publish();
  const auto started = clock_.steady_now();
  auto polled = std::async(std::launch::async, [&] {
    return source.get_telemetry(cursor_, gamelink::WaitBudget::from_now(clock_, 100ms));
  });
  // This real-time pause gives the poll time to reject the torn line and start waiting on the
  // virtual clock.
  std::this_thread::sleep_for(200ms);  // (real time) the poll has held the torn line back and waits
  clock_.advance(16ms);
  game_->rewrite_session(full);
  game_->publish();
  // If the poll has not finished after 10 s, advancing past its 100 ms budget ends it, so the test
  // fails at the assertion instead of hanging.
  if (polled.wait_for(10s) != std::future_status::ready) {
    clock_.advance(100ms);  // the poll's budget ends: no line within it
  }
  const auto state = polled.get();
  ASSERT_TRUE(state.has_value()) << "no line within the poll: the session would end";
  EXPECT_EQ(state->game, Game::IRacing);
  // The elapsed virtual time must stay under the budget: only the 16 ms advance passed before the
  // good line arrived.
  EXPECT_LT(clock_.steady_now() - started, 100ms);
}

TEST_F(IracingSource, ASampleWithoutSpeedOrRpmIsNoSample) {
  // The game offers only Speed, with no RPM, so a sample cannot be built.
  auto bare = fakegame::IracingFakeGame::create(prefix_ + "bare_", {{"Speed", IracingVarType::Float}});
  ASSERT_TRUE(bare.has_value());
  game_.emplace(std::move(*bare));
  PollingSource<IracingGame> source(IracingGame(prefix_ + "bare_"), clock_);
  connect(source);
  source.stop_polling();
  game_->publish();
  auto none = poll(source);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(std::get<gamelink::SimClientError>(none.error()).message, "could not get sim state");
  EXPECT_TRUE(source.client_present()) << "the client is put back";
}

TEST_F(IracingSource, AVersionThreeLayoutNeverConnects) {
  // The header's version is changed to 3 before the source starts, so the first layout it sees is
  // this one.
  auto header = game_->header();
  header.version = 3;
  game_->write_header(header);
  PollingSource<IracingGame> source(IracingGame(prefix_), clock_);
  source.start_polling();
  // The test waits until the loop sleeps on the virtual clock. Each of the eight 500 ms steps then
  // wakes it and waits for it to sleep again, covering 4 s in all.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  for (int i = 0; i < 8; ++i) {
    game_->publish();
    clock_.advance(500ms);
    clock_.wait_for_sleepers(1, 2s);
  }
  EXPECT_TRUE(log_.wait_for("iracing: no data being sent within 1s", 2));
  EXPECT_EQ(log_.count("connected to iRacing"), 0);
  EXPECT_FALSE(source.sim_state().has_value());
}

}  // namespace
}  // namespace telemetry
