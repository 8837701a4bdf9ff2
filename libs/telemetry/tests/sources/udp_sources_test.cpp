// The UDP games' sources: their conversions, and the F1 and Assetto Corsa sources against a game on
// loopback UDP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "missing_values.hpp"
#include "private_network.hpp"
#include "telemetry/ac_udp.hpp"
#include "telemetry/polling_source.hpp"
#include "telemetry/source_udp_games.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::IpAddress;
using platform::SocketAddress;
using platform::UdpSocket;
using telemetry::testing::eventually;

template <class T>
void put(std::span<std::byte> out, std::size_t offset, T value) {
  std::memcpy(out.data() + offset, &value, sizeof(T));
}

TEST(F1Conversion, WheelsSteeringAndGame) {
  gamelink::F1State s;
  s.wheel_slip_ratio[2] = -0.05F;  // front left
  s.wheel_slip_angle[2] = 0.02F;
  s.suspension_position[0] = -12.0F;  // rear left
  s.surface_type[0] = 1;
  s.wheel_slip_ratio[1] = std::numeric_limits<float>::quiet_NaN();
  s.wheel_slip_angle[1] = 0.03F;
  s.steer = 0.5F;
  s.gear = -1;
  s.speed = 300;
  s.engine_rpm = 65000;
  const auto car = telemetry::car_state_from_f1(s, telemetry::Game::F1_25, 2.0, 7);
  EXPECT_EQ(car.game, telemetry::Game::F1_25);
  EXPECT_FLOAT_EQ(car.wheels.front_left.slip, 0.5F);
  EXPECT_FLOAT_EQ(car.wheels.front_left.slip_angle, 0.2F);
  EXPECT_FLOAT_EQ(*car.wheels.front_left.calculated_slip, 0.5F);
  EXPECT_FLOAT_EQ(car.wheels.rear_left.suspension_travel, 0.018F);
  EXPECT_FLOAT_EQ(*car.wheels.rear_right.calculated_slip, 0.3F);  // NaN slip: the angle
  EXPECT_EQ(car.driver_input.steering_angle.degrees, 120.0F);
  EXPECT_EQ(car.driver_input.steering_angle.radians, 2.0943952F);
  EXPECT_EQ(car.gear, -1);
  EXPECT_EQ(car.rpm, 65000);
  EXPECT_EQ(car.speed_kph, 300.0F);
  EXPECT_FALSE(car.abs);
}

