#include "posix_names.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace platform::posix {
namespace {

struct NameCase {
  std::string_view windows;
  std::optional<std::string_view> posix;  // nullopt: refused
};

TEST(PosixObjectName, FollowsTheSharedMemoryBridgeConvention) {
  const NameCase cases[] = {
      {"Local\\acpmf_physics", "/acpmf_physics"},
      {"Local\\IRSDKMemMapFileName", "/IRSDKMemMapFileName"},
      {"local\\mixed", "/mixed"},
      {"LOCAL\\upper", "/upper"},
      {"Global\\shared", "/shared"},
      {"gLoBaL\\shared", "/shared"},
      {"$pcars2$", "/$pcars2$"},
      {"$R3E", "/$R3E"},
      {"Localx", "/Localx"},
      {"Local", "/Local"},
      {"Local\\Global\\twice", std::nullopt},
      {"Local\\a\\b", std::nullopt},
      {"a/b", std::nullopt},
      {"Local\\..\\etc", std::nullopt},
      {"/absolute", std::nullopt},
      {"Local\\", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"Local\\..", std::nullopt},
      {std::string_view("nul\0byte", 8), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto name = object_name(c.windows);
    if (c.posix) {
      ASSERT_TRUE(name) << c.windows << ": " << name.error().display();
      EXPECT_EQ(*name, *c.posix) << c.windows;
    } else {
      // gtest evaluates the streamed *name only when the assertion fails, that is, when a name
      // came back.
      ASSERT_FALSE(name) << c.windows << " -> " << *name;
      EXPECT_EQ(name.error().kind, ErrorKind::InvalidArgument) << c.windows;
    }
  }
}

}  // namespace
}  // namespace platform::posix
