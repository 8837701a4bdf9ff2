#pragma once
// The built-in effect sets: for every game an immersive set (all five effects) and a competitive set
// (wheel slip, with ABS for every game but AMS2), three presets for Assetto Corsa, and the three
// built-in profiles made from those presets. The sets are tables of data (built_in_set_specs); one
// builder turns any of them into effects.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/effect.hpp"
#include "effects/gear_shift.hpp"
#include "effects/seat.hpp"
#include "effects/timer_service.hpp"
#include "profiles/error.hpp"
#include "profiles/profile.hpp"
#include "telemetry/game.hpp"

namespace profiles {

// Effect set names that stand for the built-in sets of the running game.
inline constexpr std::string_view kInternalImmersive = "INTERNAL:IMMERSIVE";
inline constexpr std::string_view kInternalCompetitive = "INTERNAL:COMPETITIVE";

// The payload of EffectSetType's Custome variants (spelled so).
enum class PresetKind : std::uint8_t { ImmersiveGT, CompetetiveGT, ImmersiveStreetCar };

// A built-in set type, stored in one byte: Custome(ImmersiveGT) 0, Custome(CompetetiveGT) 1,
// Custome(ImmersiveStreetCar) 2, Competitive 3, Immersive 4. A stored byte may hold anything; values
// outside the table are refused where they are used, as UnknownSetType.
enum class EffectSetType : std::uint8_t {
  CustomeImmersiveGT = 0,
  CustomeCompetetiveGT = 1,
  CustomeImmersiveStreetCar = 2,
  Competitive = 3,
  Immersive = 4,
};

constexpr EffectSetType custome(PresetKind kind) {
  return static_cast<EffectSetType>(static_cast<std::uint8_t>(kind));
}

// "Custome(ImmersiveGT)", "Custome(CompetetiveGT)", "Custome(ImmersiveStreetCar)", "Competitive",
// "Immersive"; "Unknown(<byte>)" outside the table.
std::string effect_set_type_text(EffectSetType type);

// "Immersive" and "Competitive" (exact) from a command argument; any other text is UnknownSetType
// with the text "not yet implemented: Not used yet".
Result<EffectSetType> effect_set_type_from_text(std::string_view text);

// ---------------------------------------------------------------------------------------------
// The set definitions, as data.

struct EngineBlock {
  float relative_gain;
  float rpm_min;
  float rpm_max;
};
struct GearBlock {
  float relative_gain;
  effects::GearShiftSettings settings;
};
enum class AbsZones : std::uint8_t { Seat, Mixed };
struct AbsBlock {
  AbsZones zones;
  float relative_gain;
};
struct RoadBlock {
  float relative_gain;  // both sides
};
// Middle: each wheel on its side's middle zone. Crossed: front wheels also on the front seat zones,
// rear wheels on the backrest zones of the opposite side.
enum class SlipZones : std::uint8_t { Middle, Crossed };
struct SlipPair {
  float relative_gain;
  float start_slip;
  float max_slip;
};
struct SlipBlock {
  SlipZones zones;
  SlipPair front;
  SlipPair rear;
};

enum class BlockKind : std::uint8_t { Engine, Gear, Abs, Road, Slip };

// One block of a set; only the member of its kind is used.
struct SetBlock {
  BlockKind kind;
  EngineBlock engine{};
  GearBlock gear{};
  AbsBlock abs{};
  RoadBlock road{};
  SlipBlock slip{};
};

struct SetSpec {
  std::string_view id;  // "S1" ... "S15"
  std::string_view description;
  std::vector<SetBlock> blocks;  // objects are built in this order
};

// The fifteen sets, S1 first.
std::span<const SetSpec> built_in_set_specs();

// The set the game and set type choose; UnknownSetType for a type or game outside the tables.
Result<const SetSpec*> choose_set(telemetry::Game game, EffectSetType type);

// Logs "Load internal effect set for: <game's long name> - <type text>" at info level, then builds
// the chosen set with the gains and rate. `env` must outlive the effects.
Result<effects::EffectList> load_internal_effect_set(telemetry::Game game, EffectSetType type,
                                                     std::uint32_t sample_rate, float seat_gain,
                                                     float backrest_gain, const effects::EffectEnv& env);

// A built-in profile: default_profile() named `name`, by "Powered by Tarvik!", for AC, holding the UI
// view (effects_to_ui_effects) of the AC set of `type` at gains 0.8 and 0.8.
Result<ProfileV2> build_internal_profile(std::string_view name, EffectSetType type,
                                         std::uint32_t sample_rate);

struct BuiltInProfile {
  std::string_view name;
  EffectSetType type;
};

// "Immersive AC GT", "Competitive AC GT", "Immersive AC Street Cars".
inline constexpr std::array<BuiltInProfile, 3> kBuiltInProfiles = {{
    {"Immersive AC GT", custome(PresetKind::ImmersiveGT)},
    {"Competitive AC GT", custome(PresetKind::CompetetiveGT)},
    {"Immersive AC Street Cars", custome(PresetKind::ImmersiveStreetCar)},
}};

}  // namespace profiles
