// Behaviour only the POSIX backend has: /dev/shm files (as the Wine/Proton bridges write them), named
// semaphores, XDG folders and the absent registry.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "platform/known_folders.hpp"
#include "platform/named_event.hpp"
#include "platform/registry.hpp"
#include "platform/shared_memory.hpp"
#include "shared_memory_posix.hpp"
#include "support/clock.hpp"
#include "test_names.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::unique_name;

// A /dev/shm object made directly, as a bridge would: no SharedMemoryWriter involved.
class ShmFile {
 public:
  // Creates the object under the bare name with a leading slash, which is the form shm_open takes.
  // O_EXCL makes the call fail if the name already exists, so a test never picks up a leftover
  // object. A failure is recorded as a test error and leaves fd_ at -1.
  explicit ShmFile(std::string bare) : path_("/" + std::move(bare)) {
    fd_ = ::shm_open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd_, 0);
  }
  // Copying is deleted so that exactly one instance closes the descriptor and unlinks the name.
  ShmFile(const ShmFile&) = delete;
  ShmFile& operator=(const ShmFile&) = delete;
  // Closes first and then unlinks, so the name leaves /dev/shm even when a test stopped partway.
  ~ShmFile() {
    ::close(fd_);
    ::shm_unlink(path_.c_str());
  }
  // ftruncate both grows and shrinks the object; the tests use it to size a page and later to cut
  // it under a live view.
  void truncate(off_t size) { ASSERT_EQ(::ftruncate(fd_, size), 0); }

 private:
  std::string path_;
  int fd_ = -1;
};

// Drops everything up to and including the first backslash, so "Local\\rt_test_x_…_3" becomes
// "rt_test_x_…_3". With no backslash, find gives npos, npos + 1 wraps to 0, and the whole name is
// kept.
std::string bare(std::string_view local_name) {
  return std::string(local_name.substr(local_name.find('\\') + 1));
}

TEST(PosixSharedMemory, LocalNamesLiveInDevShmWithoutThePrefix) {
  const auto name = unique_name("devshm");
  auto writer = SharedMemoryWriter::create(name, 128);
  ASSERT_TRUE(writer) << writer.error().display();
  EXPECT_TRUE(std::filesystem::exists("/dev/shm/" + bare(name)));
  // Move-assigning a new writer destroys the first one, and the next check expects its /dev/shm
  // file to be gone.
  writer = SharedMemoryWriter::create(unique_name("other"), 1).value();  // releases the first one
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + bare(name)));
}

TEST(PosixSharedMemory, ShortFileGivesAShortViewThatRefusesLongerReads) {
  const auto name = unique_name("bridge_short");
  ShmFile file(bare(name));
  file.truncate(100);
  // The reader asks for 4096 bytes of a 100-byte file; the test expects a view capped at the real
  // size rather than an error.
  auto view = open_shared_memory_readonly(name, 4096);
  ASSERT_TRUE(view) << view.error().display();
  EXPECT_EQ(view->size(), 100u);
  EXPECT_FALSE(view->require(4096));
  // A 4-byte read at 96 covers bytes 96..99, the last ones in the file; at 97 it would need byte
  // 100, which is past the end.
  EXPECT_TRUE(view->read_at<std::uint32_t>(96));
  EXPECT_FALSE(view->read_at<std::uint32_t>(97));
}

// Another process truncating a page under its reader used to kill the reader with SIGBUS.
TEST(PosixSharedMemory, APageTruncatedUnderItsReaderReadsShortInsteadOfFaulting) {
  const auto name = unique_name("bridge_truncated");
  ShmFile file(bare(name));
  file.truncate(4096);
  auto view = open_shared_memory_readonly(name);
  ASSERT_TRUE(view) << view.error().display();
  std::array<std::byte, 4096> page{};
  // The first copy shows the full page is readable before any shrinking.
  ASSERT_TRUE(view->copy_to(0, page));
  // Shrinks first to less than the copy length and then to nothing. Each time, copy_to must fail
  // with OutOfRange and a read at 1000 must be refused.
  for (const off_t size : {off_t{100}, off_t{0}}) {
    SCOPED_TRACE(size);
    file.truncate(size);
    const auto copied = view->copy_to(0, page);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().kind, ErrorKind::OutOfRange) << copied.error().display();
    EXPECT_FALSE(view->read_at<std::uint32_t>(1000));
  }
}

// A FIFO planted under a page's name used to hang the reader in shm_open forever.
TEST(PosixSharedMemory, AnythingButARegularFileIsRefusedAtOnce) {
  const auto name = unique_name("bridge_fifo");
  const std::string path = "/dev/shm/" + bare(name);
  // The FIFO sits at the very path the page name maps to, so the open meets it instead of a
  // shared-memory object.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const auto view = open_shared_memory_readonly(name);
  ::unlink(path.c_str());
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().kind, ErrorKind::InvalidArgument) << view.error().display();
}

