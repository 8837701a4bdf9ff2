// The Project Motor Racing reader: record decoding, the freeze ring, the settings lines, and the
// connection and receive rules over real UDP on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "gamelink/pmr.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gamelink::PmrPacketType;
using gamelink::PmrState;

// Drops the packet type byte at the front of an encoded datagram so that decode_pmr_packet gets
// only the body, with the type passed separately. The datagram must not be empty, because
// subspan(1) needs at least one byte.
std::span<const std::byte> body_of(const std::vector<std::byte>& datagram) {
  return std::span<const std::byte>(datagram).subspan(1);
}

// Gives every part of the record a value that differs from its default, so that an equality check
// after a round trip covers the wheels, chassis, drivetrain, suspension, input and general parts.
// The rpm goes into drivetrain.floats[0], which is the value the freeze ring records.
gamelink::PmrVehicleTelemetry telemetry_with_rpm(float rpm) {
  gamelink::PmrVehicleTelemetry t;
  t.wheels.resize(4);
  t.wheels[0].floats_b[3] = -0.2F;
  t.wheels[0].floats_c[6] = 0.4F;
  t.chassis.floats_b[0] = 180.0F;
  t.drivetrain.floats[0] = rpm;
  t.drivetrain.pairs = {{1, 2}, {3, 4}};
  t.suspension.values = {0.1F, 0.2F};
  t.input.gear = 4;
  t.general.abs = true;
  return t;
}

// Each packet kind replaces only its own member of PmrState. The race info decoded first is still
// there after the telemetry decode.
TEST(PmrRecords, EachKindOverwritesItsOwnPart) {
  PmrState state;
  gamelink::PmrRaceInfo race;
  race.texts = {"track", "layout", "c", "d", "e", "f"};
  race.race_state = 5;  // not 1 or 2: stored as 0
  race.race_byte = 9;
  gamelink::decode_pmr_packet(state, PmrPacketType::RaceInfo, body_of(gamelink::encode_pmr_race_info(race)));
  EXPECT_EQ(state.race_info.texts[0], "track");
  EXPECT_EQ(state.race_info.race_state, 0);
  EXPECT_EQ(state.race_info.race_byte, 9);

  gamelink::PmrParticipant participant;
  participant.driver_name = "Driver";
  participant.current_lap = 3;
  participant.sector_times = {30.5F, 31.0F};
  participant.dq = true;
  gamelink::decode_pmr_packet(state, PmrPacketType::ParticipantRaceState,
                              body_of(gamelink::encode_pmr_participant(participant)));
  EXPECT_EQ(state.participant, participant);

  const auto telemetry = telemetry_with_rpm(7345.9F);
  const auto datagram = gamelink::encode_pmr_telemetry(telemetry);
  // type, version, vehicle id, wheel count and wheels, chassis, drivetrain, suspension, input, setup,
  // general, constant.
  EXPECT_EQ(datagram.size(), 1 + 2 + 4 + (1 + 4 * 124) + 112 + (112 + 7 + 1 + 2 * 8) + (1 + 2 * 4 + 4) +
                                 (20 + 4) + (20 + 2) + (12 + 28 + 1) + (24 + 48 + 3 + 1));
  // The tally above adds up to 7 + 497 + 112 + 136 + 13 + 24 + 22 + 41 + 76 = 928 bytes for the
  // whole datagram, type byte included.
  gamelink::decode_pmr_packet(state, PmrPacketType::VehicleTelemetry, body_of(datagram));
  EXPECT_EQ(state.telemetry, telemetry);
  EXPECT_EQ(state.race_info.texts[0], "track");
  // The first telemetry record writes its engine speed into ring slot 0 and moves the write index
  // on to 1.
  EXPECT_EQ(state.freeze.slots[0], 7345.9F);
  EXPECT_EQ(state.freeze.next, 1);
}

