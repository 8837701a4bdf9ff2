/*
 * Tests the logging pieces: format_log_line, LogSpec, LogFile and LogSink. LogSpec is a
 * comma-separated list of levels and target=level parts, with an optional /text filter. LogFile
 * keeps a per-program current file in a folder and rotates it. LogSink filters spdlog messages
 * through a LogSpec and writes the survivors to both a LogFile and a console stream. Times come
 * from a virtual clock, and the fixture restores the process timezone after each test.
 */
#include "shell/logging.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include <spdlog/details/log_msg.h>

#include "shell_fixture.hpp"
#include "support/testing/invalid_name.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;
using spdlog::level::level_enum;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether a folder under `parent` keeps the owner-only mode it is given.
bool has_posix_modes(const std::filesystem::path& parent) {
  // The probe folder is given owner-only rights and read back; a system that ignores modes reports
  // something else. The probe is removed either way.
  const auto probe = parent / "mode-probe";
  std::filesystem::create_directories(probe);
  std::filesystem::permissions(probe, std::filesystem::perms::owner_all);
  const bool kept = (std::filesystem::status(probe).permissions() & std::filesystem::perms::all) ==
                    std::filesystem::perms::owner_all;
  std::filesystem::remove(probe);
  return kept;
}

// Only direct entries are listed, and only by file name, so the set can be compared with what
// rotation should leave.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Local time is UTC in these tests, so names and lines are predictable.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The current TZ is saved so TearDown can restore it, or unset it if there was none.
    if (const char* tz = std::getenv("TZ")) {
      saved_tz_ = tz;
    }
    setenv("TZ", "UTC", 1);
    // tzset makes the C library reread TZ so later local-time conversions use UTC.
    tzset();
    dir_ = testing::make_temp_dir();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    std::filesystem::remove_all(dir_);
  }

  // 2023-11-14 22:13:20 UTC, and the same day's last second.
  static constexpr auto kStart = std::chrono::system_clock::time_point{std::chrono::seconds{1'700'000'000}};
  std::optional<std::string> saved_tz_;
  std::filesystem::path dir_;
};

// Milliseconds always print with three digits, so 42 ms gives .042. Critical is shown as ERROR,
// and an empty message still leaves the space after the level.
TEST_F(LoggingTest, LineFormat) {
  EXPECT_EQ(format_log_line(kStart + 42ms, level_enum::err, "Setup failed: x"),
            "2023-11-14 22:13:20.042 [ERROR] Setup failed: x");
  EXPECT_EQ(format_log_line(kStart + 999ms, level_enum::warn, ""), "2023-11-14 22:13:20.999 [WARN] ");
  EXPECT_EQ(format_log_line(kStart, level_enum::info, "a"), "2023-11-14 22:13:20.000 [INFO] a");
  EXPECT_EQ(format_log_line(kStart, level_enum::debug, "a"), "2023-11-14 22:13:20.000 [DEBUG] a");
  EXPECT_EQ(format_log_line(kStart, level_enum::trace, "a"), "2023-11-14 22:13:20.000 [TRACE] a");
  EXPECT_EQ(format_log_line(kStart, level_enum::critical, "a"), "2023-11-14 22:13:20.000 [ERROR] a");
}

TEST_F(LoggingTest, SpecificationsSelectTargetsAndLevels) {
  struct Case {
    const char* spec;
    const char* target;
    level_enum level;
    const char* message;
    bool shown;
  };
  // A bare level sets the default for every target. target=level applies to that target and its ::
  // children, but not to names that merely start with the same letters. off disables output, text
  // after / keeps only messages matching it, and spaces around parts are ignored.
  const Case cases[] = {
      {"error", "app_lib", level_enum::err, "m", true},
      {"error", "app_lib", level_enum::warn, "m", false},
      {"ERROR", "telemetry::provider", level_enum::critical, "m", true},
      {"app_lib=debug", "app_lib", level_enum::debug, "m", true},
      {"app_lib=debug", "app_lib::paths", level_enum::debug, "m", true},
      {"app_lib=debug", "app_lib_x", level_enum::err, "m", false},  // not a child module
      {"app_lib=debug", "telemetry::provider", level_enum::err, "m", false},
      {"warn,app_lib=debug", "telemetry::provider", level_enum::warn, "m", true},
      {"warn,app_lib=debug", "telemetry::provider", level_enum::info, "m", false},
      {"info,app_lib::paths=off", "app_lib::paths", level_enum::err, "m", false},
      {"info,app_lib::paths=off", "app_lib", level_enum::info, "m", true},
      {"trace/Setup", "app_lib", level_enum::info, "Setup failed", true},
      {"trace/Setup", "app_lib", level_enum::info, "READY", false},
      {"off", "app_lib", level_enum::critical, "m", false},
      {" debug , board=error ", "board::hid", level_enum::warn, "m", false},
  };
  for (const auto& c : cases) {
    const auto spec = LogSpec::parse(c.spec);
    ASSERT_TRUE(spec) << c.spec << ": " << spec.error();
    EXPECT_EQ(spec->enabled(c.target, c.level, c.message), c.shown) << c.spec << " / " << c.target;
  }
  // most_verbose is the most verbose level any part allows, so one trace target outweighs a
  // default of warn.
  EXPECT_EQ(LogSpec::parse("warn,app_lib=trace")->most_verbose(), level_enum::trace);
  EXPECT_EQ(LogSpec::parse("error")->most_verbose(), level_enum::err);
}

TEST_F(LoggingTest, UnknownLevelsAreRefused) {
  // Every part must name a known level. This refuses a word that is no level, a target with no
  // level, an empty target, and a misspelt level after a comma.
  for (const char* bad : {"verbose", "app_lib=loud", "=debug", "app_lib", "error,warning"}) {
    const auto spec = LogSpec::parse(bad);
    ASSERT_FALSE(spec) << bad;
    EXPECT_TRUE(spec.error().starts_with("parse log specification (")) << spec.error();
  }
}

// LogFile::open moves an existing current file aside under a name stamped with the clock's time. A
// write after the day has changed does the same before writing its line.
TEST_F(LoggingTest, TheFileRotatesAtStartAndWhenTheDayChangesKeepingThreeOldFiles) {
  support::VirtualClock clock(kStart);
  const auto folder = dir_ / "tarvik";
  {
    std::filesystem::create_directories(folder);
    // A current file from a previous run and an unrelated file are placed first; only the former
    // is moved aside.
    std::ofstream(folder / "rigtremor_rCURRENT.log", std::ios::binary) << "previous run\n";
    std::ofstream(folder / "other.log", std::ios::binary) << "not ours\n";
  }
  auto file = LogFile::open(folder, "rigtremor", clock);
  ASSERT_TRUE(file) << file.error();
  // The previous run's file was moved aside at start; this run begins a new file.
  EXPECT_EQ(read_file(folder / "rigtremor_r2023-11-14_22-13-20.log"), "previous run\n");
  (*file)->write_line("first");
  // Each line lands in the file with a newline at once, so the file can be read while it is still
  // open.
  EXPECT_EQ(read_file(folder / "rigtremor_rCURRENT.log"), "first\n");

  // One hour later is still the same day, so nothing rotates and the line is appended.
  clock.advance(1h);  // 23:13, same day
  (*file)->write_line("second");
  EXPECT_EQ(read_file(folder / "rigtremor_rCURRENT.log"), "first\nsecond\n");

  // Each pass moves to a new day, so each write first rotates. Four rotations plus the one at
  // start make five old files, each named for the moment it was moved aside. Only the newest three
  // remain, and the newest holds day 2 because day 3 went into the new current file. other.log
  // lacks the program's prefix and is untouched.
  for (int day = 0; day < 4; ++day) {
    clock.advance(24h);
    (*file)->write_line("day " + std::to_string(day));
  }
  EXPECT_EQ(
      names_in(folder),
      (std::set<std::string>{"other.log", "rigtremor_rCURRENT.log", "rigtremor_r2023-11-16_23-13-20.log",
                             "rigtremor_r2023-11-17_23-13-20.log", "rigtremor_r2023-11-18_23-13-20.log"}));
  EXPECT_EQ(read_file(folder / "rigtremor_rCURRENT.log"), "day 3\n");
  EXPECT_EQ(read_file(folder / "rigtremor_r2023-11-18_23-13-20.log"), "day 2\n");
}

// Three opens happen in the same virtual second. The second open moves run 0 aside under the time
// stamp; the third finds that name taken and adds _2 for run 1.
TEST_F(LoggingTest, TwoStartsInOneSecondKeepBothOldFiles) {
  support::VirtualClock clock(kStart);
  const auto folder = dir_ / "tarvik";
  for (int run = 0; run < 3; ++run) {
    // Each run's LogFile is destroyed at the end of its pass, before the next run opens the same
    // folder.
    auto file = LogFile::open(folder, "rigtremor", clock);
    ASSERT_TRUE(file);
    (*file)->write_line("run " + std::to_string(run));
  }
  EXPECT_EQ(read_file(folder / "rigtremor_r2023-11-14_22-13-20.log"), "run 0\n");
  EXPECT_EQ(read_file(folder / "rigtremor_r2023-11-14_22-13-20_2.log"), "run 1\n");
  EXPECT_EQ(read_file(folder / "rigtremor_rCURRENT.log"), "run 2\n");
  // Owner-only where folders have POSIX modes (Windows reports every folder as 0777).
  if (has_posix_modes(dir_)) {
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  }
}

// What another program or a mistake may leave where the log goes. A link to a folder is the folder
// and a link to a file is followed; anything else refuses the file (the program then logs to its
// console only) and stays as it is. Where the system makes no links (Wine), those rows are left out.
TEST_F(LoggingTest, EntriesInTheLogsPlaceAreFollowedOrRefusedAndLeftAsTheyAre) {
  namespace fs = std::filesystem;
  const auto elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* name;
    std::function<bool(const fs::path& folder)> arrange;  // false: the system cannot make the case
    std::optional<fs::path> written;                      // the file that gets the lines; nothing: refused
    const char* error;                                    // the refusal's text, after the folder's path
  };
  // Returns whether the link could be made. The error_code overloads keep a system that makes no
  // links from throwing, so its case is skipped instead.
  const auto link = [](const fs::path& target, const fs::path& at, bool folder) {
    std::error_code no_link;
    folder ? fs::create_directory_symlink(target, at, no_link) : fs::create_symlink(target, at, no_link);
    return !no_link;
  };
  const Case cases[] = {
      {"the log folder is a link to a folder",
       [&](const fs::path& folder) { return link(elsewhere, folder, true); },
       elsewhere / "rigtremor_rCURRENT.log", ""},
      {"the current file is a link to a file of an earlier run",
       [&](const fs::path& folder) {
         fs::create_directories(folder);
         std::ofstream(elsewhere / "kept.log") << "kept\n";
         return link(elsewhere / "kept.log", folder / "rigtremor_rCURRENT.log", false);
       },
       std::nullopt, ""},
      {"a folder where the current file belongs",
       [](const fs::path& folder) { return fs::create_directories(folder / "rigtremor_rCURRENT.log"); },
       std::nullopt, "rigtremor_rCURRENT.log): a folder, not a regular file"},
      {"a file where the log folder belongs",
       [](const fs::path& folder) { return static_cast<bool>(std::ofstream(folder) << "not a folder"); },
       std::nullopt, "): not a folder"},
      {"the log folder is a link that leads nowhere",
       [&](const fs::path& folder) { return link(dir_ / "nowhere", folder, true); }, std::nullopt, "): "},
  };
  support::VirtualClock clock(kStart);
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder so one case's leftovers cannot affect the next.
    const auto folder = dir_ / ("tarvik" + std::to_string(index++));
    if (!c.arrange(folder)) {
      continue;
    }
    const auto current = folder / "rigtremor_rCURRENT.log";
    // Types are taken with symlink_status before opening, so a refused open can be shown to leave
    // both entries as they were, links included.
    const auto folder_type = fs::symlink_status(folder).type();
    const auto current_type = fs::symlink_status(current).type();
    auto file = LogFile::open(folder, "rigtremor", clock);
    // An empty error text marks a case that must open; written then names the file that receives
    // the line, or is empty when the current entry was a link that got moved aside.
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(file) << file.error();
      (*file)->write_line("line");
      EXPECT_EQ(fs::symlink_status(folder).type(), folder_type) << "the link stays";
      if (c.written) {
        EXPECT_EQ(read_file(*c.written), "line\n");
      } else {
        // The earlier run's link was moved aside like a file; what it leads to is untouched.
        EXPECT_EQ(fs::symlink_status(folder / "rigtremor_r2023-11-14_22-13-20.log").type(),
                  fs::file_type::symlink);
        EXPECT_EQ(read_file(elsewhere / "kept.log"), "kept\n");
        EXPECT_EQ(fs::symlink_status(current).type(), fs::file_type::regular);
        EXPECT_EQ(read_file(current), "line\n");
      }
    } else {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().rfind("open log ", 0), 0u) << file.error();
      EXPECT_NE(file.error().find(c.error), std::string::npos) << file.error();
      EXPECT_EQ(fs::symlink_status(folder).type(), folder_type) << "left as it is";
      EXPECT_EQ(fs::symlink_status(current).type(), current_type) << "left as it is";
    }
  }
  // The dangling-link case would have created this folder if open had made the log folder through
  // the link.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere")) << "nothing created through a link";
}

