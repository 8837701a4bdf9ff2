// The shipped program, started as `rigtremor --headless` with a private home: JSON lines in and out.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string read_fd(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t count = 0;
  while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class HeadlessRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    home_ = std::filesystem::temp_directory_path() / ("rigtremor-headless-" + std::to_string(random()));
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // Runs the program on `input`. With `first_line_only`, standard output is closed once its first
  // line has been read (as `| head -n1` does) and `out` holds that line. `while_running` is called
  // with the program's id once its first line is out, before its input ends.
  Outcome run(const std::string& input, std::vector<std::string> extra_env = {},
              std::vector<std::string> args = {}, bool first_line_only = false,
              const std::function<void(pid_t)>& while_running = {}) {
    std::vector<std::string> env = {
        "HOME=" + home_.string(), "XDG_STATE_HOME=" + (home_ / "state").string(),
        "XDG_CONFIG_HOME=" + (home_ / "config").string(), "XDG_DATA_HOME=" + (home_ / "data").string(),
        "XDG_CACHE_HOME=" + (home_ / "cache").string(), "TMPDIR=" + home_.string(), "PATH=/usr/bin:/bin",
        // No sound server: the seat is never found.
        "PULSE_SERVER=unix:" + (home_ / "no-pulse").string()};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {RIGTREMOR_EXE, "--headless"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text)
      argv.push_back(arg.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, RIGTREMOR_EXE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    Outcome outcome;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << RIGTREMOR_EXE;
      return outcome;
    }
    std::thread writer([&] {
      (void)::write(in[1], input.data(), input.size());
      if (!while_running) {
        ::close(in[1]);
      }
    });
    std::thread err_reader([&] { outcome.err = read_fd(err[0]); });
    if (first_line_only || while_running) {
      char c = 0;
      while (::read(out[0], &c, 1) == 1) {
        outcome.out += c;
        if (c == '\n') {
          break;
        }
      }
    }
    if (while_running) {
      while_running(pid);
      writer.join();
      ::close(in[1]);
    }
    if (!first_line_only) {
      outcome.out += read_fd(out[0]);
    }
    ::close(out[0]);
    if (writer.joinable()) {
      writer.join();
    }
    err_reader.join();
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
  }

  std::filesystem::path home_;
};

