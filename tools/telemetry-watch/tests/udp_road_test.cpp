// The UDP games as shipped: fakegame f1 / pmr / ac-server sends the game's datagrams (and writes its
// settings file), telemetry-watch runs the provider with every source and prints what it broadcasts.
// Each case has its own ports, settings folder and endpoint file, so cases run in parallel.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/testing/child_process.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gamelink/f1.hpp"
#include "gamelink/pmr.hpp"
#include "gamelink/ports.hpp"
#include "platform/udp_socket.hpp"
#include "telemetry/car_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Child = platform::testing::ChildProcess;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& marker) {
  return static_cast<std::size_t>(std::ranges::count_if(
      lines, [&](const std::string& line) { return line.find(marker) != std::string::npos; }));
}

std::uint16_t free_port() {
  auto probe = platform::UdpSocket::bind({platform::IpAddress::v4_loopback(), 0});
  return probe->local_address()->port;
}

// Whether a datagram sent to a group comes back to a member on this machine.
bool multicast_works(const std::string& group) {
  const auto address = *platform::IpAddress::parse(group);
  const auto port = free_port();
  auto member = platform::UdpSocket::bind({platform::IpAddress::v4_any(), port});
  if (!member || !member->join_multicast_v4(address)) {
    return false;
  }
  auto sender = platform::UdpSocket::bind({platform::IpAddress::v4_any(), 0});
  if (!sender || !sender->send_to(std::vector<std::byte>(4), {address, port})) {
    return false;
  }
  std::array<std::byte, 8> buffer{};
  return member->receive_from(buffer, 1000ms).has_value();
}

struct Road {
  fs::path dir;
  std::vector<std::string> log;
  std::vector<telemetry::CarState> states;
};

class UdpRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rt_udp_road_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Documents");
  }
  void TearDown() override {
    if (!HasFailure()) {
      fs::remove_all(dir_);
    }
  }

  // Runs the fake game and the watcher side by side; the watcher's Assetto Corsa talks to `ac_game`.
  Road run(std::vector<std::string> fake_args, double fake_seconds, const std::string& ac_game) {
    fake_args.insert(fake_args.begin(), RT_FAKEGAME);
    fake_args.insert(fake_args.end(), {"--seconds", std::to_string(fake_seconds)});
    const std::string watch_seconds = std::to_string(fake_seconds + 4.0);
    // The game first: it writes its settings file, which the readers look at once per 5 s attempt.
    Child fake(fake_args, dir_ / "fake.out", dir_ / "fake.err");
    EXPECT_TRUE(fake.started());
    for (int i = 0; i < 1000 && read_file(dir_ / "fake.out").find("fakegame: sending") == std::string::npos;
         ++i) {
      std::this_thread::sleep_for(10ms);
    }
    Child watch({RT_TELEMETRY_WATCH, "--seconds", watch_seconds, "--json", "--log-level", "info", "--ports",
                 (dir_ / "Documents" / "ports.toml").string(), "--documents", (dir_ / "Documents").string(),
                 "--ac-game", ac_game, "--shm-prefix", "rt_udp_road_" + std::to_string(::getpid()) + "_"},
                dir_ / "watch.json", dir_ / "watch.err");
    EXPECT_TRUE(watch.started());
    EXPECT_EQ(fake.wait(60s), 0) << read_file(dir_ / "fake.err");
    EXPECT_EQ(watch.wait(60s), 0) << read_file(dir_ / "watch.err");
    Road road{dir_, lines_of(read_file(dir_ / "watch.err")), {}};
    for (const auto& line : lines_of(read_file(dir_ / "watch.json"))) {
      auto state = telemetry::car_state_from_json(line);
      EXPECT_TRUE(state.has_value()) << line;
      if (state) {
        road.states.push_back(*state);
      }
    }
    return road;
  }

  // An address nobody answers on: the Assetto Corsa source of the F1 and PMR cases stays quiet.
  std::string dead_ac_game() { return "127.0.0.1:" + std::to_string(free_port()); }

  fs::path dir_;
};

