/*
 * Checks how SimClientError renders itself as text, and that its kind enumerators keep fixed
 * integer values.
 */
#include "gamelink/sim_client_error.hpp"

#include <gtest/gtest.h>

namespace gamelink {
namespace {

TEST(SimClientError, DisplaysKindDashMessage) {
  EXPECT_EQ(SimClientError::read_error("x").display(), "TelemetryReadError - x");
  EXPECT_EQ(SimClientError::gone_away("Game closed").display(), "ClientGoneAway - Game closed");
  // An empty message still keeps the separator, giving "TelemetryReadError - " with its trailing
  // space.
  EXPECT_EQ((SimClientError{"", SimClientErrorKind::TelemetryReadError}).display(), "TelemetryReadError - ");
}

TEST(SimClientError, KindsKeepTheirNumbers) {
  EXPECT_EQ(static_cast<int>(SimClientErrorKind::ClientGoneAway), 0);
  EXPECT_EQ(static_cast<int>(SimClientErrorKind::TelemetryReadError), 1);
}

}  // namespace
}  // namespace gamelink
