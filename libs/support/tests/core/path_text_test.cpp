/*
 * Round-trips UTF-8 text through path_from_utf8 and path_to_utf8, including after joining with a
 * base folder. Both functions return nullopt instead of throwing for bytes that are not valid
 * UTF-8, for an encoded surrogate, and for a path name that is not valid Unicode.
 */
#include "support/path_text.hpp"

#include <gtest/gtest.h>

#include "support/testing/invalid_name.hpp"

namespace support {
namespace {

namespace fs = std::filesystem;

TEST(PathText, ConvertsValidTextBothWaysAndRefusesTheRestWithoutThrowing) {
  const std::string name = "Spiele \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
  const auto path = path_from_utf8(name);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path_to_utf8(*path), name);
  EXPECT_EQ(path_to_utf8(fs::path("base") / *path),
            "base" + std::string(1, static_cast<char>(fs::path::preferred_separator)) + name);

  EXPECT_EQ(path_from_utf8("library \xFF"), std::nullopt);
  EXPECT_EQ(path_from_utf8("\xED\xA0\x80"), std::nullopt) << "an encoded surrogate";
  const auto invalid = testing::name_not_valid_unicode();
  EXPECT_EQ(path_to_utf8(invalid), std::nullopt);
  EXPECT_EQ(path_to_utf8(fs::path("base") / invalid), std::nullopt);
}

}  // namespace
}  // namespace support
