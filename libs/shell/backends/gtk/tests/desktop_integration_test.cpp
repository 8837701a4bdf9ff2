/*
 * Tests for converting shortcut texts to GTK accelerators, the autostart desktop entry, and the
 * single-instance lock and socket. Each test that touches files works in a fresh folder that
 * TempFolder makes with mkdtemp and removes recursively. The single-instance tests drive acquire,
 * listen and notify within one process. The last one forks a listener running as another user to
 * show that notify sends nothing to it.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "shell/gtk/desktop_integration.hpp"
#include "shell/gtk/single_instance.hpp"

namespace shell::gtk {
namespace {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "shell-gtk-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, hence the mutable copy of the pattern.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code error;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, error);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(Accelerator, ShortcutTextsBecomeRawGtkAccelerators) {
  struct Case {
    const char* shortcut;
    const char* accelerator;
  };
  // The aliases CommandOrControl and CmdOrCtrl both give Control. Letters are upper-cased, Space
  // becomes lower-case space, and a repeated Control modifier appears once.
  const Case cases[] = {
      {"CommandOrControl+Shift+E", "<Control><Shift>E"},
      {"CmdOrCtrl+e", "<Control>E"},
      {"Alt+F4", "<Alt>F4"},
      {"Shift+Space", "<Shift>space"},
      {"Super+Up", "<Super>Up"},
      {"Control+Ctrl+1", "<Control>1"},
  };
  for (const auto& c : cases) {
    auto converted = to_gtk_accelerator(c.shortcut);
    ASSERT_TRUE(converted) << c.shortcut << ": " << converted.error();
    EXPECT_EQ(*converted, c.accelerator) << c.shortcut;
  }
}

TEST(Accelerator, MalformedShortcutsAreRefusedWithTheReason) {
  // The inputs cover an empty text, a dangling plus, a modifier alone, two keys, a key before a
  // modifier, F25 and an unknown key name. Each must fail with a message starting "shortcut (".
  for (const char* bad : {"", "Shift+", "Shift", "A+B", "E+Shift", "Shift+F25", "Ctrl+Nope"}) {
    auto converted = to_gtk_accelerator(bad);
    ASSERT_FALSE(converted) << bad;
    EXPECT_TRUE(converted.error().starts_with("shortcut (")) << converted.error();
  }
}

TEST(Autostart, EnableWritesAnEntryThatStartsTheProgramWithItsArgumentsQuoted) {
  TempFolder folder;
  AutostartEntry entry(folder.path() / "autostart", "com.example.app", "Example App", "/opt/my app/bin/a$b",
                       {"--autostart"});
  EXPECT_FALSE(entry.enabled());
  ASSERT_TRUE(entry.enable());
  EXPECT_TRUE(entry.enabled());
  std::ifstream file(folder.path() / "autostart" / "com.example.app.desktop");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The path is quoted for its space. `$` needs a backslash inside quotes, and that backslash is
  // doubled again by the entry's string escaping, so the file holds two backslashes before `$`.
  EXPECT_NE(text.find("Exec=\"/opt/my app/bin/a\\\\$b\" \"--autostart\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Name=Example App\n"), std::string::npos);
  ASSERT_TRUE(entry.disable());
  EXPECT_FALSE(entry.enabled());
  // Disabling when no entry file exists still reports success.
  EXPECT_TRUE(entry.disable()) << "disabling without an entry is fine";
}

TEST(Autostart, AnEntryHiddenByTheDesktopCountsAsDisabled) {
  TempFolder folder;
  AutostartEntry entry(folder.path(), "id", "App", "/bin/app", {});
  // An existing entry with Hidden=true must read as disabled.
  std::ofstream(entry.path()) << "[Desktop Entry]\nExec=/bin/app\nHidden=true\n";
  EXPECT_FALSE(entry.enabled());
}

// A FIFO in the entry's place blocked the setup hook for good in open(); /dev/zero was read without end.
TEST(Autostart, AFifoOrADeviceInTheEntrysPlaceIsNoEntryAndStaysAsItIs) {
  TempFolder folder;
  AutostartEntry entry(folder.path(), "id", "App", "/bin/app", {});
  // For each case the entry must read as disabled without blocking or reading forever, and the
  // object in its place must be left unchanged.
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
    std::filesystem::remove(entry.path());
    if (fifo) {
      ASSERT_EQ(::mkfifo(entry.path().c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", entry.path());
    }
    EXPECT_FALSE(entry.enabled());
    // symlink_status examines the link itself rather than /dev/zero.
    const auto status = std::filesystem::symlink_status(entry.path());
    EXPECT_EQ(status.type(), fifo ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink);
  }
}

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheRunningCopy) {
  TempFolder folder;
  auto first = SingleInstance::acquire(folder.path(), "app");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  struct stat info {};
  ASSERT_EQ(::stat((folder.path() / "app.sock").c_str(), &info), 0);
  // No group or other permission bits may be set on the socket, which acquire restricts with chmod
  // 0600.
  EXPECT_EQ(info.st_mode & 077, 0u) << "the socket is private to the user";

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
  std::filesystem::path seen_cwd;
  (*first)->listen([&](const std::vector<std::string>& arguments, const std::filesystem::path& cwd) {
    std::lock_guard lock(mutex);
    seen = arguments;
    seen_cwd = cwd;
    changed.notify_all();
  });

  auto second = SingleInstance::acquire(folder.path(), "app");
  ASSERT_TRUE(second);
  // flock conflicts between separate opens even within one process, so the second acquire succeeds
  // with no instance.
  EXPECT_FALSE(*second) << "the lock is held by the first copy";
  // "ü" checks that non-ASCII arguments survive the JSON round trip.
  ASSERT_TRUE(SingleInstance::notify(folder.path(), "app", {"prog", "--flag", "ü"}, "/work"));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds{10}, [&] { return !seen.empty(); }));
  EXPECT_EQ(seen, (std::vector<std::string>{"prog", "--flag", "ü"}));
  EXPECT_EQ(seen_cwd, "/work");
}

TEST(SingleInstance, TheLockIsFreeAgainWhenTheRunningCopyEnds) {
  TempFolder folder;
  {
    auto first = SingleInstance::acquire(folder.path(), "app");
    ASSERT_TRUE(first && *first);
  }
  auto again = SingleInstance::acquire(folder.path(), "app");
  ASSERT_TRUE(again && *again);
  // No other.sock exists, so every connect fails until the 300 ms deadline and notify returns an
  // error.
  EXPECT_FALSE(SingleInstance::notify(folder.path(), "other", {}, "/", std::chrono::milliseconds{300}))
      << "nobody listens under another name";
}

// A later start used to hand its arguments and working folder to whatever listened on the socket,
// also a listener of another user (in a shared runtime folder).
TEST(SingleInstance, ALaterStartSendsNothingToAListenerOfAnotherUser) {
  // Switching the child to uid 65534 requires root.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can listen as another user here";
  }
  TempFolder folder;
  // The folder must be writable by uid 65534 so the child can bind its socket there.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
  const auto socket_path = folder.path() / "app.sock";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user's listener: it answers as the running copy does and reports what it received.
    ::close(report[0]);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The group is changed first, since after dropping to an unprivileged uid setgid would fail.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 1) != 0) {
      ::_exit(2);
    }
    (void)::write(report[1], "L", 1);
    pollfd waiting{listener, POLLIN, 0};
    std::size_t received = 0;
    if (::poll(&waiting, 1, 20000) == 1) {
      const int client = ::accept(listener, nullptr, nullptr);
      char buffer[4096];
      // Bytes are counted until end of input or two seconds without data.
      for (pollfd readable{client, POLLIN, 0}; ::poll(&readable, 1, 2000) == 1;) {
        const auto got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) {
          break;
        }
        received += static_cast<std::size_t>(got);
      }
      (void)::send(client, "ok\n", 3, MSG_NOSIGNAL);
      ::close(client);
    }
    const auto text = std::to_string(received);
    (void)::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  char listening = 0;
  // Once this byte arrives, notify below cannot run before the other user's socket is listening.
  ASSERT_EQ(::read(report[0], &listening, 1), 1);

  // notify connects, fails the same_user check and closes before writing anything.
  const auto told = SingleInstance::notify(folder.path(), "app", {"prog", "secret"}, "/work/private");
  ASSERT_FALSE(told);
  EXPECT_NE(told.error().find("another user"), std::string::npos) << told.error();

  std::string received;
  char buffer[32];
  // The parent closed its write end, so this loop ends when the child exits.
  for (ssize_t got = 0; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A count of "0" means the other user's listener received nothing, not even part of the message.
  EXPECT_EQ(received, "0") << "bytes the other user's listener received";
}

}  // namespace
}  // namespace shell::gtk
