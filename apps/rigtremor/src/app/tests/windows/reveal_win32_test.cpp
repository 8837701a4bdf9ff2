// The Explorer's arguments travel as UTF-8: a path whose name is not valid Unicode (a lone surrogate,
// as NTFS holds) once threw in its conversion and ended the program. It is refused, named with U+FFFD
// in its place, and nothing is started.
#include <gtest/gtest.h>

#include "app/reveal.hpp"
#include "support/testing/invalid_name.hpp"

namespace app {
namespace {

TEST(RevealWin32, APathThatIsNotValidUnicodeIsRefusedWithItsText) {
  const auto path = std::filesystem::path(L"C:\\users") / support::testing::name_not_valid_unicode();
  const auto shown = reveal_in_file_manager(path);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "open folder (C:\\users\\L\xEF\xBF\xBDU): the name is not valid Unicode");
}

}  // namespace
}  // namespace app
