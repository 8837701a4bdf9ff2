#include "platform/plain_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(PlainFolder, OnlyAFolderThatIsNoLinkCounts) {
  const auto root = fs::temp_directory_path() / ("rt-plain-" + std::to_string(std::random_device{}()));
  fs::create_directories(root / "folder");
  std::ofstream(root / "file") << "x";
  // Where the system makes no links (Wine), the link case is the missing one.
  std::error_code no_link;
  fs::create_directory_symlink(root / "folder", root / "link", no_link);
  const struct {
    const char* name;
    bool plain;
  } cases[] = {{"folder", true}, {"file", false}, {"missing", false}, {"link", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_plain_folder(root / c.name), c.plain) << c.name;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace platform
