/*
 * Decodes and encodes F1 UDP datagrams through one field table, prepares the game's settings file
 * so it sends UDP, and runs the client that binds the socket and receives packets. try_connect_f1
 * edits the settings when needed, binds to the configured port, and accepts the game only when the
 * first datagram's header names the expected edition; connect_f1 repeats that until the budget
 * ends. receive_f1_packet merges each telemetry or motion-ex datagram into the client's running
 * F1State, so fields from one packet kind persist while the other arrives. Once data has been
 * seen, it tolerates a bounded run of timeouts.
 */
#include "gamelink/f1.hpp"

#include "datagram.hpp"
#include "support/log.hpp"

namespace gamelink {

using namespace udp_detail;

namespace {

constexpr std::uint8_t kTelemetry = kF1CarTelemetryPacket;
constexpr std::uint8_t kMotion = kF1MotionExPacket;
// Number of car entries an encoded telemetry packet is sized for.
constexpr std::size_t kF1MaxCars = 22;

// Car telemetry offsets are those of the first car entry (the datagram's offset 29); the player's
// entry is kF1CarTelemetryEntrySize * index further on.
constexpr auto kF1Fields = std::tuple{
    field(&F1State::tyre_pressures, kTelemetry, 69),
    field(&F1State::suspension_position, kMotion, 29),
    field(&F1State::suspension_velocity, kMotion, 45),
    field(&F1State::suspension_acceleration, kMotion, 61),
    field(&F1State::wheel_speed, kMotion, 77),
    field(&F1State::wheel_slip_ratio, kMotion, 93),
    field(&F1State::wheel_slip_angle, kMotion, 109),
    field(&F1State::wheel_lat_force, kMotion, 125),
    field(&F1State::wheel_long_force, kMotion, 141),
    field(&F1State::wheel_vert_force, kMotion, 201),
    field(&F1State::brakes_temperature, kTelemetry, 51),
    field(&F1State::throttle, kTelemetry, 31),
    field(&F1State::steer, kTelemetry, 35),
    field(&F1State::brake, kTelemetry, 39),
    field(&F1State::tyres_surface_temperature, kTelemetry, 59),
    field(&F1State::tyres_inner_temperature, kTelemetry, 63),
    field(&F1State::height_of_cog_above_ground, kMotion, 157),
    field(&F1State::local_velocity, kMotion, 161),
    field(&F1State::angular_velocity, kMotion, 173),
    field(&F1State::angular_acceleration, kMotion, 185),
    field(&F1State::front_wheels_angle, kMotion, 197),
    field(&F1State::front_aero_height, kMotion, 217),
    field(&F1State::rear_aero_height, kMotion, 221),
    field(&F1State::front_roll_angle, kMotion, 225),
    field(&F1State::rear_roll_angle, kMotion, 229),
    field(&F1State::chassis_yaw, kMotion, 233),
    field(&F1State::surface_type, kTelemetry, 85),
    field(&F1State::speed, kTelemetry, 29),
    field(&F1State::engine_rpm, kTelemetry, 45),
    field(&F1State::rev_lights_bit_value, kTelemetry, 49),
    field(&F1State::engine_temperature, kTelemetry, 67),
    field(&F1State::clutch, kTelemetry, 43),
    field(&F1State::gear, kTelemetry, 44),
    field(&F1State::drs, kTelemetry, 47),
    field(&F1State::rev_lights_percent, kTelemetry, 48),
};
// The encoder resizes a motion-ex packet to this size before writing; any field ending beyond it
// makes store grow the packet.
constexpr std::size_t kMotionExSize = 237;

spdlog::logger& f1_log() {
  static const auto logger = support::logger("gamelink::f1");
  return *logger;
}

// Fills format, edition, version, packet id and player index bytes at fixed offsets of a
// zero-filled header; every other header byte stays zero.
std::vector<std::byte> header(F1Edition edition, std::uint8_t packet_id, std::uint8_t player_index) {
  std::vector<std::byte> out(kF1HeaderSize);
  store(out, 0, std::uint16_t{2024});  // packet format
  store(out, 2, static_cast<std::uint8_t>(edition));
  store(out, 5, std::uint8_t{1});  // packet version
  store(out, 6, packet_id);
  store(out, 27, player_index);
  store(out, 28, std::uint8_t{255});  // no second player
  return out;
}

}  // namespace

std::string_view to_string(F1Edition edition) {
  switch (edition) {
    case F1Edition::F1_2024:
      return "F1_2024";
    case F1Edition::F1_2025:
      return "F1_2025";
    case F1Edition::UNSUPPORTED:
      break;
  }
  return "UNSUPPORTED";
}

// Path below the documents folder; UNSUPPORTED gives an empty view, which f1_settings_path turns
// into InvalidPath.
std::string_view f1_settings_relative_path(F1Edition edition) {
  switch (edition) {
    case F1Edition::F1_2024:
      return "My Games/F1 24/hardwaresettings/hardware_settings_config.xml";
    case F1Edition::F1_2025:
      return "My Games/F1 25/hardwaresettings/hardware_settings_config.xml";
    case F1Edition::UNSUPPORTED:
      break;
  }
  return {};
}

// UNSUPPORTED has no UDP endpoint, so try_connect_f1 gives up on it at once.
std::optional<UdpGame> f1_endpoint_key(F1Edition edition) {
  switch (edition) {
    case F1Edition::F1_2024:
      return UdpGame::F1_24;
    case F1Edition::F1_2025:
      return UdpGame::F1_25;
    case F1Edition::UNSUPPORTED:
      break;
  }
  return std::nullopt;
}

// Copies the fixed-size header from the front of the datagram; anything shorter is logged as an
// error and rejected, so the header accessors never read past the datagram.
std::optional<F1PacketHeader> parse_f1_header(std::span<const std::byte> datagram) {
  if (datagram.size() < kF1HeaderSize) {
    static const auto state_log = support::logger("gamelink::f1::state");
    state_log->error("No header");
    return std::nullopt;
  }
  F1PacketHeader header;
  std::memcpy(header.bytes.data(), datagram.data(), kF1HeaderSize);
  return header;
}

// Telemetry fields are read from the player's car entry, shifted by the entry size times the
// header's player index; motion-ex fields are read unshifted. Other packet ids and headerless
// datagrams leave the state untouched. Example: player index 3 moves every telemetry offset three
// entries on.
void decode_f1_packet(F1State& state, std::span<const std::byte> datagram) {
  const auto parsed = parse_f1_header(datagram);
  if (!parsed) {
    return;
  }
  const auto id = parsed->packet_id();
  if (id == kTelemetry) {
    read_fields(kF1Fields, kTelemetry, datagram, state,
                kF1CarTelemetryEntrySize * parsed->player_car_index());
    // Surface types outside 1 to 11 are stored as 0.
    for (auto& surface : state.surface_type) {
      if (surface < 1 || surface > 11) {
        surface = 0;
      }
    }
  } else if (id == kMotion) {
    read_fields(kF1Fields, kMotion, datagram, state);
  }
}

std::vector<std::byte> encode_f1_car_telemetry(const F1State& state, F1Edition edition,
                                               std::uint8_t player_index) {
  auto out = header(edition, kTelemetry, player_index);
  // Sized for the header, kF1MaxCars entries and 3 trailing bytes; any field written beyond that
  // size grows the packet.
  out.resize(kF1HeaderSize + kF1CarTelemetryEntrySize * kF1MaxCars + 3);  // + MFD panels and suggested gear
  write_fields(kF1Fields, kTelemetry, state, out, kF1CarTelemetryEntrySize * player_index);
  return out;
}

// Motion-ex always carries player index 0 in its header and writes its fields unshifted.
std::vector<std::byte> encode_f1_motion_ex(const F1State& state, F1Edition edition) {
  auto out = header(edition, kMotion, 0);
  out.resize(kMotionExSize);
  write_fields(kF1Fields, kMotion, state, out);
  return out;
}

// ---- Settings file

std::string F1ValidationError::text() const {
  // MissingField and InvalidFormat append the field name after ": "; an unlisted kind gives an
  // empty string.
  switch (kind) {
    case F1ValidationErrorKind::ParseError:
      return "ParserError";
    case F1ValidationErrorKind::MissingField:
      return "MissingField: " + field;
    case F1ValidationErrorKind::InvalidFormat:
      return "InvalidFormat: " + field;
  }
  return {};
}

std::string F1SettingsError::text() const {
  // IoError and ValidationError append their detail; an unlisted kind gives an empty string.
  switch (kind) {
    case F1SettingsErrorKind::MissingDocumentsFolder:
      return "Missing documents Folder";
    case F1SettingsErrorKind::InvalidPath:
      return "Invalid Path";
    case F1SettingsErrorKind::IoError:
      return "IoError " + io_error;
    case F1SettingsErrorKind::ValidationError:
      return "ValidationError " + validation.text();
  }
  return {};
}

support::Result<std::filesystem::path, F1SettingsError> f1_settings_path(
    F1Edition edition, const std::optional<std::filesystem::path>& documents) {
  // The edition is checked first, so an unsupported edition fails with InvalidPath even when no
  // documents folder can be found.
  const auto relative = f1_settings_relative_path(edition);
  if (relative.empty()) {
    return support::fail(F1SettingsError{F1SettingsErrorKind::InvalidPath});
  }
  const auto folder = documents_folder(documents);
  if (!folder) {
    return support::fail(F1SettingsError{F1SettingsErrorKind::MissingDocumentsFolder});
  }
  return *folder / std::filesystem::path(relative);
}

support::Result<void, F1SettingsError> write_f1_settings(
    F1Edition edition, std::string_view text, const std::optional<std::filesystem::path>& documents) {
  auto path = f1_settings_path(edition, documents);
  if (!path) {
    return support::fail(path.error());
  }
  auto written = write_game_settings(*path, text);
  if (!written) {
    // A write failure carries the write's error text as the IoError detail.
    return support::fail(F1SettingsError{F1SettingsErrorKind::IoError, written.error()});
  }
  return {};
}

// Reads the file, lets edit_f1_settings validate it and work out changes, and writes back only
// when the edit produced new text. The returned settings are those after the edit. A read,
// validation or write failure ends the call with the matching error kind.
support::Result<F1UdpSettings, F1SettingsError> prepare_f1_settings(
    F1Edition edition, const std::optional<std::filesystem::path>& documents) {
  auto path = f1_settings_path(edition, documents);
  if (!path) {
    return support::fail(path.error());
  }
  auto content = read_game_settings(*path);
  if (!content) {
    return support::fail(F1SettingsError{F1SettingsErrorKind::IoError, std::move(content.error())});
  }
  auto edit = edit_f1_settings(*content);
  if (!edit) {
    return support::fail(F1SettingsError{F1SettingsErrorKind::ValidationError, {}, edit.error()});
  }
  if (edit->rewritten) {
    auto written = write_f1_settings(edition, *edit->rewritten, documents);
    if (!written) {
      return support::fail(written.error());
    }
  }
  return edit->settings;
}

// ---- Client

std::optional<F1Client> try_connect_f1(F1Edition edition, const WaitBudget& budget,
                                       const UdpReaderOptions& options) {
  // Every failing step returns nothing so connect_f1 can sleep and retry: an unknown edition,
  // settings that cannot be prepared, a socket that does not bind, no datagram in time, a
  // headerless datagram, or one from another edition.
  const auto key = f1_endpoint_key(edition);
  if (!key) {
    return std::nullopt;
  }
  auto settings = prepare_f1_settings(edition, options.documents);
  if (!settings) {
    return std::nullopt;
  }
  // Asks the ports configuration for this game's endpoint, passing the IPv4 any address and the
  // port read from the settings file.
  const auto address =
      options.ports_config().endpoint_for(*key, platform::IpAddress::v4_any(), settings->port);
  auto socket = platform::UdpSocket::bind(address);
  if (!socket) {
    return std::nullopt;
  }
  F1Client client(std::move(*socket), edition);
  // Decoding reads past the datagram's own bytes as zeros: the buffer needs no clearing.
  std::array<std::byte, kF1ReceiveBuffer> buffer;
  // One receive, waiting as receive_wait derives from the budget and kF1ReadTimeout; the budget's
  // stop token can end it early.
  auto received =
      client.socket_.receive_from(buffer, receive_wait(budget, kF1ReadTimeout), budget.stop_token());
  if (!received) {
    return std::nullopt;
  }
  const auto datagram = std::span<const std::byte>(buffer).first(received->size);
  const auto parsed = parse_f1_header(datagram);
  if (!parsed) {
    f1_log().debug("no header");
    return std::nullopt;
  }
  // The header's game year must equal the edition's enum value, so a game of another edition
  // sending to the same port is not accepted.
  if (parsed->game_year() != static_cast<std::uint8_t>(edition)) {
    return std::nullopt;
  }
  f1_log().debug("F1 Client for {} edition", to_string(edition));
  // The socket stays bound in the returned client; the probe datagram is not decoded into its
  // state.
  return client;
}

support::Result<F1Client, WaitEnd> connect_f1(F1Edition edition, std::chrono::nanoseconds retry_interval,
                                              const WaitBudget& budget, const UdpReaderOptions& options) {
  while (true) {
    // The budget is checked before each attempt, so once it has ended no socket is bound again.
    if (auto end = budget.ended()) {
      return support::fail(*end);
    }
    if (auto client = try_connect_f1(edition, budget, options)) {
      return std::move(*client);
    }
    if (auto end = budget.sleep(retry_interval)) {
      return support::fail(*end);
    }
  }
}

// Returns the whole accumulated state after each datagram, not just the fields that datagram
// carried.
support::Result<F1State, std::string> receive_f1_packet(F1Client& client, const WaitBudget& budget) {
  // Decoding reads past the datagram's own bytes as zeros: the buffer needs no clearing.
  std::array<std::byte, kF1ReceiveBuffer> buffer;
  auto received =
      client.socket_.receive_from(buffer, receive_wait(budget, kF1ReadTimeout), budget.stop_token());
  // Any received datagram, even one with an unknown id or no header, counts as contact and ends
  // the timeout run.
  if (received) {
    client.received_ = true;
    client.silent_timeouts_ = 0;
    decode_f1_packet(client.state_, std::span<const std::byte>(buffer).first(received->size));
    return client.state_;
  }
  const auto& error = received.error();
  if (error.kind == platform::SocketErrorKind::TimedOut) {
    // A timeout before any datagram fails at once, with a message marked uninit.
    if (!client.received_) {
      return support::fail("TIMEOUT uninit: " + error.debug());
    }
    // After data has been seen, up to kF1SilentTimeouts timeouts in a row each clear the state and
    // return it; the next one fails, and so does every later timeout until a datagram arrives.
    // Example: with a limit of 3, timeouts 1 to 3 return a cleared state and the fourth fails.
    if (client.silent_timeouts_ >= kF1SilentTimeouts) {
      return support::fail("TIMEOUT: " + error.debug());
    }
    ++client.silent_timeouts_;
    client.state_ = F1State{};
    return client.state_;
  }
  if (error.kind == platform::SocketErrorKind::WouldBlock) {
    return support::fail(std::string("Would block"));
  }
  if (error.kind == platform::SocketErrorKind::Stopped) {
    return support::fail(error.text());  // the caller's own stop: not a socket fault
  }
  // Only socket faults other than timeout, would-block and stop are logged.
  f1_log().error("Socket error: {}", error.text());
  return support::fail(error.text());
}

}  // namespace gamelink
