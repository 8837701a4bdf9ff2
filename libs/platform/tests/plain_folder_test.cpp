#include "platform/plain_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace platform {
namespace {

namespace fs = std::filesystem;

// A folder, a file, nothing, and a link to the folder. Natively the test makes them; Wine makes no
// links, so under Wine a native step of the test run made them in RT_PLAIN_FOLDER_FIXTURE.
fs::path entries() {
#ifdef RT_PLAIN_FOLDER_FIXTURE
  return fs::path(RT_PLAIN_FOLDER_FIXTURE);
#else
  const auto root = fs::temp_directory_path() / ("rt-plain-" + std::to_string(std::random_device{}()));
  fs::create_directories(root / "folder");
  std::ofstream(root / "file") << "x";
  fs::create_directory_symlink(root / "folder", root / "link");
  return root;
#endif
}

TEST(PlainFolder, OnlyAFolderThatIsNoLinkCounts) {
  const auto root = entries();
  ASSERT_TRUE(fs::is_directory(root / "link")) << "the link leads to the folder";
  const struct {
    const char* name;
    bool plain;
  } cases[] = {{"folder", true}, {"file", false}, {"missing", false}, {"link", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_plain_folder(root / c.name), c.plain) << c.name;
  }
#ifndef RT_PLAIN_FOLDER_FIXTURE
  fs::remove_all(root);
#endif
}

}  // namespace
}  // namespace platform
