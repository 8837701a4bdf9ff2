/*
 * Fakes F1, Project Motor Racing and an Assetto Corsa remote-telemetry server behind UdpFakeGame.
 * make_udp_fake_game first parses the IPv4 address. For ac-server it binds the listening socket.
 * Otherwise it binds an ephemeral sender socket, picks the destination port, writes the game's
 * settings file under the documents folder when one is given, and wraps the socket in F1Fake or
 * PmrFake. F1 and PMR step() send packets to a fixed destination every frame. The AC server first
 * drains its pending requests without blocking, then streams only to the client that subscribed.
 */
#include "udp_fake_games.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "ac_fake_game.hpp"
#include "gamelink/f1.hpp"
#include "gamelink/pmr.hpp"
#include "support/utf8.hpp"

namespace fakegame {

namespace {

namespace fs = std::filesystem;
using platform::IpAddress;
using platform::SocketAddress;
using platform::UdpSocket;

// Grows the buffer with zero bytes when the value would overrun its end, then copies the value in
// host byte order. For example, put<int32_t>(out, 204, 1) needs no growth on a 408-byte buffer.
template <class T>
void put(std::vector<std::byte>& out, std::size_t offset, T value) {
  if (out.size() < offset + sizeof(T)) {
    out.resize(offset + sizeof(T));
  }
  std::memcpy(out.data() + offset, &value, sizeof(T));
}

// Writes exactly 50 UTF-16 units, which is 100 bytes. Each char is widened on its own, and the
// unused units are filled with '%'. "gp" becomes 'g', 'p' and 48 '%' units, and text past 50 chars
// is cut off.
void put_text(std::vector<std::byte>& out, std::size_t offset, std::string_view text) {
  for (std::size_t i = 0; i < 50; ++i) {
    put<std::uint16_t>(out, offset + 2 * i, i < text.size() ? static_cast<std::uint16_t>(text[i]) : u'%');
  }
}

// A free UDP port of the loopback interface.
std::uint16_t free_port() {
  // Binding port 0 lets the system choose a port. The probe socket closes when the function
  // returns, which frees the port for the real use. If the bind fails, 20777 is returned instead.
  auto probe = UdpSocket::bind({IpAddress::v4_loopback(), 0});
  return probe ? probe->local_address()->port : 20777;
}

// The error from create_directories is ignored. A missing folder surfaces as the stream failing,
// which is reported as a failed write.
support::Result<void, std::string> write_file(const fs::path& path, std::string_view text) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) {
    return support::fail("write " + support::lossy_path_text(path) + " failed");
  }
  return {};
}

class F1Fake final : public UdpFakeGame {
 public:
  F1Fake(UdpSocket socket, gamelink::F1Edition edition, std::uint8_t player, SocketAddress to)
      : socket_(std::move(socket)), edition_(edition), player_(player), to_(to) {}

  void step(const Frame& frame) override {
    const auto& p = frame.physics;
    gamelink::F1State s;
    // These casts truncate: 123.9 km/h is sent as 123, and frame gear 0 becomes -1.
    s.speed = static_cast<std::uint16_t>(p.speed_kmh);
    s.engine_rpm = static_cast<std::uint16_t>(p.rpms);
    s.gear = static_cast<std::int8_t>(p.gear - 1);
    s.throttle = p.gas;
    s.brake = p.brake;
    s.steer = p.steer_angle;
    s.clutch = 0;
    s.surface_type = {1, 1, 1, 1};
    // Reads the Frame's wheels in the order 2, 3, 0, 1 for w = 0 to 3.
    for (std::size_t w = 0; w < 4; ++w) {
      // The format's order: rear left, rear right, front left, front right.
      const auto& wheel = p.wheels[(w + 2) % 4];
      s.wheel_slip_ratio[w] = wheel.wheel_slip;
      // The slip angle is divided by 10, and the suspension travel is multiplied by 1000, so 0.045
      // becomes 45.
      s.wheel_slip_angle[w] = wheel.slip_angle / 10.0F;
      s.suspension_position[w] = wheel.suspension_travel * 1000.0F;
    }
    (void)socket_.send_to(gamelink::encode_f1_car_telemetry(s, edition_, player_), to_);
    (void)socket_.send_to(gamelink::encode_f1_motion_ex(s, edition_), to_);
    // Counts the frame even when a send fails, because the send results are discarded.
    ++frames_;
  }
  [[nodiscard]] std::string describe() const override {
    return "F1 " + std::to_string(static_cast<int>(edition_)) + " packets (player " +
           std::to_string(player_) + ") to " + to_.to_string();
  }

 private:
  UdpSocket socket_;
  gamelink::F1Edition edition_;
  std::uint8_t player_;
  SocketAddress to_;
};

class PmrFake final : public UdpFakeGame {
 public:
  PmrFake(UdpSocket socket, SocketAddress to) : socket_(std::move(socket)), to_(to) {}

