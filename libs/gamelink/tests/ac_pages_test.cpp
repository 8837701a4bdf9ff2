// Page copies of the Assetto Corsa family: offsets checked against hand-placed bytes, the field tables
// checked for overlaps by round trips, and the clamps, car list and version checks as tables.
#include "gamelink/ac_pages.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace gamelink {
namespace {

template <std::size_t N>
struct Page {
  // Bytes never written stay zero, so a field the copy reads from an offset no test placed comes
  // out as zero or false.
  std::array<std::byte, N> bytes{};

  template <class T>
  void put(std::size_t offset, T value) {
    // An ASSERT in a void helper ends only this helper, not the test; it stops the memcpy from
    // running past the array when the offset plus the value's size exceeds N, as a 4-byte value at
    // N - 2 would.
    ASSERT_LE(offset + sizeof(T), N);
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
  }
  // Copies the UTF-16 units as raw bytes, two per unit, with no terminator and no bounds check;
  // the page's zero bytes after the text end it, unless the text fills its whole field.
  void put_wide(std::size_t offset, std::u16string_view text) {
    std::memcpy(bytes.data() + offset, text.data(), text.size() * 2);
  }
  // Copies the characters with no terminator; as with put_wide, the zero bytes that follow end the
  // text.
  void put_narrow(std::size_t offset, std::string_view text) {
    std::memcpy(bytes.data() + offset, text.data(), text.size());
  }
  // Both spans have a fixed extent, so the copy and writer functions get the page size from the
  // type.
  std::span<const std::byte, N> view() const { return std::span<const std::byte, N>(bytes); }
  std::span<std::byte, N> out() { return std::span<std::byte, N>(bytes); }
};

template <std::size_t N>
Page<N> random_page(unsigned seed) {
  Page<N> page;
  // Seeded, so each seed gives the same page on every run and a failing round trip can be
  // repeated.
  std::mt19937 random(seed);
  // Bytes below 0x7F: floats are never NaN (records compare by value) and texts stay valid.
  for (auto& b : page.bytes) {
    // The modulus gives values from 0 to 0x7E, so zero bytes fall at random places and end texts
    // at random lengths.
    b = static_cast<std::byte>(random() % 0x7F);
  }
  return page;
}

TEST(AcPhysicsPage, CopiesFieldsFromTheirPublishedOffsets) {
  Page<kAcPhysicsPageSize> page;
  // Every field gets its own value at its own offset, so a field read from a neighbour's offset
  // fails its own check.
  page.put<std::int32_t>(0, 4711);
  page.put(4, 0.75F);
  page.put(8, 0.25F);
  page.put<std::int32_t>(16, 3);
  page.put<std::int32_t>(20, 7200);
  page.put(24, -0.5F);
  page.put(28, 187.5F);
  // Three floats fill bytes 32 to 43, so velocity ends exactly where acc_g begins at 44.
  page.put(32, std::array{1.0F, 2.0F, 3.0F});
  page.put(44, std::array{0.5F, -1.5F, 1.25F});
  page.put(208, 1.57F);
  page.put(252, 0.3F);
  page.put(364, 0.9F);
  // Any non-zero int reads as true: 5 here becomes pit_limiter_on.
  page.put<std::int32_t>(248, 5);  // pit limiter: any non-zero
  page.put<std::int32_t>(780, 1);  // engine running
  page.put<std::int32_t>(772, 0);  // ignition off
  // The per-wheel fields take one float per wheel (stride 4), except the contact point, which
  // takes three floats per wheel (stride 12: 420, 432, 444, 456).
  for (int w = 0; w < 4; ++w) {
    page.put(56 + 4 * w, 0.1F * static_cast<float>(w + 1));                 // wheel slip
    page.put(656 + 4 * w, 2.0F * static_cast<float>(w + 1));                // slip angle
    page.put(184 + 4 * w, 0.01F * static_cast<float>(w + 1));               // suspension travel
    page.put(420 + 12 * w, std::array{static_cast<float>(w), 7.0F, 8.0F});  // contact point
    page.put(756 + 4 * w, 30.0F + static_cast<float>(w));                   // disc life
  }

  const AcPhysics physics = copy_physics_page(page.view());
  EXPECT_EQ(physics.packet_id, 4711);
  EXPECT_EQ(physics.gas, 0.75F);
  EXPECT_EQ(physics.brake, 0.25F);
  EXPECT_EQ(physics.gear, 3);
  EXPECT_EQ(physics.rpms, 7200);
  EXPECT_EQ(physics.steer_angle, -0.5F);
  EXPECT_EQ(physics.speed_kmh, 187.5F);
  EXPECT_EQ(physics.velocity, (std::array{1.0F, 2.0F, 3.0F}));
  EXPECT_EQ(physics.acc_g, (std::array{0.5F, -1.5F, 1.25F}));
  EXPECT_EQ(physics.heading, 1.57F);
  EXPECT_EQ(physics.abs, 0.3F);
  EXPECT_EQ(physics.clutch, 0.9F);
  EXPECT_TRUE(physics.pit_limiter_on);
  EXPECT_TRUE(physics.is_engine_running);
  EXPECT_FALSE(physics.ignition_on);
  for (std::size_t w = 0; w < 4; ++w) {
    const float k = static_cast<float>(w + 1);
    EXPECT_EQ(physics.wheels[w].wheel_slip, 0.1F * k) << w;
    EXPECT_EQ(physics.wheels[w].slip_angle, 2.0F * k) << w;
    EXPECT_EQ(physics.wheels[w].suspension_travel, 0.01F * k) << w;
    EXPECT_EQ(physics.wheels[w].tyre_contact_point, (std::array{static_cast<float>(w), 7.0F, 8.0F})) << w;
    EXPECT_EQ(physics.wheels[w].disc_life, 30.0F + static_cast<float>(w)) << w;
  }
}

// Writing a copy back and copying again gives the same record: any two table rows sharing bytes, or a
// row the writer and the copy treat differently, shows up here.
TEST(AcPageTables, RoundTripThroughTheWriters) {
  // Each seed gives a different random page for each of the five records.
  for (unsigned seed : {1U, 2U, 3U}) {
    auto physics_page = random_page<kAcPhysicsPageSize>(seed);
    const auto physics = copy_physics_page(physics_page.view());
    Page<kAcPhysicsPageSize> physics_out;
    write_physics_page(physics, physics_out.out());
    // The records are compared, not the bytes: what the copy clamps or drops need not come back
    // byte for byte, but a second copy of what the writer made must equal the first.
    EXPECT_EQ(copy_physics_page(physics_out.view()), physics);

    auto graphics_page = random_page<kAccGraphicsPageSize>(seed);
    // Offset 252 holds the active car count (see the car-list test); fixing it at 12 gives the
    // copy a definite number of car entries to carry through the writer, instead of whatever count
    // the random bytes make.
    graphics_page.put<std::int32_t>(252, 12);
    const auto graphics = copy_graphics_page(graphics_page.view());
    Page<kAccGraphicsPageSize> graphics_out;
    write_graphics_page(graphics, graphics_out.out());
    EXPECT_EQ(copy_graphics_page(graphics_out.view()), graphics);

    auto static_page = random_page<kAccStaticPageSize>(seed);
    const auto acc_static = copy_acc_static_page(static_page.view());
    Page<kAccStaticPageSize> static_out;
    write_acc_static_page(acc_static, static_out.out());
    EXPECT_EQ(copy_acc_static_page(static_out.view()), acc_static);

    auto evo_graphics_page = random_page<kAcEvoGraphicsPageSize>(seed);
    const auto evo_graphics = copy_evo_graphics_page(evo_graphics_page.view());
    Page<kAcEvoGraphicsPageSize> evo_graphics_out;
    write_evo_graphics_page(evo_graphics, evo_graphics_out.out());
    EXPECT_EQ(copy_evo_graphics_page(evo_graphics_out.view()), evo_graphics);

    auto evo_static_page = random_page<kAcEvoStaticPageSize>(seed);
    const auto evo_static = copy_evo_static_page(evo_static_page.view());
    Page<kAcEvoStaticPageSize> evo_static_out;
    write_evo_static_page(evo_static, evo_static_out.out());
    EXPECT_EQ(copy_evo_static_page(evo_static_out.view()), evo_static);
  }
}

TEST(AcPageTables, DistinctRecordValuesSurviveTheWriters) {
  // Values are set on the record rather than on a page, so this checks the writer first: the copy
  // of what it wrote must give back the same record.
  AccGraphics graphics;
  graphics.current_time = {"1:23.456", 83456};
  graphics.estimated_lap_time = {"1:22.000", 82000};
  graphics.tyre_compound = "dry_compound";
  graphics.track_status = "OPTIMUM";
  graphics.player_car_id = 7;
  graphics.completed_laps = 12;
  graphics.status = 2;
  // The record keeps the session type one above the published number, as the clamp table shows
  // (published 0 is stored as 1), so the writer must publish 0 at offset 8, checked below.
  graphics.session_type = 1;  // published 0 (practice)
  graphics.flag = 8;
  graphics.global_red = true;
  graphics.direction_light_right = true;
  // The cars are given in ascending id order, the order the copy produces, so the equality can
  // hold.
  graphics.car_positions = {{3, {1, 2, 3}}, {7, {4, 5, 6}}};
  Page<kAccGraphicsPageSize> page;
  write_graphics_page(graphics, page.out());
  EXPECT_EQ(copy_graphics_page(page.view()), graphics);
  std::int32_t published_session = 0;
  // The raw int at offset 8 is read to check that the writer shifted the session type back down by
  // one.
  std::memcpy(&published_session, page.bytes.data() + 8, 4);
  EXPECT_EQ(published_session, 0);
}

// One published int placed at an offset, and the byte the copy must store for it. The member
// pointer lets a single loop check different fields.
struct ClampCase {
  std::size_t offset;
  std::int32_t published;
  std::uint8_t stored;
  std::uint8_t AccGraphics::*field;
};

TEST(AccGraphicsPage, EnumerationsOutsideTheirRangeBecomeZero) {
  // As traced here, session_type stores the published value plus one for 0 to 8 (8 becomes 9) and
  // 0 otherwise (9 and -1). The flag keeps 0 to 8, status 0 to 3, penalty up to 21, rain up to 5
  // and track grip up to 6. Any value beyond these is stored as 0.
  const std::vector<ClampCase> cases = {
      {8, -1, 0, &AccGraphics::session_type},
      {8, 0, 1, &AccGraphics::session_type},
      {8, 8, 9, &AccGraphics::session_type},
      {8, 9, 0, &AccGraphics::session_type},
      {1224, 0, 0, &AccGraphics::flag},
      {1224, 1, 1, &AccGraphics::flag},
      {1224, 8, 8, &AccGraphics::flag},
      {1224, 9, 0, &AccGraphics::flag},
      {4, 3, 3, &AccGraphics::status},
      {4, 4, 0, &AccGraphics::status},
      {4, -2, 0, &AccGraphics::status},
      {1228, 21, 21, &AccGraphics::penalty},
      {1228, 22, 0, &AccGraphics::penalty},
      {1560, 5, 5, &AccGraphics::rain_intensity},
      {1560, 6, 0, &AccGraphics::rain_intensity},
      {1564, 6, 0, &AccGraphics::rain_intensity_in_10min},
      {1568, 5, 5, &AccGraphics::rain_intensity_in_30min},
      {1556, 6, 6, &AccGraphics::track_grip_status},
      {1556, 7, 0, &AccGraphics::track_grip_status},
  };
  for (const auto& c : cases) {
    // A fresh zeroed page per case, so only the field under test is non-zero.
    Page<kAccGraphicsPageSize> page;
    page.put(c.offset, c.published);
    EXPECT_EQ(copy_graphics_page(page.view()).*(c.field), c.stored)
        << "offset " << c.offset << " published " << c.published;
  }
}

TEST(AccGraphicsPage, CarListIsOrderedByIdBoundedAndKeepsTheLaterDuplicate) {
  struct Case {
    std::int32_t active;
    std::vector<std::int32_t> ids;  // ids of the first cars of the page
    std::vector<std::int32_t> expected_ids;
  };
  // A count of zero or below gives no cars, the ids come out ascending, and a repeated id leaves a
  // single entry.
  const std::vector<Case> cases = {
      {-3, {1, 2}, {}},
      {0, {1, 2}, {}},
      {3, {9, -4, 2}, {-4, 2, 9}},
      {3, {5, 1, 5}, {1, 5}},
  };
  for (const auto& c : cases) {
    Page<kAccGraphicsPageSize> page;
    page.put(252, c.active);
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      // Ids sit at 976 + 4 * i and positions at 256 + 12 * i (three floats each). The x coordinate
      // is set to the car's index, so the test can tell which of two duplicates survived.
      page.put(976 + 4 * i, c.ids[i]);
      page.put(256 + 12 * i, std::array{static_cast<float>(i), 0.0F, 0.0F});
    }
    const auto graphics = copy_graphics_page(page.view());
    std::vector<std::int32_t> ids;
    for (const auto& car : graphics.car_positions) {
      ids.push_back(car.car_id);
    }
    EXPECT_EQ(ids, c.expected_ids) << "active " << c.active;
    // Only the duplicate case matches: id 5 is at index 0 and at index 2, and x = 2.0 shows that
    // the entry at index 2 was kept.
    if (c.active == 3 && c.ids[0] == 5) {
      ASSERT_NE(graphics.find_car(5), nullptr);
      EXPECT_EQ(graphics.find_car(5)->position[0], 2.0F) << "the later car with id 5 wins";
    }
  }