// Anyone may create files in /dev/shm: pages another user made there were read as the game's.
TEST(PosixSharedMemory, OnlyRegularPagesOfThisUserWithASizeAreTaken) {
  // Holds only the stat fields that check_page_file is given; an empty refused means the page must
  // be accepted.
  struct Case {
    const char* name;
    mode_t type;
    uid_t owner;
    off_t size;
    std::optional<ErrorKind> refused;
  };
  // me serves both as the owner of "this user's" cases and as the user id passed to the check.
  const uid_t me = ::geteuid();
  // Root's page is accepted only when the test itself runs as root, so that case expects
  // AccessDenied for any other user. Pages of size 0 give NotReady, and FIFOs give InvalidArgument
  // whoever owns them.
  const Case cases[] = {
      {"this user's page", S_IFREG, me, 4096, std::nullopt},
      {"another user's page", S_IFREG, me + 1, 4096, ErrorKind::AccessDenied},
      {"root's page", S_IFREG, 0, 4096, me == 0 ? std::nullopt : std::optional(ErrorKind::AccessDenied)},
      {"a page not sized yet", S_IFREG, me, 0, ErrorKind::NotReady},
      {"a FIFO", S_IFIFO, me, 0, ErrorKind::InvalidArgument},
      {"another user's FIFO", S_IFIFO, me + 1, 0, ErrorKind::InvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stat record is built by hand, not read from a file. This lets foreign owners be tested
    // without root. st_mode combines the type bits with permission bits 0644.
    struct stat info {};
    info.st_mode = c.type | 0644;
    info.st_uid = c.owner;
    info.st_size = c.size;
    const auto checked = detail::check_page_file(info, me, "Local\\page");
    if (c.refused) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().kind, *c.refused) << checked.error().display();
    } else {
      EXPECT_TRUE(checked) << checked.error().display();
    }
  }
}

// The same through a real page, made by a child process that has become another user (this needs
// root, as the CI machine runs tests).
TEST(PosixSharedMemory, APageAnotherUserCreatedIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can create a page as another user; the owner check is tested above";
  }
  const auto name = unique_name("other_user");
  const std::string object = "/" + bare(name);
  // The parent waits for the child, confirms the page really belongs to uid 65534, and only then
  // opens it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child sets its gid before its uid, because once the uid is dropped to 65534 it can no
  // longer change its gid. It leaves through _exit so it doesn't run the parent's exit handlers.
  // Exit code 2 means the identity change failed, and 3 means creating or sizing the page failed.
  if (child == 0) {
    // nobody: a user that is not this one
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(2);
    }
    // Mode 0644 lets the parent read the page, so any refusal must come from the owner check and
    // not from permissions.
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ::_exit(fd >= 0 && ::ftruncate(fd, 4096) == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child must have exited normally with code 0; otherwise the raw status is printed.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat info {};
  ASSERT_EQ(::stat(("/dev/shm" + object).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  const auto view = open_shared_memory_readonly(name);
  ::shm_unlink(object.c_str());
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().kind, ErrorKind::AccessDenied) << view.error().display();
}

TEST(PosixSharedMemory, ZeroSizeFileIsNotReadyAndTheRetryingOpenWaitsForItsSize) {
  const auto name = unique_name("bridge_empty");
  ShmFile file(bare(name));
  // A freshly created object has size 0, so a single open gives NotReady instead of a view.
  auto once = open_shared_memory_readonly(name);
  ASSERT_FALSE(once);
  EXPECT_EQ(once.error().kind, ErrorKind::NotReady);

  support::VirtualClock clock;
  std::atomic<bool> done{false};
  std::optional<SharedMemoryView> result;
  std::jthread opener([&](std::stop_token stop) {
    result = open_shared_memory_retrying(name, kSharedMemoryRetryInterval, stop, kWholeMapping, clock);
    done = true;
  });
  // Waits until the opener sleeps on the virtual clock, which means its first attempt has failed.
  // Only then is the page sized, so success has to come from a later attempt.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  file.truncate(256);
  // Advancing by exactly one retry interval wakes the sleeping opener for its next attempt.
  clock.advance(kSharedMemoryRetryInterval);
  opener.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size(), 256u);
}

TEST(PosixSharedMemory, RefusesNamesThatWouldLeaveDevShm) {
  // The three names are a parent-directory component, a slash, and nothing after the prefix. Both
  // the reader and the writer must refuse each one.
  for (const char* name : {"Local\\..\\x", "a/b", "Local\\"}) {
    auto view = open_shared_memory_readonly(name);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().kind, ErrorKind::InvalidArgument) << name;
    EXPECT_FALSE(SharedMemoryWriter::create(name, 16)) << name;
  }
}

