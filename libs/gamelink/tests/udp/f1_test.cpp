// The F1 reader: packet decoding at literal offsets, the settings-file edit, and connection and
// receive over real UDP on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "gamelink/f1.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gamelink::F1Edition;
using gamelink::F1State;

// Writes `value`'s bytes at `offset` in host byte order. When the buffer is too short it grows
// first, padded with zero bytes, so a field can be placed past the current end.
template <class T>
void put(std::vector<std::byte>& d, std::size_t offset, T value) {
  if (d.size() < offset + sizeof(T)) {
    d.resize(offset + sizeof(T));
  }
  std::memcpy(d.data() + offset, &value, sizeof(T));
}

// Builds a zeroed datagram of `size` bytes. Its header carries the year at byte 2, the packet id
// at byte 6 and the player's car index at byte 27. The tests place payload from byte 29 on.
std::vector<std::byte> header(std::uint8_t year, std::uint8_t id, std::uint8_t player, std::size_t size) {
  std::vector<std::byte> d(size);
  put<std::uint8_t>(d, 2, year);
  put<std::uint8_t>(d, 6, id);
  put<std::uint8_t>(d, 27, player);
  return d;
}

// Reads the whole file in binary mode, so CR bytes come back as written.
std::string read_settings(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(F1Packets, CarTelemetryIsReadFromThePlayersEntry) {
  // Player 2: the entry starts at 29 + 2 * 60 = 149.
  auto d = header(24, 6, 2, 1352);
  put<std::uint16_t>(d, 29, 111);     // entry 0 speed: not the player's
  // Within the player's entry the fields sit at fixed offsets from 149. Speed is at +0, throttle
  // +2, steer +6, brake +10, clutch +14, gear +15 and engine rpm +16. The rear-left brake
  // temperature is at +22, the rear-left tyre pressure at +40 and the surfaces at +56.
  put<std::uint16_t>(d, 149, 287);    // speed
  put<float>(d, 151, 0.75F);          // throttle
  put<float>(d, 155, -0.5F);          // steer
  put<float>(d, 159, 0.25F);          // brake
  put<std::uint8_t>(d, 163, 40);      // clutch
  put<std::int8_t>(d, 164, -1);       // gear
  put<std::uint16_t>(d, 165, 11500);  // engine rpm
  put<std::uint16_t>(d, 171, 800);    // brake temperature, rear left
  put<float>(d, 189, 23.5F);          // tyre pressure, rear left
  // Four surface bytes, one per wheel, copied in at 149 + 56.
  const std::array<std::uint8_t, 4> surfaces = {0, 5, 11, 12};
  std::memcpy(d.data() + 205, surfaces.data(), 4);
  F1State state;
  gamelink::decode_f1_packet(state, d);
  EXPECT_EQ(state.speed, 287);
  EXPECT_EQ(state.throttle, 0.75F);
  EXPECT_EQ(state.steer, -0.5F);
  EXPECT_EQ(state.brake, 0.25F);
  EXPECT_EQ(state.clutch, 40);
  EXPECT_EQ(state.gear, -1);
  EXPECT_EQ(state.engine_rpm, 11500);
  EXPECT_EQ(state.brakes_temperature[0], 800);
  EXPECT_EQ(state.tyre_pressures[0], 23.5F);
  EXPECT_EQ(state.surface_type, (std::array<std::uint8_t, 4>{0, 5, 11, 0}));
}

// Packet id 13 with year 25. The 237-byte datagram ends exactly after the chassis yaw float at 233
// + 4.
TEST(F1Packets, MotionExFieldsSitAtTheirOffsets) {
  auto d = header(25, 13, 0, 237);
  put<float>(d, 29, -12.0F);  // suspension position, rear left
  put<float>(d, 93, 0.05F);   // slip ratio, rear left
  put<float>(d, 121, 0.02F);  // slip angle, front right
  put<float>(d, 233, 1.25F);  // chassis yaw
  F1State state;
  gamelink::decode_f1_packet(state, d);
  EXPECT_EQ(state.suspension_position[0], -12.0F);
  EXPECT_EQ(state.wheel_slip_ratio[0], 0.05F);
  EXPECT_EQ(state.wheel_slip_angle[3], 0.02F);
  EXPECT_EQ(state.chassis_yaw, 1.25F);
}

TEST(F1Packets, ShortDatagramsReadAsZerosAndOtherPacketsChangeNothing) {
  F1State state;
  state.speed = 99;
  state.engine_rpm = 5000;
  // The 29-byte header plus 11 bytes holds speed at 29–30, throttle at 31–34, steer at 35–38 and
  // one byte of brake.
  auto d = header(24, 6, 0, 40);
  put<float>(d, 31, 0.5F);
  put<std::uint16_t>(d, 29, 120);
  d.resize(40);  // throttle is whole, the rest of the entry is missing
  gamelink::decode_f1_packet(state, d);
  EXPECT_EQ(state.throttle, 0.5F);
  EXPECT_EQ(state.speed, 120);
  // Engine rpm lies past the datagram, so it must read 0 rather than keep the earlier 5000.
  EXPECT_EQ(state.engine_rpm, 0);

  // A player index far past the datagram reads zeros, never out of bounds.
  state.speed = 7;
  // Player 255's entry would start at 29 + 255 * 60 = 15329, far past the 1352 bytes sent.
  gamelink::decode_f1_packet(state, header(24, 6, 255, 1352));
  EXPECT_EQ(state.speed, 0);

  // Packet id 7 is one the decoder does not take here, so the state must stay exactly as it was.
  const F1State before = state;
  gamelink::decode_f1_packet(state, header(24, 7, 0, 100));
  EXPECT_EQ(state, before);
  support::VirtualClock clock;
  telemetry::testing::LogCapture log(clock);
  // 28 bytes is one short of the 29-byte header, so nothing is decoded and a single "No header"
  // line is logged under gamelink::f1::state.
  gamelink::decode_f1_packet(state, header(24, 6, 0, 28));
  EXPECT_EQ(state, before);
  EXPECT_EQ(log.texts("gamelink::f1::state"), std::vector<std::string>{"No header"});
}

// Each encoder writes what the decoder reads back. Car telemetry for player 19 puts that index
// into the header; motion-ex carries the wheel and suspension arrays.
TEST(F1Packets, EncodersRoundTripThroughTheDecoder) {
  F1State sent;
  sent.speed = 200;
  sent.gear = 5;
  sent.steer = 0.5F;
  sent.surface_type = {1, 2, 3, 4};
  sent.wheel_slip_ratio = {0.1F, 0.2F, 0.3F, 0.4F};
  sent.suspension_position = {1, 2, 3, 4};
  F1State got;
  // Both packets land in the same state. Speed is still 200 after the motion-ex decode, so each
  // packet fills only its own fields.
  gamelink::decode_f1_packet(got, gamelink::encode_f1_car_telemetry(sent, F1Edition::F1_2025, 19));
  gamelink::decode_f1_packet(got, gamelink::encode_f1_motion_ex(sent, F1Edition::F1_2025));
  EXPECT_EQ(got.speed, 200);
  EXPECT_EQ(got.gear, 5);
  EXPECT_EQ(got.steer, 0.5F);
  EXPECT_EQ(got.surface_type, sent.surface_type);
  EXPECT_EQ(got.wheel_slip_ratio, sent.wheel_slip_ratio);
  EXPECT_EQ(got.suspension_position, sent.suspension_position);
}

// The same game-written file as in the settings-edit test: CRLF lines, a comment, and udp switched
// off.
constexpr std::string_view kGameSettingsFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
    "<hardware_settings_config version=\"7\">\r\n"
    "\t<!-- written by the game -->\r\n"
    "\t<motion>\r\n"
    "\t\t<udp enabled=\"false\" broadcast=\"false\" ip=\"127.0.0.1\" port=\"20777\" sendRate=\"20\" "
    "format=\"2023\" yourTelemetry=\"restricted\" />\r\n"
    "\t</motion>\r\n"
    "</hardware_settings_config>\r\n";

TEST(F1Settings, TheUdpElementIsSwitchedOnKeepingEverythingElse) {
  auto edit = gamelink::edit_f1_settings(kGameSettingsFile);
  ASSERT_TRUE(edit) << edit.error().text();
  ASSERT_TRUE(edit->rewritten);
  const auto& text = *edit->rewritten;
  // The build's edit sets enabled, sendRate and format and keeps the other attributes in their
  // order. It writes "/>" without the space the game put before it.
  EXPECT_NE(
      text.find("<udp enabled=\"true\" broadcast=\"false\" ip=\"127.0.0.1\" port=\"20777\" sendRate=\"60\" "
                "format=\"2024\" yourTelemetry=\"restricted\"/>\r\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("<!-- written by the game -->"), std::string::npos);
  EXPECT_TRUE(text.ends_with("</hardware_settings_config>\r\n")) << text;
  // An equal number of LF bytes means no line was added or removed.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
            std::count(kGameSettingsFile.begin(), kGameSettingsFile.end(), '\n'));
  // Every LF still has its CR, so the CRLF line ends survive the edit.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
  EXPECT_EQ(edit->settings.port, 20777);
  EXPECT_TRUE(edit->settings.enabled);
  EXPECT_EQ(edit->settings.send_rate, 60U);

  // The rewritten file needs nothing more.
  auto again = gamelink::edit_f1_settings(text);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->rewritten);
}

TEST(F1Settings, ValuesAndTheirFaults) {
  const auto file = [](std::string_view udp) {
    return "<root>\n<motion>\n<udp " + std::string(udp) + "/>\n</motion>\n</root>\n";
  };
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
    bool rewritten = false;
    std::uint16_t port = 0;
  };
  // "TRUE" and "+20777" are accepted but rewritten, and a missing enabled is added. An empty,
  // negative or above-65535 port is an InvalidFormat error, and a missing one a MissingField
  // error.
  const std::vector<Case> cases = {
      {file("enabled=\"true\" sendRate=\"60\" format=\"2024\" port=\"20777\""), "", false, 20777},
      {file("enabled=\"TRUE\" sendRate=\"60\" format=\"2024\" port=\"+20777\""), "", true, 20777},
      {file("sendRate=\"60\" format=\"2024\" port=\"1\""), "", true, 1},
      {file("enabled=\"true\" sendRate=\"60\" format=\"2024\" port=\"-1\""), "InvalidFormat: port"},
      {file("enabled=\"true\" sendRate=\"60\" format=\"2024\" port=\"70000\""), "InvalidFormat: port"},
      {file("enabled=\"true\" sendRate=\"60\" format=\"2024\" port=\"\""), "InvalidFormat: port"},
      {file("enabled=\"true\" sendRate=\"60\" format=\"2024\""), "MissingField: port"},
      {"<root>\n<other/>\n</root>\n", "MissingField: motion"},
      {"<root>\n<motion><x><udp/></x></motion>\n</root>\n", "MissingField: udp"},
      {"<root><motion>", "ParserError"},
      {"not xml at all", "ParserError"},
  };
  for (const auto& c : cases) {
    auto edit = gamelink::edit_f1_settings(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(edit) << c.text;
      EXPECT_EQ(edit.error().text(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(edit) << c.text << ": " << edit.error().text();
    EXPECT_EQ(edit->rewritten.has_value(), c.rewritten) << c.text;
    EXPECT_EQ(edit->settings.port, c.port) << c.text;
  }
  // The error text joins the outer kind and the validation error as "kind field-kind: field".
  EXPECT_EQ((gamelink::F1SettingsError{gamelink::F1SettingsErrorKind::ValidationError,
                                       {},
                                       {gamelink::F1ValidationErrorKind::MissingField, "send_rate"}}
                 .text()),
            "ValidationError MissingField: send_rate");
}

// Gives each test a documents folder with disabled F1 24 and F1 25 settings files pointing at a
// free loopback port. It also holds a sender thread that the teardown stops.
class F1Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep the folders of different tests and processes apart.
    documents_ =
        fs::temp_directory_path() / ("rt_f1_" + std::to_string(::getpid()) + "_" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(documents_);
    // A free port for the game to send to.
    auto probe = platform::UdpSocket::bind({platform::IpAddress::v4_loopback(), 0});
    // Binding to port 0 lets the system pick a free port. The probe socket closes when SetUp
    // returns, leaving that port for the reader.
    port_ = probe->local_address()->port;
    for (auto edition : {F1Edition::F1_2024, F1Edition::F1_2025}) {
      const auto path = documents_ / gamelink::f1_settings_relative_path(edition);
      fs::create_directories(path.parent_path());
      // Both files start switched off at sendRate 20, so the tests can see the connection switch
      // them on.
      std::ofstream(path, std::ios::binary) << "<c>\n<motion>\n<udp enabled=\"false\" port=\"" << port_
                                            << "\" sendRate=\"20\"/>\n</motion>\n</c>\n";
    }
    // options_ holds a pointer to ports_, so ports_ must outlive every use of options_. The
    // ports-file test calls ports_.init before it connects.
    options_.documents = documents_;
    options_.ports = &ports_;
  }
  void TearDown() override {
    // The sender loop checks stop_, not the jthread's own token, so joining without this request
    // would wait until every send is done.
    stop_.request_stop();
    if (sender_.joinable()) {
      sender_.join();
    }
    fs::remove_all(documents_);
  }
  // Sends `datagram` to the reader's port every 5 ms until the test ends or `count` were sent.
  void send_repeatedly(std::vector<std::byte> datagram, int count = 1'000'000) {
    // The datagram is captured by copy, so the thread keeps its own bytes after the caller
    // returns.
    sender_ = std::jthread([this, datagram, count] {
      auto socket = platform::UdpSocket::bind({platform::IpAddress::v4_loopback(), 0});
      for (int i = 0; i < count && !stop_.stop_requested(); ++i) {
        (void)socket->send_to(datagram, {platform::IpAddress::v4_loopback(), port_});
        std::this_thread::sleep_for(5ms);
      }
    });
  }

  fs::path documents_;
  std::uint16_t port_ = 0;
  gamelink::PortsConfig ports_;
  gamelink::UdpReaderOptions options_;
  std::stop_source stop_;
  std::jthread sender_;
};

TEST_F(F1Connection, TheEditionInTheHeaderDecidesWhichClientConnects) {
  F1State sent;
  sent.speed = 123;
  // F1 25 car telemetry for player 0, sent every 5 ms from SetUp's port on.
  send_repeatedly(gamelink::encode_f1_car_telemetry(sent, F1Edition::F1_2025, 0));
  auto& clock = support::system_clock();
  const auto budget = gamelink::WaitBudget::from_now(clock, 2s);
  // The F1 24 attempt sees only F1 25 datagrams and must fail within its 2 s budget.
  EXPECT_FALSE(gamelink::try_connect_f1(F1Edition::F1_2024, budget, options_));
  // The second argument is the pause between attempts, as the 0 ms "Retrying at once" use below
  // shows. The 10 s budget bounds the whole connection.
  auto client =
      gamelink::connect_f1(F1Edition::F1_2025, 100ms, gamelink::WaitBudget::from_now(clock, 10s), options_);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->edition(), F1Edition::F1_2025);
  auto state = gamelink::receive_f1_packet(*client, gamelink::WaitBudget::from_now(clock, 1s));
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->speed, 123);
  // Both games' files were switched on, in format 2024.
  for (auto edition : {F1Edition::F1_2024, F1Edition::F1_2025}) {
    const auto text = read_settings(documents_ / gamelink::f1_settings_relative_path(edition));
    EXPECT_NE(text.find("enabled=\"true\""), std::string::npos) << text;
    EXPECT_NE(text.find("sendRate=\"60\""), std::string::npos) << text;
    EXPECT_NE(text.find("format=\"2024\""), std::string::npos) << text;
    // The end check shows the edit kept the file's closing tag and its final LF.
    EXPECT_TRUE(text.ends_with("</c>\n")) << text;
  }
}

