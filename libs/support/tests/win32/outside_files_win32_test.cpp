// Windows' own things that stand where a file is expected: device names (NUL, CON, COM1), which open
// a device in any folder, and pipes. Reads refuse them, atomic writes leave them alone.
#include <windows.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/atomic_file.hpp"
#include "support/file_read.hpp"

namespace support {
namespace {

namespace fs = std::filesystem;

TEST(OutsideFilesWin32, DevicesAndPipesAreNoFiles) {
  const auto dir = fs::temp_directory_path() / ("rt-outside-win32-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::wstring pipe_name = L"\\\\.\\pipe\\rt-outside-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 4096,
                                 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  for (const fs::path& path : {fs::path(L"\\\\.\\NUL"), dir / "NUL", dir / "nul.json", fs::path(pipe_name)}) {
    SCOPED_TRACE(path.string());
    const auto read = read_regular_file(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ReadErrorKind::NotAFile) << read.error().display();
  }
  for (const fs::path& path : {fs::path(L"\\\\.\\NUL"), dir / "NUL"}) {
    SCOPED_TRACE(path.string());
    const auto written = write_file_atomically(path, "data");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message.find("not a regular file; left as it is"), std::string::npos)
        << written.error().message;
  }
  // The console: refused as a device, or as a target that cannot be looked at (no console here).
  EXPECT_FALSE(write_file_atomically(dir / "con.json", "data"));
  EXPECT_TRUE(fs::is_empty(dir)) << "no temporary file left";
  CloseHandle(pipe);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace support
