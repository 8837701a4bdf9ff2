// Recording and replay on the real road: a fake ACC writes its shared-memory pages, the provider
// with every source broadcasts the session, the recorder writes it to a gzip file, and the replay
// plays the file back through the same provider. Real time, real shared memory, real files and the
// real gzip tool; each case uses its own mapping names.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/child_process.hpp"
#include "platform/testing/shared_memory_leftovers.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "ac_fake_game.hpp"
#include "replay_test_support.hpp"
#include "telemetry/provider.hpp"
#include "telemetry/recorder.hpp"
#include "telemetry/recorder_gzip.hpp"
#include "telemetry/replay.hpp"
#include "telemetry/sources.hpp"

extern char** environ;

namespace telemetry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;
using testing::recording_lines;
using testing::TempFolder;

constexpr const char* kAccHeader = R"({"game":"ACC","telemetry_version":0})";

constexpr const char* kPrefixTag = "rtrec";

std::string unique_prefix() {
  return kPrefixTag + std::to_string(::getpid()) + "_" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// What one provider session looked like to a subscriber.
struct SeenSession {
  std::optional<SessionInfo> session;
  std::vector<CarState> cars;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  bool stopped = false;
};

// Reads the broadcast until a session has started and stopped (or `timeout` passes); `on_car` is
// told the session's number of car states after each one.
SeenSession next_session(support::BroadcastReceiver<TelemetryMessage>& receiver, std::chrono::seconds timeout,
                         const std::function<void(std::size_t)>& on_car = {}) {
  SeenSession seen;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!seen.stopped && std::chrono::steady_clock::now() < until) {
    auto received = receiver.recv(100ms);
    EXPECT_EQ(received.lagged, 0u);
    if (!received.message) {
      continue;
    }
    if (const auto* start = std::get_if<StartSession>(&*received.message)) {
      seen.session = start->session;
    } else if (const auto* car = std::get_if<CarState>(&*received.message)) {
      if (seen.session) {
        seen.cars.push_back(*car);
        seen.arrivals.push_back(std::chrono::steady_clock::now());
        if (on_car) {
          on_car(seen.cars.size());
        }
      }
    } else if (seen.session) {
      seen.stopped = true;
    }
  }
  return seen;
}

// The replay's pacing of `cars`: each recorded interval, never under the provider's spacing.
std::chrono::duration<double> recorded_span(const std::vector<CarState>& cars) {
  std::chrono::duration<double> span{0};
  for (std::size_t i = 1; i < cars.size(); ++i) {
    span += std::max(std::chrono::duration<double>(cars[i].ms_since_last_update / 1000.0),
                     std::chrono::duration<double>(ReplaySource::kMinCarStateSpacing));
  }
  return span;
}

// The file of `files` written last: the last session's recording.
fs::path last_written(const std::vector<fs::path>& files) {
  return *std::ranges::max_element(files, [](const fs::path& a, const fs::path& b) {
    return fs::last_write_time(a) < fs::last_write_time(b);
  });
}

