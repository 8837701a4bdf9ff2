#pragma once
// The Le Mans Ultimate buffer contract: the thirteen shared-memory buffers our game plug-in publishes
// (and the four it reads), their names, sizes and the byte layout of every field either side uses.
// Shared by the application's reader and the plug-in; 4-byte packing and fixed-width types make the
// layout the same on Win64 and Linux, and every size and offset is checked below.
//
// Version protocol. Every buffer begins with two signed 32-bit counters, begin and end. A writer
// increments begin, writes, then increments end (a cut-off update is repaired first: end := begin).
// A reader accepts a copy only when begin was equal to end before it copied and begin is unchanged
// after it copied; anything else is copied again.
//
// The game's own records (vehicle telemetry and scoring, session scoring, rules, ...) are copied byte
// for byte as the game delivers them. Only the fields this system reads are named; the rest are
// opaque bytes that keep their sizes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gamelink::lmu {

// The buffers, in the plug-in's creation order.
enum class Buffer : std::uint8_t {
  Telemetry,
  Scoring,
  Rules,
  MultiRules,
  ForceFeedback,
  Graphics,
  PitInfo,
  Weather,
  HWControl,
  WeatherControl,
  RulesControl,
  PluginControl,
  Extended,
};
inline constexpr std::size_t kBufferCount = 13;

struct BufferInfo {
  std::string_view word;  // "Telemetry": the mapping is "$LMU_tarvik_Telemetry$"
  std::size_t size;
  bool input;                     // written by an outside program, read by the plug-in
  std::int32_t subscription_bit;  // bit in UnsubscribedBuffersMask; 0: none
};
[[nodiscard]] const BufferInfo& buffer_info(Buffer buffer);

// "$LMU_tarvik_" + word + "$". `prefix` goes in front (tests and the fake game keep apart with it).
[[nodiscard]] std::string mapping_name(Buffer buffer, std::string_view prefix = {});

inline constexpr std::size_t kMaxVehicles = 128;

#pragma pack(push, 4)

struct VersionBlock {
  std::int32_t begin;
  std::int32_t end;
};

// One wheel of a vehicle's telemetry record (260 bytes).
struct WheelTelemetry {
  double suspension_deflection;  // 0
  double ride_height;
  double suspension_force;
  double brake_temperature;
  double brake_pressure;
  double rotation;                     // 40; its negative is the forward rotation
  double lateral_patch_velocity;       // 48
  double longitudinal_patch_velocity;  // 56
  double lateral_ground_velocity;
  double longitudinal_ground_velocity;
  double camber;  // 80
  double lateral_force;
  double longitudinal_force;
  double tyre_load;  // 104
  double grip_fraction;
  double pressure;
  std::array<double, 3> temperature;  // 128: left, centre, right
  double wear;                        // 152
  std::array<char, 16> terrain_name;  // 160
  std::uint8_t surface_type;          // 176
  std::uint8_t flat;
  std::uint8_t detached;
  std::uint8_t byte_179;
  std::array<std::byte, 80> rest;  // 180 .. 259
};

// A vehicle's telemetry record (1,888 bytes).
struct VehicleTelemetry {
  std::int32_t id;  // the id of the vehicle's scoring record
  double delta_time;
  double elapsed_time;
  std::int32_t lap_number;  // 20
  double lap_start_time;
  std::array<char, 64> vehicle_name;                  // 32
  std::array<char, 64> track_name;                    // 96
  std::array<double, 3> position;                     // 160
  std::array<double, 3> local_velocity;               // 184, m/s
  std::array<double, 3> local_acceleration;           // 208, m/s²
  std::array<double, 9> orientation;                  // 232
  std::array<double, 3> local_rotation;               // 304
  std::array<double, 3> local_rotation_acceleration;  // 328
  std::int32_t gear;                                  // 352
  double engine_rpm;                                  // 356
  double engine_water_temperature;
  double engine_oil_temperature;
  double clutch_rpm;                        // 380
  std::array<double, 4> unfiltered_inputs;  // 388: throttle, brake, steering, clutch
  std::array<double, 4> filtered_inputs;    // 420
  std::array<std::byte, 396> middle;        // 452 .. 847
  std::array<WheelTelemetry, 4> wheels;     // 848: front left, front right, rear left, rear right
};