// Every PMR car state carries no game (null in its JSON form): the session names it.
TEST(PmrConversion, WheelsRpmAndNoGame) {
  gamelink::PmrState s;
  s.race_info.race_state = 2;
  s.participant.current_lap = -1;
  s.telemetry.wheels.resize(2);
  s.telemetry.wheels[0].floats_b[3] = -0.2F;
  s.telemetry.wheels[0].floats_b[4] = 0.01F;
  s.telemetry.wheels[0].floats_c[6] = -2.0F;
  s.telemetry.drivetrain.floats[0] = 7345.9F;
  const auto car = telemetry::car_state_from_pmr(s, 1.0, 7);
  EXPECT_FALSE(car.game.has_value());
  EXPECT_NE(telemetry::to_json(car).find(R"({"game":null,)"), std::string::npos);
  EXPECT_EQ(car.lap, 0xFFFFFFFFU);
  EXPECT_FLOAT_EQ(car.wheels.front_left.slip, 2.0F);
  EXPECT_FLOAT_EQ(car.wheels.front_left.slip_angle, 0.5F);
  EXPECT_FLOAT_EQ(*car.wheels.front_left.calculated_slip, 2.0F);
  EXPECT_FLOAT_EQ(car.wheels.front_left.suspension_travel, -0.1F);
  EXPECT_EQ(car.wheels.rear_left, telemetry::WheelState{});
  EXPECT_EQ(car.rpm, 7345);
  s.telemetry.drivetrain.floats[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(telemetry::car_state_from_pmr(s, 1.0, 7).rpm, 0);
  s.telemetry.drivetrain.floats[0] = 1e10F;
  EXPECT_EQ(telemetry::car_state_from_pmr(s, 1.0, 7).rpm, std::numeric_limits<std::int32_t>::max());

  // No race on: the empty state.
  s.race_info.race_state = 0;
  const telemetry::CarState before;
  const auto empty = telemetry::PmrGame{}.convert(telemetry::pmr_sample(s), &before, 1.0, 7);
  EXPECT_EQ(empty, telemetry::CarState{});
}

TEST(AcRecords, TextsStopAtPercentAndCarInfoEqualityFollowsTheFloats) {
  std::array<std::byte, 100> field{};
  for (std::size_t i = 0; i < 50; ++i) {
    put<std::uint16_t>(field, 2 * i, static_cast<std::uint16_t>('a' + i % 26));
  }
  EXPECT_EQ(telemetry::decode_ac_text(field).size(), 50U);
  put<std::uint16_t>(field, 6, u'%');
  EXPECT_EQ(telemetry::decode_ac_text(field), "abc");
  put<std::uint16_t>(field, 2, 0);
  EXPECT_EQ(telemetry::decode_ac_text(field), std::string("a\0c", 3));

  telemetry::AcRtCarInfo a;
  telemetry::AcRtCarInfo b;
  EXPECT_EQ(a, b);
  put<float>(b.bytes, 8, -0.0F);
  EXPECT_EQ(a, b);
  put<float>(a.bytes, 200, std::numeric_limits<float>::quiet_NaN());
  b = a;
  EXPECT_NE(a, b);
  b.bytes[2] = std::byte{9};  // not read
  b = a;
  b.bytes[3] = std::byte{1};
  put<float>(b.bytes, 200, 0.0F);
  put<float>(a.bytes, 200, 0.0F);
  EXPECT_EQ(a, b);
  b.bytes[21] = std::byte{2};
  a.bytes[21] = std::byte{1};
  EXPECT_EQ(a, b);  // flags compare as flags

  EXPECT_FALSE(telemetry::decode_ac_datagram(std::vector<std::byte>(100)));
  EXPECT_TRUE(std::holds_alternative<telemetry::AcRtLap>(
      *telemetry::decode_ac_datagram(std::vector<std::byte>(212))));
}

TEST(AcConversion, Fields) {
  telemetry::AcRtCarInfo info;
  put<float>(info.bytes, 8, 180.0F);
  put<float>(info.bytes, 68, 1e10F);
  put<float>(info.bytes, 72, 90.0F);
  put<std::int32_t>(info.bytes, 76, 3);
  put<std::int32_t>(info.bytes, 52, 4);
  info.bytes[21] = std::byte{1};
  put<float>(info.bytes, 32, 1.0F);
  put<float>(info.bytes, 164 + 12, 0.7F);  // rear right slip
  const auto car = telemetry::car_state_from_ac(info, 3.0, 9);
  EXPECT_EQ(car.game, telemetry::Game::AssettoCorsa);
  EXPECT_EQ(car.rpm, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(car.driver_input.steering_angle.radians, 1.5707964F);
  EXPECT_EQ(car.gear, 3);
  EXPECT_EQ(car.lap, 4U);
  EXPECT_TRUE(car.abs);
  EXPECT_EQ(car.acceleration_vector.lateral.m_s_2, 9.81F);
  EXPECT_EQ(car.wheels.rear_right.slip, 0.7F);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(UdpConversions, AValueThatIsNoFiniteNumberIsMissingWhereverItLands) {
  using telemetry::testing::Landing;
  const std::vector<double> infinite = {std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity()};
  const std::vector<Landing> steering = {{"/driver_input/steering_angle/radians"},
                                         {"/driver_input/steering_angle/degrees"}};
  {
    SCOPED_TRACE("F1");
    using Row = telemetry::testing::MissingValueRow<gamelink::F1State>;
    gamelink::F1State s;
    s.wheel_slip_ratio = {-0.05F, 0.0F, -0.02F, 0.0F};  // rear left, rear right, front left, front right
    s.wheel_slip_angle = {0.01F, 0.0F, 0.05F, 0.0F};
    s.suspension_position = {0.0F, -12.0F, 0.0F, 0.0F};
    s.throttle = 0.5F;
    s.steer = 0.25F;
    s.speed = 200;
    const auto at = [](std::array<float, 4> gamelink::F1State::*field, std::size_t i) {
      return
          [field, i](gamelink::F1State& state, double bad) { (state.*field)[i] = static_cast<float>(bad); };
    };
    // The larger of slip and slip angle ignores a NaN operand: the other one stays.
    const std::vector<Row> rows = {
        {"front left slip ratio",
         at(&gamelink::F1State::wheel_slip_ratio, 2),
         {{"/wheels/front_left/slip"}},
         {kNaN}},
        {"front left slip ratio",
         at(&gamelink::F1State::wheel_slip_ratio, 2),
         {{"/wheels/front_left/slip"}, {"/wheels/front_left/calculated_slip"}},
         infinite},
        {"rear left slip angle",
         at(&gamelink::F1State::wheel_slip_angle, 0),
         {{"/wheels/rear_left/slip_angle"}},
         {kNaN}},
        {"rear left slip angle",
         at(&gamelink::F1State::wheel_slip_angle, 0),
         {{"/wheels/rear_left/slip_angle"}, {"/wheels/rear_left/calculated_slip"}},
         infinite},
        {"rear right suspension",
         at(&gamelink::F1State::suspension_position, 1),
         {{"/wheels/rear_right/suspension_travel"}}},
        {"throttle",
         [](gamelink::F1State& state, double bad) { state.throttle = static_cast<float>(bad); },
         {{"/driver_input/throttle_position"}}},
        {"steering", [](gamelink::F1State& state, double bad) { state.steer = static_cast<float>(bad); },
         steering},
    };
    telemetry::testing::expect_missing_values_land(
        s,
        [](const gamelink::F1State& state) {
          return telemetry::car_state_from_f1(state, telemetry::Game::F1_24, 2.0, 7);
        },
        rows);
  }
  {
    SCOPED_TRACE("PMR");
    using Row = telemetry::testing::MissingValueRow<gamelink::PmrState>;
    gamelink::PmrState s;
    s.race_info.race_state = 2;
    s.telemetry.wheels.resize(4);
    s.telemetry.wheels[0].floats_b[3] = -0.2F;      // slip 2
    s.telemetry.wheels[0].floats_b[4] = 0.015625F;  // slip angle 0.78125
    s.telemetry.wheels[2].floats_c[6] = -2.0F;
    s.telemetry.chassis.floats_b[0] = 180.0F;
    s.telemetry.drivetrain.floats[0] = 6000.0F;
    const auto wheel = [](std::size_t w, std::size_t i, bool suspension) {
      return [w, i, suspension](gamelink::PmrState& state, double bad) {
        auto& wheel_record = state.telemetry.wheels[w];
        (suspension ? wheel_record.floats_c[i] : wheel_record.floats_b[i]) = static_cast<float>(bad);
      };
    };
    const std::vector<Row> rows = {
        // Without its slip, the wheel's calculated slip is its slip angle.
        {"front left slip",
         wheel(0, 3, false),
         {{"/wheels/front_left/slip"}, {"/wheels/front_left/calculated_slip", 0.78125}},
         {kNaN}},
        {"front left slip",
         wheel(0, 3, false),
         {{"/wheels/front_left/slip"}, {"/wheels/front_left/calculated_slip"}},
         infinite},
        {"front left slip angle",
         wheel(0, 4, false),
         {{"/wheels/front_left/slip_angle"}, {"/wheels/front_left/calculated_slip"}}},
        {"rear left suspension", wheel(2, 6, true), {{"/wheels/rear_left/suspension_travel"}}},
        {"speed",
         [](gamelink::PmrState& state, double bad) {
           state.telemetry.chassis.floats_b[0] = static_cast<float>(bad);
         },
         {{"/speed_kph"}}},
        {"engine speed",
         [](gamelink::PmrState& state, double bad) {
           state.telemetry.drivetrain.floats[0] = static_cast<float>(bad);
         },
         {{"/rpm", 0}}},
    };
    telemetry::testing::expect_missing_values_land(
        s, [](const gamelink::PmrState& state) { return telemetry::car_state_from_pmr(state, 1.0, 7); },
        rows);
  }
  {
    SCOPED_TRACE("AC");
    using Row = telemetry::testing::MissingValueRow<telemetry::AcRtCarInfo>;
    telemetry::AcRtCarInfo info;
    const std::vector<std::pair<std::size_t, float>> fields = {{8, 180.0F},   {32, 1.0F},  {56, 0.7F},
                                                               {68, 6000.0F}, {72, 90.0F}, {104, 0.1F},
                                                               {164, 0.4F},   {304, 0.02F}};
    for (const auto& [offset, value] : fields) {
      put<float>(info.bytes, offset, value);
    }
    const auto at = [](std::size_t offset) {
      return [offset](telemetry::AcRtCarInfo& car, double bad) {
        put<float>(car.bytes, offset, static_cast<float>(bad));
      };
    };
    const std::vector<Row> rows = {
        {"speed", at(8), {{"/speed_kph"}}},
        {"lateral g", at(32), {{"/acceleration_vector/lateral/m_s_2"}, {"/acceleration_vector/lateral/g"}}},
        {"throttle", at(56), {{"/driver_input/throttle_position"}}},
        {"engine speed", at(68), {{"/rpm", 0}}},
        {"steering", at(72), steering},
        {"front right slip angle", at(104), {{"/wheels/front_right/slip_angle"}}},
        {"front left slip", at(164), {{"/wheels/front_left/slip"}}},
        {"rear right suspension", at(304), {{"/wheels/rear_right/suspension_travel"}}},
    };
    telemetry::testing::expect_missing_values_land(
        info, [](const telemetry::AcRtCarInfo& car) { return telemetry::car_state_from_ac(car, 3.0, 9); },
        rows);
  }
}

// A minimal Assetto Corsa (on loopback unless told otherwise): answers handshakes and streams changing
// car states to the subscriber.
class FakeAcServer {
 public:
  explicit FakeAcServer(SocketAddress local = {IpAddress::v4_loopback(), 0})
      : socket_(*UdpSocket::bind(local)) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  [[nodiscard]] SocketAddress address() const { return *socket_.local_address(); }
  [[nodiscard]] int dismissed() const { return dismissed_.load(); }
  [[nodiscard]] int handshakes() const { return handshakes_.load(); }
  void set_sending(bool on) { sending_ = on; }
  // Where the last handshake came from.
  [[nodiscard]] std::optional<SocketAddress> handshake_sender() const {
    std::lock_guard lock(mutex_);
    return handshake_sender_;
  }

 private:
  void run(const std::stop_token& stop) {
    std::optional<SocketAddress> subscriber;
    std::array<std::byte, 64> request{};
    float speed = 0;
    while (!stop.stop_requested()) {
      if (auto got = socket_.receive_from(request, 5ms); got && got->size == 12) {
        std::uint32_t op = 0;
        std::memcpy(&op, request.data() + 8, 4);
        if (op == 0) {
          {
            std::lock_guard lock(mutex_);
            handshake_sender_ = got->from;
          }
          ++handshakes_;
          (void)socket_.send_to(std::vector<std::byte>(408), got->from);
        } else if (op == 1) {
          subscriber = got->from;
        } else if (op == 3) {
          ++dismissed_;
          subscriber.reset();
        }
      }
      if (subscriber && sending_) {
        std::vector<std::byte> info(328);
        speed += 1.0F;
        std::memcpy(info.data() + 8, &speed, 4);
        (void)socket_.send_to(info, *subscriber);
      }
    }
  }
  UdpSocket socket_;
  mutable std::mutex mutex_;  // guards handshake_sender_
  std::optional<SocketAddress> handshake_sender_;
  std::atomic<int> dismissed_{0};
  std::atomic<int> handshakes_{0};
  std::atomic<bool> sending_{true};
  std::jthread thread_;
};

TEST(AcUdpClientLoopback, HandshakeSubscribeAndDataFromTheGameOnly) {
  FakeAcServer game;
  telemetry::AcUdpOptions options;
  options.game = game.address();
  auto client = telemetry::AcUdpClient::create({IpAddress::v4_loopback(), 0}, options);
  ASSERT_TRUE(client) << client.error();
  // A stranger's datagram is not taken for the game's.
  auto stranger = UdpSocket::bind({IpAddress::v4_loopback(), 0});
  (void)stranger->send_to(std::vector<std::byte>(408), (*client)->local_address());
  ASSERT_TRUE(eventually([&] { return (*client)->car_info().has_value(); }, 20s));
  EXPECT_TRUE((*client)->handshake().has_value());
  client->reset();
  EXPECT_TRUE(eventually([&] { return game.dismissed() == 1; }));
}

// Datagrams are told apart by their exact length: every other length is skipped, also one longer than
// a handshake reply whose first 408 bytes would read as one.
TEST(AcUdpClientLoopback, OnlyTheThreeLengthsTheGameSendsAreDecoded) {
  auto game = UdpSocket::bind({IpAddress::v4_loopback(), 0});
  telemetry::AcUdpOptions options;
  options.game = *game->local_address();
  auto client = telemetry::AcUdpClient::create({IpAddress::v4_loopback(), 0}, options);
  ASSERT_TRUE(client) << client.error();
  const auto to = (*client)->local_address();
  // A lap record with `lap`: sent after each case, it tells that the case's datagram was handled.
  const auto lap_marker = [](std::int32_t lap) {
    std::vector<std::byte> d(telemetry::kAcLapSize);
    put(d, 4, lap);
    return d;
  };
  struct Case {
    std::size_t length;
    bool handshake;  // taken as a handshake reply
    bool car_info;   // taken as a car state
  };
  const std::vector<Case> cases = {
      {0, false, false},   {1, false, false},    {211, false, false},  {213, false, false},
      {327, false, false}, {329, false, false},  {407, false, false},  {409, false, false},
      {500, false, false}, {2048, false, false}, {4000, false, false}, {328, false, true},
      {408, true, true},  // the car state of the case before stays
  };
  std::int32_t marker = 0;
  for (const auto& c : cases) {
    std::vector<std::byte> datagram(c.length);
    if (c.length >= telemetry::kAcHandshakeSize) {
      put(datagram, 200, std::int32_t{4242});  // a handshake reply's identifier
    }
    ASSERT_TRUE(game->send_to(datagram, to));
    ASSERT_TRUE(game->send_to(lap_marker(++marker), to));
    ASSERT_TRUE(eventually([&] {
      const auto lap = (*client)->lap();
      return lap && lap->lap == marker;
    })) << c.length;
    EXPECT_EQ((*client)->handshake().has_value(), c.handshake) << c.length;
    EXPECT_EQ((*client)->car_info().has_value(), c.car_info) << c.length;
  }
  EXPECT_EQ((*client)->handshake()->identifier, 4242);
}

TEST(AcUdpClientLoopback, BindingATakenPortFailsWithItsText) {
  auto taken = UdpSocket::bind({IpAddress::v4_loopback(), 0});
  auto client = telemetry::AcUdpClient::create(*taken->local_address(), {});
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().starts_with("Failed to bind to socket: ")) << client.error();
}

// An Assetto Corsa source against the fake game, and a copy of it to poll as the provider does.
class AcUdpSourceLoopback : public ::testing::Test {
 protected:
  [[nodiscard]] telemetry::AcUdpOptions options() {
    telemetry::AcUdpOptions options;
    options.game = game_.address();
    options.ports = &ports_;
    return options;
  }
  // Polls until the game is found, then stops polling, as the provider does once a game is chosen.
  void detect() {
    source_.start_polling();
    ASSERT_TRUE(eventually([&] { return source_.sim_state().has_value(); }, 30s));
    EXPECT_EQ(source_.sim_state()->game, telemetry::Game::AssettoCorsa);
    source_.stop_polling();
  }
  auto poll(std::chrono::seconds budget) {
    return copy_.get_telemetry(gamelink::WaitBudget::from_now(support::system_clock(), budget));
  }

  FakeAcServer game_;
  gamelink::PortsConfig ports_;
  telemetry::AcUdpSource source_{options()};
  telemetry::TelemetrySource copy_{std::shared_ptr<telemetry::SourceDriver>(&source_, [](auto*) {})};
};

TEST_F(AcUdpSourceLoopback, DetectsTheGameReadsNewCarStatesAndIsDetectedAgainAfterARestart) {
  detect();
  // Another game won the pass: polling restarts and finds Assetto Corsa again.
  source_.start_polling();
  EXPECT_FALSE(source_.sim_state().has_value());
  detect();

  auto first = poll(1s);
  ASSERT_TRUE(first);
  auto second = poll(1s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->game, telemetry::Game::AssettoCorsa);
  EXPECT_GT(second->speed_kph, first->speed_kph);

  // The game stops changing its data: the poll ends after 1 s and the receiver is gone.
  game_.set_sending(false);
  std::this_thread::sleep_for(50ms);
  auto stale = poll(5s);
  ASSERT_FALSE(stale);
  EXPECT_EQ(std::get<gamelink::SimClientError>(stale.error()).message, "deadline has elapsed");
  auto gone = poll(5s);
  ASSERT_FALSE(gone);
  EXPECT_EQ(std::get<gamelink::SimClientError>(gone.error()).message, "no car info receiver");
}

// The context switches a thread of this process named `name` has made waiting (Linux); nothing
// without one.
std::optional<long> waits_of_thread(std::string_view name) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) {
      continue;
    }
    std::ifstream status(task.path() / "status");
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:")) {
        return std::stol(line.substr(line.find(':') + 1));
      }
    }
  }
  return std::nullopt;
}

