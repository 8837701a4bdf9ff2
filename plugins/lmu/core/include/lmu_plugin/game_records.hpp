#pragma once
// The game's records as its internals-plugin interface (version 7) hands them to the plug-in, and the
// plug-in's own buffer layouts built from them. Only the fields the plug-in reads or writes are named;
// everything else is opaque bytes that keep the records' sizes. 4-byte packing, as the game delivers
// them. Pointer fields are the game's raw 64-bit values: they mean something only inside the game
// process (pointer_at reads them there).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gamelink/lmu_contract.hpp"

namespace lmu_plugin::game {

using gamelink::lmu::kMaxVehicles;
using gamelink::lmu::VersionBlock;
// The telemetry and scoring records are those of the shared contract.
using TelemetryRecord = gamelink::lmu::VehicleTelemetry;
// The session scoring record: its results text pointer at 96, the vehicle array pointer at 540.
using ScoringRecord = gamelink::lmu::ScoringInfo;
inline constexpr std::size_t kScoringVehiclesPointer = 540;
using VehicleScoringRecord = gamelink::lmu::VehicleScoring;
// The track rules and their buffer, which the reader copies too.
using TrackRulesRecord = gamelink::lmu::TrackRules;
using TrackRulesAction = gamelink::lmu::TrackRulesAction;
using TrackRulesParticipant = gamelink::lmu::TrackRulesParticipant;
using RulesBuffer = gamelink::lmu::RulesBuffer;

#pragma pack(push, 4)

using RawPointer = std::array<std::byte, 8>;

// Multi-session rules (356 bytes).
struct MultiSessionRulesRecord {
  std::array<std::byte, 40> head;
  std::int32_t participant_count;  // 40
  RawPointer participants;         // 44
  std::array<std::byte, 304> tail;
};
struct MultiSessionParticipant {  // 308 bytes
  std::array<std::byte, 308> bytes;
};

struct GraphicsRecord {  // version 2, 264 bytes
  std::array<std::byte, 264> bytes;
};

struct PitMenuRecord {  // 332 bytes
  std::int32_t category_index;
  std::array<char, 32> category_name;  // 4
  std::int32_t choice_index;           // 36
  std::array<char, 32> choice_text;    // 40
  std::int32_t choice_count;           // 72
  std::array<std::byte, 256> rest;
};

struct WeatherRecord {  // 616 bytes
  std::array<std::byte, 616> bytes;
};

struct PhysicsOptionsRecord {  // 40 bytes
  std::array<std::byte, 40> bytes;
};

// A custom variable as the game lists and passes it: caption, number of settings, current setting.
struct CustomVariable {
  std::array<char, 128> caption;
  std::int32_t setting_count;
  std::int32_t current_setting;
};
struct CustomSetting {
  std::array<char, 128> name;
};

// The plug-in's buffers built from the game's records (see gamelink/lmu_contract.hpp for the rest).
struct MultiRulesBuffer {
  VersionBlock version;
  std::int32_t bytes_updated;                                      // 360 + 308 × p
  MultiSessionRulesRecord rules;                                   // 12
  std::array<MultiSessionParticipant, kMaxVehicles> participants;  // 368
};
struct GraphicsBuffer {
  VersionBlock version;
  GraphicsRecord graphics;
};
struct PitInfoBuffer {
  VersionBlock version;
  PitMenuRecord menu;
};
struct WeatherBuffer {
  VersionBlock version;
  double track_node_size;
  WeatherRecord weather;
};
struct HWControlInput {
  VersionBlock version;
  std::int32_t layout_version;
  std::array<char, 96> control_name;  // NUL-terminated
  double value;                       // 108
};
struct WeatherControlInput {
  VersionBlock version;
  std::int32_t layout_version;
  WeatherRecord weather;
};

#pragma pack(pop)

// Reads a raw pointer field; meaningful only inside the game process.
template <class T>
T* pointer_at(const RawPointer& raw) {
  T* value;
  static_assert(sizeof value == sizeof raw);
  std::memcpy(&value, raw.data(), sizeof value);
  return value;
}

// The vehicle array of a scoring record; meaningful only inside the game process.
inline const VehicleScoringRecord* scoring_vehicles(const ScoringRecord& info) {
  RawPointer raw;
  std::memcpy(raw.data(), info.rest.data() + (kScoringVehiclesPointer - offsetof(ScoringRecord, rest)),
              raw.size());
  return pointer_at<const VehicleScoringRecord>(raw);
}

static_assert(offsetof(ScoringRecord, rest) + sizeof(ScoringRecord::rest) == kScoringVehiclesPointer + 8);
static_assert(sizeof(MultiSessionRulesRecord) == 356);
static_assert(offsetof(MultiSessionRulesRecord, participant_count) == 40);
static_assert(offsetof(MultiSessionRulesRecord, participants) == 44);
static_assert(sizeof(MultiSessionParticipant) == 308);
static_assert(sizeof(GraphicsRecord) == 264);
static_assert(sizeof(PitMenuRecord) == 332);
static_assert(offsetof(PitMenuRecord, choice_index) == 36);
static_assert(offsetof(PitMenuRecord, choice_text) == 40);
static_assert(offsetof(PitMenuRecord, choice_count) == 72);
static_assert(sizeof(WeatherRecord) == 616);
static_assert(sizeof(PhysicsOptionsRecord) == 40);
static_assert(sizeof(CustomVariable) == 136);
static_assert(sizeof(MultiRulesBuffer) == 39'792);
static_assert(offsetof(MultiRulesBuffer, participants) == 368);
static_assert(sizeof(GraphicsBuffer) == 272);
static_assert(sizeof(PitInfoBuffer) == 340);
static_assert(sizeof(WeatherBuffer) == 632);
static_assert(offsetof(WeatherBuffer, weather) == 16);
static_assert(sizeof(HWControlInput) == 116);
static_assert(offsetof(HWControlInput, value) == 108);
static_assert(sizeof(WeatherControlInput) == 628);

}  // namespace lmu_plugin::game