// No game sends: the attempts wait for a first datagram, and a stop ends the wait at once, not when
// the socket's 100 ms read time-out runs out. A datagram of the other edition is refused and the next
// attempt's wait begins with it; the stop comes 10 ms later: a wait that let its read time-out run
// would end about 90 ms after the stop in every run, one ended by the stop within milliseconds (the
// fastest of three runs, for a loaded machine).
TEST_F(F1Connection, AStopEndsTheWaitForTheFirstDatagramAtOnce) {
  auto& clock = support::system_clock();
  const auto other_edition = gamelink::encode_f1_car_telemetry(F1State{}, F1Edition::F1_2025, 0);
  auto game = platform::UdpSocket::bind({platform::IpAddress::v4_loopback(), 0});
  ASSERT_TRUE(game);
  // Keeps the shortest stop-to-return time across the three runs.
  auto fastest = std::chrono::steady_clock::duration::max();
  for (int run = 0; run < 3; ++run) {
    std::stop_source stop;
    const auto token = stop.get_token();
    // Retrying at once: the attempts spend their time in the socket's wait.
    auto attempt = std::async(std::launch::async, [&] {
      // The 60 s budget carries the stop token, which is the only thing meant to end this wait.
      return gamelink::connect_f1(F1Edition::F1_2024, 0ms, gamelink::WaitBudget::from_now(clock, 60s, token),
                                  options_);
    });
    // Still running after 300 ms shows the attempt is blocked in its wait, not failed.
    ASSERT_EQ(attempt.wait_for(300ms), std::future_status::timeout)
        << "the attempt waits until it is stopped";
    // An F1 25 datagram, which the F1 24 attempt refuses before starting its next wait.
    ASSERT_TRUE(game->send_to(other_edition, {platform::IpAddress::v4_loopback(), port_}));
    std::this_thread::sleep_for(10ms);
    const auto requested = std::chrono::steady_clock::now();
    stop.request_stop();
    const auto ended = attempt.get();
    // Time from the stop request to the attempt's return, measured on the steady clock.
    fastest = std::min(fastest, std::chrono::steady_clock::now() - requested);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), gamelink::WaitEnd::Stopped);
  }
  // 40 ms lies between the few milliseconds of a wait ended by the stop and the roughly 90 ms of
  // one that ran out its read time-out.
  EXPECT_LT(fastest, 40ms);
}