// While the reads wait for car states, a datagram wakes one thread (the reader that receives it),
// not two: the client's receive thread stands aside and looks again every 100 ms. Over 200 datagrams
// it wakes about ten times; woken for each datagram, it would wake 200 times.
TEST_F(AcUdpSourceLoopback, ADatagramWakesTheReaderAloneWhileReadsWait) {
  detect();
  ASSERT_TRUE(poll(1s));
  const auto before = waits_of_thread("rt-ac-udp");
  ASSERT_TRUE(before.has_value()) << "no receive thread";
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(poll(1s)) << i;
  }
  const auto after = waits_of_thread("rt-ac-udp");
  ASSERT_TRUE(after.has_value());
  EXPECT_LT(*after - *before, 50) << "the receive thread was woken for the datagrams";
}

// During a session the reader receives the datagrams itself; the client's own timing goes on: once the
// game falls silent and the reads have ended, its 1 s time-out forgets the session and it sends a new
// handshake.
TEST_F(AcUdpSourceLoopback, ReadsTakeEveryNewCarStateAndASilentGameIsRenegotiatedAfterwards) {
  detect();
  float speed = -1.0F;
  for (int i = 0; i < 200; ++i) {
    auto car = poll(1s);
    ASSERT_TRUE(car) << i;
    EXPECT_GT(car->speed_kph, speed) << i;
    speed = car->speed_kph;
  }
  const int handshakes = game_.handshakes();
  game_.set_sending(false);
  ASSERT_FALSE(poll(5s));
  EXPECT_TRUE(eventually([&] { return game_.handshakes() > handshakes; }));
}