  void step(const Frame& frame) override {
    const auto& p = frame.physics;
    // Race information with the first frame and every 10th (a reader connects on one); participant and
    // car every frame.
    if (frames_ % 10 == 0) {
      // True at frames 0, 10, 20 and so on, so the very first step already carries the race
      // information.
      gamelink::PmrRaceInfo race;
      race.texts = {"Fake Ring", "GP", "", "", "", ""};
      race.race_state = 2;
      (void)socket_.send_to(gamelink::encode_pmr_race_info(race), to_);
    }
    gamelink::PmrParticipant me;
    me.is_player = true;
    me.driver_name = "Fake Driver";
    me.current_lap = frame.completed_laps;
    (void)socket_.send_to(gamelink::encode_pmr_participant(me), to_);
    gamelink::PmrVehicleTelemetry car;
    car.wheels.resize(4);
    for (std::size_t w = 0; w < 4; ++w) {
      car.wheels[w].floats_b[3] = p.wheels[w].wheel_slip / 10.0F;
      car.wheels[w].floats_b[4] = p.wheels[w].slip_angle / 50.0F;
      car.wheels[w].floats_c[6] = p.wheels[w].suspension_travel / 0.05F;
    }
    car.chassis.floats_b[0] = p.speed_kmh;
    // Adds 0 to 6 in a repeating cycle, so consecutive frames never carry the same rpm value.
    car.drivetrain.floats[0] = static_cast<float>(p.rpms) + static_cast<float>(frames_ % 7);  // never frozen
    car.input.gear = p.gear - 1;
    car.general.abs = p.abs > 0.0F;
    (void)socket_.send_to(gamelink::encode_pmr_telemetry(car), to_);
    ++frames_;
  }
  [[nodiscard]] std::string describe() const override {
    return std::string("PMR records to ") + (to_.ip.is_multicast_v4() ? "group " : "") + to_.to_string();
  }

 private:
  UdpSocket socket_;
  SocketAddress to_;
};

// Answers handshakes, streams car states to a subscribed client, stops on dismiss.
class AcServerFake final : public UdpFakeGame {
 public:
  explicit AcServerFake(UdpSocket socket) : socket_(std::move(socket)) {}

  void step(const Frame& frame) override {
    // Requests must be exactly 12 bytes long. The operation is read from bytes 8 to 11 in host
    // byte order.
    std::array<std::byte, 64> request{};
    while (true) {
      // A zero timeout makes this a poll. The loop drains every queued datagram and ends at the
      // first receive that returns nothing.
      auto received = socket_.receive_from(request, std::chrono::milliseconds{0});
      if (!received) {
        break;
      }
      if (received->size != 12) {
        continue;
      }
      std::uint32_t operation = 0;
      std::memcpy(&operation, request.data() + 8, 4);
      // Operation 0 gets a handshake reply. Operation 1 subscribes the sender and replaces any
      // earlier subscriber. Operation 3 unsubscribes only when it comes from the current
      // subscriber. Any other operation is ignored.
      if (operation == 0) {
        (void)socket_.send_to(handshake_reply(), received->from);
      } else if (operation == 1) {
        subscriber_ = received->from;
      } else if (operation == 3 && subscriber_ == received->from) {
        subscriber_.reset();
      }
    }
    // Car information goes out only while a client is subscribed, so frames_ counts only the
    // packets actually streamed.
    if (subscriber_) {
      (void)socket_.send_to(car_info(frame), *subscriber_);
      ++frames_;
    }
  }
  [[nodiscard]] std::string describe() const override {
    // Falls back to "?" when the socket's local address cannot be read.
    auto address = socket_.local_address();
    return "Assetto Corsa remote telemetry on " + (address ? address->to_string() : std::string("?"));
  }

 private:
  // Builds a 408-byte reply: four 100-byte text fields at 0, 100, 208 and 308, with two int32
  // values at 200 and 204 between them.
  static std::vector<std::byte> handshake_reply() {
    std::vector<std::byte> out(408);
    put_text(out, 0, "fake_car");
    put_text(out, 100, "Fake Driver");
    put<std::int32_t>(out, 200, 4242);
    put<std::int32_t>(out, 204, 1);
    put_text(out, 208, "fake_track");
    put_text(out, 308, "gp");
    return out;
  }

