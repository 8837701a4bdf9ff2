// Windows' own things that stand where a file is expected: device names (NUL, CON, COM1), which open
// a device in any folder, and pipes. Reads refuse them, atomic writes leave them alone.
#include <windows.h>

#include <cstdio>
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
  // The logs append only to disk files: a folder, a device or a pipe in a log's place is refused (a
  // pipe of its own: the one above has had its one client).
  fs::create_directory(dir / "folder.log");
  const std::wstring log_pipe_name = pipe_name + L"-log";
  HANDLE log_pipe = CreateNamedPipeW(log_pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT,
                                     1, 4096, 4096, 0, nullptr);
  ASSERT_NE(log_pipe, INVALID_HANDLE_VALUE);
  for (const fs::path& path :
       {fs::path(L"\\\\.\\NUL"), dir / "NUL", dir / "folder.log", fs::path(log_pipe_name)}) {
    SCOPED_TRACE(path.string());
    const auto appended = open_regular_file_to_append(path);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().kind, ReadErrorKind::NotAFile) << appended.error().display();
    EXPECT_EQ(appended.error().display().rfind("append to file (", 0), 0u) << appended.error().display();
  }
  CloseHandle(log_pipe);
  fs::remove(dir / "folder.log");
  {
    auto created = open_regular_file_to_append(dir / "new.log");
    ASSERT_TRUE(created) << created.error().display();
    std::fputs("one\n", created->get());
    created->reset();
    auto appended = open_regular_file_to_append(dir / "new.log");
    ASSERT_TRUE(appended) << appended.error().display();
    std::fputs("two\n", appended->get());
    appended->reset();
    EXPECT_EQ(read_regular_file(dir / "new.log").value_or(""), "one\ntwo\n");
    fs::remove(dir / "new.log");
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