TEST_F(F1Connection, SilenceAfterDataGivesClearedStatesThenEndsTheSession) {
  F1State sent;
  sent.speed = 250;
  // Every datagram names player index 3.
  send_repeatedly(gamelink::encode_f1_car_telemetry(sent, F1Edition::F1_2024, 3));
  auto& clock = support::system_clock();
  auto client =
      gamelink::connect_f1(F1Edition::F1_2024, 100ms, gamelink::WaitBudget::from_now(clock, 20s), options_);
  ASSERT_TRUE(client);
  // One datagram through the client, then the game falls silent.
  ASSERT_TRUE(gamelink::receive_f1_packet(*client, gamelink::WaitBudget::from_now(clock, 5s)));
  // Stopping the sender leaves the socket silent after one received state.
  stop_.request_stop();
  sender_.join();
  std::optional<std::string> error;
  int states = 0;
  int zeroed = 0;
  // At most 50 receives of up to 1 s each, ending at the first error.
  for (int i = 0; i < 50 && !error; ++i) {
    auto state = gamelink::receive_f1_packet(*client, gamelink::WaitBudget::from_now(clock, 1s));
    if (!state) {
      error = state.error();
    } else {
      ++states;
      // A state equal to a default F1State counts as cleared.
      zeroed += *state == F1State{} ? 1 : 0;
    }
  }
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("TIMEOUT: ")) << *error;
  // Exactly kF1SilentTimeouts cleared states come before the session ends. states counts every
  // state returned, so it is at least that many.
  EXPECT_EQ(zeroed, gamelink::kF1SilentTimeouts);
  EXPECT_GE(states, gamelink::kF1SilentTimeouts);
}