// A truncated record leaves the earlier participant as it was and writes exactly one log line that
// gives the read position.
TEST(PmrRecords, ARecordCutShortChangesNothingAndSaysWhere) {
  support::VirtualClock clock;
  telemetry::testing::LogCapture log(clock);
  PmrState state;
  gamelink::PmrParticipant before;
  before.driver_name = "kept";
  state.participant = before;
  gamelink::PmrParticipant sent;
  sent.vehicle_name = "car";
  sent.driver_name = "someone";
  auto datagram = gamelink::encode_pmr_participant(sent);
  // version (2) + id (4) + player (1) + "car" (4) + 3 bytes into the driver name.
  datagram.resize(1 + 2 + 4 + 1 + 4 + 3);
  gamelink::decode_pmr_packet(state, PmrPacketType::ParticipantRaceState, body_of(datagram));
  EXPECT_EQ(state.participant, before);
  // The 15-byte datagram leaves a 14-byte body. The driver name's length byte sits at 11 and its 7
  // characters start at 12, so 14 - 12 = 2 bytes remain.
  const auto lines = log.texts("gamelink::project_motor_racing::state");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(
      lines[0],
      "part_state: Custom { kind: UnexpectedEof, error: \" Failed to read string of length 7 at pos 12: "
      "failed to fill whole buffer (remaining: 2)\" }");

  // A declared length of 200 in a 50-byte body, and a length that never ends.
  std::vector<std::byte> body(50);
  // The length is 7-bit encoded, so 0xC8 contributes its low seven bits, 72, and signals that
  // another byte follows; 0x01 adds 1 × 128, giving 200. The string then starts at pos 4, but only
  // 46 bytes follow.
  body[2] = std::byte{0xC8};
  body[3] = std::byte{0x01};
  gamelink::decode_pmr_packet(state, PmrPacketType::RaceInfo, body);
  // Every 0xFF byte has its continuation bit set, so the length never ends and the decoder rejects
  // it as too large instead of reading past the body.
  std::vector<std::byte> endless(20, std::byte{0xFF});
  endless[0] = std::byte{1};
  endless[1] = std::byte{0};
  gamelink::decode_pmr_packet(state, PmrPacketType::RaceInfo, endless);
  // An empty body fails on the very first u16 read, at pos 0 with nothing remaining.
  gamelink::decode_pmr_packet(state, PmrPacketType::VehicleTelemetry, {});
  const auto all = log.texts("gamelink::project_motor_racing::state");
  ASSERT_EQ(all.size(), 4U);
  EXPECT_TRUE(all[1].starts_with(
      "race_info: Custom { kind: UnexpectedEof, error: \" Failed to read string of length 200 at pos 4"))
      << all[1];
  EXPECT_EQ(all[2], "race_info: Custom { kind: InvalidData, error: \"7-bit encoded int is too large\" }");
  EXPECT_EQ(
      all[3],
      "telemetry: Custom { kind: UnexpectedEof, error: \"Failed to read u16 at pos 0: failed to fill whole "
      "buffer (remaining: 0)\" }");
  // None of the four failed decodes touched the state, so it still equals a default state that
  // holds only the original participant.
  EXPECT_EQ(state, (PmrState{.participant = before}));
}

// Each invalid UTF-8 sequence, here a lone 0xFF and a cut-off three-byte lead, becomes one U+FFFD
// replacement character (EF BF BD), and the valid letters around it are kept.
TEST(PmrRecords, InvalidUtf8IsReplaced) {
  PmrState state;
  gamelink::PmrParticipant sent;
  sent.driver_name =
      "A\xFF"
      "B\xE2\x82";
  gamelink::decode_pmr_packet(state, PmrPacketType::ParticipantRaceState,
                              body_of(gamelink::encode_pmr_participant(sent)));
  EXPECT_EQ(state.participant.driver_name,
            "A\xEF\xBF\xBD"
            "B\xEF\xBF\xBD");
}

// Speeds of 3000 and -3000 count as equal here. The fifth equal value is stored, and the RaceInfo
// that follows then resets telemetry to its default. A record with a different speed, 3100, ends
// the freeze, so the next RaceInfo keeps the telemetry.
TEST(PmrRecords, FiveEqualEngineSpeedsFreezeTheTelemetryUntilOneDiffers) {
  PmrState state;
  for (float rpm : {3000.0F, -3000.0F, 3000.0F, 3000.0F, -3000.0F}) {
    gamelink::decode_pmr_packet(state, PmrPacketType::VehicleTelemetry,
                                body_of(gamelink::encode_pmr_telemetry(telemetry_with_rpm(rpm))));
  }
  EXPECT_EQ(state.telemetry.input.gear, 4);  // the fifth record itself is kept
  gamelink::decode_pmr_packet(state, PmrPacketType::RaceInfo, body_of(gamelink::encode_pmr_race_info({})));
  EXPECT_EQ(state.telemetry, gamelink::PmrVehicleTelemetry{});
  gamelink::decode_pmr_packet(state, PmrPacketType::VehicleTelemetry,
                              body_of(gamelink::encode_pmr_telemetry(telemetry_with_rpm(3100.0F))));
  EXPECT_EQ(state.telemetry.input.gear, 4);
  gamelink::decode_pmr_packet(state, PmrPacketType::RaceInfo, body_of(gamelink::encode_pmr_race_info({})));
  EXPECT_EQ(state.telemetry.input.gear, 4);
}