// The session part of the scoring buffer (548 bytes).
struct ScoringInfo {
  std::array<char, 64> track_name;
  std::int32_t session;  // 64
  double current_elapsed_time;
  double end_time;
  std::int32_t max_laps;  // 84
  double lap_distance;
  std::array<std::byte, 8> pointer_96;  // a raw pointer value of the game's
  std::int32_t vehicle_count;           // 104
  std::uint8_t game_phase;              // 108
  std::int8_t yellow_flag_state;
  std::array<std::int8_t, 3> sector_flags;
  std::uint8_t start_light;  // 113
  std::uint8_t red_lights;
  std::uint8_t in_realtime;
  std::array<char, 32> player_name;       // 116
  std::array<char, 64> player_file_name;  // 148
  std::array<std::byte, 336> rest;        // 212 .. 547
};

// A vehicle's scoring record (584 bytes).
struct VehicleScoring {
  std::int32_t id;
  std::array<char, 32> driver_name;   // 4
  std::array<char, 64> vehicle_name;  // 36
  std::int16_t laps_completed;        // 100
  std::int8_t sector;
  std::int8_t finish_status;
  double lap_distance;  // 104
  double path_lateral;
  double track_edge;
  std::array<double, 3> best_times;       // 128
  std::array<double, 3> last_times;       // 152
  std::array<double, 2> current_sectors;  // 176
  std::int16_t pit_stops;                 // 192
  std::int16_t penalties;
  std::uint8_t is_player;  // 196
  std::int8_t control;
  std::uint8_t in_pits;
  std::uint8_t place;
  std::array<char, 32> vehicle_class;  // 200
  double time_behind_next;             // 232
  std::int32_t laps_behind_next;
  double time_behind_leader;  // 244
  std::int32_t laps_behind_leader;
  double lap_start_time;              // 256
  std::array<double, 9> motion;       // 264: position, local velocity, local acceleration
  std::array<double, 9> orientation;  // 336
  std::array<double, 6> rotation;     // 408: local rotation and rotational acceleration
  std::array<std::byte, 128> rest;    // 456 .. 583
};

struct TelemetryBuffer {
  VersionBlock version;
  std::int32_t bytes_updated;  // 8 + 1,888 × vehicle count
  std::int32_t vehicle_count;  // 0 to 128
  std::array<VehicleTelemetry, kMaxVehicles> vehicles;
};

struct ScoringBuffer {
  VersionBlock version;
  std::int32_t bytes_updated;                         // 552 + 584 × n
  ScoringInfo info;                                   // 12
  std::array<VehicleScoring, kMaxVehicles> vehicles;  // 560
};

// The track-rules record (716 bytes): action count at 16, participant count at 28; the arrays' raw
// pointers at 20 and 452 mean something only inside the game process.
struct TrackRules {
  std::array<std::byte, 16> head;
  std::int32_t action_count;  // 16
  std::array<std::byte, 8> actions;
  std::int32_t participant_count;  // 28
  std::array<std::byte, 420> middle;
  std::array<std::byte, 8> participants;  // 452
  std::array<std::byte, 256> tail;
};
struct TrackRulesAction {  // 16 bytes
  std::array<std::byte, 16> bytes;
};
struct TrackRulesParticipant {  // 332 bytes
  std::int32_t id;
  std::array<std::byte, 328> rest;
};

struct RulesBuffer {
  VersionBlock version;
  std::int32_t bytes_updated;  // 2,768 + 332 × p; the layout version (1) in RulesControl
  TrackRules rules;            // 12
  std::array<TrackRulesAction, kMaxVehicles> actions;            // 728
  std::array<TrackRulesParticipant, kMaxVehicles> participants;  // 2,776
};

struct ForceFeedbackBuffer {
  VersionBlock version;
  double force;
};

// One captured vehicle of the Extended buffer.
struct CapturedVehicle {
  std::int32_t id;
  std::uint8_t place;
  std::uint8_t is_player;
  std::uint8_t finish_status;
  std::uint8_t zero;
};

struct ImpactEntry {
  double max_magnitude;
  double accumulated_magnitude;
};

