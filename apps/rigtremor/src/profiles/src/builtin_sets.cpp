/*
 * Turns a game and a stored set type into a fixed list of running effect objects. The static set
 * table holds fifteen sets, each a list of blocks made by the small block helpers. kChoice picks
 * one set per game and type. append_block then expands each block into one, two or four effect
 * objects, with zones from the constant zone tables. build_internal_profile runs the same path on
 * a throwaway clock and timer service, and turns the objects back into UiEffect entries to make an
 * Assetto Corsa profile.
 */
#include "profiles/builtin_sets.hpp"

#include <memory>

#include "effects/abs.hpp"
#include "effects/engine.hpp"
#include "effects/road_feel.hpp"
#include "effects/wheel_slip.hpp"
#include "profiles/registry.hpp"
#include "support/clock.hpp"
#include "support/log.hpp"

namespace profiles {
namespace {

using effects::SeatZone;
using effects::ZoneList;
using telemetry::Game;

// Zones of the blocks.
const ZoneList kEngineZones = {{SeatZone::SeatFrontLeft, 0.4f},
                               {SeatZone::SeatFrontRight, 0.4f},
                               {SeatZone::BackrestBottomLeft, 0.6f},
                               {SeatZone::BackrestBottomRight, 0.6f}};
const ZoneList kGearZones = {{SeatZone::SeatFrontLeft, 0.3f},
                             {SeatZone::SeatFrontRight, 0.3f},
                             {SeatZone::BackrestBottomLeft, 0.8f},
                             {SeatZone::BackrestBottomRight, 0.8f}};
const ZoneList kAbsSeatZones = {{SeatZone::SeatFrontLeft, 1.0f},
                                {SeatZone::SeatFrontRight, 1.0f},
                                {SeatZone::SeatMiddleLeft, 1.0f},
                                {SeatZone::SeatMiddleRight, 1.0f}};
const ZoneList kAbsMixedZones = {{SeatZone::SeatFrontRight, 0.9f},
                                 {SeatZone::SeatFrontLeft, 0.9f},
                                 {SeatZone::BackrestBottomLeft, 0.2f},
                                 {SeatZone::BackrestBottomRight, 0.2f}};
const ZoneList kRoadFrontZones = {{SeatZone::SeatFrontLeft, 0.9f}, {SeatZone::SeatFrontRight, 0.9f}};
const ZoneList kRoadRearZones = {{SeatZone::BackrestBottomLeft, 0.9f}, {SeatZone::BackrestBottomRight, 0.9f}};
// Per wheel, in the order front left, front right, rear left, rear right.
const std::array<ZoneList, 4> kSlipMiddleZones = {{
    {{SeatZone::SeatMiddleLeft, 1.0f}},
    {{SeatZone::SeatMiddleRight, 1.0f}},
    {{SeatZone::BackrestMiddleLeft, 1.0f}},
    {{SeatZone::BackrestMiddleRight, 1.0f}},
}};
// Crossed differs from Middle in two ways: each front wheel adds its front seat zone, and the rear
// wheels take the opposite side's backrest zones, so rear left drives the right-hand ones.
const std::array<ZoneList, 4> kSlipCrossedZones = {{
    {{SeatZone::SeatMiddleLeft, 1.0f}, {SeatZone::SeatFrontLeft, 1.0f}},
    {{SeatZone::SeatMiddleRight, 1.0f}, {SeatZone::SeatFrontRight, 1.0f}},
    {{SeatZone::BackrestMiddleRight, 1.0f}, {SeatZone::BackrestBottomRight, 1.0f}},
    {{SeatZone::BackrestMiddleLeft, 1.0f}, {SeatZone::BackrestBottomLeft, 1.0f}},
}};

// Each helper sets only the member that matches its kind; append_block reads that member alone, so
// a kind and its member must always agree.
SetBlock engine(float relative_gain, float rpm_min, float rpm_max) {
  return {.kind = BlockKind::Engine, .engine = {relative_gain, rpm_min, rpm_max}};
}
SetBlock gear(float relative_gain, effects::GearShiftSettings settings = {}) {
  return {.kind = BlockKind::Gear, .gear = {relative_gain, settings}};
}
SetBlock abs_seat(float relative_gain) {
  return {.kind = BlockKind::Abs, .abs = {AbsZones::Seat, relative_gain}};
}
SetBlock abs_mixed(float relative_gain) {
  return {.kind = BlockKind::Abs, .abs = {AbsZones::Mixed, relative_gain}};
}
SetBlock road(float relative_gain) {
  return {.kind = BlockKind::Road, .road = {relative_gain}};
}
SetBlock slip_middle(SlipPair front, SlipPair rear) {
  return {.kind = BlockKind::Slip, .slip = {SlipZones::Middle, front, rear}};
}
SetBlock slip_crossed(SlipPair front, SlipPair rear) {
  return {.kind = BlockKind::Slip, .slip = {SlipZones::Crossed, front, rear}};
}

// Built once on first call, which C++ makes thread-safe for a function-local static. choose_set
// and built_in_set_specs hand out pointers and spans into it that stay valid for the whole
// program. Its order is part of the contract: kChoice entries are 1-based positions in this
// vector, so inserting or reordering a set shifts every later choice.
const std::vector<SetSpec>& set_table() {
  // Shared slip settings of a competitive set and its immersive sibling.
  constexpr SlipPair kLmuFront{1.5f, 1.35f, 7.0f}, kLmuRear{1.7f, 1.3f, 5.0f};
  constexpr SlipPair kPmrFront{1.5f, 3.0f, 10.0f}, kPmrRear{1.7f, 2.5f, 10.0f};
  constexpr SlipPair kR3eFront{1.5f, 0.5f, 6.0f}, kR3eRear{1.7f, 1.2f, 8.0f};
  constexpr SlipPair kAms2Front{1.5f, 0.7f, 6.0f}, kAms2Rear{1.7f, 1.2f, 8.0f};
  static const std::vector<SetSpec> table = {
      {"S1",
       "AC immersive preset",
       {engine(0.2f, 1700, 8000), gear(2.0f), abs_mixed(1.6f), road(1.3f),
        slip_middle({2.5f, 0.8f, 6.0f}, {2.7f, 0.6f, 10.0f})}},
      {"S2",
       "AC competitive GT preset",
       {abs_seat(1.5f), slip_crossed({1.3f, 0.9f, 5.0f}, {1.5f, 0.8f, 8.0f})}},
      {"S3", "competitive", {abs_seat(1.5f), slip_crossed({1.0f, 1.1f, 5.0f}, {1.5f, 1.0f, 8.0f})}},
      {"S4",
       "immersive",
       {engine(0.2f, 1700, 8000), gear(3.5f), abs_mixed(1.6f), road(1.0f),
        slip_middle({1.5f, 1.0f, 6.0f}, {1.7f, 0.8f, 10.0f})}},
      {"S5",
       "iRacing immersive",
       {engine(0.2f, 1700, 8000), gear(3.5f), abs_mixed(1.6f), road(1.0f),
        slip_middle({0.8f, 0.0f, 20.0f}, {0.8f, 0.0f, 20.0f})}},
      {"S6", "iRacing competitive", {abs_seat(1.5f), slip_crossed({1.0f, 0.0f, 20.0f}, {1.5f, 0.0f, 20.0f})}},
      {"S7",
       "F1",
       {abs_seat(1.5f), engine(0.2f, 3600, 20000), gear(2.0f, {12, 200, 50.0f}), road(1.0f),
        slip_middle({1.5f, 0.6f, 12.0f}, {1.7f, 0.6f, 10.0f})}},
      {"S8", "LMU competitive", {abs_mixed(1.6f), slip_middle(kLmuFront, kLmuRear)}},
      {"S9",
       "LMU immersive",
       {engine(0.2f, 1300, 8000), gear(2.8f), abs_mixed(1.6f), road(1.0f), slip_middle(kLmuFront, kLmuRear)}},
      {"S10", "PMR competitive", {abs_mixed(1.6f), slip_middle(kPmrFront, kPmrRear)}},
      // 80000, not 8000: the shipped PMR set has it so.
      {"S11",
       "PMR immersive",
       {engine(0.2f, 1300, 80000), gear(2.8f), abs_mixed(1.6f), road(1.0f),
        slip_middle(kPmrFront, kPmrRear)}},
      {"S12", "R3E competitive", {abs_seat(1.5f), slip_middle(kR3eFront, kR3eRear)}},
      {"S13",
       "R3E immersive",
       {engine(0.2f, 1700, 8000), gear(3.5f), abs_mixed(2.0f), road(1.0f), slip_middle(kR3eFront, kR3eRear)}},
      {"S14", "AMS2 competitive", {slip_middle(kAms2Front, kAms2Rear)}},
      {"S15",
       "AMS2 immersive",
       {engine(0.15f, 1674, 8500), gear(3.5f), road(2.0f), abs_seat(1.5f),
        slip_middle(kAms2Front, kAms2Rear)}},
  };
  return table;
}

// Set number (1-based) per game, by stored set type: Custome(ImmersiveGT), Custome(CompetetiveGT),
// Custome(ImmersiveStreetCar), Competitive, Immersive.
constexpr std::size_t kTypeCount = 5;
// Rows are indexed by the Game's numeric value and columns by the EffectSetType's numeric value.
// Each entry n selects set_table()[n - 1]. For example, iRacing with Competitive is row 4, column
// 3, which holds 6 and picks "S6". Every entry must stay within 1..15 for the table above.
constexpr std::array<std::array<std::uint8_t, kTypeCount>, telemetry::kGameCount> kChoice = {{
    {1, 2, 1, 3, 4},       // AC
    {3, 3, 3, 3, 4},       // ACC
    {3, 3, 3, 3, 4},       // ACEVO
    {3, 3, 3, 3, 4},       // ACRally
    {5, 5, 5, 6, 5},       // iRacing
    {7, 7, 7, 7, 7},       // F1 24
    {7, 7, 7, 7, 7},       // F1 25
    {8, 8, 8, 8, 9},       // LMU
    {10, 10, 10, 10, 11},  // PMR
    {12, 12, 12, 12, 13},  // R3E
    {14, 14, 14, 14, 15},  // AMS2
}};

Error unknown_set_type(std::string text) {
  return Error{ErrorKind::UnknownSetType, std::move(text)};
}

// Objects are appended in block order, and a block's own objects stay together. Engine, Gear and
// Abs add one object each, Road adds front then rear, and Slip adds four in kAllWheels order. The
// constructors take gain, seat, back and rate in different orders, so check each call against its
// constructor.
void append_block(effects::EffectList& list, const SetBlock& block, std::uint32_t rate, float seat,
                  float back, const effects::EffectEnv& env) {
  switch (block.kind) {
    case BlockKind::Engine:
      list.push_back(std::make_unique<effects::Engine>(kEngineZones, seat, back, rate,
                                                       block.engine.relative_gain, block.engine.rpm_min,
                                                       block.engine.rpm_max));
      return;
    case BlockKind::Gear:
      // GearShift dereferences env.timers and WheelSlip dereferences env.clock, so a set holding
      // either block needs those pointers set in env.
      list.push_back(std::make_unique<effects::GearShift>(kGearZones, block.gear.relative_gain, seat, back,
                                                          rate, block.gear.settings, *env.timers));
      return;
    case BlockKind::Abs:
      list.push_back(
          std::make_unique<effects::Abs>(block.abs.zones == AbsZones::Seat ? kAbsSeatZones : kAbsMixedZones,
                                         seat, back, rate, block.abs.relative_gain));
      return;
    case BlockKind::Road:
      list.push_back(std::make_unique<effects::RoadFeelFrontRear>(
          effects::RoadSide::Front, kRoadFrontZones, block.road.relative_gain, seat, back, rate));
      list.push_back(std::make_unique<effects::RoadFeelFrontRear>(
          effects::RoadSide::Rear, kRoadRearZones, block.road.relative_gain, seat, back, rate));
      return;
    case BlockKind::Slip: {
      // Both tables are per wheel, and zones[wheel] uses the Wheel value as the index. The wheel
      // order of kAllWheels and the enum values must therefore match the table order of front
      // left, front right, rear left, rear right.
      const auto& zones = block.slip.zones == SlipZones::Middle ? kSlipMiddleZones : kSlipCrossedZones;
      for (auto wheel : effects::kAllWheels) {
        // Both front wheels share the block's front pair and both rear wheels share the rear pair,
        // so a set tunes slip per axle, not per wheel.
        const bool front = wheel == effects::Wheel::FrontLeft || wheel == effects::Wheel::FrontRight;
        const SlipPair& pair = front ? block.slip.front : block.slip.rear;
        list.push_back(std::make_unique<effects::WheelSlip>(wheel, zones[static_cast<std::size_t>(wheel)],
                                                            pair.relative_gain, seat, back, pair.start_slip,
                                                            pair.max_slip, rate, *env.clock));
      }
      return;
    }
  }
}

}  // namespace

// Only the two Custome types and Competitive and Immersive have names. The closing return covers a
// value outside the enumerators, such as one cast from a stored number: 7 gives "Unknown(7)".
std::string effect_set_type_text(EffectSetType type) {
  switch (type) {
    case EffectSetType::CustomeImmersiveGT:
      return "Custome(ImmersiveGT)";
    case EffectSetType::CustomeCompetetiveGT:
      return "Custome(CompetetiveGT)";
    case EffectSetType::CustomeImmersiveStreetCar:
      return "Custome(ImmersiveStreetCar)";
    case EffectSetType::Competitive:
      return "Competitive";
    case EffectSetType::Immersive:
      return "Immersive";
  }
  return "Unknown(" + std::to_string(static_cast<unsigned>(type)) + ")";
}

// Only "Immersive" and "Competitive" are accepted, and the match is exact and case-sensitive.
// Every other text fails with UnknownSetType, including the three Custome names that
// effect_set_type_text produces.
Result<EffectSetType> effect_set_type_from_text(std::string_view text) {
  if (text == "Immersive") {
    return EffectSetType::Immersive;
  }
  if (text == "Competitive") {
    return EffectSetType::Competitive;
  }
  return support::fail(unknown_set_type("not yet implemented: Not used yet"));
}

std::span<const SetSpec> built_in_set_specs() {
  return set_table();
}

// Both indices are range-checked before kChoice is read, because an out-of-range Game or type
// would otherwise index past the array. An unknown game is reported by its number, because it has
// no name to show.
Result<const SetSpec*> choose_set(Game game, EffectSetType type) {
  const auto game_index = static_cast<std::size_t>(game);
  const auto type_index = static_cast<std::size_t>(type);
  if (game_index >= kChoice.size()) {
    return support::fail(unknown_set_type("no built-in effect set for game " + std::to_string(game_index)));
  }
  if (type_index >= kTypeCount) {
    return support::fail(unknown_set_type("no built-in effect set of type " + effect_set_type_text(type)));
  }
  return &set_table()[kChoice[game_index][type_index] - 1];
}

// The effect list is built only once the set is chosen, so a failed choice returns before anything
// is logged or constructed.
Result<effects::EffectList> load_internal_effect_set(Game game, EffectSetType type, std::uint32_t sample_rate,
                                                     float seat_gain, float backrest_gain,
                                                     const effects::EffectEnv& env) {
  auto set = choose_set(game, type);
  if (!set) {
    return support::fail(std::move(set.error()));
  }
  support::logger("app_lib::effects::customization::default_effect_sets")
      ->info("Load internal effect set for: {} - {}", telemetry::game_long_name(game),
             effect_set_type_text(type));
  effects::EffectList list;
  for (const auto& block : (*set)->blocks) {
    append_block(list, block, sample_rate, seat_gain, backrest_gain, env);
  }
  return list;
}

// The game is always Assetto Corsa, so only the AC row of kChoice applies: CustomeImmersiveGT and
// CustomeImmersiveStreetCar give S1, CustomeCompetetiveGT gives S2, Competitive gives S3 and
// Immersive gives S4. clock and timers are locals, so the effects built here must not outlive this
// call. Only their UiEffect form is kept.
Result<ProfileV2> build_internal_profile(std::string_view name, EffectSetType type,
                                         std::uint32_t sample_rate) {
  // The effects are built only to be read back; their clock and timers never run.
  support::VirtualClock clock;
  effects::ManualTimerService timers(clock);
  auto list = load_internal_effect_set(Game::AssettoCorsa, type, sample_rate, 0.8f, 0.8f,
                                       effects::EffectEnv{&clock, &timers});
  if (!list) {
    return support::fail(std::move(list.error()));
  }
  ProfileV2 profile = default_profile();
  profile.profile_name = std::string(name);
  profile.author = "Powered by Tarvik!";
  profile.game = Game::AssettoCorsa;
  // effects_to_ui_effects merges objects back into UiEffect entries. S1's front and rear road
  // objects become one "roadFeel" entry, and its four slip objects become one "wheelSlip" entry.
  profile.effect_sets = effects_to_ui_effects(*list);
  return profile;
}

}  // namespace profiles
