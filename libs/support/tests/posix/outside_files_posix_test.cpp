// What stands in a file's place in the user's folders need not be a file: FIFOs, device nodes,
// sockets and symbolic links, as another program or a mistake may leave them. Reads refuse them at
// once; atomic writes replace only regular files (following links to them). Device nodes are made
// with mknod in the test's private folder (as root, which the CI machine is); the real /dev is never
// a target.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "support/atomic_file.hpp"
#include "support/file_read.hpp"

namespace support {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the bytes compare exactly as written, with no newline
// translation.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An entry in a file's place, and what a write there does with it.
struct WriteCase {
  const char* name;
  bool needs_root;  // mknod
  // Called only inside the test loop, after the root check, so a skipped mknod case creates
  // nothing in the folder.
  std::function<fs::path()> make;
  std::optional<fs::path> written;  // the file that gets the bytes; nothing: refused
  // Empty for cases that succeed; it is compared only when written is empty.
  const char* refusal;              // the refusal's cause
};

// Each test gets its own private folder to fill with odd entries; TearDown closes the bound
// sockets and then removes the folder with everything in it.
class OutsideFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps runs from sharing a folder, so one run's leftover entries cannot
    // become another run's cases.
    dir_ = fs::temp_directory_path() / ("rt-outside-files-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    // The default replace mode sets exactly 0700, so no other user can put entries into the folder
    // while a test runs.
    fs::permissions(dir_, fs::perms::owner_all);
  }
  void TearDown() override {
    // The sockets stay bound until here so their socket files exist for the whole test; closing
    // does not remove those files, remove_all does.
    for (const int fd : sockets_) {
      ::close(fd);
    }
    fs::remove_all(dir_);
  }

  // mknod needs root; cases marked needs_root are skipped otherwise.
  static bool root() { return ::geteuid() == 0; }

  fs::path regular(const char* name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  fs::path fifo(const char* name) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_EQ(::mkfifo((dir_ / name).c_str(), 0600), 0);
    return dir_ / name;
  }
  // A character device like /dev/null (1, 3), /dev/zero (1, 5) or /dev/full (1, 7).
  fs::path device(const char* name, unsigned minor) {
    // A failure message such as EPERM tells why the node could not be made.
    EXPECT_EQ(::mknod((dir_ / name).c_str(), S_IFCHR | 0666, makedev(1, minor)), 0) << std::strerror(errno);
    return dir_ / name;
  }
  fs::path socket_file(const char* name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The value-initialised address keeps its last byte zero, and strncpy copies at most one byte
    // less, so sun_path stays terminated; the folder path must fit in it.
    std::strncpy(address.sun_path, (dir_ / name).c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind is what creates the socket entry in the folder.
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    sockets_.push_back(fd);
    return dir_ / name;
  }
  fs::path link(const char* name, const fs::path& target) {
    // create_symlink does not require the target to exist, which is what the dangling-link cases
    // rely on.
    fs::create_symlink(target, dir_ / name);
    return dir_ / name;
  }

  fs::path dir_;
  std::vector<int> sockets_;
};

TEST_F(OutsideFilesTest, ReadsRefuseEverythingButRegularFilesAtOnce) {
  struct Case {
    const char* name;
    bool needs_root;  // mknod
    std::function<fs::path()> make;
    std::optional<ReadErrorKind> refused;  // nothing: read
    const char* cause;
  };
  const Case cases[] = {
      {"a FIFO without a writer", false, [&] { return fifo("settings.json"); }, ReadErrorKind::NotAFile,
       "a FIFO, not a regular file"},
      {"a link to /dev/zero", false, [&] { return link("ports.toml", "/dev/zero"); }, ReadErrorKind::NotAFile,
       "a device, not a regular file"},
      {"a device node", true, [&] { return device("store.json", 5); }, ReadErrorKind::NotAFile,
       "a device, not a regular file"},
      {"a socket", false, [&] { return socket_file("profile.json"); }, ReadErrorKind::NotAFile,
       "a socket, not a regular file"},
      {"a link to a FIFO", false, [&] { return link("set.json", fifo("pipe")); }, ReadErrorKind::NotAFile,
       "a FIFO, not a regular file"},
      {"a link that leads nowhere", false, [&] { return link("gone.json", dir_ / "nothing"); },
       ReadErrorKind::NotFound, "No such file or directory"},
      {"a link to a regular file", false, [&] { return link("linked.json", regular("real.json", "{}")); },
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root()) {
      continue;
    }
    // The entry is recorded with symlink_status, which does not follow links, so the check below
    // sees whether the link itself, not its target, was changed.
    const auto path = c.make();
    const auto type = fs::symlink_status(path).type();
    // A blocking open of a FIFO without a writer would wait forever, so the FIFO case only
    // finishes if the refusal comes without such an open.
    const auto read = read_regular_file(path);
    if (c.refused) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind, *c.refused);
      EXPECT_EQ(read.error().cause, c.cause);
      // Opening refuses the same entries that reading refuses.
      EXPECT_FALSE(open_regular_file(path));
    } else {
      ASSERT_TRUE(read) << read.error().display();
      EXPECT_EQ(*read, "{}");
    }
    EXPECT_EQ(fs::symlink_status(path).type(), type) << "left as it is";
  }
}