TEST_F(UdpRoad, F125SendsThePlayersCarAndTheGameFileIsSwitchedOn) {
  const auto documents = dir_ / "Documents";
  const auto road =
      run({"f1", "--edition", "25", "--player-index", "3", "--hz", "60", "--documents", documents.string()},
          6.0, dead_ac_game());
  SCOPED_TRACE(read_file(dir_ / "watch.err").substr(0, 4000));
  EXPECT_EQ(count_of(road.log, "Session detected: SessionInfo { game: F1_25, telemetry_version: 0 }"), 1U);
  ASSERT_GT(road.states.size(), 30U);
  std::size_t cleared = 0;
  for (const auto& state : road.states) {
    EXPECT_EQ(state.game, telemetry::Game::F1_25);
    // The player's entry, not entry 0 (which the fake leaves zero); once the game falls silent the
    // reader clears its state for a few reads before the session ends.
    if (state.rpm == 0) {
      ++cleared;
    } else {
      EXPECT_EQ(state.driver_input.steering_angle.degrees, 120.0F);
      EXPECT_GE(state.rpm, 3000);
      EXPECT_GT(state.speed_kph, 40.0F);
      EXPECT_GE(*state.gear, 1);
      EXPECT_LE(*state.gear, 6);
    }
  }
  EXPECT_LE(cleared, 7U);
  // The game's silence ends the session.
  EXPECT_EQ(count_of(road.log, "session stop after "), 1U);
  EXPECT_EQ(count_of(road.log, "Error getting telemetry: TelemetryReadError - could not get sim state"), 1U);

  const auto xml = read_file(documents / gamelink::f1_settings_relative_path(gamelink::F1Edition::F1_2025));
  EXPECT_NE(xml.find("<udp enabled=\"true\" broadcast=\"false\" ip=\"127.0.0.1\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("sendRate=\"60\" format=\"2024\""), std::string::npos) << xml;
  EXPECT_TRUE(xml.ends_with("</hardware_settings_config>\r\n")) << xml;
  EXPECT_EQ(read_file(documents / "ports.toml"), gamelink::kDefaultPortsToml);
}

class PmrRoad : public UdpRoad, public ::testing::WithParamInterface<std::string> {};

TEST_P(PmrRoad, RaceStatesComeInThePmrSessionAndTheSettingsAreSwitchedOn) {
  const auto host = GetParam();
  if (platform::IpAddress::parse(host)->is_multicast_v4() && !multicast_works(host)) {
    GTEST_SKIP() << "multicast does not loop back on this machine";
  }
  const auto documents = dir_ / "Documents";
  const auto road =
      run({"pmr", "--address", host, "--hz", "60", "--documents", documents.string()}, 6.0, dead_ac_game());
  SCOPED_TRACE(read_file(dir_ / "watch.err").substr(0, 4000));
  EXPECT_EQ(count_of(road.log, "Session detected: SessionInfo { game: PMR, telemetry_version: 0 }"), 1U);
  ASSERT_GT(road.states.size(), 30U);
  std::size_t moving = 0;
  for (const auto& state : road.states) {
    EXPECT_FALSE(state.game.has_value()) << "the session names the game";
    if (state.rpm != 0) {
      ++moving;
      EXPECT_GE(state.rpm, 3000);
      EXPECT_GT(state.speed_kph, 40.0F);
      EXPECT_TRUE(state.wheels.front_left.calculated_slip.has_value());
    }
  }
  EXPECT_GT(moving, road.states.size() / 2);
  EXPECT_EQ(count_of(road.log, "session stop after "), 1U);
  const auto settings = read_file(*gamelink::pmr_settings_path(documents));
  EXPECT_NE(settings.find("  <param name=\"SettingsPreferencesUDPEnabled\" value=\"2\"/>\r\n"),
            std::string::npos)
      << settings;
  EXPECT_NE(settings.find("  <param name=\"SettingsPreferencesUDPFrequency\" value=\"4\"/>\r\n"),
            std::string::npos);
  EXPECT_TRUE(settings.ends_with("</settings>\r\n"));
}

INSTANTIATE_TEST_SUITE_P(UnicastAndMulticast, PmrRoad, ::testing::Values("127.0.0.1", "239.255.41.7"),
                         [](const auto& info) { return info.index == 0 ? "Unicast" : "Multicast"; });

TEST_F(UdpRoad, AssettoCorsaAnswersTheHandshakeAndStreamsCarStates) {
  const auto port = free_port();
  const auto road = run({"ac-server", "--port", std::to_string(port), "--hz", "100"}, 8.0,
                        "127.0.0.1:" + std::to_string(port));
  SCOPED_TRACE(read_file(dir_ / "watch.err").substr(0, 4000));
  // On a loaded machine a gap of more than 100 ms in the stream ends a session early (the provider's
  // read time-out); the game is then found again.
  EXPECT_GE(count_of(road.log, "Session detected: SessionInfo { game: AssettoCorsa, telemetry_version: 0 }"),
            1U);
  ASSERT_GT(road.states.size(), 30U);
  for (const auto& state : road.states) {
    EXPECT_EQ(state.game, telemetry::Game::AssettoCorsa);
    EXPECT_EQ(state.driver_input.steering_angle.degrees, 90.0F);
    EXPECT_GE(state.rpm, 3000);
    EXPECT_GE(*state.gear, 2);
  }
  EXPECT_GE(count_of(road.log, "session stop after "), 1U);
}

}  // namespace
