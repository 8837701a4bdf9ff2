/*
 * Turns the Assetto Corsa family's shared-memory pages into records and back. The physics, ACC
 * graphics and both static pages are tuples of field descriptors that read_fields and write_fields
 * walk in either direction. The ACC graphics page also has a car list, which is read into a vector
 * sorted by car id. The AC Evo graphics page is instead copied into a byte image through a table
 * of ranges, and each range's kind decides how its bytes are normalized. Its texts go into a list
 * sorted by offset, and its car positions are read on their own. Text helpers convert the pages'
 * NUL-terminated UTF-16 or 8-bit arrays to and from UTF-8. Two version checks at the end decide
 * whether a static page's version text is accepted.
 */
#include "gamelink/ac_pages.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "ac_page_codec.hpp"
#include "support/utf8.hpp"

namespace gamelink {

using namespace ac_detail;

namespace {

// ---- Physics page (800 bytes). Wheel w's value sits at offset + stride * w.
constexpr auto kWheelFields = std::tuple{
    plain(&AcWheel::tyre_pressure, 88, 4),
    plain(&AcWheel::wheel_angular_speed, 104, 4),
    plain(&AcWheel::suspension_travel, 184, 4),
    plain(&AcWheel::tyre_core_temperature, 152, 4),
    plain(&AcWheel::brake_temperature, 348, 4),
    plain(&AcWheel::tyre_contact_point, 420, 12),
    plain(&AcWheel::tyre_contact_normal, 468, 12),
    plain(&AcWheel::tyre_contact_heading, 516, 12),
    plain(&AcWheel::wheel_slip, 56, 4),
    plain(&AcWheel::slip_ratio, 640, 4),
    plain(&AcWheel::slip_angle, 656, 4),
    plain(&AcWheel::brake_pressure, 716, 4),
    plain(&AcWheel::pad_life, 740, 4),
    plain(&AcWheel::disc_life, 756, 4),
};

// Fields of the car as a whole, read after the wheels. Each flag32 entry turns any non-zero 32-bit
// value into true and writes back 1 or 0.
constexpr auto kPhysicsFields = std::tuple{
    plain(&AcPhysics::packet_id, 0),
    plain(&AcPhysics::gas, 4),
    plain(&AcPhysics::brake, 8),
    plain(&AcPhysics::clutch, 364),
    plain(&AcPhysics::steer_angle, 24),
    plain(&AcPhysics::gear, 16),
    plain(&AcPhysics::rpms, 20),
    plain(&AcPhysics::fuel, 12),
    plain(&AcPhysics::speed_kmh, 28),
    plain(&AcPhysics::velocity, 32),
    plain(&AcPhysics::acc_g, 44),
    plain(&AcPhysics::tc, 204),
    plain(&AcPhysics::abs, 252),
    plain(&AcPhysics::heading, 208),
    plain(&AcPhysics::pitch, 212),
    plain(&AcPhysics::roll, 216),
    plain(&AcPhysics::car_damage, 224),
    plain(&AcPhysics::turbo_boost, 276),
    plain(&AcPhysics::air_temp, 288),
    plain(&AcPhysics::road_temp, 292),
    plain(&AcPhysics::local_angular_velocity, 296),
    plain(&AcPhysics::final_ff, 308),
    plain(&AcPhysics::brake_bias, 564),
    plain(&AcPhysics::local_velocity, 568),
    plain(&AcPhysics::water_temp, 712),
    plain(&AcPhysics::front_brake_compound, 732),
    plain(&AcPhysics::rear_brake_compound, 736),
    plain(&AcPhysics::kerb_vibration, 784),
    plain(&AcPhysics::slip_vibration, 788),
    plain(&AcPhysics::g_vibration, 792),
    plain(&AcPhysics::abs_vibration, 796),
    flag32(&AcPhysics::pit_limiter_on, 248),
    flag32(&AcPhysics::auto_shifter_on, 264),
    flag32(&AcPhysics::is_ai_controlled, 416),
    flag32(&AcPhysics::ignition_on, 772),
    flag32(&AcPhysics::starter_engine_on, 776),
    flag32(&AcPhysics::is_engine_running, 780),
};

// ---- ACC graphics page (1,588 bytes). The copy does not take offsets 172, 244, 1240, 1580, 1584.
constexpr auto kAccGraphicsFields = std::tuple{
    lap_time(&AccGraphics::current_time, 12, 140),
    lap_time(&AccGraphics::last_time, 42, 144),
    lap_time(&AccGraphics::best_time, 72, 148),
    lap_time(&AccGraphics::split, 102, 1404),
    lap_time(&AccGraphics::delta_lap_time, 1328, 1360),
    lap_time(&AccGraphics::estimated_lap_time, 1364, 1396),
    plain(&AccGraphics::last_sector_time, 168),
    wide_text(&AccGraphics::tyre_compound, 176, 33),
    wide_text(&AccGraphics::track_status, 1416, 33),
    flag32(&AccGraphics::global_yellow, 1500),
    flag32(&AccGraphics::global_yellow1, 1504),
    flag32(&AccGraphics::global_yellow2, 1508),
    flag32(&AccGraphics::global_yellow3, 1512),
    flag32(&AccGraphics::global_white, 1516),
    flag32(&AccGraphics::global_green, 1520),
    flag32(&AccGraphics::global_chequered, 1524),
    flag32(&AccGraphics::global_red, 1528),
    plain(&AccGraphics::mfd_tyre_pressure, 1540),
    plain(&AccGraphics::mfd_tyre_set, 1532),
    plain(&AccGraphics::mfd_fuel_to_add, 1536),
    plain(&AccGraphics::packet_id, 0),
    plain(&AccGraphics::completed_laps, 132),
    plain(&AccGraphics::position, 136),
    plain(&AccGraphics::session_time_left, 152),
    plain(&AccGraphics::distance_traveled, 156),
    plain(&AccGraphics::current_sector_index, 164),
    plain(&AccGraphics::normalized_car_position, 248),
    plain(&AccGraphics::player_car_id, 1216),
    plain(&AccGraphics::penalty_time, 1220),
    plain(&AccGraphics::wind_speed, 1248),
    plain(&AccGraphics::wind_direction, 1252),
    plain(&AccGraphics::main_display_index, 1260),
    plain(&AccGraphics::secondary_display_index, 1264),
    plain(&AccGraphics::tc_level, 1268),
    plain(&AccGraphics::tc_cut_level, 1272),
    plain(&AccGraphics::engine_map, 1276),
    plain(&AccGraphics::abs_level, 1280),
    plain(&AccGraphics::fuel_per_lap, 1284),
    plain(&AccGraphics::lights_stage, 1296),
    plain(&AccGraphics::exhaust_temperature, 1300),
    plain(&AccGraphics::wiper_level, 1304),
    plain(&AccGraphics::driver_stint_total_time_left, 1308),
    plain(&AccGraphics::driver_stint_time_left, 1312),
    plain(&AccGraphics::session_index, 1320),
    plain(&AccGraphics::used_fuel, 1324),
    plain(&AccGraphics::fuel_estimated_laps, 1412),
    plain(&AccGraphics::missing_mandatory_pits, 1484),
    plain(&AccGraphics::time_of_day, 1488),
    plain(&AccGraphics::current_tyre_set, 1572),
    plain(&AccGraphics::strategy_tyre_set, 1576),
    flag32(&AccGraphics::is_in_pit, 160),
    flag32(&AccGraphics::ideal_line_on, 1232),
    flag32(&AccGraphics::is_in_pit_lane, 1236),
    flag32(&AccGraphics::mandatory_pit_done, 1244),
    flag32(&AccGraphics::is_setup_menu_visible, 1256),
    flag32(&AccGraphics::rain_lights, 1288),
    flag32(&AccGraphics::flashing_lights, 1292),
    flag32(&AccGraphics::rain_tyres, 1316),
    flag32(&AccGraphics::is_delta_positive, 1400),
    flag32(&AccGraphics::is_valid_lap, 1408),
    flag32(&AccGraphics::direction_light_left, 1492),
    flag32(&AccGraphics::direction_light_right, 1496),
    clamped(&AccGraphics::status, 4, 0, 3),
    clamped(&AccGraphics::rain_intensity, 1560, 0, 5),
    clamped(&AccGraphics::rain_intensity_in_10min, 1564, 0, 5),
    clamped(&AccGraphics::rain_intensity_in_30min, 1568, 0, 5),
    clamped(&AccGraphics::track_grip_status, 1556, 0, 6),
    clamped(&AccGraphics::flag, 1224, 1, 8),
    clamped(&AccGraphics::session_type, 8, 0, 8, 1),
    clamped(&AccGraphics::penalty, 1228, 1, 21),
};

// Car list of the ACC graphics page: active-car count, positions (3 floats each) and ids.
constexpr std::size_t kActiveCarsOffset = 252;
// Car k's position is three floats at 256 + 12 * k. With the full 60 cars this area ends at 256 +
// 720 = 976, exactly where the ids begin.
constexpr std::size_t kCarCoordinatesOffset = 256;
// Car k's id is a 32-bit integer at 976 + 4 * k. Sixty ids end at 976 + 240 = 1216, the offset of
// player_car_id.
constexpr std::size_t kCarIdsOffset = 976;
// Caps the car count both ways: a read clamps the page's count to 0..60, and a write stores at
// most 60 cars.
constexpr std::int32_t kMaxCars = 60;

// ---- ACC static page (820 bytes).
constexpr auto kAccStaticFields = std::tuple{
    wide_text(&AccStatic::sm_version, kAccSmVersionOffset, kAccVersionTextUnits),
    wide_text(&AccStatic::ac_version, kAccGameVersionOffset, kAccVersionTextUnits),
    wide_text(&AccStatic::car_model, 68, 33),
    wide_text(&AccStatic::track, 134, 33),
    wide_text(&AccStatic::track_configuration, 524, 33),
    wide_text(&AccStatic::player_name, 200, 33),
    wide_text(&AccStatic::player_surname, 266, 33),
    wide_text(&AccStatic::player_nick, 332, 33),
    wide_text(&AccStatic::dry_tyres_name, 688, 33),
    wide_text(&AccStatic::wet_tyres_name, 754, 33),
    plain(&AccStatic::aids, 468),
    plain(&AccStatic::aid_stability, 484),
    flag32(&AccStatic::aid_auto_clutch, 488),
    flag32(&AccStatic::aid_auto_blip, 492),
    plain(&AccStatic::num_sessions, 60),
    plain(&AccStatic::num_cars, 64),
    plain(&AccStatic::sector_count, 400),
    plain(&AccStatic::max_rpm, 412),
    plain(&AccStatic::max_fuel, 416),
    plain(&AccStatic::penalties_enabled, 464),
    plain(&AccStatic::pit_window_start, 676),
    plain(&AccStatic::pit_window_end, 680),
    flag32(&AccStatic::is_online, 684),
};

// ---- AC Evo static page (208 bytes).
constexpr auto kAcEvoStaticFields = std::tuple{
    narrow_text(&AcEvoStatic::sm_version, 0, kAcEvoVersionTextBytes),
    narrow_text(&AcEvoStatic::game_version, kAcEvoGameVersionOffset, kAcEvoVersionTextBytes),
    narrow_text(&AcEvoStatic::text_36, 36, 33),
    narrow_text(&AcEvoStatic::text_92, 92, 33),
    narrow_text(&AcEvoStatic::text_136, 136, 33),
    narrow_text(&AcEvoStatic::text_169, 169, 33),
    clamped(&AcEvoStatic::value_32, 32, 0, 3, 1),
    clamped(&AcEvoStatic::value_72, 72, 1, 2),
    plain(&AcEvoStatic::float_76, 76),
    plain(&AcEvoStatic::float_80, 80),
    plain(&AcEvoStatic::float_128, 128),
    plain(&AcEvoStatic::float_132, 132),
    plain(&AcEvoStatic::float_204, 204),
    plain(&AcEvoStatic::int_88, 88),
    plain(&AcEvoStatic::byte_69, 69),
    plain(&AcEvoStatic::byte_70, 70),
    flag8(&AcEvoStatic::flag_84, 84),
    flag8(&AcEvoStatic::flag_85, 85),
    flag8(&AcEvoStatic::flag_86, 86),
};

// ---- AC Evo graphics page (3,937 bytes): ranges of the page and how each is copied into the image.
enum class EvoKind : std::uint8_t {
  Raw,      // bytes as stored
  Flag8,    // each byte: non-zero -> 1
  Equals1,  // one byte: 1 -> 1, anything else 0
  Enum32,   // a 32-bit integer kept when within lo..hi, else 0 (stored back as a 32-bit integer)
  Text,     // decoded into the record's texts
};

// One range of the Evo graphics page: the first byte and a byte count. Only Enum32 ranges use lo
// and hi. 16-bit offsets are enough for a page of 3,937 bytes.
struct EvoRange {
  std::uint16_t first;
  std::uint16_t length;
  EvoKind kind;
  std::int32_t lo = 0;
  std::int32_t hi = 0;
};

// `last` is inclusive, so raw(0, 3) covers four bytes.
constexpr EvoRange raw(std::uint16_t first, std::uint16_t last) {
  return {first, static_cast<std::uint16_t>(last - first + 1), EvoKind::Raw};
}
constexpr EvoRange flags(std::uint16_t first, std::uint16_t last) {
  return {first, static_cast<std::uint16_t>(last - first + 1), EvoKind::Flag8};
}
// An Enum32 range always covers four bytes.
constexpr EvoRange enum32(std::uint16_t at, std::int32_t lo, std::int32_t hi) {
  return {at, 4, EvoKind::Enum32, lo, hi};
}
// `bytes` is the whole array, including the room for a terminator.
constexpr EvoRange text(std::uint16_t at, std::uint16_t bytes) {
  return {at, bytes, EvoKind::Text};
}

// The four 256-byte blocks at 220, 476, 732 and 988, and the four 40-byte blocks 128 bytes apart from
// 1872, expanded into ranges.
constexpr std::size_t kEvoBigBlockFields = 6;
// Entry counts of big_block and small_block. kEvoGraphicsRanges sizes its array from them, so they
// must match the arrays those functions return.
constexpr std::size_t kEvoSmallBlockFields = 13;

// Ranges relative to a 256-byte block: at..at+3 as stored, one flag byte at at+4, at+8..at+35 as
// stored, two 33-byte texts at at+36 and at+69, and at+104..at+127 as stored. Bytes at+5..at+7 and
// at+102..at+103 are not copied.
constexpr std::array<EvoRange, kEvoBigBlockFields> big_block(std::uint16_t at) {
  return {raw(at, at + 3),   flags(at + 4, at + 4), raw(at + 8, at + 35),
          text(at + 36, 33), text(at + 69, 33),     raw(at + 104, at + 127)};
}

// The 40-byte block's ranges are not listed in offset order. Bytes at+5..at+7, at+13..at+15 and
// at+21..at+23 are not copied, and flags cover at+28..at+30 and at+37..at+38.
constexpr std::array<EvoRange, kEvoSmallBlockFields> small_block(std::uint16_t at) {
  return {raw(at, at + 3),        raw(at + 8, at + 11),  raw(at + 16, at + 19), raw(at + 24, at + 27),
          raw(at + 32, at + 35),  raw(at + 4, at + 4),   raw(at + 12, at + 12), raw(at + 20, at + 20),
          raw(at + 31, at + 31),  raw(at + 36, at + 36), raw(at + 39, at + 39), flags(at + 28, at + 30),
          flags(at + 37, at + 38)};
}

// Ranges outside the repeated blocks. Offset 2416 is the only Equals1 byte. raw(3852, 3852) keeps
// in the image the byte that copy_evo_graphics_page also reads as the car-position count. raw(120,
// 223) shares its last four bytes with the big block at 220, and both copy them as stored.
constexpr auto kEvoFixedRanges = std::to_array<EvoRange>({
    raw(0, 3),
    enum32(4, 0, 3),
    raw(8, 41),
    raw(58, 69),
    raw(72, 115),
    raw(120, 223),
    flags(42, 56),
    raw(1244, 1295),
    raw(1456, 1491),
    raw(1497, 1513),
    raw(1616, 1619),
    raw(1625, 1641),
    raw(1744, 1747),
    raw(1753, 1769),
    enum32(1388, 0, 4),
    raw(1392, 1397),
    flags(1492, 1496),
    flags(1514, 1514),
    flags(1620, 1624),
    flags(1642, 1642),
    flags(1748, 1752),
    flags(1770, 1770),
    raw(2384, 2403),
    raw(2412, 2415),
    raw(2456, 2475),
    raw(2524, 2527),
    raw(2544, 2567),
    raw(2764, 2767),
    raw(2800, 2803),
    raw(2988, 3019),
    raw(3844, 3851),
    raw(3856, 3863),
    raw(3872, 3879),
    raw(3928, 3935),
    enum32(2404, 1, 10),
    enum32(2408, 1, 10),
    {2416, 1, EvoKind::Equals1},
    flags(2420, 2421),
    flags(2583, 2588),
    flags(2849, 2849),
    flags(3119, 3121),
    flags(3864, 3870),
    flags(3936, 3936),
    raw(116, 117),
    raw(3852, 3852),
    text(2422, 33),
    text(2476, 33),
    text(3020, 33),
    text(3053, 33),
    text(3086, 33),
    text(2509, 15),
    text(2528, 15),
    text(2568, 15),
    text(2732, 15),
    text(2747, 15),
    text(2768, 15),
    text(2783, 15),
    text(2804, 15),
    text(2819, 15),
    text(2834, 15),
});

// Built at compile time: the fixed ranges, then four big blocks at 256-byte steps, then four small
// blocks at 128-byte steps. The array size is the fixed count plus 24 plus 52, so each slot is
// filled exactly once.
constexpr auto kEvoGraphicsRanges = [] {
  std::array<EvoRange, kEvoFixedRanges.size() + 4 * kEvoBigBlockFields + 4 * kEvoSmallBlockFields> all{};
  std::size_t n = 0;
  for (const auto& range : kEvoFixedRanges) {
    all[n++] = range;
  }
  for (std::uint16_t at : {220, 476, 732, 988}) {
    for (const auto& range : big_block(at)) {
      all[n++] = range;
    }
  }
  for (std::uint16_t at : {1872, 2000, 2128, 2256}) {
    for (const auto& range : small_block(at)) {
      all[n++] = range;
    }
  }
  return all;
}();

// Guarantees that no range runs past the page. For example, flags(3936, 3936) ends at 3936 + 1 =
// 3937, the page size, so the memcpy and load calls below stay inside a page span of that extent.
static_assert(std::ranges::all_of(kEvoGraphicsRanges,
                                  [](const EvoRange& r) {
                                    return r.first + r.length <= kAcEvoGraphicsPageSize;
                                  }),
              "every AC Evo graphics range lies inside the page");

// Car k's position is three floats at 3124 + 12 * k. Sixty cars end at 3124 + 720 = 3844, where
// raw(3844, 3851) begins.
constexpr std::size_t kEvoPositionsOffset = 3124;
// A single byte, not a 32-bit integer: at most 255 before the cap of 60.
constexpr std::size_t kEvoPositionCountOffset = 3852;

// ---- Text conversions.

std::u16string utf8_to_utf16(std::string_view text) {
  // Code points from 0x10000 upward become surrogate pairs. For U+1F600, cp - 0x10000 = 0xF600, so
  // the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = support::next_code_point(text, i);
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace

// Stops at the first NUL, or at the span's end when there is none. A high surrogate without a
// following low one, or a lone low surrogate, makes the whole result empty rather than a partial
// text. A valid pair such as D83D DE00 is rebuilt as U+1F600 and appended as four UTF-8 bytes.
std::string wide_cstr_to_string(std::span<const char16_t> units) {
  const auto end = std::ranges::find(units, u'\0');
  const auto used = units.first(static_cast<std::size_t>(end - units.begin()));
  std::string out;
  out.reserve(used.size());
  for (std::size_t i = 0; i < used.size(); ++i) {
    const char16_t u = used[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= used.size() || used[i + 1] < 0xDC00 || used[i + 1] > 0xDFFF) {
        return {};
      }
      support::append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{used[i + 1]} - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return {};
    } else {
      support::append_utf8(out, u);
    }
  }
  return out;
}

// Takes the bytes up to the first NUL, or the whole span when there is none, and passes them
// through support::append_lossy_utf8.
std::string cstr_to_string(std::span<const char> bytes) {
  const auto end = std::ranges::find(bytes, '\0');
  const std::string_view text(bytes.data(), static_cast<std::size_t>(end - bytes.begin()));
  std::string out;
  out.reserve(text.size());
  support::append_lossy_utf8(out, text);
  return out;
}

namespace ac_detail {

// The memcpy into a char16_t buffer reads the bytes without assuming the page offset is aligned
// for char16_t. At most 64 units are read, and the tables ask for 15 or 33.
std::string read_wide_text(In page, std::size_t offset, std::size_t units) {
  std::array<char16_t, 64> buffer{};
  const std::size_t n = std::min(units, buffer.size());
  std::memcpy(buffer.data(), page.data() + offset, n * sizeof(char16_t));
  return wide_cstr_to_string(std::span<const char16_t>(buffer.data(), n));
}

// The exact inverse of the reads: a text that fills the array is written without a terminator.
void write_wide_text(Out page, std::size_t offset, std::size_t units, std::string_view text) {
  // resize pads a short text with NULs or cuts a long one to `units`. For example, "Monza" in 33
  // units is written as 5 units followed by 28 NULs.
  std::u16string wide = utf8_to_utf16(text);
  wide.resize(units, u'\0');
  std::memcpy(page.data() + offset, wide.data(), units * sizeof(char16_t));
}

// The span is exactly `bytes` long, so a text with no terminator is read to the array's end.
std::string read_narrow_text(In page, std::size_t offset, std::size_t bytes) {
  return cstr_to_string(std::span<const char>(reinterpret_cast<const char*>(page.data() + offset), bytes));
}

// Cuts the text to `bytes` bytes and pads it with NULs. A text of exactly 33 bytes in a 33-byte
// array is therefore written with no terminator, and read_narrow_text reads all 33 back.
void write_narrow_text(Out page, std::size_t offset, std::size_t bytes, std::string_view text) {
  std::string narrow(text.substr(0, bytes));
  narrow.resize(bytes, '\0');
  std::memcpy(page.data() + offset, narrow.data(), bytes);
}

}  // namespace ac_detail

// A binary search, so car_positions must be sorted by ascending car_id, as copy_graphics_page
// keeps it. Returns nullptr when the id is absent.
const AccCarPosition* AccGraphics::find_car(std::int32_t car_id) const {
  const auto it = std::ranges::lower_bound(car_positions, car_id, {}, &AccCarPosition::car_id);
  return (it != car_positions.end() && it->car_id == car_id) ? &*it : nullptr;
}

// A linear scan over the texts. An empty view means no text starts at that offset, and
// write_evo_graphics_page then fills the array with NULs. The view points into this record.
std::string_view AcEvoGraphics::text_at(std::size_t offset) const {
  for (const auto& text : texts) {
    if (text.offset == offset) {
      return text.value;
    }
  }
  return {};
}

// A span shorter than four bytes reads as packet id 0.
std::int32_t page_packet_id(std::span<const std::byte> page) {
  return page.size() >= sizeof(std::int32_t) ? load<std::int32_t>(page, kPacketIdOffset) : 0;
}

// The raw 32-bit status, not limited to 0..3 as the status field's clamped entry is. ac_client
// treats only 1..3 as live.
std::int32_t acc_page_status(AccGraphicsPage page) {
  return load<std::int32_t>(page, kAccStatusOffset);
}

// Each wheel is read with its index w, so an entry sits at offset + stride * w. Wheel 2's
// tyre_pressure is at 88 + 4 * 2 = 96, and wheel 3's tyre_contact_point is at 420 + 12 * 3 = 456.
AcPhysics copy_physics_page(PhysicsPage page) {
  AcPhysics record;
  for (std::size_t w = 0; w < record.wheels.size(); ++w) {
    read_fields(kWheelFields, page, record.wheels[w], w);
  }
  read_fields(kPhysicsFields, page, record);
  return record;
}

// The inverse of copy_physics_page, using the same two tables and wheel indexing.
void write_physics_page(const AcPhysics& record, std::span<std::byte, kAcPhysicsPageSize> page) {
  for (std::size_t w = 0; w < record.wheels.size(); ++w) {
    write_fields(kWheelFields, record.wheels[w], page, w);
  }
  write_fields(kPhysicsFields, record, page);
}

AccGraphics copy_graphics_page(AccGraphicsPage page) {
  AccGraphics record;
  read_fields(kAccGraphicsFields, page, record);
  // A negative count reads as no cars, and one above 60 reads as 60. A repeated id replaces the
  // earlier entry, so car_positions can end up shorter than count.
  const std::int32_t count = std::clamp(load<std::int32_t>(page, kActiveCarsOffset), 0, kMaxCars);
  record.car_positions.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    AccCarPosition car{load<std::int32_t>(page, kCarIdsOffset + 4 * k),
                       load<std::array<float, 3>>(page, kCarCoordinatesOffset + 12 * k)};
    // Sorted insert; a repeated id keeps the later car of the page.
    const auto at = std::ranges::lower_bound(record.car_positions, car.car_id, {}, &AccCarPosition::car_id);
    if (at != record.car_positions.end() && at->car_id == car.car_id) {
      *at = car;
    } else {
      record.car_positions.insert(at, car);
    }
  }
  return record;
}

// Stores the cars in vector order and the count as written. Car slots past the count keep whatever
// the page held before.
void write_graphics_page(const AccGraphics& record, std::span<std::byte, kAccGraphicsPageSize> page) {
  write_fields(kAccGraphicsFields, record, page);
  const auto count = std::min<std::size_t>(record.car_positions.size(), kMaxCars);
  store(page, kActiveCarsOffset, static_cast<std::int32_t>(count));
  for (std::size_t k = 0; k < count; ++k) {
    store(page, kCarIdsOffset + 4 * k, record.car_positions[k].car_id);
    store(page, kCarCoordinatesOffset + 12 * k, record.car_positions[k].position);
  }
}

// All fields come from kAccStaticFields; the version texts use offsets and lengths declared in the
// header.
AccStatic copy_acc_static_page(AccStaticPage page) {
  AccStatic record;
  read_fields(kAccStaticFields, page, record);
  return record;
}

void write_acc_static_page(const AccStatic& record, std::span<std::byte, kAccStaticPageSize> page) {
  write_fields(kAccStaticFields, record, page);
}

// The Evo static record comes from kAcEvoStaticFields alone. Its two clamped entries map
// out-of-range values to 0, like Clamped everywhere.
AcEvoStatic copy_evo_static_page(AcEvoStaticPage page) {
  AcEvoStatic record;
  read_fields(kAcEvoStaticFields, page, record);
  return record;
}

void write_evo_static_page(const AcEvoStatic& record, std::span<std::byte, kAcEvoStaticPageSize> page) {
  write_fields(kAcEvoStaticFields, record, page);
}

// Each range is copied by its kind. For example, a value of 7 at offset 4 (range 0..3) is stored
// in the image as 0, and a flag byte 0x05 becomes 1. Text ranges go only into record.texts, which
// are sorted by offset once all are read. The position count byte is capped at 60, so a byte of
// 200 yields 60 positions.
AcEvoGraphics copy_evo_graphics_page(AcEvoGraphicsPage page) {
  AcEvoGraphics record;
  auto& image = record.image;
  for (const auto& range : kEvoGraphicsRanges) {
    switch (range.kind) {
      case EvoKind::Raw:
        std::memcpy(image.data() + range.first, page.data() + range.first, range.length);
        break;
      case EvoKind::Flag8:
        for (std::size_t i = range.first; i < range.first + range.length; ++i) {
          image[i] = page[i] != std::byte{0} ? std::byte{1} : std::byte{0};
        }
        break;
      case EvoKind::Equals1:
        image[range.first] = page[range.first] == std::byte{1} ? std::byte{1} : std::byte{0};
        break;
      case EvoKind::Enum32: {
        const auto value = load<std::int32_t>(page, range.first);
        store(std::span<std::byte>(image), range.first, (value >= range.lo && value <= range.hi) ? value : 0);
        break;
      }
      case EvoKind::Text:
        record.texts.push_back({range.first, read_narrow_text(page, range.first, range.length)});
        break;
    }
  }
  std::ranges::sort(record.texts, {}, &AcEvoGraphics::Text::offset);
  const auto count = std::to_integer<std::size_t>(page[kEvoPositionCountOffset]);
  const auto used = std::min<std::size_t>(count, kMaxCars);
  record.car_positions.reserve(used);
  for (std::size_t k = 0; k < used; ++k) {
    record.car_positions.push_back(load<std::array<float, 3>>(page, kEvoPositionsOffset + 12 * k));
  }
  return record;
}

// Non-text ranges copy the image back byte for byte, in the form the copy normalized them to. The
// count byte at 3852 comes from the image through raw(3852, 3852), not from car_positions.size(),
// so the two must agree for a reader to see every written position.
void write_evo_graphics_page(const AcEvoGraphics& record, std::span<std::byte, kAcEvoGraphicsPageSize> page) {
  for (const auto& range : kEvoGraphicsRanges) {
    if (range.kind == EvoKind::Text) {
      write_narrow_text(page, range.first, range.length, record.text_at(range.first));
    } else {
      std::memcpy(page.data() + range.first, record.image.data() + range.first, range.length);
    }
  }
  const auto count = std::min<std::size_t>(record.car_positions.size(), kMaxCars);
  for (std::size_t k = 0; k < count; ++k) {
    store(page, kEvoPositionsOffset + 12 * k, record.car_positions[k]);
  }
}

// Splits the text on dots. Each piece must be a non-empty decimal that fits in 16 bits; from_chars
// into an unsigned type takes no sign, and "70000" is out of range. The text needs at least two
// pieces, the first equal to 1 and the second at least 8. "1.8" and "1.10.2" pass; "1.7", "2.0",
// "1", "1..8" and "1.8a" fail.
bool check_acc_static(std::string_view sm_version) {
  std::array<std::uint16_t, 2> numbers{};
  std::size_t pieces = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = sm_version.find('.', start);
    const auto piece =
        sm_version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint16_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || ec != std::errc{} || end != piece.data() + piece.size()) {
      return false;
    }
    if (pieces < numbers.size()) {
      numbers[pieces] = value;
    }
    ++pieces;
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  return pieces >= 2 && numbers[0] == 1 && numbers[1] >= 8;
}

// An empty version is accepted with its own result. Any text starting "1." is refused. Everything
// else is accepted, including "1" without a dot, "0.9" and "2.0".
EvoStaticCheck check_evo_static(std::string_view game_version) {
  if (game_version.empty()) {
    return EvoStaticCheck::AcceptedEmpty;
  }
  if (game_version.starts_with("1.")) {
    return EvoStaticCheck::Refused;
  }
  return EvoStaticCheck::Accepted;
}

}  // namespace gamelink