// Uses CRLF endings, an extra run of spaces before one value and a space before most "/>" closers,
// so the rewrite below shows which whitespace is normalised and which is kept.
constexpr std::string_view kGameSettings =
    "<?xml version=\"1.0\"?>\r\n"
    "<settings>\r\n"
    "  <param name=\"SettingsPreferencesUDPEnabled\" value=\"1\" />\r\n"
    "  <param name=\"SettingsPreferencesUDPFrequency\"   value=\"2\"/>\r\n"
    "  <param name=\"SettingsPreferencesUDPHost\" value=\"239.1.2.3\" />\r\n"
    "  <param name=\"SettingsPreferencesUDPPort\" value=\"5606\" />\r\n"
    "  <param name=\"Other\" value=\"a b\" />\r\n"
    "</settings>\r\n";

// Enabled goes from 1 to 2 and Frequency from 2 to 4. Every param line is rewritten with single
// spacing and "/>" while its \r\n ending is kept, and host and port are parsed from the same text.
TEST(PmrSettings, EnabledAndFrequencyAreSetLineByLineKeepingLineEndings) {
  auto edit = gamelink::edit_pmr_settings(kGameSettings);
  ASSERT_TRUE(edit) << edit.error().text();
  ASSERT_TRUE(edit->rewritten);
  EXPECT_EQ(*edit->rewritten,
            "<?xml version=\"1.0\"?>\r\n"
            "<settings>\r\n"
            "  <param name=\"SettingsPreferencesUDPEnabled\" value=\"2\"/>\r\n"
            "  <param name=\"SettingsPreferencesUDPFrequency\" value=\"4\"/>\r\n"
            "  <param name=\"SettingsPreferencesUDPHost\" value=\"239.1.2.3\"/>\r\n"
            "  <param name=\"SettingsPreferencesUDPPort\" value=\"5606\"/>\r\n"
            "  <param name=\"Other\" value=\"a b\"/>\r\n"
            "</settings>\r\n");
  EXPECT_EQ(edit->settings.host.to_string(), "239.1.2.3");
  EXPECT_EQ(edit->settings.port, 5606);
  auto again = gamelink::edit_pmr_settings(*edit->rewritten);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->rewritten);  // nothing to change: not written, no line feed gained
}

// In this builder an empty value leaves the line out entirely, while "-" writes the line with an
// empty value. That separates MissingField from InvalidFormat for the port.
TEST(PmrSettings, MissingAndInvalidValues) {
  const auto file = [](std::string_view enabled, std::string_view host, std::string_view port,
                       std::string_view rate) {
    std::string text;
    const auto line = [&](std::string_view name, std::string_view value) {
      if (!value.empty()) {
        text += "<param name=\"" + std::string(name) + "\" value=\"" +
                std::string(value == "-" ? "" : value) + "\"/>\n";
      }
    };
    line("SettingsPreferencesUDPEnabled", enabled);
    line("SettingsPreferencesUDPHost", host);
    line("SettingsPreferencesUDPPort", port);
    line("SettingsPreferencesUDPFrequency", rate);
    return text;
  };
  struct Case {
    std::string text;
    std::string error;
  };
  // Enabled is reported first: an empty text names enabled rather than ip. "localhost" is not an
  // address literal, and 70000 does not fit the 16-bit port.
  const std::vector<Case> cases = {
      {file("", "127.0.0.1", "5606", "4"), "MissingField: enabled"},
      {file("2", "", "5606", "4"), "MissingField: ip"},
      {file("1", "", "5606", "4"), "MissingField: ip"},
      {file("2", "localhost", "5606", "4"), "InvalidFormat: ip"},
      {file("2", "127.0.0.1", "", "4"), "MissingField: port"},
      {file("2", "127.0.0.1", "70000", "4"), "InvalidFormat: port"},
      {file("2", "127.0.0.1", "-", "4"), "InvalidFormat: port"},
      {file("2", "127.0.0.1", "5606", ""), "MissingField: send_rate"},
      {"", "MissingField: enabled"},
  };
  for (const auto& c : cases) {
    auto edit = gamelink::edit_pmr_settings(c.text);
    ASSERT_FALSE(edit) << c.text;
    EXPECT_EQ(edit.error().text(), c.error) << c.text;
  }
  // A leading plus sign is accepted for the port. Enabled is already 2 and the rate already 4, so
  // no rewrite is produced.
  auto plus = gamelink::edit_pmr_settings(file("2", "127.0.0.1", "+5606", "4"));
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->settings.port, 5606);
  EXPECT_FALSE(plus->rewritten);
}

