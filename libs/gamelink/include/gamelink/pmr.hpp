#pragma once
// The Project Motor Racing reader: switches the game's UDP output on in its settings.xml (enabled 2,
// frequency 4), binds the address and port the game sends to (joining the multicast group when the
// game's host is one), accepts the connection at the first race-information datagram, and decodes the
// three record kinds into one PmrState.
//
// Log targets: gamelink::project_motor_racing (connection, socket), ...::state (records). Version
// warnings and a failed multicast join go to standard error, as the game's tools expect.
// Everything blocks the calling thread within the caller's WaitBudget; socket waits are at most 100 ms
// and end at once when the budget's stop token is requested.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gamelink/ac_wait.hpp"
#include "gamelink/udp_settings.hpp"
#include "platform/udp_socket.hpp"
#include "support/result.hpp"

namespace gamelink {

inline constexpr std::size_t kPmrReceiveBuffer = 2048;
inline constexpr std::chrono::milliseconds kPmrReadTimeout{100};
// Read time-outs in a row, after data, that still return the last state.
inline constexpr int kPmrSilentTimeouts = 6;

enum class PmrPacketType : std::uint8_t { RaceInfo = 0, ParticipantRaceState = 1, VehicleTelemetry = 2 };

using PmrVec3 = std::array<float, 3>;
using PmrVec2 = std::array<float, 2>;

// Record parts; values the sources do not use are told by their position in the format.
struct PmrRaceInfo {
  std::array<std::string, 6> texts;
  float value_1 = 0;
  float value_2 = 0;
  bool flag = false;
  std::uint8_t race_state = 0;  // 1 and 2 as sent, anything else 0
  std::uint8_t race_byte = 0;
  friend bool operator==(const PmrRaceInfo&, const PmrRaceInfo&) = default;
};

struct PmrParticipant {
  std::int32_t vehicle_id = 0;
  bool is_player = false;
  std::string vehicle_name;
  std::string driver_name;
  std::string livery_id;
  std::string vehicle_class;
  std::int32_t race_pos = 0;
  std::int32_t current_lap = 0;
  float current_lap_time = 0;
  float best_lap_time = 0;
  std::int32_t current_sector = 0;
  std::vector<float> sector_times;
  std::vector<float> best_sector_times;
  bool in_pits = false;
  bool session_finished = false;
  bool dq = false;
  friend bool operator==(const PmrParticipant&, const PmrParticipant&) = default;
};

// One wheel record (124 bytes).
struct PmrWheel {
  std::int32_t int_1 = 0;
  std::array<float, 2> floats_a{};
  std::array<PmrVec3, 3> vectors_a{};
  std::array<float, 5> floats_b{};  // [3] slip, [4] slip angle (the source's w4, w5)
  PmrVec3 vector_b{};
  std::array<float, 11> floats_c{};  // [6] suspension (the source's s7)
  friend bool operator==(const PmrWheel&, const PmrWheel&) = default;
};

struct PmrChassis {
  PmrVec3 vector_1{};
  std::array<float, 4> floats_a{};
  std::array<PmrVec3, 6> vectors{};
  std::array<float, 3> floats_b{};  // [0] speed in km/h
  friend bool operator==(const PmrChassis&, const PmrChassis&) = default;
};

struct PmrDrivetrain {
  std::array<float, 28> floats{};  // [0] engine speed
  std::array<bool, 7> flags{};
  std::vector<PmrVec2> pairs;  // u8 count, then the pairs
  friend bool operator==(const PmrDrivetrain&, const PmrDrivetrain&) = default;
};

struct PmrSuspension {
  std::vector<float> values;
  float value = 0;
  friend bool operator==(const PmrSuspension&, const PmrSuspension&) = default;
};

struct PmrInput {
  std::array<float, 5> floats{};
  std::int32_t gear = 0;
  friend bool operator==(const PmrInput&, const PmrInput&) = default;
};

struct PmrSetup {
  std::array<float, 5> floats{};
  std::array<std::uint8_t, 2> bytes{};
  friend bool operator==(const PmrSetup&, const PmrSetup&) = default;
};

struct PmrGeneral {
  PmrVec3 vector{};
  std::array<float, 7> floats{};
  bool abs = false;
  friend bool operator==(const PmrGeneral&, const PmrGeneral&) = default;
};

struct PmrConstant {
  std::array<PmrVec3, 2> vectors{};
  std::array<float, 12> floats{};
  std::array<std::uint8_t, 3> bytes{};
  bool flag = false;
  friend bool operator==(const PmrConstant&, const PmrConstant&) = default;
};

struct PmrVehicleTelemetry {
  std::vector<PmrWheel> wheels;
  PmrChassis chassis;
  PmrDrivetrain drivetrain;
  PmrSuspension suspension;
  PmrInput input;
  PmrSetup setup;
  PmrGeneral general;
  PmrConstant constant;
  friend bool operator==(const PmrVehicleTelemetry&, const PmrVehicleTelemetry&) = default;
};

// The last five engine speeds of VehicleTelemetry records: five equal ones (by absolute value) mean the
// game has frozen its car, and the telemetry part is then cleared.
struct PmrFreezeRing {
  std::array<std::optional<float>, 5> slots{};
  std::uint8_t next = 0;
  friend bool operator==(const PmrFreezeRing&, const PmrFreezeRing&) = default;
};

struct PmrState {
  PmrRaceInfo race_info;
  PmrParticipant participant;
  PmrVehicleTelemetry telemetry;
  PmrFreezeRing freeze;
  friend bool operator==(const PmrState&, const PmrState&) = default;
};

// Decodes one record body (the datagram without its type byte) into `state`: the freeze check first,
// then the record; a record that cannot be read whole changes nothing and is logged.
void decode_pmr_packet(PmrState& state, PmrPacketType type, std::span<const std::byte> body);

// Encoders (fake games and tests): the whole datagram, type byte first, with the record's version.
[[nodiscard]] std::vector<std::byte> encode_pmr_race_info(const PmrRaceInfo& record,
                                                          std::uint16_t version = 1);
[[nodiscard]] std::vector<std::byte> encode_pmr_participant(const PmrParticipant& record,
                                                            std::uint16_t version = 1);
[[nodiscard]] std::vector<std::byte> encode_pmr_telemetry(const PmrVehicleTelemetry& record,
                                                          std::uint16_t version = 2);

// ---- Settings file

enum class PmrValidationErrorKind : std::uint8_t { MissingField, InvalidFormat };
struct PmrValidationError {
  PmrValidationErrorKind kind = PmrValidationErrorKind::MissingField;
  std::string field;                       // "enabled", "ip", "port" or "send_rate"
  [[nodiscard]] std::string text() const;  // "MissingField: ip"
};

enum class PmrSettingsErrorKind : std::uint8_t {
  MissingDocumentsFolder,
  InvalidPath,
  IoError,
  ValidationError
};
struct PmrSettingsError {
  PmrSettingsErrorKind kind = PmrSettingsErrorKind::IoError;
  std::string io_error;
  PmrValidationError validation;
  [[nodiscard]] std::string text() const;  // "Missing documents Folder", "IoError ...", "ValidationError ..."
};

struct PmrUdpSettings {
  std::uint8_t enabled = 0;
  platform::IpAddress host;
  std::uint16_t port = 0;
  std::uint8_t send_rate = 0;
};

struct PmrSettingsEdit {
  PmrUdpSettings settings;
  std::optional<std::string> rewritten;  // the new text when a value changed
};

// "My Games/ProjectMotorRacing/savegame1/settings.xml" under `documents` (nothing: Documents).
[[nodiscard]] support::Result<std::filesystem::path, PmrSettingsError> pmr_settings_path(
    const std::optional<std::filesystem::path>& documents = std::nullopt);
// Sets SettingsPreferencesUDPEnabled to 2 and SettingsPreferencesUDPFrequency to 4 and reads the four
// settings. Lines keep their endings; the text gains no line feed.
[[nodiscard]] support::Result<PmrSettingsEdit, PmrValidationError> edit_pmr_settings(std::string_view text);
support::Result<void, PmrSettingsError> write_pmr_settings(
    std::string_view text, const std::optional<std::filesystem::path>& documents = std::nullopt);
// Read, edit, write when changed; the settings read.
[[nodiscard]] support::Result<PmrUdpSettings, PmrSettingsError> prepare_pmr_settings(
    const std::optional<std::filesystem::path>& documents = std::nullopt);

// ---- Client

class PmrClient {
 public:
  explicit PmrClient(platform::UdpSocket socket) : socket_(std::move(socket)) {}
  PmrClient(PmrClient&& other) noexcept;
  PmrClient& operator=(PmrClient&&) noexcept;
  ~PmrClient();