// A save dialog's answer, or a file of the user's folders, that is no regular file: it was replaced
// by a regular file (run as root, device nodes too).
TEST_F(OutsideFilesTest, AtomicWritesReplaceOnlyRegularFilesAndFollowLinksToThem) {
  // Mode 0640 is unlike any default, so the check below shows that writing through a link kept the
  // target's permissions.
  const auto real = regular("real.json", "old");
  ::chmod(real.c_str(), 0640);
  const WriteCase cases[] = {
      {"nothing there yet", false, [&] { return dir_ / "new.json"; }, dir_ / "new.json", ""},
      {"a regular file", false, [&] { return regular("profile.json", "old"); }, dir_ / "profile.json", ""},
      {"a link to a regular file", false, [&] { return link("linked.json", real); }, real, ""},
      {"a link to a link to a regular file", false,
       [&] { return link("twice.json", link("once.json", real)); }, real, ""},
      {"a FIFO", false, [&] { return fifo("fifo.json"); }, std::nullopt, "a FIFO, not a regular file"},
      {"a socket", false, [&] { return socket_file("socket.json"); }, std::nullopt,
       "a socket, not a regular file"},
      {"a device node like /dev/null", true, [&] { return device("null", 3); }, std::nullopt,
       "a device, not a regular file"},
      {"a device node like /dev/full", true, [&] { return device("full", 7); }, std::nullopt,
       "a device, not a regular file"},
      {"a link to a device node", true, [&] { return link("to-null.json", device("null2", 3)); },
       std::nullopt, "a symbolic link to a device, not to a regular file"},
      {"a link to a FIFO", false, [&] { return link("to-fifo.json", fifo("fifo2")); }, std::nullopt,
       "a symbolic link to a FIFO, not to a regular file"},
      {"a link that leads nowhere", false, [&] { return link("ports.toml", dir_ / "nothing"); }, std::nullopt,
       "a symbolic link that leads nowhere (No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root()) {
      continue;
    }
    const auto path = c.make();
    const auto type = fs::symlink_status(path).type();
    // Counted after make, so for a refusal any temporary file left behind would raise the count.
    const auto entries_before = std::distance(fs::directory_iterator(dir_), {});
    const auto written = write_file_atomically(path, "new");
    if (c.written) {
      ASSERT_TRUE(written) << written.error().message;
      EXPECT_EQ(contents(*c.written), "new");
      // For writes through a link the bytes land in real.json, while the entry at path must still
      // be the link.
      if (*c.written == real) {
        EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::symlink) << "the link stays";
        EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      }
    } else {
      ASSERT_FALSE(written);
      // For example "write file (<dir>/fifo.json): a FIFO, not a regular file; left as it is".
      EXPECT_EQ(written.error().message,
                "write file (" + path.string() + "): " + c.refusal + "; left as it is");
      EXPECT_EQ(fs::symlink_status(path).type(), type) << "left as it is";
      EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), entries_before) << "nothing created";
    }
  }
  // The dangling link points at dir_/nothing; a write that followed it would have created that
  // file.
  EXPECT_FALSE(fs::exists(dir_ / "nothing"));
}

