#include "platform/process.hpp"

#include <gtest/gtest.h>

#include "support/testing/invalid_name.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// spawn_detached's arguments are UTF-8 on Windows and bytes on POSIX. A Windows name that is not
// valid Unicode once threw in its conversion (MinGW's run-time); no argument can carry it.
TEST(PathArgument, KeepsEveryCharacterAndRefusesOnlyWhatNoArgumentCanCarry) {
  EXPECT_EQ(path_argument(fs::path(u8"Bj\u00f8rk \u65e5\u672c.bin")),
            "Bj\xC3\xB8rk \xE6\x97\xA5\xE6\x9C\xAC.bin");
  const auto odd = path_argument(support::testing::name_not_valid_unicode());
  if constexpr (sizeof(fs::path::value_type) == sizeof(char)) {
    EXPECT_EQ(odd, "L\xFFU");
  } else {
    EXPECT_EQ(odd, std::nullopt);
  }
}

}  // namespace
}  // namespace platform