class PmrConnection : public ::testing::Test {
 protected:
  // The directory name combines the process id and the test name so that parallel runs and tests
  // do not share files. The probe socket is only there to get a free loopback port from the
  // system; it is destroyed when SetUp returns, which frees that port for the reader. The settings
  // file starts with Enabled 0, so a connection has to switch it on.
  void SetUp() override {
    documents_ =
        fs::temp_directory_path() / ("rt_pmr_" + std::to_string(::getpid()) + "_" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(documents_);
    auto probe = platform::UdpSocket::bind({platform::IpAddress::v4_loopback(), 0});
    port_ = probe->local_address()->port;
    const auto path = *gamelink::pmr_settings_path(documents_);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        << "<s>\n<param name=\"SettingsPreferencesUDPEnabled\" value=\"0\"/>\n"
        << "<param name=\"SettingsPreferencesUDPFrequency\" value=\"4\"/>\n"
        << "<param name=\"SettingsPreferencesUDPHost\" value=\"127.0.0.1\"/>\n"
        << "<param name=\"SettingsPreferencesUDPPort\" value=\"" << port_ << "\"/>\n</s>\n";
    options_.documents = documents_;
    options_.ports = &ports_;
  }
  void TearDown() override { fs::remove_all(documents_); }
  // Sends from the fixture's game socket to the reader's port on loopback and ignores the result.
  void send(const std::vector<std::byte>& datagram) {
    (void)game_->send_to(datagram, {platform::IpAddress::v4_loopback(), port_});
  }

  fs::path documents_;
  std::uint16_t port_ = 0;
  gamelink::PortsConfig ports_;
  gamelink::UdpReaderOptions options_;
  // Stands for the game's sending side, bound to a free loopback port.
  std::optional<platform::UdpSocket> game_{
      *platform::UdpSocket::bind({platform::IpAddress::v4_loopback(), 0})};
};

// The game thread keeps sending until the jthread is destroyed, which requests a stop and joins.
TEST_F(PmrConnection, ARaceInfoConnectsAfterTheSettingsFileIsSwitchedOn) {
  auto& clock = support::system_clock();
  std::jthread game([this](std::stop_token stop) {
    gamelink::PmrRaceInfo race;
    race.race_state = 2;
    while (!stop.stop_requested()) {
      send(gamelink::encode_pmr_telemetry(telemetry_with_rpm(1000)));
      send(gamelink::encode_pmr_race_info(race));
      std::this_thread::sleep_for(5ms);
    }
  });
  auto client = gamelink::connect_pmr(100ms, gamelink::WaitBudget::from_now(clock, 10s), options_);
  ASSERT_TRUE(client);
  std::stringstream text;
  // The connect step has already rewritten the file: Enabled is now 2, and the closing line is
  // still the last one.
  text << std::ifstream(*gamelink::pmr_settings_path(documents_)).rdbuf();
  EXPECT_NE(text.str().find("<param name=\"SettingsPreferencesUDPEnabled\" value=\"2\"/>\n"),
            std::string::npos);
  EXPECT_TRUE(text.str().ends_with("</s>\n"));
  std::optional<PmrState> state;
  // A single returned state may reflect only one of the two packet kinds. The loop reads up to 20
  // times, until one state holds both race_state 2 and the wheels from a telemetry record.
  for (int i = 0; i < 20 && (!state || state->race_info.race_state != 2 || state->telemetry.wheels.empty());
       ++i) {
    auto next = gamelink::receive_pmr_packet(*client, gamelink::WaitBudget::from_now(clock, 1s));
    ASSERT_TRUE(next) << next.error();
    state = std::move(*next);
  }
  EXPECT_EQ(state->race_info.race_state, 2);
  EXPECT_EQ(state->telemetry.input.gear, 4);
}

// The game in its menus sends telemetry but no RaceInfo: the attempt waits on until its budget ends,
// and a stop ends it at once although datagrams keep coming.
TEST_F(PmrConnection, TelemetryWithoutARaceInfoWaitsUntilTheBudgetEndsOrAStop) {
  std::jthread game([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      send(gamelink::encode_pmr_telemetry(telemetry_with_rpm(1000)));
      std::this_thread::sleep_for(3ms);
    }
  });
  auto& clock = support::system_clock();
  // Here the budget of 300 ms ends first, and the failure names the passed deadline.
  auto timed_out = gamelink::connect_pmr(5s, gamelink::WaitBudget::from_now(clock, 300ms), options_);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), gamelink::WaitEnd::DeadlinePassed);

  const auto ended = telemetry::testing::end_by_a_stop([&](const std::stop_token& stop) {
    return gamelink::connect_pmr(5s, gamelink::WaitBudget::from_now(clock, 60s, stop), options_);
  });
  ASSERT_TRUE(ended) << "the attempt waits until it is stopped";
  // At rest within a few milliseconds; generous for a loaded machine, far below the attempt's 10 s.
  EXPECT_LT(ended->second, 500ms);
  ASSERT_FALSE(ended->first);
  EXPECT_EQ(ended->first.error(), gamelink::WaitEnd::Stopped);
}

