#pragma once
// The shared-memory pages of the Assetto Corsa family (ACC, AC Evo, AC Rally) and the owned records
// they are copied into.
//
// Every game of the family publishes three pages: physics (one layout for all three games), graphics
// and static (ACC and AC Rally share the ACC layouts; AC Evo has its own). Pages are little-endian.
// Copies take the fields a reader needs: ACC texts are NUL-terminated UTF-16 arrays, AC Evo texts
// NUL-terminated 8-bit arrays; 32-bit flags become bools; enumerations become 8-bit values clamped to
// their known range (out of range: 0). Each page has one declarative field table (ac_page_tables.hpp)
// used both to copy a page and to write one (the fake game and the tests), so each offset is stated once.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gamelink {

// Bytes of each page that the readers use. A mapping shorter than its extent is never read.
inline constexpr std::size_t kAcPhysicsPageSize = 800;
inline constexpr std::size_t kAccGraphicsPageSize = 1588;
inline constexpr std::size_t kAccStaticPageSize = 820;
inline constexpr std::size_t kAcEvoGraphicsPageSize = 3937;
inline constexpr std::size_t kAcEvoStaticPageSize = 208;

using PhysicsPage = std::span<const std::byte, kAcPhysicsPageSize>;
using AccGraphicsPage = std::span<const std::byte, kAccGraphicsPageSize>;
using AccStaticPage = std::span<const std::byte, kAccStaticPageSize>;
using AcEvoGraphicsPage = std::span<const std::byte, kAcEvoGraphicsPageSize>;
using AcEvoStaticPage = std::span<const std::byte, kAcEvoStaticPageSize>;

// Offsets the readers and sources look at directly (the rest live in the field tables).
inline constexpr std::size_t kPacketIdOffset = 0;      // physics and graphics pages
inline constexpr std::size_t kAccStatusOffset = 4;     // ACC graphics page: 0 off, 1 replay, 2 live, 3 pause
inline constexpr std::size_t kAccSmVersionOffset = 0;  // ACC static page
inline constexpr std::size_t kAccGameVersionOffset = 30;    // ACC static page
inline constexpr std::size_t kAcEvoGameVersionOffset = 15;  // AC Evo static page
inline constexpr std::size_t kAcEvoLapOffset = 2548;  // AC Evo graphics page: the lap the sources report
inline constexpr std::size_t kAccVersionTextUnits = 15;
inline constexpr std::size_t kAcEvoVersionTextBytes = 15;

// One wheel of the physics page (front left, front right, rear left, rear right).
struct AcWheel {
  float tyre_pressure = 0;
  float wheel_angular_speed = 0;
  float suspension_travel = 0;
  float tyre_core_temperature = 0;
  float brake_temperature = 0;
  std::array<float, 3> tyre_contact_point{};
  std::array<float, 3> tyre_contact_normal{};
  std::array<float, 3> tyre_contact_heading{};
  float wheel_slip = 0;
  float slip_ratio = 0;
  float slip_angle = 0;
  float brake_pressure = 0;
  float pad_life = 0;
  float disc_life = 0;

  friend bool operator==(const AcWheel&, const AcWheel&) = default;
};