// A fake ACC writing scripted frames at `hz` on its own thread until stopped.
class FakeAcc {
 public:
  FakeAcc(const std::string& prefix, int hz)
      : game_(fakegame::AcFakeGame::create(fakegame::Family::Acc, prefix).value()),
        thread_([this, hz](std::stop_token stop) {
          const auto period = std::chrono::nanoseconds(1'000'000'000 / hz);
          const auto begin = std::chrono::steady_clock::now();
          auto next = begin;
          while (!stop.stop_requested()) {
            game_.write(fakegame::scripted_frame(std::chrono::duration<double>(next - begin).count()));
            next += period;
            std::this_thread::sleep_until(next);
          }
        }) {}
  // Stops writing; the pages stay, frozen, so the game's telemetry ends.
  void freeze() {
    thread_.request_stop();
    thread_.join();
  }

 private:
  fakegame::AcFakeGame game_;
  std::jthread thread_;
};

class RecordingRoadTest : public ::testing::Test {
 protected:
  platform::testing::SharedMemoryLeftovers leftovers_{kPrefixTag};  // the fake game's pages
  LogCapture log_;
  TempFolder temp_;
  fs::path folder() const { return temp_.path() / "telemetry"; }
};

TEST_F(RecordingRoadTest, ALiveSessionIsRecordedAndReplaysThroughTheProvider) {
  const auto prefix = unique_prefix();
  SourceOptions options;
  options.mapping_prefix = prefix;
  auto sources = make_sources(options);
  const auto replay = replay_controller(sources);
  ASSERT_TRUE(replay.has_value());
  TelemetryProvider provider(std::move(sources));
  auto watcher = provider.subscribe();
  Recorder recorder([&provider] { return provider.subscribe(); }, folder());
  ASSERT_TRUE(recorder.start(provider.current_session()));

  // Live: the fake game until a session has some 300 car states, then its telemetry stops. (A machine
  // stalled for more than the provider's read time-out ends a session early and starts the next, each
  // with a file of its own; the last one is checked.)
  constexpr std::size_t kLiveCars = 300;
  std::vector<SeenSession> sessions;
  {
    FakeAcc game(prefix, 333);
    const auto freeze_at_enough = [&game](std::size_t cars) {
      if (cars == kLiveCars) {
        game.freeze();
      }
    };
    do {
      sessions.push_back(next_session(watcher, 60s, freeze_at_enough));
    } while (sessions.back().stopped && sessions.back().cars.size() < kLiveCars && sessions.size() < 100);
  }
  const auto& live = sessions.back();
  ASSERT_TRUE(live.stopped);
  ASSERT_EQ(live.session, (SessionInfo{Game::AssettoCorsaCompetizione, 0}));
  ASSERT_GE(live.cars.size(), kLiveCars);
  ASSERT_TRUE(log_.wait_for("info telemetry::recorder: flushed telemetry to file",
                            static_cast<int>(sessions.size())));

  // The files: one per session, each one complete gzip member with the fixed header bytes, the
  // session line, then every car state broadcast, as compact JSON.
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder())) {
    files.push_back(entry.path());
    EXPECT_TRUE(std::regex_match(
        entry.path().filename().string(),
        std::regex(R"(session_\d{4}-\d\d-\d\d_\d\d-\d\d_Assetto Corsa Competizione(_\d+)?\.jsonl\.gz)")))
        << entry.path();
    EXPECT_TRUE(testing::gzip_tool_accepts(entry.path())) << entry.path();
  }
  ASSERT_EQ(files.size(), sessions.size());
  const auto path = last_written(files);
  const auto bytes = testing::read_bytes(path);
  ASSERT_GE(bytes.size(), 10u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 10),
            (std::vector<std::uint8_t>{0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff}));
  const auto lines = recording_lines(path);
  ASSERT_EQ(lines.size(), live.cars.size() + 1);
  EXPECT_EQ(lines[0], kAccHeader);
  for (std::size_t i = 0; i < live.cars.size(); ++i) {
    ASSERT_EQ(lines[i + 1], to_json(live.cars[i])) << "line " << i + 2;
  }

  // Replay: the same car states, in order, at the recorded pace.
  recorder.stop();
  const auto started = replay->start(ReplayFile::open(path).value());
  ASSERT_TRUE(started.has_value()) << started.error().text();
  const auto replayed = next_session(watcher, 60s);
  ASSERT_TRUE(replayed.stopped);
  EXPECT_EQ(replayed.session, (SessionInfo{Game::AssettoCorsaCompetizione, 0}));
  ASSERT_EQ(replayed.cars.size(), live.cars.size());
  for (std::size_t i = 0; i < live.cars.size(); ++i) {
    ASSERT_EQ(replayed.cars[i], live.cars[i]) << "car state " << i;
  }
  EXPECT_EQ(log_.count("error telemetry::provider: Error getting telemetry: ClientGoneAway - End of file"),
            1);
  // Waits are lower bounds, so the replay is never faster than recorded (how much slower depends on
  // the machine's load, so that is not checked).
  const auto expected = recorded_span(live.cars);
  const std::chrono::duration<double> took = replayed.arrivals.back() - replayed.arrivals.front();
  RecordProperty("replay_over_recorded", std::to_string(took.count() / expected.count()));
  EXPECT_GE(took.count(), expected.count() * 0.97);
}

TEST_F(RecordingRoadTest, ARecordedPauseOfAQuarterSecondDoesNotEndTheReplay) {
  SourceOptions options;
  options.mapping_prefix = unique_prefix();
  auto sources = make_sources(options);
  const auto replay = replay_controller(sources);
  TelemetryProvider provider(std::move(sources));
  auto watcher = provider.subscribe();

  std::vector<std::string> lines{kAccHeader};
  std::vector<CarState> cars;
  for (int i = 0; i < 21; ++i) {
    cars.push_back(testing::sample_car_state(i));
    cars.back().ms_since_last_update = i == 10 ? 250.0 : 17.0;
    lines.push_back(to_json(cars.back()));
  }
  ASSERT_TRUE(replay->start(ReplayFile::embedded(testing::recording_of(lines))).has_value());
  const auto seen = next_session(watcher, 60s);
  ASSERT_TRUE(seen.stopped);
  EXPECT_EQ(seen.cars, cars);
  EXPECT_GE(seen.arrivals[10] - seen.arrivals[9], 240ms);
  EXPECT_EQ(log_.count("Timeout getting telemetry"), 0);
}

// The shipped programs: fakegame, telemetry-watch --record, then telemetry-watch --replay --json.
using Child = platform::testing::ChildProcess;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> json_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() == '{') {
      lines.push_back(line);
    }
  }
  return lines;
}

