// The Windows HID transport on a machine without the board (Wine lists no HID devices).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board/reports.hpp"
#include "board/update/transfer.hpp"

namespace board {
namespace {

using ::testing::StartsWith;

// On a machine whose enumeration lists no board, open_board fails with an HID layer error from the
// HIDAPI open call. A path naming no device fails with a CreateFile error, and opening by a serial
// that no device has fails too. If a board is listed, the test skips itself instead.
TEST(Win32TransportTest, NoBoardGivesAnOpenErrorAndBadPathsFail) {
  auto& transport = default_transport();
  ASSERT_TRUE(transport.init().has_value());
  const auto listed = transport.enumerate(kVendorId, board_product_id());
  ASSERT_TRUE(listed.has_value()) << listed.error();
  if (!listed->empty()) {
    GTEST_SKIP() << "a board is attached to this machine";
  }
  const auto device = open_board(board_descriptor());
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error().kind, BoardErrorKind::HIDLayerError);
  EXPECT_THAT(device.error().display_text(), StartsWith("HID Layer Error : Error on HIDAPI.open: "));
  const auto bad = transport.open_path("\\\\?\\hid#nonexistent");
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error(), StartsWith("CreateFile: "));
  const std::wstring serial = L"none";
  EXPECT_FALSE(transport.open(kVendorId, board_product_id(), &serial).has_value());
}

}  // namespace
}  // namespace board