TEST_F(HeadlessRunTest, AnswersEachLineLogsToItsFolderAndExitsAtEndOfInput) {
  const auto outcome =
      run("{\"id\":1,\"cmd\":\"get_app_state\",\"args\":{}}\n"
          "{\"id\":2,\"cmd\":\"nope\",\"args\":{}}\n");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "{\"id\":1,\"ok\":{\"setup\":false}}\n{\"id\":2,\"err\":\"Command nope not found\"}\n");
  // Nothing else reaches the level "error" (there is no seat here: the start-up task may have
  // reported that before the input ended).
  std::string other_errors;
  std::istringstream lines(outcome.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Setup failed: NoDeviceFoundError: No matching device found") == std::string::npos) {
      other_errors += line + "\n";
    }
  }
  EXPECT_EQ(other_errors, "");
  const auto log_folder = home_ / "state" / "tarvik";
  EXPECT_TRUE(std::filesystem::exists(log_folder / "rigtremor_rCURRENT.log"));
  EXPECT_TRUE(std::filesystem::exists(log_folder / ".cleanup_done"));
  EXPECT_EQ(std::filesystem::status(log_folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// The window's libraries (GTK, WebKitGTK) are loaded only with a window: they were most of a headless
// process's memory.
TEST_F(HeadlessRunTest, MapsNoWindowLibrary) {
  std::string maps;
  const auto outcome = run("{\"id\":1,\"cmd\":\"get_app_state\",\"args\":{}}\n", {}, {}, false,
                           [&](pid_t pid) { maps = read_file("/proc/" + std::to_string(pid) + "/maps"); });
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "{\"id\":1,\"ok\":{\"setup\":false}}\n");
  ASSERT_NE(maps.find("libc.so"), std::string::npos) << maps;
  for (const char* library :
       {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "rigtremor-window"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }
}

TEST_F(HeadlessRunTest, ArgumentErrorsAndTasksOverTheLines) {
  const auto outcome =
      run("{\"id\":1,\"cmd\":\"play_on\",\"args\":{\"zone\":3,\"duration\":1.5}}\n"
          "{\"id\":2,\"cmd\":\"pause_effects\",\"args\":{}}\n"
          "{\"id\":3,\"cmd\":\"stop_telemetry_replay\"}\n");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_NE(
      outcome.out.find("{\"id\":1,\"err\":\"invalid args `duration` for command `play_on`: invalid type: "
                       "floating point `1.5`, expected u16\"}\n"),
      std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("{\"id\":2,\"err\":null}\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("{\"id\":3,\"err\":\"state not managed for field `replay` on command "
                             "`stop_telemetry_replay`."),
            std::string::npos)
      << outcome.out;
}

TEST_F(HeadlessRunTest, TheLevelSpecificationComesFromTheEnvironment) {
  auto outcome = run("", {"RIGTREMOR_LOG=app_lib=debug"});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out, "");  // logs never go to standard output
  EXPECT_NE(outcome.err.find("[DEBUG] App Start"), std::string::npos) << outcome.err;
  const auto log = read_file(home_ / "state" / "tarvik" / "rigtremor_rCURRENT.log");
  EXPECT_NE(log.find("[DEBUG] READY"), std::string::npos) << log;

  outcome = run("{\"id\":1,\"cmd\":\"get_app_state\"}\n", {"RIGTREMOR_LOG=verbose"});
  EXPECT_NE(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("unknown level `verbose`"), std::string::npos) << outcome.err;
}

// Input that once killed the program (a stack overflow on deep nesting), or made it read for minutes
// into hundreds of megabytes (a line without end), or wrapped a negative number: each gets a clear
// answer, later lines are still served, and the program ends with its usual code.
TEST_F(HeadlessRunTest, HostileInputIsAnsweredClearlyAndLaterLinesAreServed) {
  const std::string deep(100000, '[');
  const std::string deep_end(100000, ']');
  const std::string over_cap(5 * 1024 * 1024, 'x');
  const std::string next = "{\"id\":9,\"cmd\":\"get_app_state\",\"args\":{}}\n";
  const std::string next_answer = "{\"id\":9,\"ok\":{\"setup\":false}}\n";
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> args;
    int exit_code;        // -1: any failure code
    std::string out;      // exactly, when `err_has` is empty
    std::string err_has;  // a text standard error must hold
  };
  const Case cases[] = {
      {"100000 nested arrays in args",
       "{\"id\":1,\"cmd\":\"get_app_state\",\"args\":" + deep + deep_end + "}\n" + next,
       {},
       0,
       "{\"id\":null,\"err\":\"request: nested deeper than 256 levels\"}\n" + next_answer,
       ""},
      {"100000 nested arrays in id",
       "{\"id\":" + deep + deep_end + ",\"cmd\":\"get_app_state\"}\n" + next,
       {},
       0,
       "{\"id\":null,\"err\":\"request: nested deeper than 256 levels\"}\n" + next_answer,
       ""},
      {"a line over the cap",
       over_cap + "\n" + next,
       {},
       0,
       "{\"id\":null,\"err\":\"request: line longer than 4194304 bytes\"}\n" + next_answer,
       ""},
      {"a line over the cap without a line end",
       over_cap,
       {},
       0,
       "{\"id\":null,\"err\":\"request: line longer than 4194304 bytes\"}\n",
       ""},
      {"a negative count", next, {"--car-state-every", "-1"}, -1, "", "--car-state-every"},
      {"a count that is no number", next, {"--car-state-every", "x"}, -1, "", "--car-state-every"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = run(c.input, {}, c.args);
    if (c.exit_code < 0) {
      EXPECT_NE(outcome.exit_code, 0) << outcome.err;
    } else {
      EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    }
    if (c.err_has.empty()) {
      EXPECT_EQ(outcome.out, c.out);
    } else {
      EXPECT_EQ(outcome.out, "");
      EXPECT_NE(outcome.err.find(c.err_has), std::string::npos) << outcome.err;
    }
  }
}

// Entries in the user's folders that are no files, and the temporary files of writes killed mid-way:
// settings.json as a FIFO blocked the start for good (and the end of input did not end the program),
// ports.toml as a link to /dev/zero read without end; temporary files were never removed. In the
// log's place: a FIFO blocked the start for good, a folder ended it, and a link to a folder as the log
// folder refused it; now the log follows the link, and what it cannot open leaves the program running
// with its console log, which says so.
TEST_F(HeadlessRunTest, HostileEntriesInTheUsersFoldersNeitherHangNorAreReplacedAndStaleWritesGo) {
  namespace fs = std::filesystem;
  const auto config = [this] { return home_ / "Documents" / "TarvikHaptics RigTremor Zezuvoz" / "config"; };
  const auto log_folder = [this] { return home_ / "state" / "tarvik"; };
  const auto log = [&] { return log_folder() / "rigtremor_rCURRENT.log"; };
  const std::string no_log_file = "rigtremor: no log file, logging to the console only: ";
  const std::string answers =
      "{\"id\":1,\"ok\":{\"setup\":false}}\n"
      "{\"id\":2,\"ok\":{\"effectSetName\":\"INTERNAL:IMMERSIVE\",\"gain\":{\"backrest\":80,\"seat\":80},"
      "\"trayAppEnabled\":false}}\n";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::function<void(const Outcome&)> check;
    bool wait_for_ports = false;  // until the start-up task has read ports.toml
  };
  const auto stale = [&] { return config() / ".Kx.json.tmp-2147483646-3"; };
  const auto in_progress = [&] { return config() / (".Kx.json.tmp-" + std::to_string(::getpid()) + "-1"); };
  const Case cases[] = {
      {"settings.json a FIFO, ports.toml a link to /dev/zero, temporary files of writes",
       [&] {
         fs::create_directories(config());
         ASSERT_EQ(::mkfifo((config() / "settings.json").c_str(), 0600), 0);
         fs::create_symlink("/dev/zero", config().parent_path() / "ports.toml");
         // No process has the first id (beyond Linux's largest); the second is this test's, writing.
         std::ofstream(stale()) << "{\"partial";
         std::ofstream(in_progress()) << "{\"partial";
       },
       [&](const Outcome&) {
         EXPECT_EQ(fs::symlink_status(config() / "settings.json").type(), fs::file_type::fifo);
         EXPECT_EQ(fs::symlink_status(config().parent_path() / "ports.toml").type(), fs::file_type::symlink);
         EXPECT_FALSE(fs::exists(stale()));
         EXPECT_TRUE(fs::exists(in_progress()));
       },
       true},
      {"a FIFO where the log file belongs",
       [&] {
         fs::create_directories(log_folder());
         ASSERT_EQ(::mkfifo(log().c_str(), 0600), 0);
       },
       [&](const Outcome& outcome) {
         EXPECT_NE(outcome.err.find(no_log_file + "open log file (" + log().string() +
                                    "): a FIFO, not a regular file\n"),
                   std::string::npos)
             << outcome.err;
         EXPECT_EQ(fs::symlink_status(log()).type(), fs::file_type::fifo);
       }},
      {"a folder where the log file belongs", [&] { fs::create_directories(log()); },
       [&](const Outcome& outcome) {
         EXPECT_NE(outcome.err.find(no_log_file + "open log file (" + log().string() +
                                    "): a folder, not a regular file\n"),
                   std::string::npos)
             << outcome.err;
         EXPECT_TRUE(fs::is_directory(fs::symlink_status(log())));
       }},
      {"a FIFO where the log folder belongs",
       [&] {
         fs::create_directories(log_folder().parent_path());
         ASSERT_EQ(::mkfifo(log_folder().c_str(), 0600), 0);
       },
       [&](const Outcome& outcome) {
         EXPECT_NE(outcome.err.find(no_log_file + "open log folder (" + log_folder().string() +
                                    "): not a folder\n"),
                   std::string::npos)
             << outcome.err;
         EXPECT_EQ(fs::symlink_status(log_folder()).type(), fs::file_type::fifo);
       }},
      {"the log folder is a link to a folder",
       [&] {
         fs::create_directories(home_ / "logs");
         fs::create_directories(log_folder().parent_path());
         fs::create_directory_symlink(home_ / "logs", log_folder());
       },
       [&](const Outcome& outcome) {
         EXPECT_EQ(outcome.err.find(no_log_file), std::string::npos) << outcome.err;
         EXPECT_EQ(fs::symlink_status(log_folder()).type(), fs::file_type::symlink);
         EXPECT_TRUE(fs::exists(home_ / "logs" / "rigtremor_rCURRENT.log"));
         EXPECT_TRUE(fs::exists(home_ / "logs" / ".cleanup_done"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    fs::create_directories(home_);
    c.plant();
    bool ports_read = false;
    const auto outcome =
        run("{\"id\":1,\"cmd\":\"get_app_state\",\"args\":{}}\n"
            "{\"id\":2,\"cmd\":\"load_effect_settings\",\"args\":{}}\n",
            {}, {}, false, [&](pid_t) {
              // The start-up task reads ports.toml on its first pass.
              const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
              while (c.wait_for_ports &&
                     !(ports_read =
                           read_file(log()).find("UDPSimPortConfig_FS failed read") != std::string::npos) &&
                     std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
            });
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(ports_read, c.wait_for_ports) << outcome.err;
    EXPECT_EQ(outcome.out, answers);
    c.check(outcome);
  }
}

// `rigtremor --headless | head -n1`: once the reader has gone the program ends with 0, not SIGPIPE.
TEST_F(HeadlessRunTest, AClosedOutputEndsTheProgramCleanly) {
  std::signal(SIGPIPE, SIG_IGN);  // this test's own writes to the program's input may fail too
  std::string input;
  for (int i = 0; i < 2000; ++i) {
    input += "{\"id\":" + std::to_string(i) + ",\"cmd\":\"get_app_state\",\"args\":{}}\n";
  }
  const auto outcome = run(input, {}, {}, /*first_line_only=*/true);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "{\"id\":0,\"ok\":{\"setup\":false}}\n");
}

}  // namespace