// ports.toml binds Assetto Corsa's client to 192.0.2.2, an address of this machine that is not loopback.
// The game, bound to the any-address, is asked at 127.0.0.1 and answers from the address the request
// reached it at, 192.0.2.2: a session all the same. Nothing when found, otherwise what went wrong.
std::string ac_session_on_an_own_address() {
  const fs::path folder = fs::temp_directory_path() / ("rt_ac_own_address_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "ports.toml") << "[assetto_corsa]\nip = \"192.0.2.2\"\nport = \"auto\"\n\n"
                                          "[project_motor_racing]\nip = \"auto\"\nport = \"auto\"\n\n"
                                          "[f1_24]\nip = \"auto\"\nport = \"auto\"\n\n"
                                          "[f1_25]\nip = \"auto\"\nport = \"auto\"\n";
  gamelink::PortsConfig ports;
  ports.init(folder / "ports.toml");
  std::string failure;
  {
    FakeAcServer game({IpAddress::v4_any(), 0});
    telemetry::AcUdpOptions options;
    options.game = {IpAddress::v4_loopback(), game.address().port};
    options.ports = &ports;
    telemetry::AcUdpSource source(options);
    source.start_polling();
    if (!eventually([&] { return source.sim_state().has_value(); }, 20s)) {
      failure = "no session in 20 s; handshakes received by the game: " + std::to_string(game.handshakes());
    } else if (const auto sender = game.handshake_sender();
               !sender || sender->ip.to_string() != "192.0.2.2") {
      failure = "the client did not send from the address ports.toml names";
    }
    source.stop_polling();
  }
  fs::remove_all(folder);
  return failure;
}

// In a network of the test's own whose loopback interface also holds 192.0.2.2 (a thread of its own
// enters it, and everything of the case runs on that thread and the threads it starts).
TEST(AcUdpSourceOwnAddress, AGameAnsweringFromTheAddressOfTheRequestIsHeard) {
  std::optional<std::string> no_network;
  std::string failure;
  std::thread([&] {
    no_network = telemetry::testing::enter_private_network("192.0.2.2");
    if (!no_network) {
      failure = ac_session_on_an_own_address();
    }
  }).join();
  if (no_network) {
    GTEST_SKIP() << "no network namespace of the test's own can be made here: " << *no_network;
  }
  EXPECT_EQ(failure, "");
}

TEST(F1SourceLoopback, AnF125GameIsReportedAsF125) {
  const fs::path documents = fs::temp_directory_path() / ("rt_f1_source_" + std::to_string(::getpid()));
  fs::remove_all(documents);
  std::uint16_t port = 0;
  {
    auto probe = UdpSocket::bind({IpAddress::v4_loopback(), 0});
    port = probe->local_address()->port;
  }
  for (auto edition : {gamelink::F1Edition::F1_2024, gamelink::F1Edition::F1_2025}) {
    const auto path = documents / gamelink::f1_settings_relative_path(edition);
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "<c><motion><udp enabled=\"true\" sendRate=\"60\" format=\"2024\" port=\"" << port
                        << "\"/></motion></c>";
  }
  std::jthread game([port](std::stop_token stop) {
    auto socket = UdpSocket::bind({IpAddress::v4_loopback(), 0});
    gamelink::F1State s;
    s.speed = 222;
    while (!stop.stop_requested()) {
      (void)socket->send_to(gamelink::encode_f1_car_telemetry(s, gamelink::F1Edition::F1_2025, 1),
                            {IpAddress::v4_loopback(), port});
      std::this_thread::sleep_for(5ms);
    }
  });
  gamelink::PortsConfig ports;
  gamelink::UdpReaderOptions options{documents, &ports};
  auto& clock = support::system_clock();
  auto driver =
      std::make_shared<telemetry::PollingSource<telemetry::F1Game>>(telemetry::F1Game(options), clock);
  telemetry::TelemetrySource source(driver);
  source.start_source();
  ASSERT_TRUE(eventually([&] { return source.sim_state().has_value(); }, 30s));
  EXPECT_EQ(source.sim_state()->game, telemetry::Game::F1_25);
  source.stop_source();
  auto car = source.get_telemetry(gamelink::WaitBudget::from_now(clock, 1s));
  ASSERT_TRUE(car);
  EXPECT_EQ(car->game, telemetry::Game::F1_25);
  EXPECT_EQ(car->speed_kph, 222.0F);
  game.request_stop();
  game.join();
  fs::remove_all(documents);
}

// Where the UDP sources step aside from the common steps: a PMR state with no race on empties the car
// state without counting as an update; F1's connection attempt drops its first read unexamined and
// unlogged, while get_telemetry logs a read error.
TEST(UdpSourceSteps, PmrWithNoRaceOnLeavesTheLastUpdateTime) {
  telemetry::testing::UdpGameFolder folder;
  auto game = *UdpSocket::bind({IpAddress::v4_loopback(), 0});
  const auto race = [&](std::uint8_t state) {
    gamelink::PmrRaceInfo info;
    info.race_state = state;
    (void)game.send_to(gamelink::encode_pmr_race_info(info), folder.pmr_address());
  };
  auto& clock = support::system_clock();
  auto driver = std::make_shared<telemetry::PollingSource<telemetry::PmrGame>>(
      telemetry::PmrGame(folder.options()), clock);
  telemetry::TelemetrySource source(driver);
  source.start_source();
  ASSERT_TRUE(eventually(
      [&] {
        race(2);
        std::this_thread::sleep_for(20ms);
        return source.sim_state().has_value();
      },
      30s));
  source.stop_source();
  const auto poll = [&] { return source.get_telemetry(gamelink::WaitBudget::from_now(clock, 1s)); };
  // Past what the connection left queued, to this lap.
  gamelink::PmrParticipant me;
  me.current_lap = 1;
  (void)game.send_to(gamelink::encode_pmr_participant(me), folder.pmr_address());
  std::optional<telemetry::CarState> car;
  while (!car || car->lap != 1) {
    auto next = poll();
    ASSERT_TRUE(next);
    car = *next;
  }
  std::this_thread::sleep_for(80ms);
  race(0);
  auto menus = poll();
  ASSERT_TRUE(menus);
  EXPECT_EQ(menus->rpm, 0);
  EXPECT_EQ(menus->lap, 0U) << "the empty car state";
  race(1);
  auto racing = poll();
  ASSERT_TRUE(racing);
  EXPECT_EQ(racing->lap, 1U);
  EXPECT_GE(racing->ms_since_last_update, 80.0) << "counted from the last race-on sample";
}

TEST(UdpSourceSteps, F1LogsReadErrorsOfGetTelemetryButNotOfTheAttempt) {
  support::VirtualClock log_clock;
  telemetry::testing::LogCapture logs(log_clock);
  auto& clock = support::system_clock();
  const telemetry::F1Game f1;
  gamelink::F1Client client(*UdpSocket::bind({IpAddress::v4_loopback(), 0}), gamelink::F1Edition::F1_2024);
  // Nothing sent: both reads time out on the fresh client and give no sample.
  auto first = f1.first_read(client, gamelink::WaitBudget::from_now(clock, 1s));
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->has_value());
  EXPECT_TRUE(logs.texts("telemetry::source::f1").empty());
  auto read = f1.read(client, gamelink::WaitBudget::from_now(clock, 1s));
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());
  const auto texts = logs.texts("telemetry::source::f1");
  ASSERT_EQ(texts.size(), 1U);
  EXPECT_TRUE(texts[0].starts_with("get_telemetry error:TIMEOUT uninit")) << texts[0];
}

}  // namespace