  static std::vector<std::byte> car_info(const Frame& frame) {
    const auto& p = frame.physics;
    std::vector<std::byte> out(328);
    put<std::uint8_t>(out, 0, 'a');
    // The packet's own length, 328, is stored at offset 4.
    put<std::int32_t>(out, 4, 328);
    put<float>(out, 8, p.speed_kmh);
    // Speed is sent three ways: km/h, km/h divided by 1.609 and km/h divided by 3.6. So 100 km/h
    // gives 100, about 62.15 and about 27.78.
    put<float>(out, 12, p.speed_kmh / 1.609F);
    put<float>(out, 16, p.speed_kmh / 3.6F);
    put<std::uint8_t>(out, 21, p.abs > 0.0F ? 1 : 0);
    // The acc_g components are reordered: index 2 goes to offset 28, index 0 to 32 and index 1 to
    // 36.
    put<float>(out, 28, p.acc_g[2]);
    put<float>(out, 32, p.acc_g[0]);
    put<float>(out, 36, p.acc_g[1]);
    put<std::int32_t>(out, 52, frame.completed_laps);
    put<float>(out, 56, p.gas);
    put<float>(out, 60, p.brake);
    put<float>(out, 64, p.clutch);
    put<float>(out, 68, static_cast<float>(p.rpms));
    // The steer angle is multiplied by 180, so 0.5 is sent as 90.
    put<float>(out, 72, p.steer_angle * 180.0F);
    put<std::int32_t>(out, 76, p.gear);
    // Per-wheel arrays start at 100, 164 and 292 with a 4-byte stride per wheel.
    for (std::size_t w = 0; w < 4; ++w) {
      put<float>(out, 100 + 4 * w, p.wheels[w].slip_angle);
      put<float>(out, 164 + 4 * w, p.wheels[w].wheel_slip);
      put<float>(out, 292 + 4 * w, p.wheels[w].suspension_travel);
    }
    return out;
  }

  UdpSocket socket_;
  std::optional<SocketAddress> subscriber_;
};

}  // namespace

bool is_udp_game(std::string_view name) {
  return name == "f1" || name == "pmr" || name == "ac-server";
}

support::Result<std::unique_ptr<UdpFakeGame>, std::string> make_udp_fake_game(std::string_view name,
                                                                              const UdpFakeOptions& options) {
  // The address is checked for every game before any socket is bound, even for F1, which always
  // sends to loopback.
  const auto address = IpAddress::parse_v4(options.address);
  if (!address) {
    return support::fail("invalid IPv4 address '" + options.address + "'");
  }
  if (name == "ac-server") {
    // Port 0 means 9996 here. The server listens on the given address and skips the settings-file
    // handling.
    auto socket = UdpSocket::bind({*address, options.port == 0 ? std::uint16_t{9996} : options.port});
    if (!socket) {
      return support::fail(socket.error().text());
    }
    return std::unique_ptr<UdpFakeGame>(new AcServerFake(std::move(*socket)));
  }
  // Port 0 asks for a free loopback port. That port then goes into both the settings file and the
  // packets' destination.
  const std::uint16_t port = options.port == 0 ? free_port() : options.port;
  // A game sends from its any-address: a loopback-bound sender could not reach a multicast group.
  auto socket =
      UdpSocket::bind({address->is_multicast_v4() ? IpAddress::v4_any() : IpAddress::v4_loopback(), 0});
  if (!socket) {
    return support::fail(socket.error().text());
  }
  if (name == "f1") {
    // Any edition other than 24 or 25 fails before the value is cast to F1Edition.
    if (options.edition != 24 && options.edition != 25) {
      return support::fail(std::string("edition must be 24 or 25"));
    }
    const auto edition = static_cast<gamelink::F1Edition>(options.edition);
    if (options.documents) {
      // As the game writes it: telemetry off, another rate and format, Windows line endings.
      const std::string text =
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
          "<hardware_settings_config version=\"7\">\r\n"
          "\t<motion>\r\n"
          "\t\t<udp enabled=\"false\" broadcast=\"false\" ip=\"127.0.0.1\" port=\"" +
          std::to_string(port) +
          "\" sendRate=\"20\" format=\"2023\" yourTelemetry=\"restricted\" />\r\n"
          "\t</motion>\r\n"
          "</hardware_settings_config>\r\n";
      // A failed settings write stops creation, and its message is passed back.
      if (auto written = write_file(*options.documents / gamelink::f1_settings_relative_path(edition), text);
          !written) {
        return support::fail(written.error());
      }
    }
    // F1 packets always go to loopback on the chosen port, whatever address the options give.
    return std::unique_ptr<UdpFakeGame>(
        new F1Fake(std::move(*socket), edition, options.player_index, {IpAddress::v4_loopback(), port}));
  }
  if (name == "pmr") {
    if (options.documents) {
      const std::string text =
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<settings>\r\n"
          "  <param name=\"SettingsPreferencesUDPEnabled\" value=\"0\" />\r\n"
          "  <param name=\"SettingsPreferencesUDPFrequency\" value=\"1\" />\r\n"
          "  <param name=\"SettingsPreferencesUDPHost\" value=\"" +
          address->to_string() + "\" />\r\n  <param name=\"SettingsPreferencesUDPPort\" value=\"" +
          std::to_string(port) + "\" />\r\n</settings>\r\n";
      // Fails when no settings path can be derived from the documents folder, or when the write
      // fails. Both cases give the same generic message.
      if (auto path = gamelink::pmr_settings_path(*options.documents); !path || !write_file(*path, text)) {
        return support::fail(std::string("cannot write the PMR settings file"));
      }
    }
    // PMR sends to the parsed address itself, which may be unicast or a multicast group.
    return std::unique_ptr<UdpFakeGame>(new PmrFake(std::move(*socket), {*address, port}));
  }
  // An unknown name is reported only after a sender socket has been bound. That socket is released
  // when the function returns.
  return support::fail("unknown UDP game '" + std::string(name) + "'");
}

}  // namespace fakegame