// The log folder lies in the user's temporary folder, which the environment names: a name that is not
// valid Unicode (a lone surrogate, which Wine does not let exist; bytes that are not UTF-8, a folder
// like any other elsewhere). Its text once threw while the error was worded (MinGW's run-time).
TEST_F(LoggingTest, AFolderNamedWithTextThatIsNotValidUnicodeIsUsedOrNamedReplaced) {
  support::VirtualClock clock(kStart);
  // name_not_valid_unicode supplies a path component whose text is not valid Unicode. Either
  // outcome is accepted, because some systems cannot create such a folder.
  const auto folder = dir_ / support::testing::name_not_valid_unicode() / "tarvik";
  auto file = LogFile::open(folder, "rigtremor", clock);
  if (file) {
    (*file)->write_line("line");
    EXPECT_EQ(read_file(folder / "rigtremor_rCURRENT.log"), "line\n");
  } else {
    EXPECT_EQ(file.error().rfind("open log folder (", 0), 0u) << file.error();
    // When refused, the error must still name the folder, with the invalid text replaced rather
    // than failing while the message is worded.
    EXPECT_NE(file.error().find("L\xEF\xBF\xBDU"), std::string::npos) << file.error();
  }
}

// With error,app_lib=debug, a debug line from app_lib::paths passes, an info line from another
// target is dropped, and its error passes. The file and the console receive the same formatted
// lines.
TEST_F(LoggingTest, TheSinkFiltersAndWritesFileAndConsole) {
  support::VirtualClock clock(kStart);
  auto file = LogFile::open(dir_ / "logs", "app", clock);
  ASSERT_TRUE(file);
  std::FILE* console = std::tmpfile();
  ASSERT_NE(console, nullptr);
  // The sink takes over the LogFile, while the console stream stays the test's to close.
  LogSink sink(*LogSpec::parse("error,app_lib=debug"), std::move(*file), console);
  const auto message = [](const char* target, level_enum level, const char* text) {
    // The target is given as the message's logger name, which is what the specification's targets
    // are matched against; a fixed time keeps the expected lines exact.
    spdlog::details::log_msg msg(target, level, text);
    msg.time = kStart + 5ms;
    return msg;
  };
  sink.log(message("app_lib::paths", level_enum::debug, "Creating dir: x"));
  sink.log(message("telemetry::provider", level_enum::info, "check for tele"));
  sink.log(message("telemetry::provider", level_enum::err, "failed"));
  const std::string expected =
      "2023-11-14 22:13:20.005 [DEBUG] Creating dir: x\n2023-11-14 22:13:20.005 [ERROR] failed\n";
  EXPECT_EQ(read_file(dir_ / "logs" / "app_rCURRENT.log"), expected);
  std::rewind(console);
  // 256 bytes exceeds the two expected lines, so a single read takes all of the console output.
  std::string console_text(256, '\0');
  console_text.resize(std::fread(console_text.data(), 1, console_text.size(), console));
  EXPECT_EQ(console_text, expected);
  std::fclose(console);
}

}  // namespace
}  // namespace shell