// The physics page (800 bytes), shared by the whole family.
struct AcPhysics {
  std::array<AcWheel, 4> wheels{};
  std::int32_t packet_id = 0;  // new-data counter
  float gas = 0;               // throttle, 0 to 1
  float brake = 0;             // 0 to 1
  float clutch = 0;
  float steer_angle = 0;  // steering input
  std::int32_t gear = 0;  // as published: 0 reverse, 1 neutral, 2 first gear
  std::int32_t rpms = 0;
  float fuel = 0;
  float speed_kmh = 0;
  std::array<float, 3> velocity{};
  std::array<float, 3> acc_g{};  // acceleration in g, components x, y, z
  float tc = 0;
  float abs = 0;
  float heading = 0;
  float pitch = 0;
  float roll = 0;
  std::array<float, 5> car_damage{};
  float turbo_boost = 0;
  float air_temp = 0;
  float road_temp = 0;
  std::array<float, 3> local_angular_velocity{};
  float final_ff = 0;
  float brake_bias = 0;
  std::array<float, 3> local_velocity{};
  float water_temp = 0;
  std::int32_t front_brake_compound = 0;
  std::int32_t rear_brake_compound = 0;
  float kerb_vibration = 0;
  float slip_vibration = 0;
  float g_vibration = 0;
  float abs_vibration = 0;
  bool pit_limiter_on = false;
  bool auto_shifter_on = false;
  bool is_ai_controlled = false;
  bool ignition_on = false;
  bool starter_engine_on = false;
  bool is_engine_running = false;

  friend bool operator==(const AcPhysics&, const AcPhysics&) = default;
};

// A lap time as the ACC graphics page shows it: the text and its milliseconds.
struct AccLapTime {
  std::string text;
  std::int32_t ms = 0;

  friend bool operator==(const AccLapTime&, const AccLapTime&) = default;
};

// One car of the ACC graphics page's car list.
struct AccCarPosition {
  std::int32_t car_id = 0;
  std::array<float, 3> position{};

  friend bool operator==(const AccCarPosition&, const AccCarPosition&) = default;
};

// The ACC graphics page (1,588 bytes; also AC Rally's).
struct AccGraphics {
  AccLapTime current_time;
  AccLapTime last_time;
  AccLapTime best_time;
  AccLapTime split;
  AccLapTime delta_lap_time;
  AccLapTime estimated_lap_time;
  std::int32_t last_sector_time = 0;
  std::string tyre_compound;
  std::string track_status;
  bool global_yellow = false;
  bool global_yellow1 = false;
  bool global_yellow2 = false;
  bool global_yellow3 = false;
  bool global_white = false;
  bool global_green = false;
  bool global_chequered = false;
  bool global_red = false;
  // Ordered by car id, ids unique (a repeated id keeps the later car of the page).
  std::vector<AccCarPosition> car_positions;
  std::array<float, 4> mfd_tyre_pressure{};
  std::int32_t mfd_tyre_set = 0;
  float mfd_fuel_to_add = 0;
  std::int32_t packet_id = 0;  // new-data counter
  std::int32_t completed_laps = 0;
  std::int32_t position = 0;
  float session_time_left = 0;
  float distance_traveled = 0;
  std::int32_t current_sector_index = 0;
  float normalized_car_position = 0;
  std::int32_t player_car_id = 0;
  float penalty_time = 0;
  float wind_speed = 0;
  float wind_direction = 0;
  std::int32_t main_display_index = 0;
  std::int32_t secondary_display_index = 0;
  std::int32_t tc_level = 0;
  std::int32_t tc_cut_level = 0;
  std::int32_t engine_map = 0;
  std::int32_t abs_level = 0;
  float fuel_per_lap = 0;
  std::int32_t lights_stage = 0;
  float exhaust_temperature = 0;
  std::int32_t wiper_level = 0;
  std::int32_t driver_stint_total_time_left = 0;
  std::int32_t driver_stint_time_left = 0;
  std::int32_t session_index = 0;
  float used_fuel = 0;
  float fuel_estimated_laps = 0;
  std::int32_t missing_mandatory_pits = 0;
  float time_of_day = 0;
  std::int32_t current_tyre_set = 0;
  std::int32_t strategy_tyre_set = 0;
  bool is_in_pit = false;
  bool ideal_line_on = false;
  bool is_in_pit_lane = false;
  bool mandatory_pit_done = false;
  bool is_setup_menu_visible = false;
  bool rain_lights = false;
  bool flashing_lights = false;
  bool rain_tyres = false;
  bool is_delta_positive = false;
  bool is_valid_lap = false;
  bool direction_light_left = false;
  bool direction_light_right = false;
  std::uint8_t status = 0;                   // 0 off, 1 replay, 2 live, 3 pause
  std::uint8_t rain_intensity = 0;           // 0 to 5
  std::uint8_t rain_intensity_in_10min = 0;  // 0 to 5
  std::uint8_t rain_intensity_in_30min = 0;  // 0 to 5
  std::uint8_t track_grip_status = 0;        // 0 to 6
  std::uint8_t flag = 0;                     // 1 to 8; 0 none or unknown
  std::uint8_t session_type = 0;             // published 0 to 8 plus one; 0 unknown
  std::uint8_t penalty = 0;                  // 1 to 21; 0 none or unknown