  Page<kAccGraphicsPageSize> crowded;
  // 75 active cars, but 60 entries come out. Ids 100 down to 41 are all distinct, so the drop is
  // the cap on the count, not duplicate removal.
  crowded.put<std::int32_t>(252, 75);
  for (std::int32_t i = 0; i < 60; ++i) {
    crowded.put<std::int32_t>(976 + 4 * static_cast<std::size_t>(i), 100 - i);
  }
  EXPECT_EQ(copy_graphics_page(crowded.view()).car_positions.size(), 60U);
}

TEST(AccPages, TextsAreTerminatedAndStrictlyDecoded) {
  Page<kAccStaticPageSize> page;
  // Texts start at byte offsets 0, 30, 68, 134 and 200; the zero bytes after each one end it.
  page.put_wide(0, u"1.9");
  page.put_wide(30, u"1.10.2");
  page.put_wide(68, u"bmw_m6_gt3\u00e9");
  // A high surrogate with no low one after it makes the whole track text empty: the wide decode is
  // strict and puts no replacement character in its place.
  page.put_wide(134, std::u16string_view(u"\xD800x", 2));  // unpaired high surrogate
  page.put_wide(200, u"Max");
  const auto record = copy_acc_static_page(page.view());
  EXPECT_EQ(record.sm_version, "1.9");
  EXPECT_EQ(record.ac_version, "1.10.2");
  // U+00E9 becomes the two UTF-8 bytes C3 A9.
  EXPECT_EQ(record.car_model, "bmw_m6_gt3\xC3\xA9");
  EXPECT_EQ(record.track, "");
  EXPECT_EQ(record.player_name, "Max");

  // 15 units and no terminator: all 15 are taken.
  const std::u16string full(15, u'9');
  EXPECT_EQ(wide_cstr_to_string(full), std::string(15, '9'));
  const std::array<char, 5> invalid{'a', '\xFF', 'b', '\0', 'c'};
  // The narrow decode stops at the first zero, so 'c' is dropped, and it turns the invalid 0xFF
  // into U+FFFD (EF BF BD) rather than dropping the text. The literal is split so that the escape
  // \xBD does not swallow the following b.
  EXPECT_EQ(cstr_to_string(invalid),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(StaticPageChecks, AccNeedsSharedMemoryVersionOnePointEightOrLater) {
  // Accepted when the major part is 1 and the minor part is all digits from 8 to 65535, with
  // further parts allowed. A missing minor part, a different major, a sign, a non-digit, or a
  // minor part over 65535 is refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1.9", true},  {"1.8", true},   {"1.65535", true}, {"1.8.3", true}, {"1.7", false},
      {"2.0", false}, {"1", false},    {"1.x", false},    {"", false},     {"1.65536", false},
      {"1.", false},  {"-1.9", false}, {"1.-8", false},
  };
  for (const auto& [text, accepted] : cases) {
    EXPECT_EQ(check_acc_static(text), accepted) << '"' << text << '"';
  }
}

TEST(StaticPageChecks, EvoAndRallyRefuseVersionsBeginningWithOnePoint) {
  // Only a text that begins with "1." is refused; "1" alone is accepted, and the empty text has a
  // result of its own.
  EXPECT_EQ(check_evo_static("1.0.3"), EvoStaticCheck::Refused);
  EXPECT_EQ(check_evo_static("1."), EvoStaticCheck::Refused);
  EXPECT_EQ(check_evo_static("0.9"), EvoStaticCheck::Accepted);
  EXPECT_EQ(check_evo_static("2.1"), EvoStaticCheck::Accepted);
  EXPECT_EQ(check_evo_static("1"), EvoStaticCheck::Accepted);
  EXPECT_EQ(check_evo_static(""), EvoStaticCheck::AcceptedEmpty);
}

TEST(AcEvoPages, GraphicsCopyNormalisesFlagsEnumerationsAndPositions) {
  Page<kAcEvoGraphicsPageSize> page;
  page.put<std::int32_t>(0, 99);
  // A status of 7 is outside 0 to 3 and is stored as 0.
  page.put<std::int32_t>(4, 7);      // out of 0..3
  // A byte flag of 5 reads back as 1: flags are normalised to 0 or 1.
  page.put<std::uint8_t>(42, 5);     // flag
  page.put<std::uint8_t>(2416, 2);   // true only when exactly 1
  page.put<std::int32_t>(2404, 10);  // 1..10 kept
  page.put<std::int32_t>(2408, 11);  // out of range
  page.put<std::int32_t>(kAcEvoLapOffset, 17);
  // Byte 120 is kept raw, while byte 57 is not copied and so reads 0, even though the page holds
  // 0xCD there.
  page.put<std::uint8_t>(120, 0xAB);     // raw range
  page.put<std::uint8_t>(56 + 1, 0xCD);  // byte 57 is not copied
  page.put_narrow(2422, "monza");
  // Byte 3852 gives the number of car positions: 70 yields 60 entries, and 0 below yields none.
  // The positions are read from 3124 as three floats each.
  page.put<std::uint8_t>(3852, 70);
  page.put(3124, std::array{1.0F, 2.0F, 3.0F});
  auto graphics = copy_evo_graphics_page(page.view());
  EXPECT_EQ(graphics.packet_id(), 99);
  EXPECT_EQ(graphics.status(), 0);
  EXPECT_EQ(graphics.value_at<std::uint8_t>(42), 1);
  EXPECT_FALSE(graphics.flag_at(2416));
  EXPECT_EQ(graphics.value_at<std::int32_t>(2404), 10);
  EXPECT_EQ(graphics.value_at<std::int32_t>(2408), 0);
  EXPECT_EQ(graphics.value_at<std::int32_t>(kAcEvoLapOffset), 17);
  EXPECT_EQ(graphics.value_at<std::uint8_t>(120), 0xAB);
  EXPECT_EQ(graphics.value_at<std::uint8_t>(57), 0);
  EXPECT_EQ(graphics.text_at(2422), "monza");
  EXPECT_EQ(graphics.car_positions.size(), 60U);
  EXPECT_EQ(graphics.car_positions[0], (std::array{1.0F, 2.0F, 3.0F}));
  // A 4-byte read at two bytes before the end reaches past the page and gives 0, not the two bytes
  // that are inside.
  EXPECT_EQ(graphics.value_at<std::int32_t>(kAcEvoGraphicsPageSize - 2), 0) << "reads past the page give 0";

  // The same page is copied again with two bytes changed, so everything else stays as checked
  // above.
  page.put<std::uint8_t>(3852, 0);
  page.put<std::uint8_t>(2416, 1);
  graphics = copy_evo_graphics_page(page.view());
  EXPECT_TRUE(graphics.car_positions.empty());
  EXPECT_TRUE(graphics.flag_at(2416));
}

TEST(AcEvoPages, StaticCopyClampsAndDecodes) {
  Page<kAcEvoStaticPageSize> page;
  page.put_narrow(0, "1.2");
  page.put_narrow(15, "0.5.1");
  // The same value 3 is stored as 4 at offset 32 (one above what was published) and as 0 at offset
  // 72.
  page.put<std::int32_t>(32, 3);
  page.put<std::int32_t>(72, 3);
  // A 9 at byte 84 reads as true, while byte 85, left zero, reads as false.
  page.put<std::uint8_t>(84, 9);
  const auto record = copy_evo_static_page(page.view());
  EXPECT_EQ(record.sm_version, "1.2");
  EXPECT_EQ(record.game_version, "0.5.1");
  EXPECT_EQ(record.value_32, 4);
  EXPECT_EQ(record.value_72, 0);
  EXPECT_TRUE(record.flag_84);
  EXPECT_FALSE(record.flag_85);
}

}  // namespace
}  // namespace gamelink