// The plug-in's own state (10,152 bytes).
struct ExtendedBuffer {
  VersionBlock version;
  std::array<char, 12> plugin_version;  // 8, "1.0.0.0"
  std::uint8_t is_64bit;                // 20
  std::array<std::uint8_t, 3> zero_21;
  std::array<std::byte, 40> physics_options;  // 24
  std::array<ImpactEntry, 512> impacts;       // 64
  std::uint8_t in_realtime;                   // 8,256
  std::uint8_t multimedia_thread_started;
  std::uint8_t simulation_thread_started;
  std::uint8_t session_started;
  std::uint64_t session_start_tick;  // 8,260
  std::uint64_t session_end_tick;    // 8,268
  std::uint8_t captured_game_phase;  // 8,276
  std::array<std::uint8_t, 3> zero_8277;
  std::int32_t captured_session;                                // 8,280
  std::int32_t captured_vehicle_count;                          // 8,284
  std::array<CapturedVehicle, kMaxVehicles> captured_vehicles;  // 8,288
  std::array<char, 128> reserved_text;                          // 9,312
  std::uint8_t direct_memory_active;                            // 9,440
  std::array<std::uint8_t, 3> zero_9441;
  std::uint64_t status_message_tick;  // 9,444
  std::array<char, 128> status_message;
  std::uint64_t history_message_tick;  // 9,580
  std::array<char, 128> history_message;
  float pit_speed_limit;  // 9,716
  std::uint8_t stock_car_rules;
  std::array<std::uint8_t, 3> zero_9721;
  std::int32_t double_file_type;  // 9,724; -1 when not found
  std::uint64_t lsi_phase_tick;   // 9,728
  std::array<char, 96> lsi_phase;
  std::uint64_t lsi_pit_state_tick;  // 9,832
  std::array<char, 96> lsi_pit_state;
  std::uint64_t lsi_order_tick;  // 9,936
  std::array<char, 96> lsi_order;
  std::uint64_t lsi_rules_tick;  // 10,040
  std::array<char, 96> lsi_rules;
  std::int32_t unsubscribed_mask;  // 10,144
  std::uint8_t hw_control_input;
  std::uint8_t weather_control_input;
  std::uint8_t rules_control_input;
  std::uint8_t plugin_control_input;
};

// The part of Extended the application reads: everything before the mask.
inline constexpr std::size_t kExtendedReadSize = 10'144;

struct PluginControlBuffer {
  VersionBlock version;
  std::int32_t layout_version;  // must be 1
  std::int32_t requested_subscriptions;
  std::uint8_t enable_hw_control;
  std::uint8_t enable_weather_control;
  std::uint8_t enable_rules_control;
  std::uint8_t reserved;
};

#pragma pack(pop)

// Offsets inside the Rules buffer the readers look at.
inline constexpr std::size_t kRulesActionCountOffset = 28;
inline constexpr std::size_t kRulesParticipantCountOffset = 40;