  // The car with `car_id`, or nullptr.
  [[nodiscard]] const AccCarPosition* find_car(std::int32_t car_id) const;

  friend bool operator==(const AccGraphics&, const AccGraphics&) = default;
};

// The ACC static page (820 bytes; also AC Rally's), copied once per connection.
struct AccStatic {
  std::string sm_version;  // shared-memory version, "major.minor"
  std::string ac_version;  // game version
  std::string car_model;
  std::string track;
  std::string track_configuration;
  std::string player_name;
  std::string player_surname;
  std::string player_nick;
  std::string dry_tyres_name;
  std::string wet_tyres_name;
  std::array<float, 4> aids{};  // fuel rate, tyre wear rate, mechanical damage, tyre blankets
  float aid_stability = 0;
  bool aid_auto_clutch = false;
  bool aid_auto_blip = false;
  std::int32_t num_sessions = 0;
  std::int32_t num_cars = 0;
  std::int32_t sector_count = 0;
  std::int32_t max_rpm = 0;
  float max_fuel = 0;
  std::int32_t penalties_enabled = 0;
  std::int32_t pit_window_start = 0;
  std::int32_t pit_window_end = 0;
  bool is_online = false;

  friend bool operator==(const AccStatic&, const AccStatic&) = default;
};

// The AC Evo graphics page (3,937 bytes), copied whole on every change. Fields are kept as published:
// `image` holds the page's bytes for the ranges the copy takes (zero elsewhere) with one-byte flags
// normalised to 0/1 and enumerations clamped; texts are decoded once. Read values with value_at /
// flag_at / text_at at their page offsets.
struct AcEvoGraphics {
  std::array<std::byte, kAcEvoGraphicsPageSize> image{};
  struct Text {
    std::uint16_t offset = 0;
    std::string value;
    friend bool operator==(const Text&, const Text&) = default;
  };
  std::vector<Text> texts;                          // in page order
  std::vector<std::array<float, 3>> car_positions;  // at most 60

  // The value stored at `offset` (T: a 1-, 2- or 4-byte integer or float). Offsets past the page give 0.
  template <class T>
  [[nodiscard]] T value_at(std::size_t offset) const;
  [[nodiscard]] bool flag_at(std::size_t offset) const { return value_at<std::uint8_t>(offset) != 0; }
  // The decoded text starting at `offset`, or empty text when none is copied there.
  [[nodiscard]] std::string_view text_at(std::size_t offset) const;

  [[nodiscard]] std::int32_t packet_id() const { return value_at<std::int32_t>(kPacketIdOffset); }
  [[nodiscard]] std::uint8_t status() const { return value_at<std::uint8_t>(4); }

  friend bool operator==(const AcEvoGraphics&, const AcEvoGraphics&) = default;
};

// The AC Evo static page (208 bytes), copied once per connection. Fields whose meaning the sources do
// not need are named by their page offset and kept as published.
struct AcEvoStatic {
  std::string sm_version;
  std::string game_version;
  std::string text_36;
  std::string text_92;
  std::string text_136;
  std::string text_169;
  std::uint8_t value_32 = 0;  // published 0 to 3 plus one; otherwise 0
  std::uint8_t value_72 = 0;  // 1 and 2 kept; otherwise 0
  float float_76 = 0;
  float float_80 = 0;
  float float_128 = 0;
  float float_132 = 0;
  float float_204 = 0;
  std::int32_t int_88 = 0;
  std::uint8_t byte_69 = 0;
  std::uint8_t byte_70 = 0;
  bool flag_84 = false;
  bool flag_85 = false;
  bool flag_86 = false;

