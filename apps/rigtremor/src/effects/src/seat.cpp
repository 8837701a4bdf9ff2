/*
 * Describes the eight seat zones: their names, their output channel in each layout, and their
 * location. kZoneNames and kRouting rows are indexed by a zone's enumeration value, and kRouting
 * columns by a layout's enumeration value, so both tables must follow the enum order. Location
 * flags and the road-feel front/rear split are both read from the lower-cased display names.
 */
#include "effects/seat.hpp"

#include <algorithm>
#include <cctype>

namespace effects {
namespace {

struct ZoneNames {
  std::string_view debug;
  std::string_view display;
};

constexpr std::array<ZoneNames, 8> kZoneNames = {{
    {"SeatFrontLeft", "seatFrontLeft"},
    {"SeatFrontRight", "seatFrontRight"},
    {"BackrestBottomLeft", "backrestBottomLeft"},
    {"BackrestBottomRight", "backrestBottomRight"},
    {"BackrestMiddleLeft", "backrestMiddleLeft"},
    {"BackrestMiddleRight", "backrestMiddleRight"},
    {"SeatMiddleLeft", "seatMiddleLeft"},
    {"SeatMiddleRight", "seatMiddleRight"},
}};

// Rows: zones in enumeration order; columns: layouts in enumeration order.
constexpr std::array<std::array<std::uint16_t, 3>, 8> kRouting = {{
    {0, 3, 0},  // SeatFrontLeft
    {1, 3, 0},  // SeatFrontRight
    {2, 2, 1},  // BackrestBottomLeft
    {3, 2, 1},  // BackrestBottomRight
    {6, 0, 1},  // BackrestMiddleLeft
    {7, 1, 1},  // BackrestMiddleRight
    {4, 0, 0},  // SeatMiddleLeft
    {5, 1, 0},  // SeatMiddleRight
}};

// Every table lookup uses this value directly, so zone must be one of the eight enumerators.
constexpr std::size_t index_of(SeatZone zone) {
  return static_cast<std::size_t>(zone);
}

}  // namespace

std::string_view zone_debug_text(SeatZone zone) {
  return kZoneNames[index_of(zone)].debug;
}

std::string_view zone_display_text(SeatZone zone) {
  return kZoneNames[index_of(zone)].display;
}

// Exact, case-sensitive match against the display names; any other text gives nullopt.
std::optional<SeatZone> zone_from_display_text(std::string_view text) {
  for (SeatZone zone : kAllZones) {
    if (zone_display_text(zone) == text) {
      return zone;
    }
  }
  return std::nullopt;
}

std::string_view layout_display_text(SeatLayout layout) {
  switch (layout) {
    case SeatLayout::EightChannelSeat:
      return "Morsani 8 Channel Seat";
    case SeatLayout::FourChannelSeat:
      return "Morsani 4 Channel Seat";
    case SeatLayout::HeadPhones:
      return "HeadPhones";
  }
  // Reached only for a value outside the enumerators.
  return {};
}

std::uint16_t channel_count(SeatLayout layout) {
  switch (layout) {
    case SeatLayout::EightChannelSeat:
      return 8;
    case SeatLayout::FourChannelSeat:
      return 4;
    case SeatLayout::HeadPhones:
      return 2;
  }
  // A value outside the enumerators gets 0 channels.
  return 0;
}

// For example, BackrestMiddleLeft maps to channel 6, 0 or 1, depending on which of the three
// layouts is used.
std::uint16_t channel_for_zone(SeatLayout layout, SeatZone zone) {
  return kRouting[index_of(zone)][static_cast<std::size_t>(layout)];
}

// "seat" marks a zone as front and "back" marks it as back. For example, seatMiddleLeft gives
// front and left, and backrestBottomRight gives back and right.
Location location_of(SeatZone zone) {
  std::string name(zone_display_text(zone));
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto has = [&](std::string_view part) { return name.find(part) != std::string::npos; };
  return Location{.front = has("seat"), .back = has("back"), .left = has("left"), .right = has("right")};
}

std::string location_debug_text(const Location& location) {
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  return std::string("Location { front: ") + flag(location.front) + ", back: " + flag(location.back) +
         ", left: " + flag(location.left) + ", right: " + flag(location.right) + " }";
}

}  // namespace effects
