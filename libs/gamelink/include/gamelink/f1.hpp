#pragma once
// The F1 24 / F1 25 reader: brings the game's UDP settings to what the reader needs (on, 60 packets a
// second, format 2024), binds the port the game sends to, accepts the connection when the first
// datagram comes from the expected edition, and decodes car telemetry (packet 6, the player's car) and
// extended motion data (packet 13) into one F1State.
//
// Log targets: gamelink::f1 (connection, socket errors), gamelink::f1::state (short datagrams).
// Everything blocks the calling thread within the caller's WaitBudget; socket waits are at most
// 100 ms and end at once when the budget's stop token is requested.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gamelink/ac_wait.hpp"
#include "gamelink/ports.hpp"
#include "gamelink/udp_settings.hpp"
#include "platform/udp_socket.hpp"
#include "support/result.hpp"

namespace gamelink {

// The game-year byte of every packet header.
enum class F1Edition : std::uint8_t { UNSUPPORTED = 0, F1_2024 = 24, F1_2025 = 25 };

// "F1_2024", "F1_2025", "UNSUPPORTED".
[[nodiscard]] std::string_view to_string(F1Edition edition);
// "My Games/F1 24/hardwaresettings/hardware_settings_config.xml" (relative to Documents); empty for
// UNSUPPORTED.
[[nodiscard]] std::string_view f1_settings_relative_path(F1Edition edition);
// f1_24 / f1_25; nothing for UNSUPPORTED.
[[nodiscard]] std::optional<UdpGame> f1_endpoint_key(F1Edition edition);

inline constexpr std::size_t kF1HeaderSize = 29;
inline constexpr std::size_t kF1ReceiveBuffer = 2048;
inline constexpr std::size_t kF1CarTelemetryEntrySize = 60;
inline constexpr std::uint8_t kF1CarTelemetryPacket = 6;
inline constexpr std::uint8_t kF1MotionExPacket = 13;
inline constexpr std::chrono::milliseconds kF1ReadTimeout{100};
// Read time-outs in a row, after data, that still give a (cleared) state; the next one fails.
inline constexpr int kF1SilentTimeouts = 6;

// The first 29 bytes of a datagram, as sent.
struct F1PacketHeader {
  std::array<std::byte, kF1HeaderSize> bytes{};
  [[nodiscard]] std::uint8_t game_year() const { return static_cast<std::uint8_t>(bytes[2]); }
  [[nodiscard]] std::uint8_t packet_id() const { return static_cast<std::uint8_t>(bytes[6]); }
  [[nodiscard]] std::uint8_t player_car_index() const { return static_cast<std::uint8_t>(bytes[27]); }
};

// The decoded values; arrays of four are per wheel in the format's order (rear left, rear right,
// front left, front right). All zero when a client is made.
struct F1State {
  std::array<float, 4> tyre_pressures{};
  std::array<float, 4> suspension_position{};
  std::array<float, 4> suspension_velocity{};
  std::array<float, 4> suspension_acceleration{};
  std::array<float, 4> wheel_speed{};
  std::array<float, 4> wheel_slip_ratio{};
  std::array<float, 4> wheel_slip_angle{};
  std::array<float, 4> wheel_lat_force{};
  std::array<float, 4> wheel_long_force{};
  std::array<float, 4> wheel_vert_force{};
  std::array<std::uint16_t, 4> brakes_temperature{};
  float throttle = 0;  // 0 to 1
  float steer = 0;     // -1 full left to 1 full right
  float brake = 0;     // 0 to 1
  std::array<std::uint8_t, 4> tyres_surface_temperature{};
  std::array<std::uint8_t, 4> tyres_inner_temperature{};
  float height_of_cog_above_ground = 0;
  std::array<float, 3> local_velocity{};
  std::array<float, 3> angular_velocity{};
  std::array<float, 3> angular_acceleration{};
  float front_wheels_angle = 0;
  float front_aero_height = 0;
  float rear_aero_height = 0;
  float front_roll_angle = 0;
  float rear_roll_angle = 0;
  float chassis_yaw = 0;
  std::array<std::uint8_t, 4> surface_type{};  // 1 to 11 as sent, anything else 0
  std::uint16_t speed = 0;                     // km/h
  std::uint16_t engine_rpm = 0;
  std::uint16_t rev_lights_bit_value = 0;
  std::uint16_t engine_temperature = 0;
  std::uint8_t clutch = 0;  // 0 to 100
  std::int8_t gear = 0;     // -1 reverse, 0 neutral
  std::uint8_t drs = 0;
  std::uint8_t rev_lights_percent = 0;
  bool abs = false;  // no packet sets it

