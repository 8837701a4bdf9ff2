#pragma once
// Seat zones, seat layouts and the routing of zones to the output channels of the seat's device.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace effects {

// The eight vibration zones. The order is the row of the routing table; zones 2 to 5 are the
// backrest zones (they take the backrest gain), all others the seat gain.
enum class SeatZone : std::uint8_t {
  SeatFrontLeft,
  SeatFrontRight,
  BackrestBottomLeft,
  BackrestBottomRight,
  BackrestMiddleLeft,
  BackrestMiddleRight,
  SeatMiddleLeft,
  SeatMiddleRight,
};

inline constexpr std::array<SeatZone, 8> kAllZones = {
    SeatZone::SeatFrontLeft,       SeatZone::SeatFrontRight,     SeatZone::BackrestBottomLeft,
    SeatZone::BackrestBottomRight, SeatZone::BackrestMiddleLeft, SeatZone::BackrestMiddleRight,
    SeatZone::SeatMiddleLeft,      SeatZone::SeatMiddleRight,
};

// The variant name ("SeatFrontLeft"), used in diagnostics.
std::string_view zone_debug_text(SeatZone zone);
// The camelCase name ("seatFrontLeft"): the zone's name in JSON, in the UI and in derived names.
std::string_view zone_display_text(SeatZone zone);
// The zone whose camelCase name is exactly `text`; nothing for any other text.
std::optional<SeatZone> zone_from_display_text(std::string_view text);

constexpr bool is_backrest_zone(SeatZone zone) {
  const auto index = static_cast<int>(zone);
  return index >= 2 && index <= 5;
}

enum class SeatLayout : std::uint8_t { EightChannelSeat, FourChannelSeat, HeadPhones };

// "Morsani 8 Channel Seat", "Morsani 4 Channel Seat", "HeadPhones".
std::string_view layout_display_text(SeatLayout layout);
// Output channels the device must offer for the layout: 8, 4 or 2.
std::uint16_t channel_count(SeatLayout layout);
// The output channel (0..channel_count-1) that drives `zone` in `layout`.
std::uint16_t channel_for_zone(SeatLayout layout, SeatZone zone);

// The seat found at start-up: a plain value, copied wherever it is needed. Only `layout` takes part
// in the mixing.
struct Seat {
  SeatLayout layout = SeatLayout::EightChannelSeat;
  std::string device_name;
  friend bool operator==(const Seat&, const Seat&) = default;
};

// Where a zone sits, derived from its camelCase name: seat zones are front, backrest zones back.
struct Location {
  bool front = false;
  bool back = false;
  bool left = false;
  bool right = false;
  friend bool operator==(const Location&, const Location&) = default;
};

Location location_of(SeatZone zone);
// "Location { front: true, back: false, left: true, right: false }".
std::string location_debug_text(const Location& location);

}  // namespace effects