TEST_F(F1Connection, AFreshClientFailsItsFirstTimeOutAndTheEndpointFileMovesThePort) {
  // The endpoint file sends F1 24 to another port; the game's file is left as it is.
  std::uint16_t other_port = 0;
  {
    auto probe = platform::UdpSocket::bind({platform::IpAddress::v4_loopback(), 0});
    // Leaving the block closes the probe, so other_port is free again for the reader to bind.
    other_port = probe->local_address()->port;
  }
  const auto file = documents_ / "ports.toml";
  std::string text(gamelink::kDefaultPortsToml);
  text.replace(text.find("[f1_24]\nip = \"auto\"\nport = \"auto\""), 33,
               "[f1_24]\nip = \"127.0.0.1\"\nport = " + std::to_string(other_port));
  fs::create_directories(documents_);
  std::ofstream(file) << text;
  // ports_ reads the file written just above; options_ already points at it.
  ports_.init(file);

  auto& clock = support::system_clock();
  const auto budget = gamelink::WaitBudget::from_now(clock, 2s);
  EXPECT_FALSE(gamelink::try_connect_f1(F1Edition::F1_2024, budget, options_));  // nothing sent: no client
  // Sent to the overridden port, the F1 24 client connects.
  std::jthread game([&] {
    // F1 24 motion-ex packets go only to other_port, every 5 ms, up to 400 times.
    auto socket = platform::UdpSocket::bind({platform::IpAddress::v4_loopback(), 0});
    for (int i = 0; i < 400 && !stop_.stop_requested(); ++i) {
      (void)socket->send_to(gamelink::encode_f1_motion_ex({}, F1Edition::F1_2024),
                            {platform::IpAddress::v4_loopback(), other_port});
      std::this_thread::sleep_for(5ms);
    }
  });
  // The connection succeeds on other_port, so the port from ports.toml replaced the one in the
  // game's file.
  auto client =
      gamelink::connect_f1(F1Edition::F1_2024, 50ms, gamelink::WaitBudget::from_now(clock, 10s), options_);
  ASSERT_TRUE(client);
  stop_.request_stop();
  game.join();
  // The settings file still names the fixture's port_, so the override moves the reader and not
  // the game's file.
  EXPECT_NE(read_settings(documents_ / gamelink::f1_settings_relative_path(F1Edition::F1_2024))
                .find("port=\"" + std::to_string(port_) + "\""),
            std::string::npos);

  // A client built straight from a bound socket has received nothing yet.
  auto fresh = gamelink::F1Client(*platform::UdpSocket::bind({platform::IpAddress::v4_loopback(), 0}),
                                  F1Edition::F1_2024);
  auto state = gamelink::receive_f1_packet(fresh, gamelink::WaitBudget::from_now(clock, 20ms));
  ASSERT_FALSE(state);
  // Its first time-out reports "TIMEOUT uninit", unlike the "TIMEOUT: " error of a session that
  // has had data.
  EXPECT_TRUE(state.error().starts_with("TIMEOUT uninit")) << state.error();
}

}  // namespace