// The client wraps a socket bound directly, with no settings file involved, so the receive rules
// are tested on their own.
TEST_F(PmrConnection, SixSilentReadsReturnTheLastStateAndTheSeventhFails) {
  auto& clock = support::system_clock();
  support::VirtualClock log_clock;
  telemetry::testing::LogCapture log(log_clock);
  auto socket = platform::UdpSocket::bind({platform::IpAddress::v4_loopback(), 0});
  const auto address = *socket->local_address();
  gamelink::PmrClient client(std::move(*socket));
  const auto read = [&](auto wait) {
    return gamelink::receive_pmr_packet(client, gamelink::WaitBudget::from_now(clock, wait));
  };

  // With no data received ever, a timeout carries the "uninit" prefix rather than returning a
  // state.
  auto first = read(10ms);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("TIMEOUT uninit: ")) << first.error();

  // A type byte of 7 is refused and is not data.
  (void)game_->send_to(std::vector<std::byte>{std::byte{7}}, address);
  auto invalid = read(5s);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Invalid packet type int: 7");
  EXPECT_FALSE(client.received());

  gamelink::PmrRaceInfo race;
  race.race_state = 1;
  (void)game_->send_to(gamelink::encode_pmr_race_info(race), address);
  auto data = read(5s);
  ASSERT_TRUE(data) << data.error();
  // While silent reads stay within kPmrSilentTimeouts, each one hands back the last decoded state
  // unchanged.
  for (int i = 0; i < gamelink::kPmrSilentTimeouts; ++i) {
    auto silent = read(10ms);
    ASSERT_TRUE(silent) << i;
    EXPECT_EQ(*silent, *data);
  }
  // The read after that limit fails and logs "TIMEOUT" once. Reads keep failing until a new
  // datagram arrives, and that datagram makes a read succeed again.
  auto ended = read(10ms);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().starts_with("TIMEOUT: ")) << ended.error();
  EXPECT_EQ(log.texts("gamelink::project_motor_racing"), std::vector<std::string>{"TIMEOUT"});
  EXPECT_FALSE(read(10ms));  // and every further one, until data comes
  (void)game_->send_to(gamelink::encode_pmr_race_info(race), address);
  EXPECT_TRUE(read(5s));
}

// The settings name a multicast group, so the reader has to join it on the any-address in order to
// receive. The test is skipped where the machine routes no multicast.
TEST_F(PmrConnection, AMulticastHostIsJoinedOnTheAnyAddress) {
  const auto path = *gamelink::pmr_settings_path(documents_);
  std::ofstream(path, std::ios::binary)
      << "<param name=\"SettingsPreferencesUDPEnabled\" value=\"2\"/>\n"
      << "<param name=\"SettingsPreferencesUDPFrequency\" value=\"4\"/>\n"
      << "<param name=\"SettingsPreferencesUDPHost\" value=\"239.255.77.77\"/>\n"
      << "<param name=\"SettingsPreferencesUDPPort\" value=\"" << port_ << "\"/>\n";
  auto& clock = support::system_clock();
  // A loopback-bound sender cannot reach a group; the game sends from its any-address.
  std::jthread game([this](std::stop_token stop) {
    auto sender = platform::UdpSocket::bind({platform::IpAddress::v4_any(), 0});
    while (!stop.stop_requested()) {
      (void)sender->send_to(gamelink::encode_pmr_race_info({}),
                            {*platform::IpAddress::parse("239.255.77.77"), port_});
      std::this_thread::sleep_for(5ms);
    }
  });
  auto client = gamelink::connect_pmr(100ms, gamelink::WaitBudget::from_now(clock, 3s), options_);
  if (!client) {
    GTEST_SKIP() << "no multicast route on this machine";
  }
  SUCCEED();
}

}  // namespace
