/*
 * Checks the seat zone table: each zone's debug and display names, whether it is a backrest zone,
 * which output channel it uses in each of the three seat layouts, and its front/back/left/right
 * location. A hand-written `kZoneTable` mirrors `kAllZones` row for row, and the first test
 * compares every lookup function against it. The other tests check that channels cover the
 * eight-channel seat exactly once and stay in range for every layout, that display names match
 * case-sensitively, and the layout names, channel counts and location debug text.
 */
#include "effects/seat.hpp"

#include <gtest/gtest.h>

namespace effects {
namespace {

// One expected row per zone; `eight`, `four` and `headphones` are the channel indices in the
// eight-channel, four-channel and headphone layouts.
struct ZoneRow {
  SeatZone zone;
  const char* debug;
  const char* display;
  bool backrest;
  std::uint16_t eight;
  std::uint16_t four;
  std::uint16_t headphones;
  Location location;
};

// Each location sets exactly one of front/back and one of left/right.
constexpr Location kFrontLeft{.front = true, .back = false, .left = true, .right = false};
constexpr Location kFrontRight{.front = true, .back = false, .left = false, .right = true};
constexpr Location kBackLeft{.front = false, .back = true, .left = true, .right = false};
constexpr Location kBackRight{.front = false, .back = true, .left = false, .right = true};

// Rows must follow the order of `kAllZones`, because the test pairs them by index. In the
// four-channel layout, zones share channels: both front seat zones use 3, and both bottom backrest
// zones use 2. Headphones put seat zones on 0 and backrest zones on 1.
const ZoneRow kZoneTable[] = {
    {SeatZone::SeatFrontLeft, "SeatFrontLeft", "seatFrontLeft", false, 0, 3, 0, kFrontLeft},
    {SeatZone::SeatFrontRight, "SeatFrontRight", "seatFrontRight", false, 1, 3, 0, kFrontRight},
    {SeatZone::BackrestBottomLeft, "BackrestBottomLeft", "backrestBottomLeft", true, 2, 2, 1, kBackLeft},
    {SeatZone::BackrestBottomRight, "BackrestBottomRight", "backrestBottomRight", true, 3, 2, 1, kBackRight},
    {SeatZone::BackrestMiddleLeft, "BackrestMiddleLeft", "backrestMiddleLeft", true, 6, 0, 1, kBackLeft},
    {SeatZone::BackrestMiddleRight, "BackrestMiddleRight", "backrestMiddleRight", true, 7, 1, 1, kBackRight},
    {SeatZone::SeatMiddleLeft, "SeatMiddleLeft", "seatMiddleLeft", false, 4, 0, 0, kFrontLeft},
    {SeatZone::SeatMiddleRight, "SeatMiddleRight", "seatMiddleRight", false, 5, 1, 0, kFrontRight},
};

TEST(SeatZones, NamesRoutingAndLocationFollowTheZoneTable) {
  // A zone added to `kAllZones` without a row fails here, before any indexing goes past the table.
  ASSERT_EQ(std::size(kZoneTable), kAllZones.size());
  for (std::size_t i = 0; i < kAllZones.size(); ++i) {
    const ZoneRow& row = kZoneTable[i];
    SCOPED_TRACE(row.debug);
    EXPECT_EQ(kAllZones[i], row.zone) << "enumeration order";
    EXPECT_EQ(zone_debug_text(row.zone), row.debug);
    EXPECT_EQ(zone_display_text(row.zone), row.display);
    // Parsing the display name must give back the same zone, so names and parsing stay in step.
    EXPECT_EQ(zone_from_display_text(row.display), row.zone);
    EXPECT_EQ(is_backrest_zone(row.zone), row.backrest);
    EXPECT_EQ(channel_for_zone(SeatLayout::EightChannelSeat, row.zone), row.eight);
    EXPECT_EQ(channel_for_zone(SeatLayout::FourChannelSeat, row.zone), row.four);
    EXPECT_EQ(channel_for_zone(SeatLayout::HeadPhones, row.zone), row.headphones);
    EXPECT_EQ(location_of(row.zone), row.location);
  }
}

TEST(SeatZones, EveryChannelOfTheEightChannelSeatHasExactlyOneZone) {
  std::array<int, 8> uses{};
  for (SeatZone zone : kAllZones) {
    // Counts how many zones land on each channel; a repeated or skipped index shows up as a 2 or a
    // 0.
    ++uses[channel_for_zone(SeatLayout::EightChannelSeat, zone)];
  }
  EXPECT_EQ(uses, (std::array<int, 8>{1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(SeatZones, RoutedChannelsExistInEveryLayout) {
  for (SeatLayout layout :
       {SeatLayout::EightChannelSeat, SeatLayout::FourChannelSeat, SeatLayout::HeadPhones}) {
    for (SeatZone zone : kAllZones) {
      // Every routed channel must be below the layout's channel count, so mixing never writes past
      // a frame.
      EXPECT_LT(channel_for_zone(layout, zone), channel_count(layout));
    }
  }
}

TEST(SeatZones, NamesAreMatchedExactly) {
  // Only the camel-case display form is accepted: the debug spelling, lower case and the empty
  // string all give no zone.
  EXPECT_EQ(zone_from_display_text("SeatFrontLeft"), std::nullopt);
  EXPECT_EQ(zone_from_display_text("seatfrontleft"), std::nullopt);
  EXPECT_EQ(zone_from_display_text(""), std::nullopt);
}

TEST(SeatLayouts, DisplayTextsAndChannelCounts) {
  EXPECT_EQ(layout_display_text(SeatLayout::EightChannelSeat), "Morsani 8 Channel Seat");
  EXPECT_EQ(layout_display_text(SeatLayout::FourChannelSeat), "Morsani 4 Channel Seat");
  EXPECT_EQ(layout_display_text(SeatLayout::HeadPhones), "HeadPhones");
  EXPECT_EQ(channel_count(SeatLayout::EightChannelSeat), 8);
  EXPECT_EQ(channel_count(SeatLayout::FourChannelSeat), 4);
  // The headphone layout has two channels, matching the 0/1 routing in the table.
  EXPECT_EQ(channel_count(SeatLayout::HeadPhones), 2);
}

TEST(SeatLocations, DebugTextListsTheFourFlags) {
  // Location debug text lists the four flags in front, back, left, right order.
  EXPECT_EQ(location_debug_text(location_of(SeatZone::BackrestMiddleRight)),
            "Location { front: false, back: true, left: false, right: true }");
}

}  // namespace
}  // namespace effects