static_assert(sizeof(TrackRules) == 716);
static_assert(offsetof(TrackRules, action_count) == 16);
static_assert(offsetof(TrackRules, actions) == 20);
static_assert(offsetof(TrackRules, participant_count) == 28);
static_assert(offsetof(TrackRules, participants) == 452);
static_assert(sizeof(TrackRulesAction) == 16);
static_assert(sizeof(TrackRulesParticipant) == 332);
static_assert(sizeof(RulesBuffer) == 45'272);
static_assert(offsetof(RulesBuffer, rules) == 12);
static_assert(offsetof(RulesBuffer, rules) + offsetof(TrackRules, action_count) == kRulesActionCountOffset);
static_assert(offsetof(RulesBuffer, rules) + offsetof(TrackRules, participant_count) ==
              kRulesParticipantCountOffset);
static_assert(offsetof(RulesBuffer, actions) == 728);
static_assert(offsetof(RulesBuffer, participants) == 2'776);

static_assert(sizeof(VersionBlock) == 8);
static_assert(sizeof(WheelTelemetry) == 260);
static_assert(offsetof(WheelTelemetry, lateral_patch_velocity) == 48);
static_assert(offsetof(WheelTelemetry, longitudinal_patch_velocity) == 56);
static_assert(offsetof(WheelTelemetry, temperature) == 128);
static_assert(offsetof(WheelTelemetry, terrain_name) == 160);
static_assert(offsetof(WheelTelemetry, surface_type) == 176);
static_assert(offsetof(WheelTelemetry, rest) == 180);
static_assert(sizeof(VehicleTelemetry) == 1'888);
static_assert(offsetof(VehicleTelemetry, delta_time) == 4);
static_assert(offsetof(VehicleTelemetry, lap_number) == 20);
static_assert(offsetof(VehicleTelemetry, vehicle_name) == 32);
static_assert(offsetof(VehicleTelemetry, track_name) == 96);
static_assert(offsetof(VehicleTelemetry, position) == 160);
static_assert(offsetof(VehicleTelemetry, local_velocity) == 184);
static_assert(offsetof(VehicleTelemetry, local_acceleration) == 208);
static_assert(offsetof(VehicleTelemetry, orientation) == 232);
static_assert(offsetof(VehicleTelemetry, local_rotation) == 304);
static_assert(offsetof(VehicleTelemetry, local_rotation_acceleration) == 328);
static_assert(offsetof(VehicleTelemetry, gear) == 352);
static_assert(offsetof(VehicleTelemetry, engine_rpm) == 356);
static_assert(offsetof(VehicleTelemetry, clutch_rpm) == 380);
static_assert(offsetof(VehicleTelemetry, unfiltered_inputs) == 388);
static_assert(offsetof(VehicleTelemetry, filtered_inputs) == 420);
static_assert(offsetof(VehicleTelemetry, middle) == 452);
static_assert(offsetof(VehicleTelemetry, wheels) == 848);
static_assert(sizeof(ScoringInfo) == 548);
static_assert(offsetof(ScoringInfo, session) == 64);
static_assert(offsetof(ScoringInfo, max_laps) == 84);
static_assert(offsetof(ScoringInfo, vehicle_count) == 104);
static_assert(offsetof(ScoringInfo, game_phase) == 108);
static_assert(offsetof(ScoringInfo, start_light) == 113);
static_assert(offsetof(ScoringInfo, player_name) == 116);
static_assert(offsetof(ScoringInfo, player_file_name) == 148);
static_assert(offsetof(ScoringInfo, rest) == 212);
static_assert(sizeof(VehicleScoring) == 584);
static_assert(offsetof(VehicleScoring, laps_completed) == 100);
static_assert(offsetof(VehicleScoring, lap_distance) == 104);
static_assert(offsetof(VehicleScoring, best_times) == 128);
static_assert(offsetof(VehicleScoring, pit_stops) == 192);
static_assert(offsetof(VehicleScoring, is_player) == 196);
static_assert(offsetof(VehicleScoring, place) == 199);
static_assert(offsetof(VehicleScoring, vehicle_class) == 200);
static_assert(offsetof(VehicleScoring, time_behind_next) == 232);
static_assert(offsetof(VehicleScoring, time_behind_leader) == 244);
static_assert(offsetof(VehicleScoring, lap_start_time) == 256);
static_assert(offsetof(VehicleScoring, motion) == 264);
static_assert(offsetof(VehicleScoring, orientation) == 336);
static_assert(offsetof(VehicleScoring, rotation) == 408);
static_assert(offsetof(VehicleScoring, rest) == 456);
static_assert(sizeof(TelemetryBuffer) == 241'680);
static_assert(offsetof(TelemetryBuffer, vehicle_count) == 12);
static_assert(offsetof(TelemetryBuffer, vehicles) == 16);
static_assert(sizeof(ScoringBuffer) == 75'312);
static_assert(offsetof(ScoringBuffer, info) == 12);
static_assert(offsetof(ScoringBuffer, vehicles) == 560);
static_assert(sizeof(ForceFeedbackBuffer) == 16);
static_assert(sizeof(ExtendedBuffer) == 10'152);
static_assert(offsetof(ExtendedBuffer, is_64bit) == 20);
static_assert(offsetof(ExtendedBuffer, physics_options) == 24);
static_assert(offsetof(ExtendedBuffer, impacts) == 64);
static_assert(offsetof(ExtendedBuffer, in_realtime) == 8'256);
static_assert(offsetof(ExtendedBuffer, session_start_tick) == 8'260);
static_assert(offsetof(ExtendedBuffer, captured_game_phase) == 8'276);
static_assert(offsetof(ExtendedBuffer, captured_session) == 8'280);
static_assert(offsetof(ExtendedBuffer, captured_vehicles) == 8'288);
static_assert(offsetof(ExtendedBuffer, reserved_text) == 9'312);
static_assert(offsetof(ExtendedBuffer, direct_memory_active) == 9'440);
static_assert(offsetof(ExtendedBuffer, status_message_tick) == 9'444);
static_assert(offsetof(ExtendedBuffer, status_message) == 9'452);
static_assert(offsetof(ExtendedBuffer, history_message) == 9'588);
static_assert(offsetof(ExtendedBuffer, pit_speed_limit) == 9'716);
static_assert(offsetof(ExtendedBuffer, double_file_type) == 9'724);
static_assert(offsetof(ExtendedBuffer, lsi_phase) == 9'736);
static_assert(offsetof(ExtendedBuffer, lsi_pit_state) == 9'840);
static_assert(offsetof(ExtendedBuffer, lsi_order) == 9'944);
static_assert(offsetof(ExtendedBuffer, lsi_rules) == 10'048);
static_assert(offsetof(ExtendedBuffer, unsubscribed_mask) == kExtendedReadSize);
static_assert(sizeof(PluginControlBuffer) == 20);

}  // namespace gamelink::lmu