  friend bool operator==(const AcEvoStatic&, const AcEvoStatic&) = default;
};

// Text conversions of the copies.
// The units up to the first zero unit (all when none), decoded strictly as UTF-16 (invalid: empty text).
[[nodiscard]] std::string wide_cstr_to_string(std::span<const char16_t> units);
// The bytes up to the first zero byte (all when none) as UTF-8, invalid sequences replaced by U+FFFD.
[[nodiscard]] std::string cstr_to_string(std::span<const char> bytes);

// Page copies. The span types guarantee the page extent; callers slice a view that is long enough.
[[nodiscard]] AcPhysics copy_physics_page(PhysicsPage page);
[[nodiscard]] AccGraphics copy_graphics_page(AccGraphicsPage page);
[[nodiscard]] AccStatic copy_acc_static_page(AccStaticPage page);
[[nodiscard]] AcEvoGraphics copy_evo_graphics_page(AcEvoGraphicsPage page);
[[nodiscard]] AcEvoStatic copy_evo_static_page(AcEvoStaticPage page);

// The packet counter at offset 0 of a physics or graphics page.
[[nodiscard]] std::int32_t page_packet_id(std::span<const std::byte> page);
// The ACC graphics page's raw status (offset 4).
[[nodiscard]] std::int32_t acc_page_status(AccGraphicsPage page);

// Writers (fake games and tests): the inverse of the copies over the same tables. Bytes the table
// does not cover are left as they are; a text longer than its array is cut (a full array has no
// terminating zero, as the copies accept).
void write_physics_page(const AcPhysics& record, std::span<std::byte, kAcPhysicsPageSize> page);
void write_graphics_page(const AccGraphics& record, std::span<std::byte, kAccGraphicsPageSize> page);
void write_acc_static_page(const AccStatic& record, std::span<std::byte, kAccStaticPageSize> page);
void write_evo_graphics_page(const AcEvoGraphics& record, std::span<std::byte, kAcEvoGraphicsPageSize> page);
void write_evo_static_page(const AcEvoStatic& record, std::span<std::byte, kAcEvoStaticPageSize> page);

// Static page checks, run on the static page's version texts when a source connects.
// ACC: the shared-memory version must be "1.<minor>" with minor >= 8 (each dot-separated piece an
// unsigned 16-bit number, at least two pieces).
[[nodiscard]] bool check_acc_static(std::string_view sm_version);
// AC Rally (ACC static layout) and AC Evo: refuses a game version beginning with "1."; accepts anything
// else. An empty text is accepted as AcceptedEmpty: the connecting source then logs (info) the line
// kEvoStaticEmptyText at kAcRallyUtilTarget or kAcEvoUtilTarget.
enum class EvoStaticCheck : std::uint8_t { Refused, Accepted, AcceptedEmpty };
[[nodiscard]] EvoStaticCheck check_evo_static(std::string_view game_version);

inline constexpr std::string_view kEvoStaticEmptyText = "Connect to rally, treat as AC Evo for now";
inline constexpr std::string_view kAcRallyUtilTarget = "gamelink::assetto_corsa_rally::util";
inline constexpr std::string_view kAcEvoUtilTarget = "gamelink::assetto_corsa_evo::util";

template <class T>
T AcEvoGraphics::value_at(std::size_t offset) const {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "page values are 1, 2 or 4 bytes");
  if (offset > image.size() || image.size() - offset < sizeof(T)) {
    return T{};
  }
  std::array<std::byte, sizeof(T)> raw{};
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    raw[i] = image[offset + i];
  }
  return std::bit_cast<T>(raw);
}

}  // namespace gamelink