// The logs append to their file: a FIFO there blocked the open for good (and with it the program's
// start); a link that leads nowhere would have created its target.
TEST_F(OutsideFilesTest, AppendsGoOnlyToRegularFilesAndNeverBlock) {
  const auto real = regular("real.log", "old\n");
  const WriteCase cases[] = {
      {"nothing there yet", false, [&] { return dir_ / "new.log"; }, dir_ / "new.log", ""},
      {"a regular file", false, [&] { return regular("app.log", "old\n"); }, dir_ / "app.log", ""},
      {"a link to a regular file", false, [&] { return link("linked.log", real); }, real, ""},
      {"a FIFO", false, [&] { return fifo("fifo.log"); }, std::nullopt, "a FIFO, not a regular file"},
      {"a link to a FIFO", false, [&] { return link("to-fifo.log", fifo("fifo2")); }, std::nullopt,
       "a FIFO, not a regular file"},
      {"a folder", false,
       [&] {
         // A folder in the log's place must be refused, not treated as a place to create a file.
         fs::create_directory(dir_ / "folder.log");
         return dir_ / "folder.log";
       },
       std::nullopt, "a folder, not a regular file"},
      {"a socket", false, [&] { return socket_file("socket.log"); }, std::nullopt,
       "a socket, not a regular file"},
      {"a device node like /dev/full", true, [&] { return device("full.log", 7); }, std::nullopt,
       "a device, not a regular file"},
      {"a link that leads nowhere", false, [&] { return link("dangling.log", dir_ / "target.log"); },
       std::nullopt, "a symbolic link that leads nowhere"},
      {"a missing folder on the way", false, [&] { return dir_ / "missing" / "app.log"; }, std::nullopt,
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root()) {
      continue;
    }
    const auto path = c.make();
    const auto type = fs::symlink_status(path).type();
    // The old contents for an existing target, empty for a new one; for app.log "old\n" must
    // become "old\nline\n".
    const auto before = c.written && fs::exists(*c.written) ? contents(*c.written) : std::string();
    // Opening a FIFO for writing with no reader blocks on POSIX, so a refusal must come before any
    // such open.
    auto file = open_regular_file_to_append(path);
    if (c.written) {
      ASSERT_TRUE(file) << file.error().display();
      ASSERT_GE(std::fputs("line\n", file->get()), 0);
      // reset() is called before reading back so the buffered line reaches the file; fputs alone
      // may leave it in the stream buffer.
      file->reset();
      EXPECT_EQ(contents(*c.written), before + "line\n");
      if (*c.written == real) {
        EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::symlink) << "the link stays";
      }
    } else {
      ASSERT_FALSE(file);
      // cause is the bare reason; display() adds the "append to file (path): " prefix. For the
      // missing folder the cause is the system's text.
      EXPECT_EQ(file.error().cause, c.refusal);
      EXPECT_EQ(file.error().display(), "append to file (" + path.string() + "): " + c.refusal);
      EXPECT_EQ(fs::symlink_status(path).type(), type) << "left as it is";
    }
  }
  // dangling.log points at target.log, so an append that followed the link would have created
  // target.log.
  EXPECT_FALSE(fs::exists(dir_ / "target.log")) << "nothing created through the link";
}

}  // namespace
}  // namespace support