TEST(PosixNamedEvent, UsesANamedSemaphoreRemovedWithTheCreatorsLastHandle) {
  const auto name = unique_name("sem");
  // On Linux with glibc, a named semaphore shows up in /dev/shm as "sem." followed by its name.
  const std::filesystem::path file = "/dev/shm/sem." + bare(name);
  {
    auto event = NamedEvent::create(name);
    ASSERT_TRUE(event) << event.error().display();
    EXPECT_TRUE(std::filesystem::exists(file));
  }
  // Leaving the scope destroys the only handle, which must remove the semaphore file.
  EXPECT_FALSE(std::filesystem::exists(file));
}

// On POSIX the system registry has no keys: every open, under either root, gives NotFound.
TEST(PosixRegistry, SystemRegistryFindsNothing) {
  auto registry = system_registry();
  for (const auto root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
    auto key = registry->open_key(root, "SOFTWARE\\WOW6432Node\\Valve\\Steam");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind, ErrorKind::NotFound);
  }
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnvironment : public ::testing::Test {
 protected:
  // remember runs before the change, so the value from before the test is what gets saved.
  void set(const char* variable, const char* value) {
    remember(variable);
    ::setenv(variable, value, 1);
  }
  void unset(const char* variable) {
    remember(variable);
    ::unsetenv(variable);
  }
  // Puts every touched variable back to its value from before the test's first change, and unsets
  // the ones that were absent then.
  void TearDown() override {
    for (const auto& [variable, value] : saved_) {
      if (value) {
        ::setenv(variable.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(variable.c_str());
      }
    }
  }

 private:
  void remember(const char* variable) {
    // Only the first call for a variable records anything, so a second set in the same test can't
    // overwrite the saved original. A null getenv is stored as nullopt, which means "was unset".
    if (saved_.count(variable) == 0) {
      const char* value = std::getenv(variable);
      saved_[variable] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

using PosixKnownFolders = ScopedEnvironment;

// A failed lookup is recorded and gives an empty path, so the comparison that follows also fails
// instead of throwing.
std::filesystem::path folder(KnownFolder which) {
  auto path = known_folder(which);
  EXPECT_TRUE(path) << path.error().display();
  return path.value_or(std::filesystem::path());
}

TEST_F(PosixKnownFolders, DefaultsLieUnderHome) {
  set("HOME", "/home/tester");
  // Clearing every XDG variable and TMPDIR leaves HOME alone to decide, and Temp falls back to
  // /tmp.
  for (const char* variable : {"XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                               "XDG_STATE_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
    unset(variable);
  }
  EXPECT_EQ(folder(KnownFolder::Home), "/home/tester");
  EXPECT_EQ(folder(KnownFolder::Documents), "/home/tester/Documents");
  EXPECT_EQ(folder(KnownFolder::Desktop), "/home/tester/Desktop");
  EXPECT_EQ(folder(KnownFolder::UserConfig), "/home/tester/.config");
  EXPECT_EQ(folder(KnownFolder::UserData), "/home/tester/.local/share");
  EXPECT_EQ(folder(KnownFolder::UserState), "/home/tester/.local/state");
  EXPECT_EQ(folder(KnownFolder::UserCache), "/home/tester/.cache");
  EXPECT_EQ(folder(KnownFolder::Temp), "/tmp");
}

TEST_F(PosixKnownFolders, XdgVariablesOverrideTheDefaults) {
  set("HOME", "/home/tester");
  set("XDG_DOCUMENTS_DIR", "/data/docs");
  set("XDG_DESKTOP_DIR", "/data/desk");
  set("XDG_CONFIG_HOME", "/data/config");
  set("XDG_DATA_HOME", "/data/share");
  set("XDG_STATE_HOME", "/data/state");
  set("XDG_CACHE_HOME", "/data/cache");
  set("TMPDIR", "/data/tmp");
  EXPECT_EQ(folder(KnownFolder::Documents), "/data/docs");
  EXPECT_EQ(folder(KnownFolder::Desktop), "/data/desk");
  EXPECT_EQ(folder(KnownFolder::UserConfig), "/data/config");
  EXPECT_EQ(folder(KnownFolder::UserData), "/data/share");
  EXPECT_EQ(folder(KnownFolder::UserState), "/data/state");
  EXPECT_EQ(folder(KnownFolder::UserCache), "/data/cache");
  EXPECT_EQ(folder(KnownFolder::Temp), "/data/tmp");
}

// A relative value and an empty value are both treated as unset, so the HOME defaults come back.
TEST_F(PosixKnownFolders, RelativeOrEmptyXdgValuesAreIgnored) {
  set("HOME", "/home/tester");
  set("XDG_CONFIG_HOME", "relative/config");
  set("XDG_DOCUMENTS_DIR", "");
  EXPECT_EQ(folder(KnownFolder::UserConfig), "/home/tester/.config");
  EXPECT_EQ(folder(KnownFolder::Documents), "/home/tester/Documents");
}

// The runtime folder holds the single-instance lock and socket and the updater's lock: a shared one
// (mode 1777) let another user's planted lock and socket end the program and receive its arguments.
TEST_F(PosixKnownFolders, TheRuntimeFolderIsAlwaysPrivateToThisUser) {
  const bool root = ::geteuid() == 0;
  // An empty prefix turns the unique name into a plain folder name.
  const auto base = std::filesystem::temp_directory_path() / unique_name("runtime", "");
  std::filesystem::create_directories(base);
  ::chmod(base.c_str(), 0700);
  const auto temp = base / "tmp";  // TMPDIR: where the folder of our own goes
  // This is the fallback folder the code is expected to answer: TMPDIR/<euid>-runtime, for example
  // tmp/1000-runtime for euid 1000.
  const auto own = temp / (std::to_string(::geteuid()) + "-runtime");
  // Makes a folder under base and sets its exact mode with chmod, which umask does not affect. It
  // changes the owner only for another user, which needs root.
  const auto folder_with = [&](const char* name, mode_t mode, uid_t owner) {
    const auto path = base / name;
    std::filesystem::create_directory(path);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    if (owner != ::geteuid()) {
      EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    }
    return path.string();
  };
  struct Case {
    const char* name;
    bool needs_root;                                  // to make something of another user
    std::function<std::optional<std::string>()> xdg;  // XDG_RUNTIME_DIR; nothing: unset
    std::function<void()> plant;                      // what is at the own folder's place beforehand
    std::optional<std::string> taken;                 // the folder answered; nothing: refused
  };
  const uid_t other = 65534;
  // Only a 0700 folder of this user is taken from XDG_RUNTIME_DIR; every other value falls back to
  // the own folder. If something already stands in the own folder's place and is another user's,
  // open to others, or a link, the call is refused with AccessDenied.
  const std::vector<Case> cases = {
      {"unset", false, [] { return std::nullopt; }, [] {}, own.string()},
      {"this user's, mode 0700", false, [&] { return folder_with("private", 0700, ::geteuid()); }, [] {},
       (base / "private").string()},
      {"shared, mode 1777", false, [&] { return folder_with("shared", 01777, ::geteuid()); }, [] {},
       own.string()},
      {"readable by others, mode 0755", false, [&] { return folder_with("open", 0755, ::geteuid()); }, [] {},
       own.string()},
      {"another user's, mode 0700", true, [&] { return folder_with("theirs", 0700, other); }, [] {},
       own.string()},
      {"a relative path", false, [] { return std::string("run"); }, [] {}, own.string()},
      {"a file", false,
       [&] {
         std::ofstream(base / "file") << "x";
         return (base / "file").string();
       },
       [] {}, own.string()},
      {"unset, the own folder planted by another user", true, [] { return std::nullopt; },
       [&] {
         std::filesystem::create_directory(own);
         EXPECT_EQ(::chown(own.c_str(), other, other), 0);
       },
       std::nullopt},
      {"unset, the own folder open to others", false, [] { return std::nullopt; },
       [&] {
         std::filesystem::create_directory(own);
         EXPECT_EQ(::chmod(own.c_str(), 0777), 0);
       },
       std::nullopt},
      {"unset, a link in the own folder's place", false, [] { return std::nullopt; },
       [&] { std::filesystem::create_directory_symlink(base / "private", own); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) {
      continue;  // only root can make a folder of another user
    }
    // temp is wiped and remade for every case, so no folder made or planted by an earlier case
    // carries over.
    std::filesystem::remove_all(temp);
    std::filesystem::create_directory(temp);
    set("TMPDIR", temp.c_str());
    // xdg runs once per case, so the folder it names is made at this point and not when the table
    // is built.
    if (const auto xdg = c.xdg()) {
      set("XDG_RUNTIME_DIR", xdg->c_str());
    } else {
      unset("XDG_RUNTIME_DIR");
    }
    // Planting happens after the environment is set and before the call, so the call finds the
    // planted entry in place.
    c.plant();
    const auto folder = private_runtime_folder();
    if (c.taken) {
      ASSERT_TRUE(folder) << folder.error().display();
      EXPECT_EQ(folder->string(), *c.taken);
      // Whatever folder is answered must belong to this user and have exactly 0700 as its
      // permission bits.
      struct stat info {};
      ASSERT_EQ(::stat(folder->c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, ::geteuid());
      EXPECT_EQ(info.st_mode & 0777, 0700u);
    } else {
      ASSERT_FALSE(folder) << folder->string();
      EXPECT_EQ(folder.error().kind, ErrorKind::AccessDenied) << folder.error().display();
    }
  }
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace platform