  friend bool operator==(const F1State&, const F1State&) = default;
};

// A copy of the first 29 bytes, or nothing (and the error log "No header") for a shorter datagram.
[[nodiscard]] std::optional<F1PacketHeader> parse_f1_header(std::span<const std::byte> datagram);
// Decodes one datagram into `state` by its packet id (6 and 13; others change nothing). Car telemetry
// is read from the header's player-car entry. Bytes past the datagram read as zeros.
void decode_f1_packet(F1State& state, std::span<const std::byte> datagram);

// Encoders of the two packets (fake games and tests): header with the edition's year, packet id and
// player index, then the fields of `state` (the car telemetry in the player's entry of 22).
[[nodiscard]] std::vector<std::byte> encode_f1_car_telemetry(const F1State& state, F1Edition edition,
                                                             std::uint8_t player_index);
[[nodiscard]] std::vector<std::byte> encode_f1_motion_ex(const F1State& state, F1Edition edition);

// ---- Settings file

enum class F1ValidationErrorKind : std::uint8_t { ParseError, MissingField, InvalidFormat };
struct F1ValidationError {
  F1ValidationErrorKind kind = F1ValidationErrorKind::ParseError;
  std::string field;  // "motion", "udp", "enabled", "port" or "send_rate"
  // "ParserError", "MissingField: port", "InvalidFormat: send_rate".
  [[nodiscard]] std::string text() const;
};

enum class F1SettingsErrorKind : std::uint8_t {
  MissingDocumentsFolder,
  InvalidPath,
  IoError,
  ValidationError
};
struct F1SettingsError {
  F1SettingsErrorKind kind = F1SettingsErrorKind::IoError;
  std::string io_error;          // IoError: the system's text
  F1ValidationError validation;  // ValidationError
  // "Missing documents Folder", "Invalid Path", "IoError <text>", "ValidationError <inner text>".
  [[nodiscard]] std::string text() const;
};

struct F1UdpSettings {
  bool enabled = false;
  std::uint16_t port = 0;
  std::uint32_t send_rate = 0;
};

// The settings file of `edition` under `documents` (nothing: the Documents known folder).
[[nodiscard]] support::Result<std::filesystem::path, F1SettingsError> f1_settings_path(
    F1Edition edition, const std::optional<std::filesystem::path>& documents = std::nullopt);
// Brings the "udp" element of the settings text to enabled="true" sendRate="60" format="2024" and reads
// the settings back. `rewritten` holds the new text when anything changed (else nothing).
struct F1SettingsEdit {
  F1UdpSettings settings;
  std::optional<std::string> rewritten;
};
[[nodiscard]] support::Result<F1SettingsEdit, F1ValidationError> edit_f1_settings(std::string_view text);
// Writes `text` over the edition's settings file (atomically).
support::Result<void, F1SettingsError> write_f1_settings(
    F1Edition edition, std::string_view text,
    const std::optional<std::filesystem::path>& documents = std::nullopt);
// One connection attempt's settings step: read, edit, write when changed. The port the game sends to.
[[nodiscard]] support::Result<F1UdpSettings, F1SettingsError> prepare_f1_settings(
    F1Edition edition, const std::optional<std::filesystem::path>& documents = std::nullopt);

// ---- Client

class F1Client {
 public:
  F1Client(platform::UdpSocket socket, F1Edition edition) : socket_(std::move(socket)), edition_(edition) {}

  [[nodiscard]] F1Edition edition() const { return edition_; }
  [[nodiscard]] bool received() const { return received_; }
  [[nodiscard]] const F1State& state() const { return state_; }

 private:
  friend support::Result<F1State, std::string> receive_f1_packet(F1Client&, const WaitBudget&);
  friend std::optional<F1Client> try_connect_f1(F1Edition, const WaitBudget&, const UdpReaderOptions&);
  platform::UdpSocket socket_;
  F1Edition edition_;
  F1State state_;
  bool received_ = false;
  int silent_timeouts_ = 0;
};

// Connects one edition, repeating failed attempts every `retry_interval` (settings file, bind, one
// datagram of the right edition) until one succeeds or the budget ends.
[[nodiscard]] support::Result<F1Client, WaitEnd> connect_f1(F1Edition edition,
                                                            std::chrono::nanoseconds retry_interval,
                                                            const WaitBudget& budget,
                                                            const UdpReaderOptions& options = {});
// One attempt of `edition`: the client, or nothing (the attempt failed; see connect_f1).
[[nodiscard]] std::optional<F1Client> try_connect_f1(F1Edition edition, const WaitBudget& budget,
                                                     const UdpReaderOptions& options = {});

// Receives at most one datagram (waiting at most 100 ms, less when the budget ends first) and returns
// a copy of the state. Before the first datagram a read time-out is an error ("TIMEOUT uninit"). After
// data, a time-out clears the state and returns it, up to kF1SilentTimeouts in a row; the next one is
// the error "TIMEOUT" (the game has gone quiet). Other socket errors are logged and returned.
support::Result<F1State, std::string> receive_f1_packet(F1Client& client, const WaitBudget& budget);

}  // namespace gamelink
