// The hidapi transport on a machine without the board: the errors are hidapi's own texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board/reports.hpp"
#include "board/update/transfer.hpp"

namespace board {
namespace {

using ::testing::StartsWith;

TEST(HidapiTransportTest, NoBoardGivesTheLibrarysOpenError) {
  // init must succeed even when nothing is attached, because only the open is expected to fail in
  // this test.
  auto& transport = default_transport();
  ASSERT_TRUE(transport.init().has_value());
  const auto listed = transport.enumerate(kVendorId, board_product_id());
  ASSERT_TRUE(listed.has_value());
  // Enumeration must come back empty for these ids; with a board present the open would succeed
  // and the error checks below would not hold.
  if (!listed->empty()) {
    GTEST_SKIP() << "a board is attached to this machine";
  }
  const auto device = open_board(board_descriptor());
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error().kind, BoardErrorKind::HIDLayerError);
  EXPECT_THAT(device.error().display_text(), StartsWith("HID Layer Error : Error on HIDAPI.open: "));
  // The message must carry more than its fixed prefix, so hidapi's own error text was actually
  // appended.
  EXPECT_GT(device.error().message.size(), std::string("Error on HIDAPI.open: ").size());
  EXPECT_FALSE(transport.open_path("/nonexistent/hidraw").has_value());
}

}  // namespace
}  // namespace board