// The car states telemetry-watch reported ("car states: N/s", about once a second) since its last
// "session start: " line, judged from its output.
int reported_since_session_start(const std::string& output) {
  const auto start = output.rfind("session start: ");
  if (start == std::string::npos) {
    return 0;
  }
  static const std::regex rate("car states: ([0-9]+)/s");
  int reported = 0;
  for (std::sregex_iterator it(output.begin() + static_cast<std::ptrdiff_t>(start), output.end(), rate), end;
       it != end; ++it) {
    reported += std::stoi((*it)[1]);
  }
  return reported;
}

// Polls `done` every 20 ms until it holds or `timeout` passes.
template <class Done>
bool eventually(Done done, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST_F(RecordingRoadTest, TelemetryWatchRecordsAndReplaysWithTheShippedPrograms) {
  const auto prefix = unique_prefix();
  const auto watch_out = temp_.path() / "watch.txt";
  {
    // Ended by a signal in the middle of a session with some two hundred car states: its file must
    // still be complete. (A machine stalled for more than the provider's read time-out ends a
    // session and starts the next: each gets its own file.)
    Child watch({RT_TELEMETRY_WATCH, "--record", folder().string(), "--shm-prefix", prefix}, watch_out);
    Child game({RT_FAKEGAME, "acc", "--hz", "333", "--seconds", "120", "--shm-prefix", prefix},
               temp_.path() / "game.txt");
    EXPECT_TRUE(eventually([&] { return reported_since_session_start(read_text(watch_out)) >= 200; }, 90s))
        << read_text(watch_out);
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait(60s), 0) << read_text(watch_out);
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder())) {
    files.push_back(entry.path());
    EXPECT_TRUE(testing::gzip_tool_accepts(entry.path())) << entry.path();
  }
  ASSERT_FALSE(files.empty()) << read_text(watch_out);
  // The session the signal ended: its file was completed last.
  const auto interrupted = last_written(files);
  const auto recorded = recording_lines(interrupted);
  ASSERT_GT(recorded.size(), 100u);
  EXPECT_EQ(recorded[0], kAccHeader);

  // Played until its session ends, however slowly a loaded machine paces it.
  const auto replay_out = temp_.path() / "replay.jsonl";
  Child replay(
      {RT_TELEMETRY_WATCH, "--replay", interrupted.string(), "--json", "--shm-prefix", prefix + "_replay"},
      replay_out);
  EXPECT_TRUE(eventually(
      [&] { return read_text(replay_out).find("session stop after ") != std::string::npos; }, 120s))
      << read_text(replay_out);
  replay.signal(SIGTERM);
  EXPECT_EQ(replay.wait(60s), 0);
  const auto replayed = json_lines(replay_out);
  EXPECT_EQ(replayed, std::vector<std::string>(recorded.begin() + 1, recorded.end()));
}

TEST_F(RecordingRoadTest, TelemetryWatchRefusesWhatItCannotReplayQuickly) {
  auto zeros = [](std::size_t size, std::string_view prefix) {
    std::vector<std::uint8_t> out;
    auto writer = GzipMemberWriter::create(
                      [&](std::span<const std::uint8_t> b) {
                        out.insert(out.end(), b.begin(), b.end());
                        return true;
                      },
                      9)
                      .value();
    EXPECT_TRUE(writer.write(prefix).has_value());
    const std::string chunk(1 << 20, prefix.empty() ? '\0' : 'x');
    for (std::size_t done = 0; done < size; done += chunk.size()) {
      EXPECT_TRUE(writer.write(chunk).has_value());
    }
    EXPECT_TRUE(writer.finish().has_value());
    return out;
  };
  testing::write_bytes(temp_.path() / "bomb.jsonl.gz", zeros(50u << 20, ""));
  testing::write_bytes(temp_.path() / "long-line.jsonl.gz",
                       zeros(100u << 20, std::string(kAccHeader) + "\n"));
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--replay", (temp_.path() / "bomb.jsonl.gz").string()},
       "cannot replay: Failed to read header (first line): read recording (line 1): line longer than 65536 "
       "bytes"},
      {{"--replay", (temp_.path() / "long-line.jsonl.gz").string()},
       "cannot replay: Failed to read first telemetry line: read recording (line 2): line longer than 65536 "
       "bytes"},
      {{"--replay", (temp_.path() / "missing.jsonl.gz").string()}, "cannot replay: Failed to open file: "},
      {{"--embedded", "engine"}, "cannot replay: Failed to get file ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> argv{RT_TELEMETRY_WATCH, "--shm-prefix", unique_prefix(), "--seconds", "60"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto out = temp_.path() / "refused.txt";
    Child watch(argv, out);
    EXPECT_EQ(watch.wait(30s), 1);
    EXPECT_NE(read_text(out).find(c.error), std::string::npos) << read_text(out);
  }
}

}  // namespace
}  // namespace telemetry