  [[nodiscard]] const PmrState& state() const { return *state_; }
  [[nodiscard]] bool received() const { return received_; }

 private:
  friend support::Result<void, std::string> receive_pmr_update(PmrClient&, const WaitBudget&);
  friend support::Result<PmrState, std::string> receive_pmr_packet(PmrClient&, const WaitBudget&);
  friend std::optional<PmrClient> try_connect_pmr(const WaitBudget&, const UdpReaderOptions&);
  std::optional<platform::UdpSocket> socket_;
  // On the heap: a client moves in and out of its source's slot for every sample.
  std::unique_ptr<PmrState> state_ = std::make_unique<PmrState>();
  std::uint8_t timeouts_ = 0;
  bool received_ = false;
};

// One connection attempt: settings file, bind (any address on the port plus the group when the game's
// host is a multicast address), then datagrams until a RaceInfo arrives within 100 ms gaps or the
// budget ends.
[[nodiscard]] std::optional<PmrClient> try_connect_pmr(const WaitBudget& budget,
                                                       const UdpReaderOptions& options = {});
// Attempts every `retry_interval` until one succeeds or the budget ends.
[[nodiscard]] support::Result<PmrClient, WaitEnd> connect_pmr(std::chrono::nanoseconds retry_interval,
                                                              const WaitBudget& budget,
                                                              const UdpReaderOptions& options = {});
// Receives at most one datagram and returns a copy of the state; errors carry the reader's texts
// ("Invalid packet type int: 7", "TIMEOUT uninit: ...", "TIMEOUT: ...", "SOCKET ERROR: ...").
support::Result<PmrState, std::string> receive_pmr_packet(PmrClient& client, const WaitBudget& budget);
// The same without the copy, for a caller that reads what it needs from client.state() (once per
// datagram, the copy would be most of the work).
support::Result<void, std::string> receive_pmr_update(PmrClient& client, const WaitBudget& budget);

}  // namespace gamelink
