// The whole pipeline for a while, as users run it: a private PulseAudio daemon (real-time, as desktop
// sound servers run) with the seat's sink, a fake game (`fakegame acc --hz 333`, writing Assetto Corsa
// Competizione's pages, unless --game names another), and `rigtremor --headless` (a child process
// with a home folder of its own) playing the game's built-in Immersive set on the seat. Prints the
// program's CPU use (utime + stime, of one core) with its share per thread and the threads' wake-ups,
// its memory, the stream's underruns (its log) and silent gaps on the seat's channels (captured from
// the sink's monitor), each beside its target; then, for several games or programs, a summary with
// the CPU of each and its ratio to the first program's. Asserts nothing.
//
// The page write to first device buffer latency cannot be seen from outside the program (the sink's
// monitor adds the stream's whole queue and the capture's own): it is measured on the same pipeline
// assembled in this process (provider on the real page names, effect manager, PulseAudio backend),
// with a probe effect that notes when the audio thread first renders a page written here.
//
//   pipeline_bench [seconds] [--no-latency] [--game NAME]... [--hz N] [--rounds N]
//                  [--baseline BINARY_DIR] [--rigtremor PATH]...
//     default 60 s per part (scripts/bench pipeline). --game: a game of fakegame (acc, acevo, acrally,
//     iracing, lmu-sim, r3e, ams2, f1, pmr, ac-server), `none` (the program with no game running) or
//     `all` (every game, then none); each at its own rate unless --hz. --baseline: the program of an
//     older build tree (BINARY_DIR/apps/rigtremor/src/app/rigtremor) is measured before this one;
//     each --rigtremor program is measured in turn instead of the one built with this bench. Every
//     game is measured with every program, alternating, --rounds times (the summary takes medians).
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ac_fake_game.hpp"
#include "audio/pulse_host.hpp"
#include "audio/testing/pulse_server.hpp"
#include "engine/device_choice.hpp"
#include "engine/effect_manager.hpp"
#include "gamelink/ac_client.hpp"
#include "gamelink/ac_pages.hpp"
#include "platform/shared_memory.hpp"
#include "platform/testing/child_process.hpp"
#include "platform/testing/shared_memory_leftovers.hpp"
#include "profiles/builtin_sets.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"
#include "telemetry/provider.hpp"
#include "telemetry/sources.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPagePeriod = std::chrono::nanoseconds(1'000'000'000 / 333);
constexpr auto kHalfCycle = 100ms;       // the game's rpm switches between 0 and 3000 this often
constexpr std::size_t kGapFrames = 240;  // 5 ms at 48 kHz
constexpr int kGameNice = -10;           // fakegame's niceness (needs the right to it, e.g. root)
// How long after a CPU stall a silent gap still counts as its doing: the stream's queue (up to about
// 85 ms) plays out first, and the capture's times are good to about 50 ms.
constexpr auto kStallShadow = 150ms;

// How a game of fakegame talks to the program.
enum class Channel : std::uint8_t {
  None,         // no game runs
  AcPages,      // Assetto Corsa family pages (the bench watches the physics page)
  OtherPages,   // other shared memory
  UdpSettings,  // UDP datagrams to a port named in the game's settings file in Documents
  UdpAssetto,   // Assetto Corsa's remote telemetry: the program connects to 127.0.0.1:9996
};

struct GameSpec {
  std::string_view name;  // fakegame's
  double hz;              // writes (or datagram rounds) per second, as the game sends them
  Channel channel;
};

// Each game at the rate it sends at (and the fake games' tests use): the Assetto Corsa family's
// physics at 333 Hz, iRacing's 60 lines, the plug-in's 100 steps of Le Mans Ultimate, a frame per
// write at 60 Hz for RaceRoom and Automobilista 2, F1 and PMR at their 60 Hz send rate, Assetto
// Corsa's remote telemetry at 100 Hz.
constexpr std::array<GameSpec, 11> kGames = {{
    {"acc", 333.0, Channel::AcPages},
    {"acevo", 333.0, Channel::AcPages},
    {"acrally", 333.0, Channel::AcPages},
    {"iracing", 60.0, Channel::OtherPages},
    {"lmu-sim", 100.0, Channel::OtherPages},
    {"r3e", 60.0, Channel::OtherPages},
    {"ams2", 60.0, Channel::OtherPages},
    {"f1", 60.0, Channel::UdpSettings},
    {"pmr", 60.0, Channel::UdpSettings},
    {"ac-server", 100.0, Channel::UdpAssetto},
    {"none", 0.0, Channel::None},
}};

const GameSpec* find_game(std::string_view name) {
  const auto* found = std::ranges::find(kGames, name, &GameSpec::name);
  return found == kGames.end() ? nullptr : found;
}

// What one measured run gives the summary.
struct RunFigures {
  double cpu_percent = 0.0;  // of one core, from the threads' scheduler statistics (ns, not ticks)
  double runs_per_second = 0.0;
  std::size_t gaps = 0;
  int underruns = 0;
  int telemetry_lost = 0;
  int sessions = 0;
  double load = 0.0;  // one-minute load average at the start
};

// An effect without zones (it plays nothing) that notes when the audio thread first renders a car
// state of 3000 rpm after one of 0: the moment a page write reached a device buffer.
class ArrivalProbe final : public effects::Effect {
 public:
  static constexpr std::size_t kCapacity = 1 << 14;

  std::string name() const override { return "probe"; }
  std::span<const effects::ZoneAmplitude> active_zones() const override { return {}; }
  effects::ZoneGains zone_gains() const override { return {}; }
  void update(const telemetry::CarState& state) override { rpm_.store(state.rpm, std::memory_order_relaxed); }
  void reset() override {}
  float gain() const override { return 0.0f; }
  std::optional<effects::Customizations> customizations() const override { return std::nullopt; }
  float next_sample() override {
    const bool on = rpm_.load(std::memory_order_relaxed) >= 3000;
    if (on && !on_) {
      const auto index = count_.load(std::memory_order_relaxed);
      if (index < kCapacity) {
        arrivals_[index] = Clock::now().time_since_epoch().count();
        count_.store(index + 1, std::memory_order_release);
      }
    }
    on_ = on;
    return 0.0f;
  }
  effects::OscillatorState output_state() const override { return {}; }

  [[nodiscard]] std::vector<Clock::time_point> arrivals() const {
    std::vector<Clock::time_point> out;
    const auto count = count_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
      out.emplace_back(Clock::duration(arrivals_[i]));
    }
    return out;
  }

 private:
  std::atomic<int> rpm_{0};
  bool on_ = false;  // audio thread only
  std::array<Clock::rep, kCapacity> arrivals_{};
  std::atomic<std::size_t> count_{0};
};

// Settings that name no built-in set: the list below stays in place across the session start.
class BenchHooks final : public effects::SessionHooks {
 public:
  void with_game(const std::function<void(std::optional<telemetry::Game>&)>& body) override {
    std::lock_guard lock(mutex_);
    body(game_);
  }
  std::optional<effects::UserSettings> read_settings() override {
    return effects::UserSettings{"bench", {0.8f, 0.8f}, false};
  }
  void track(std::string_view, std::string_view, std::string_view) override {}

 private:
  std::mutex mutex_;  // guards game_
  std::optional<telemetry::Game> game_;
};

double cpu_seconds_of_process() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double cpu_seconds_of_this_thread() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long number_after(std::string_view text, std::string_view key) {
  const auto at = text.find(key);
  if (at == std::string_view::npos) {
    return 0;
  }
  const auto digits = text.find_first_of("0123456789", at + key.size());
  long value = 0;
  if (digits != std::string_view::npos) {
    std::from_chars(text.data() + digits, text.data() + text.size(), value);
  }
  return value;
}

// "VmRSS" or "VmHWM" of a process ("self" or a pid), in MB.
double memory_mb(const std::string& process, std::string_view key) {
  return static_cast<double>(number_after(read_text("/proc/" + process + "/status"), key)) / 1024.0;
}

// Resident memory of a process by mapping (/proc/PID/smaps), in kB: anonymous pages (heap, stacks
// and pages written after loading, relocations among them) and each file's own resident pages.
struct MemoryByMapping {
  long anonymous_kb = 0;
  std::vector<std::pair<long, std::string>> files;  // largest first
};

MemoryByMapping memory_by_mapping(pid_t pid) {
  std::istringstream lines(read_text("/proc/" + std::to_string(pid) + "/smaps"));
  std::map<std::string, long> files;
  MemoryByMapping memory;
  std::string file;
  long rss = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      continue;
    }
    if (std::isxdigit(static_cast<unsigned char>(line[0])) &&
        !std::isupper(static_cast<unsigned char>(line[0]))) {
      // "start-end perms offset device inode [path]"
      std::istringstream header(line);
      std::string field;
      for (int i = 0; i < 5; ++i) {
        header >> field;
      }
      std::getline(header >> std::ws, file);
      if (!file.starts_with('/')) {
        file.clear();
      }
    } else if (line.starts_with("Rss:")) {
      rss = number_after(line, "Rss:");
    } else if (line.starts_with("Anonymous:")) {
      const long anonymous = number_after(line, "Anonymous:");
      memory.anonymous_kb += file.empty() ? rss : anonymous;
      if (!file.empty()) {
        files[std::filesystem::path(file).filename().string()] += rss - anonymous;
      }
    }
  }
  for (const auto& [name, kb] : files) {
    memory.files.emplace_back(kb, name);
  }
  std::ranges::sort(memory.files, std::greater<>());
  return memory;
}

// Whether a process maps a PulseAudio shared memory pool (memfd or POSIX): its connection to the daemon
// passes audio through shared memory rather than copying it over the socket.
bool maps_pulse_shared_memory(pid_t pid) {
  const auto maps = read_text("/proc/" + std::to_string(pid) + "/maps");
  return maps.find("memfd:pulseaudio") != std::string::npos || maps.find("/pulse-shm-") != std::string::npos;
}

// The fields of /proc/.../stat after the command name (the first is the state, field 3).
std::vector<std::string> stat_fields(const std::string& text) {
  std::vector<std::string> fields;
  const auto close = text.rfind(')');
  if (close == std::string::npos) {
    return fields;
  }
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  while (rest >> field) {
    fields.push_back(field);
  }
  return fields;
}

// utime + stime of a process from /proc/<pid>/stat, in seconds.
double cpu_seconds_of(pid_t pid) {
  const auto fields = stat_fields(read_text("/proc/" + std::to_string(pid) + "/stat"));
  if (fields.size() < 13) {
    return 0.0;
  }
  const double ticks = std::stod(fields[11]) + std::stod(fields[12]);  // fields 14 and 15
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct ThreadSample {
  std::string name;
  std::string policy;             // "TS" (normal, with its nice value), "RR 5", "FF 5", ...
  double cpu = 0.0;               // seconds on a CPU (schedstat), user and system
  double waited = 0.0;            // seconds runnable but waiting for a CPU (schedstat)
  std::uint64_t switches = 0;     // voluntary context switches: the thread's sleeps, so its wake-ups
  std::uint64_t preemptions = 0;  // involuntary ones
};

std::map<pid_t, ThreadSample> sample_threads(pid_t pid) {
  std::map<pid_t, ThreadSample> threads;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    const auto tid = static_cast<pid_t>(std::atol(entry.path().filename().c_str()));
    ThreadSample sample;
    sample.name = read_text(entry.path() / "comm");
    while (!sample.name.empty() && sample.name.back() == '\n') {
      sample.name.pop_back();
    }
    std::istringstream schedstat(read_text(entry.path() / "schedstat"));
    double ns = 0.0;
    double waited_ns = 0.0;
    schedstat >> ns >> waited_ns;
    sample.cpu = ns / 1e9;
    sample.waited = waited_ns / 1e9;
    // Fields 19 (nice), 40 (rt_priority) and 41 (policy) of stat.
    const auto fields = stat_fields(read_text(entry.path() / "stat"));
    if (fields.size() >= 39) {
      const int policy = std::atoi(fields[38].c_str()) & ~SCHED_RESET_ON_FORK;
      if (policy == SCHED_FIFO || policy == SCHED_RR) {
        sample.policy = (policy == SCHED_FIFO ? "FF " : "RR ") + fields[37];
      } else {
        sample.policy = (policy == SCHED_BATCH  ? "B"
                         : policy == SCHED_IDLE ? "I"
                                                : "TS") +
                        (fields[16] == "0" ? std::string() : " nice " + fields[16]);
      }
    }
    const auto status = read_text(entry.path() / "status");
    sample.switches = static_cast<std::uint64_t>(number_after(status, "voluntary_ctxt_switches:"));
    sample.preemptions = static_cast<std::uint64_t>(number_after(status, "nonvoluntary_ctxt_switches:"));
    threads.emplace(tid, std::move(sample));
  }
  return threads;
}

std::string load_average() {
  std::istringstream text(read_text("/proc/loadavg"));
  std::string one, five, fifteen;
  text >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int count_of(const std::string& text, std::string_view part) {
  int found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++found;
  }
  return found;
}

// Runs of at least kGapFrames frames where every channel is exactly 0, between the first and the
// last sound of the capture: (offset from the capture's first frame, length), in ms.
std::vector<std::pair<double, double>> silent_gap_positions(const audio::testing::CapturedAudio& audio) {
  std::vector<std::pair<double, double>> gaps;
  const std::size_t frames = audio.frames();
  const auto silent = [&](std::size_t f) {
    for (std::size_t c = 0; c < audio.channels; ++c) {
      if (audio.samples[f * audio.channels + c] != 0.0f) {
        return false;
      }
    }
    return true;
  };
  std::size_t f = 0;
  while (f < frames && silent(f)) {
    ++f;
  }
  std::size_t run = 0;
  for (; f < frames; ++f) {
    if (silent(f)) {
      ++run;
      continue;
    }
    if (run >= kGapFrames) {
      const double ms_per_frame = 1000.0 / audio.rate;
      gaps.emplace_back(static_cast<double>(f - run) * ms_per_frame, static_cast<double>(run) * ms_per_frame);
    }
    run = 0;
  }
  return gaps;
}

std::vector<double> silent_gaps(const audio::testing::CapturedAudio& audio) {
  std::vector<double> lengths;
  for (const auto& gap : silent_gap_positions(audio)) {
    lengths.push_back(gap.second);
  }
  return lengths;
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) {
    return 0.0;
  }
  std::ranges::sort(values);
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

void fail(const std::string& text) {
  std::fprintf(stderr, "pipeline_bench: %s\n", text.c_str());
}

struct Gaps {
  std::size_t count = 0;
  double longest_ms = 0.0;
};

Gaps gaps_of(const audio::testing::CapturedAudio& audio) {
  const auto gaps = silent_gaps(audio);
  return {gaps.size(), gaps.empty() ? 0.0 : *std::ranges::max_element(gaps)};
}

// Waits in real time until `done` holds (false after `limit`).
template <class Done>
bool eventually(Done done, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Wall-clock time of day as the program's log prints it ("HH:MM:SS.mmm").
std::string time_of_day(std::chrono::system_clock::time_point at) {
  const auto t = std::chrono::system_clock::to_time_t(at);
  tm local{};
  localtime_r(&t, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03lld", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long long>(ms));
  return text;
}

// One line of the run's timeline.
struct Event {
  std::chrono::system_clock::time_point at;
  std::string text;
  bool minor = false;  // a short stall: counted, not listed
  enum class Kind : std::uint8_t { Other, GameStall, WatchLate, CpuStall, Gap } kind = Kind::Other;
  double length_ms = 0.0;  // of a stall
};

// Stalls of the game of at least 90 ms (enough for the program's 100 ms telemetry time-out): how many,
// and how many of them while the bench's real-time watch could not run either (the whole machine).
std::pair<int, int> long_game_stalls(const std::vector<Event>& events) {
  int stalls = 0;
  int machine = 0;
  for (const auto& game : events) {
    if (game.kind != Event::Kind::GameStall || game.length_ms < 90.0) {
      continue;
    }
    ++stalls;
    const auto game_end = game.at + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                        std::chrono::duration<double, std::milli>(game.length_ms));
    for (const auto& watch : events) {
      const auto watch_end = watch.at + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                            std::chrono::duration<double, std::milli>(watch.length_ms));
      if (watch.kind == Event::Kind::WatchLate && watch.length_ms >= 0.5 * game.length_ms &&
          watch.at < game_end && game.at < watch_end) {
        ++machine;
        break;
      }
    }
  }
  return {stalls, machine};
}

// A real-time thread of the bench (SCHED_FIFO, above the daemon and the program) that looks at the game's
// physics page every millisecond. It tells apart what a silent gap or a lost session can come from:
//   - the page's packet counter did not move for a while: the game wrote nothing (fakegame starved);
//   - this thread itself woke late: nothing of ours could run either (the whole machine stalled).
class StallWatch {
 public:
  static constexpr auto kPageStall = 20ms;  // 6-7 pages at 333 Hz
  static constexpr auto kSelfStall = 5ms;

  // `physics_name`: the Assetto Corsa family page to watch; empty: only the thread's own lateness.
  explicit StallWatch(const std::string& physics_name)
      : thread_([this, physics_name](const std::stop_token& stop) { run(stop, physics_name); }) {}

  // Stops the thread; what it saw.
  std::vector<Event> finish() {
    thread_.request_stop();
    thread_.join();
    return events_;
  }
  [[nodiscard]] bool realtime() const { return realtime_; }

 private:
  void run(const std::stop_token& stop, const std::string& physics_name) {
    sched_param param{};
    param.sched_priority = 50;
    realtime_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    std::optional<platform::SharedMemoryView> view;
    if (!physics_name.empty()) {
      auto opened = platform::open_shared_memory_readonly(physics_name);
      if (!opened) {
        events_.push_back({std::chrono::system_clock::now(), "watch: cannot open the physics page"});
        return;
      }
      view = std::move(*opened);
    }
    std::optional<std::int32_t> last_id;
    auto last_change = Clock::now();
    auto next = Clock::now();
    while (!stop.stop_requested()) {
      next += 1ms;
      std::this_thread::sleep_until(next);
      const auto now = Clock::now();
      if (now - next > kSelfStall) {
        note(now - next, "bench's real-time thread woke late by", now - next < 10ms, Event::Kind::WatchLate);
      }
      if (now > next) {
        next = now;
      }
      std::array<std::byte, gamelink::kAcPhysicsPageSize> page{};
      if (view && view->copy_to(0, page).has_value()) {
        const auto id = gamelink::page_packet_id(page);
        if (id != last_id) {
          if (last_id && now - last_change > kPageStall) {
            note(now - last_change, "no new game page for", now - last_change < 50ms, Event::Kind::GameStall);
          }
          last_id = id;
          last_change = now;
        }
      }
    }
  }

  void note(Clock::duration length, const char* what, bool minor, Event::Kind kind) {
    const auto length_ms = std::chrono::duration<double, std::milli>(length).count();
    const auto at = std::chrono::system_clock::now() -
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(length);
    char text[96];
    std::snprintf(text, sizeof text, "%s %.1f ms", what, length_ms);
    events_.push_back({at, text, minor, kind, length_ms});
  }

  std::vector<Event> events_;  // the thread's until finish()
  bool realtime_ = false;
  std::jthread thread_;
};

// A thread of the bench that does nothing but sleep to the next of a grid of deadlines 120 times a
// second (as the reader's takes), beside the program: what a bare timer wake-up costs on this machine
// at that moment. That price, times the program's wake-ups, is a floor no code of the program can go
// under without waking less often.
class WakeFloor {
 public:
  WakeFloor() : thread_([this](const std::stop_token& stop) { run(stop); }) {}

  struct Result {
    double wakeups_per_second = 0.0;
    double cpu_per_wakeup_us = 0.0;
  };
  Result finish() {
    thread_.request_stop();
    thread_.join();
    return result_;
  }

 private:
  static double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }
  void run(const std::stop_token& stop) {
    support::set_current_thread_name("bench-floor");
    constexpr auto kPeriod = std::chrono::nanoseconds(8'333'000);
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    auto next = start;
    std::uint64_t wakeups = 0;
    while (!stop.stop_requested()) {
      next += kPeriod;
      std::this_thread::sleep_until(next);
      ++wakeups;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (wakeups > 0 && wall > 0.0) {
      result_ = {static_cast<double>(wakeups) / wall,
                 1e6 * (thread_cpu_seconds() - cpu_start) / static_cast<double>(wakeups)};
    }
  }

  Result result_;  // written by the thread before it ends
  std::jthread thread_;
};

// One real-time thread per CPU, pinned to it (SCHED_FIFO, above the daemon and the program), waking
// every few milliseconds. One that wakes late shows a CPU on which nothing of ours could run: the
// hypervisor took it away or the kernel held it. A silent gap that follows one comes from the machine,
// not from the pipeline; the single watch above sees only the CPU it happens to run on.
class CpuStallWatch {
 public:
  static constexpr auto kPeriod = 4ms;
  static constexpr auto kLate = 10ms;  // shorter delays are left out

  CpuStallWatch() {
    cpu_set_t online;
    CPU_ZERO(&online);
    if (sched_getaffinity(0, sizeof online, &online) != 0) {
      return;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &online)) {
        watchers_.push_back(std::make_unique<Watcher>());
        Watcher& watcher = *watchers_.back();
        watcher.thread =
            std::jthread([&watcher, cpu](const std::stop_token& stop) { run(stop, cpu, watcher); });
      }
    }
  }

  // Stops the threads; what they saw.
  std::vector<Event> finish() {
    std::vector<Event> events;
    for (auto& watcher : watchers_) {
      watcher->thread.request_stop();
      watcher->thread.join();
      std::ranges::move(watcher->events, std::back_inserter(events));
    }
    return events;
  }
  // CPU time of all the threads (after finish()), to leave out of this process's own figure.
  [[nodiscard]] double cpu_seconds() const {
    double total = 0.0;
    for (const auto& watcher : watchers_) {
      total += watcher->cpu_seconds;
    }
    return total;
  }
  // Threads that got both their CPU and real-time priority, out of all.
  [[nodiscard]] std::pair<int, std::size_t> pinned() const {
    int ready = 0;
    for (const auto& watcher : watchers_) {
      ready += watcher->ready ? 1 : 0;
    }
    return {ready, watchers_.size()};
  }

 private:
  struct Watcher {
    std::vector<Event> events;  // the thread's until finish()
    bool ready = false;
    double cpu_seconds = 0.0;  // the thread's CPU time, set as it ends
    std::jthread thread;
  };

  static void run(const std::stop_token& stop, int cpu, Watcher& watcher) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_param param{};
    param.sched_priority = 50;
    watcher.ready = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0 &&
                    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    auto next = Clock::now();
    while (!stop.stop_requested()) {
      next += kPeriod;
      std::this_thread::sleep_until(next);
      const auto now = Clock::now();
      if (now - next >= kLate) {
        const auto length_ms = std::chrono::duration<double, std::milli>(now - next).count();
        char text[64];
        std::snprintf(text, sizeof text, "CPU %d stalled %.1f ms", cpu, length_ms);
        watcher.events.push_back(
            {std::chrono::system_clock::now() -
                 std::chrono::duration_cast<std::chrono::system_clock::duration>(now - next),
             text, length_ms < 20.0, Event::Kind::CpuStall, length_ms});
      }
      if (now > next) {
        next = now;
      }
    }
    watcher.cpu_seconds = cpu_seconds_of_this_thread();
  }

  std::vector<std::unique_ptr<Watcher>> watchers_;
};

// Silent gaps that began during, or within `before` after, a CPU stall of at least 20 ms: what the
// machine did to the pipeline rather than the pipeline itself (the stream's queue hides shorter ones).
int gaps_after_cpu_stalls(const std::vector<Event>& events, std::chrono::milliseconds before) {
  int found = 0;
  for (const auto& gap : events) {
    if (gap.kind != Event::Kind::Gap) {
      continue;
    }
    for (const auto& stall : events) {
      if (stall.kind != Event::Kind::CpuStall || stall.length_ms < 20.0) {
        continue;
      }
      const auto stall_end = stall.at + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                            std::chrono::duration<double, std::milli>(stall.length_ms));
      if (stall.at <= gap.at && gap.at <= stall_end + before) {
        ++found;
        break;
      }
    }
  }
  return found;
}

// The program's log lines that matter for smoothness, with their time.
std::vector<Event> log_events(const std::string& log, std::chrono::system_clock::time_point from) {
  std::vector<Event> events;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 24 ||
        (line.find("underrun") == std::string::npos && line.find("telemetry") == std::string::npos &&
         line.find("Starting session") == std::string::npos &&
         line.find("Output stream") == std::string::npos)) {
      continue;
    }
    tm local{};
    int ms = 0;
    if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &local.tm_year, &local.tm_mon, &local.tm_mday,
                    &local.tm_hour, &local.tm_min, &local.tm_sec, &ms) != 7) {
      continue;
    }
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    local.tm_isdst = -1;
    const auto at =
        std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(ms);
    if (at < from) {
      continue;
    }
    events.push_back({at, "log: " + line.substr(24, 110)});
  }
  return events;
}

// Threads of a process grouped by name: CPU, wake-ups, preemptions and time spent runnable but waiting
// for a CPU, per second of `wall`, with each group's scheduling policy.
void print_threads(const std::map<pid_t, ThreadSample>& before, const std::map<pid_t, ThreadSample>& after,
                   double wall) {
  struct Row {
    int threads = 0;
    std::string policy;
    double cpu = 0.0;
    double waited = 0.0;
    double wakeups = 0.0;
    double preemptions = 0.0;
  };
  std::map<std::string, Row> rows;
  for (const auto& [tid, sample] : after) {
    const auto found = before.find(tid);
    const ThreadSample start = found == before.end() ? ThreadSample{} : found->second;
    Row& row = rows[sample.name];
    ++row.threads;
    if (row.policy.empty() || row.policy == sample.policy) {
      row.policy = sample.policy;
    } else {
      row.policy = "mixed";
    }
    row.cpu += sample.cpu - start.cpu;
    row.waited += sample.waited - start.waited;
    row.wakeups += static_cast<double>(sample.switches - start.switches);
    row.preemptions += static_cast<double>(sample.preemptions - start.preemptions);
  }
  std::vector<std::pair<std::string, Row>> sorted(rows.begin(), rows.end());
  std::ranges::sort(sorted, [](const auto& a, const auto& b) { return a.second.cpu > b.second.cpu; });
  std::printf("    %-18s %-10s %% of one core  wake-ups/s  preempted/s  run-queue wait ms/s (per run)\n",
              "thread", "policy");
  for (const auto& [name, row] : sorted) {
    const std::string label = row.threads > 1 ? name + " (" + std::to_string(row.threads) + ")" : name;
    const double runs = row.wakeups + row.preemptions;
    std::printf("    %-18s %-10s %13.3f %11.1f %12.1f %12.2f (%.3f ms)\n", label.c_str(), row.policy.c_str(),
                100.0 * row.cpu / wall, row.wakeups / wall, row.preemptions / wall,
                1000.0 * row.waited / wall, runs > 0 ? 1000.0 * row.waited / runs : 0.0);
  }
}

// The capture's first frame, dated from the first bytes it wrote (their length back from now), so the
// gaps' times line up with the log's and the watches'.
std::chrono::system_clock::time_point capture_start_of(const audio::testing::Capture& capture) {
  auto start = std::chrono::system_clock::now();
  if (eventually([&] { return capture.bytes_recorded() > 0; }, 10s)) {
    const auto bytes = capture.bytes_recorded();
    const auto sink = audio::testing::seat_sink();
    start = std::chrono::system_clock::now() -
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(
                static_cast<double>(bytes) / (4.0 * sink.channels * sink.rate)));
  }
  return start;
}

void add_gap_events(const audio::testing::CapturedAudio& audio, std::chrono::system_clock::time_point start,
                    std::vector<Event>& events) {
  for (const auto& [offset_ms, length_ms] : silent_gap_positions(audio)) {
    char text[64];
    std::snprintf(text, sizeof text, "silent gap of %.1f ms on the seat", length_ms);
    events.push_back({start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                  std::chrono::duration<double, std::milli>(offset_ms)),
                      text, false, Event::Kind::Gap, length_ms});
  }
}

// The line under the gaps: how many followed a CPU stall.
void print_gaps_after_stalls(const std::vector<Event>& events, const CpuStallWatch& cpu_watch) {
  int cpu_stalls = 0;
  double longest_cpu_stall = 0.0;
  for (const auto& event : events) {
    if (event.kind == Event::Kind::CpuStall && event.length_ms >= 20.0) {
      ++cpu_stalls;
      longest_cpu_stall = std::max(longest_cpu_stall, event.length_ms);
    }
  }
  const auto [pinned_watches, cpus] = cpu_watch.pinned();
  std::printf(
      "    %d of them within %lld ms after a CPU stalled >= 20 ms (%d such stalls, longest %.1f ms; %d of %zu"
      " CPUs watched)\n",
      gaps_after_cpu_stalls(events, kStallShadow), static_cast<long long>(kStallShadow.count()), cpu_stalls,
      longest_cpu_stall, pinned_watches, cpus);
}

// `rigtremor --headless` with the fake game at `hz` (or none), measured from outside. Nothing when it
// could not be set up.
std::optional<RunFigures> measure_program(double seconds, const std::string& program, const GameSpec& game,
                                          double hz) {
  namespace fs = std::filesystem;
  using platform::testing::ChildProcess;
  auto server = audio::testing::PulseServer::start({audio::testing::seat_sink()}, {.realtime = true});
  if (!server) {
    fail(server.error());
    return std::nullopt;
  }
  std::random_device random;
  const fs::path folder = fs::temp_directory_path() / ("rt-bench-pipeline-" + std::to_string(random()));
  const fs::path home = folder / "home";
  fs::create_directories(home);
  struct RemoveFolder {
    fs::path path;
    ~RemoveFolder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } remove_folder{folder};
  const platform::testing::SharedMemoryLeftovers leftovers("rt_bench_program_");  // the game's pages
  const auto prefix = leftovers.prefix() + "_";
  // A home of its own (nothing of the user's is read or written), no display, no board, the backend
  // pointed at a closed loopback port, logs from level info on standard error.
  std::vector<std::string> argv = {"/usr/bin/env",
                                   "-u",
                                   "XDG_DOCUMENTS_DIR",
                                   "-u",
                                   "DISPLAY",
                                   "-u",
                                   "WAYLAND_DISPLAY",
                                   "-u",
                                   "DBUS_SESSION_BUS_ADDRESS",
                                   "HOME=" + home.string(),
                                   "XDG_STATE_HOME=" + (home / "state").string(),
                                   "XDG_CONFIG_HOME=" + (home / "config").string(),
                                   "XDG_DATA_HOME=" + (home / "data").string(),
                                   "XDG_CACHE_HOME=" + (home / "cache").string(),
                                   "RIGTREMOR_BACKEND_URL=http://127.0.0.1:9",
                                   "RIGTREMOR_LOG=info",
                                   program,
                                   "--headless",
                                   "--car-state-every",
                                   "0",
                                   "--shm-prefix",
                                   prefix};
  const auto out = folder / "out.txt";
  const auto err = folder / "err.txt";
  auto app = std::make_unique<ChildProcess>(argv, out, err, ChildProcess::Input::Pipe);
  if (!app->started()) {
    fail("rigtremor did not start");
    return std::nullopt;
  }
  if (!eventually([&] { return read_text(out).find("\"setup\":true") != std::string::npos; }, 60s)) {
    fail("rigtremor did not set up:\n" + read_text(err));
    return std::nullopt;
  }
  // The game at high priority, as games run: at normal priority the stand-in loses the CPU to a build for
  // over 100 ms at times, and the program then rightly ends the session for want of new pages. The UDP
  // games write their settings file in the program's Documents folder (F1 and PMR name their port
  // there); Assetto Corsa's remote telemetry listens where the program looks for it.
  std::vector<std::string> game_argv = {"/usr/bin/nice",
                                        "-n",
                                        std::to_string(kGameNice),
                                        FAKEGAME_EXE,
                                        std::string(game.name),
                                        "--hz",
                                        std::to_string(hz),
                                        "--shm-prefix",
                                        prefix};
  if (game.channel == Channel::UdpSettings) {
    game_argv.insert(game_argv.end(), {"--documents", (home / "Documents").string()});
  }
  std::unique_ptr<ChildProcess> game_process;
  if (game.channel != Channel::None) {
    game_process = std::make_unique<ChildProcess>(game_argv, folder / "game.txt");
    if (!game_process->started()) {
      fail("fakegame did not start");
      return std::nullopt;
    }
    if (!eventually(
            [&] { return read_text(err).find("Load internal effect set for: ") != std::string::npos; },
            60s)) {
      fail("rigtremor did not load the effect set of " + std::string(game.name) + ":\n" + read_text(err) +
           "\nfakegame:\n" + read_text(folder / "game.txt"));
      return std::nullopt;
    }
  }
  std::this_thread::sleep_for(2s);  // the stream settles
  auto capture = (*server)->capture("seat_haptics");
  if (!capture) {
    fail(capture.error());
    return std::nullopt;
  }
  const pid_t pid = app->pid();
  const pid_t game_pid = game_process ? game_process->pid() : -1;
  const pid_t daemon = (*server)->daemon_pid();
  constexpr std::string_view kUnderrun = "Output stream underrun";
  const int underruns_before = count_of(read_text(err), kUnderrun);
  const auto capture_start = capture_start_of(**capture);
  std::string physics_page;
  if (game.channel == Channel::AcPages) {
    physics_page = game.name == "acevo" ? gamelink::evo_mapping_names(prefix).physics
                                        : gamelink::acc_mapping_names(prefix).physics;
  }
  StallWatch watch(physics_page);
  CpuStallWatch cpu_watch;
  const auto threads_before = sample_threads(pid);
  const auto daemon_before = sample_threads(daemon);
  const auto game_before = game_pid > 0 ? sample_threads(game_pid) : std::map<pid_t, ThreadSample>{};
  const double cpu_before = cpu_seconds_of(pid);
  const double game_cpu_before = game_pid > 0 ? cpu_seconds_of(game_pid) : 0.0;
  const auto load_before = load_average();
  const auto measured_from = Clock::now();
  WakeFloor floor;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - measured_from).count();
  const double cpu = cpu_seconds_of(pid) - cpu_before;
  const auto floor_result = floor.finish();
  const double game_cpu = game_pid > 0 ? cpu_seconds_of(game_pid) - game_cpu_before : 0.0;
  const auto threads_after = sample_threads(pid);
  const auto daemon_after = sample_threads(daemon);
  const auto game_after = game_pid > 0 ? sample_threads(game_pid) : std::map<pid_t, ThreadSample>{};
  auto events = watch.finish();
  std::ranges::move(cpu_watch.finish(), std::back_inserter(events));
  const double rss = memory_mb(std::to_string(pid), "VmRSS:");
  const double peak_rss = memory_mb(std::to_string(pid), "VmHWM:");
  const auto by_mapping = memory_by_mapping(pid);
  const bool shared_memory = maps_pulse_shared_memory(pid);
  const auto load_after = load_average();
  auto audio = (*capture)->stop();
  const auto log = read_text(err);
  const int underruns = count_of(log, kUnderrun) - underruns_before;
  // Anything else that silences the seat: the game lost (a new session resets the effects), the
  // stream lost and rebuilt.
  const int sessions = count_of(log, "Starting session: ");
  const int telemetry_lost =
      count_of(log, "Timeout getting telemetry") + count_of(log, "Error getting telemetry");
  const int restarts = count_of(log, "Output stream restarted");
  app->close_input();
  const auto code = app->wait(30s);
  if (!audio) {
    fail(audio.error());
    return std::nullopt;
  }
  const auto gaps = gaps_of(*audio);
  add_gap_events(*audio, capture_start, events);
  std::ranges::move(log_events(log, capture_start), std::back_inserter(events));
  std::ranges::stable_sort(events, {}, &Event::at);

  const std::string game_text = game.channel == Channel::None
                                    ? std::string("no game running")
                                    : "fakegame " + std::string(game.name) + " --hz " +
                                          std::to_string(static_cast<int>(hz)) + " -> built-in Immersive set";
  std::printf("%s --headless (no board), %s -> PulseAudio null sink, %.0f s measured\n", program.c_str(),
              game_text.c_str(), wall);
  std::printf("  load average %s at the start, %s at the end (%ld cores)\n", load_before.c_str(),
              load_after.c_str(), ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("  %-36s %10.2f %%   target <= 2 %%\n", "CPU (one core, utime+stime)", 100.0 * cpu / wall);
  std::printf("  %-36s %10.1f MB  target <= 60 MB (peak %.1f MB)\n", "RSS", rss, peak_rss);
  long files_kb = 0;
  std::string largest;
  for (std::size_t i = 0; i < by_mapping.files.size(); ++i) {
    files_kb += by_mapping.files[i].first;
    if (i < 5) {
      char entry[160];
      std::snprintf(entry, sizeof entry, "%s%s %.1f", i == 0 ? "" : ", ", by_mapping.files[i].second.c_str(),
                    static_cast<double>(by_mapping.files[i].first) / 1024.0);
      largest += entry;
    }
  }
  std::printf("    anonymous (heap, stacks, written pages) %.1f MB; files %.1f MB, largest: %s\n",
              static_cast<double>(by_mapping.anonymous_kb) / 1024.0, static_cast<double>(files_kb) / 1024.0,
              largest.c_str());
  std::printf("  %-36s %10d     target 0 (idle machine), <= 1/min (loaded)\n", "underruns (logged)",
              underruns);
  std::printf("  %-36s %10zu     target 0 (idle machine), <= 1/min of <= 20 ms (loaded); longest %.1f ms\n",
              "silent gaps > 5 ms (seat channels)", gaps.count, gaps.longest_ms);
  print_gaps_after_stalls(events, cpu_watch);
  std::printf("  %-36s %10s     (a memfd or POSIX pool of the daemon mapped)\n",
              "audio through shared memory", shared_memory ? "yes" : "no");
  std::printf("  %-36s %10d     (whole run: sessions %d, stream restarts %d)\n", "telemetry lost (logged)",
              telemetry_lost, sessions, restarts);
  const auto [game_stalls, machine_stalls] = long_game_stalls(events);
  if (physics_page.empty()) {
    std::printf("  %-36s %10s     (only the Assetto Corsa family's page is watched)\n",
                "game wrote no page for >= 90 ms", "-");
  } else {
    std::printf("  %-36s %10d     (%d of them while the whole machine stalled; 90 ms and more)\n",
                "game wrote no page for >= 90 ms", game_stalls, machine_stalls);
  }
  std::printf("  %-36s %10.2f %%   (not counted)\n", "fakegame CPU", 100.0 * game_cpu / wall);
  std::printf("  rigtremor's threads:\n");
  print_threads(threads_before, threads_after, wall);
  double wakeups = 0.0;
  for (const auto& [tid, sample] : threads_after) {
    const auto found = threads_before.find(tid);
    wakeups += static_cast<double>(
        sample.switches + sample.preemptions -
        (found == threads_before.end() ? 0 : found->second.switches + found->second.preemptions));
  }
  std::printf(
      "  wake-up price here: a bare timer thread of the bench at %.0f/s costs %.0f us per wake-up (%.2f %% "
      "of one "
      "core);\n    the program: %.0f runs/s at %.0f us each; its runs at the bare price: %.2f %%\n",
      floor_result.wakeups_per_second, floor_result.cpu_per_wakeup_us,
      floor_result.wakeups_per_second * floor_result.cpu_per_wakeup_us / 1e4, wakeups / wall,
      wakeups > 0.0 ? 1e6 * cpu / wakeups : 0.0, wakeups / wall * floor_result.cpu_per_wakeup_us / 1e4);
  std::printf("  the PulseAudio daemon's threads:\n");
  print_threads(daemon_before, daemon_after, wall);
  std::printf("  fakegame's threads:\n");
  print_threads(game_before, game_after, wall);
  // Short stalls are only counted; the rest is listed.
  std::size_t short_stalls = 0;
  std::vector<const Event*> shown;
  for (const auto& event : events) {
    if (event.minor) {
      ++short_stalls;
    } else {
      shown.push_back(&event);
    }
  }
  std::printf("  timeline (the gaps' times are the capture's, within about 50 ms)%s:\n",
              watch.realtime() ? "" : " (the watch thread got no real-time priority)");
  std::printf(
      "    (%zu shorter stalls not listed: the watch woke 5-10 ms late, or no new page for 20-50 ms)\n",
      short_stalls);
  constexpr std::size_t kShown = 80;
  for (std::size_t i = 0; i < shown.size() && i < kShown; ++i) {
    std::printf("    %s  %s\n", time_of_day(shown[i]->at).c_str(), shown[i]->text.c_str());
  }
  if (shown.size() > kShown) {
    std::printf("    ... %zu more\n", shown.size() - kShown);
  }
  if (code != std::optional<int>(0)) {
    std::printf("  (rigtremor did not end with 0 after its input closed)\n");
  }
  RunFigures figures;
  double thread_cpu = 0.0;
  for (const auto& [tid, sample] : threads_after) {
    const auto found = threads_before.find(tid);
    thread_cpu += sample.cpu - (found == threads_before.end() ? 0.0 : found->second.cpu);
  }
  figures.cpu_percent = 100.0 * thread_cpu / wall;
  figures.runs_per_second = wakeups / wall;
  figures.gaps = gaps.count;
  figures.underruns = underruns;
  figures.telemetry_lost = telemetry_lost;
  figures.sessions = sessions;
  figures.load = std::atof(load_before.c_str());
  return figures;
}

// The pipeline assembled in this process: page write to first device buffer latency. False when it
// could not be set up.
bool measure_latency(double seconds) {
  auto server = audio::testing::PulseServer::start({audio::testing::seat_sink()}, {.realtime = true});
  if (!server) {
    fail(server.error());
    return false;
  }
  std::shared_ptr<audio::Host> host = audio::make_pulse_host({(*server)->server()});
  auto chosen = effects::choose_seat_device(*host);
  if (!chosen) {
    fail(chosen.error().display());
    return false;
  }
  const auto prefix = "rt_bench_pipeline_" + std::to_string(::getpid()) + "_";
  auto game = fakegame::AcFakeGame::create(fakegame::Family::Acc, prefix);
  if (!game) {
    fail(game.error().message);
    return false;
  }

  // The game: the scripted drive at 333 Hz, its rpm 0 and 3000 by turns; every switch to 3000 noted.
  std::mutex switches_mutex;
  std::vector<Clock::time_point> switches;
  std::atomic<double> writer_cpu{0.0};
  std::jthread writer([&](std::stop_token stop) {
    support::set_current_thread_name("bench-game");
    const auto start = Clock::now();
    auto next = start;
    bool was_on = true;
    while (!stop.stop_requested()) {
      const auto now = Clock::now();
      const bool on = ((now - start) / kHalfCycle) % 2 == 1;
      auto frame = fakegame::scripted_frame(std::chrono::duration<double>(now - start).count());
      frame.physics.rpms = on ? 3000 : 0;
      if (on && !was_on) {
        std::lock_guard lock(switches_mutex);
        switches.push_back(now);
      }
      was_on = on;
      game->write(frame);
      writer_cpu.store(cpu_seconds_of_this_thread());
      next += kPagePeriod;
      std::this_thread::sleep_until(next);
    }
  });

  telemetry::SourceOptions options;
  options.mapping_prefix = prefix;
  telemetry::TelemetryProvider provider(telemetry::make_sources(options));
  auto probe_owned = std::make_unique<ArrivalProbe>();
  ArrivalProbe* probe = probe_owned.get();
  auto set = profiles::load_internal_effect_set(
      telemetry::Game::AssettoCorsaCompetizione, profiles::EffectSetType::Immersive,
      chosen->config.sample_rate, 0.8f, 0.8f, effects::default_effect_env());
  if (!set) {
    fail("the built-in set did not load");
    return false;
  }
  effects::EffectList list = std::move(*set);
  const std::size_t effect_count = list.size();
  list.push_back(std::move(probe_owned));
  effects::EffectManagerSetup setup;
  setup.device = chosen->device;
  setup.default_config = chosen->config;
  setup.seat = chosen->seat;
  setup.telemetry = provider.subscribe();
  setup.hooks = std::make_shared<BenchHooks>();
  setup.host = host;
  effects::EffectManager manager(std::move(setup), std::move(list));
  if (!manager.start_stream(chosen->seat)) {
    fail("the effect stream did not start");
    return false;
  }

  // Warm-up: the provider finds the game and the stream settles; then the measured stretch.
  std::this_thread::sleep_for(2s);
  auto capture = (*server)->capture("seat_haptics");
  if (!capture) {
    fail(capture.error());
    return false;
  }
  const auto capture_start = capture_start_of(**capture);
  const auto underruns_before = manager.underruns();
  auto cpu_watch = std::make_unique<CpuStallWatch>();
  const double cpu_before = cpu_seconds_of_process() - writer_cpu.load();
  const auto load_before = load_average();
  const auto measured_from = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - measured_from).count();
  auto events = cpu_watch->finish();
  // The watches' own CPU time is the bench's, not the pipeline's.
  const double cpu = cpu_seconds_of_process() - writer_cpu.load() - cpu_watch->cpu_seconds() - cpu_before;
  const auto underruns = manager.underruns() - underruns_before;
  const auto silent_buffers = manager.silent_buffers();
  const auto load_after = load_average();
  auto audio = (*capture)->stop();
  writer.request_stop();
  writer.join();
  manager.stop_stream();
  if (!audio) {
    fail(audio.error());
    return false;
  }

  std::vector<double> latencies_ms;
  const auto arrivals = probe->arrivals();
  std::size_t next = 0;
  for (std::size_t i = 0; i < switches.size(); ++i) {
    if (switches[i] < measured_from) {
      continue;
    }
    const auto until = i + 1 < switches.size() ? switches[i + 1] : Clock::time_point::max();
    while (next < arrivals.size() && arrivals[next] < switches[i]) {
      ++next;
    }
    if (next < arrivals.size() && arrivals[next] < until) {
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(arrivals[next] - switches[i]).count());
    }
  }
  const auto gaps = gaps_of(*audio);
  add_gap_events(*audio, capture_start, events);

  std::printf(
      "in process: ACC pages at 333 Hz -> provider -> effect manager (built-in Immersive set, %zu effects)"
      " -> PulseAudio null sink, %.0f s measured\n",
      effect_count, wall);
  std::printf("  load average %s at the start, %s at the end\n", load_before.c_str(), load_after.c_str());
  std::printf("  %-36s %10.1f ms  target <= 15 ms\n", "page write -> device buffer p50",
              quantile(latencies_ms, 0.50));
  std::printf("  %-36s %10.1f ms  target <= 25 ms (%zu switches, max %.1f ms)\n",
              "page write -> device buffer p99", quantile(latencies_ms, 0.99), latencies_ms.size(),
              quantile(latencies_ms, 1.0));
  std::printf("  %-36s %10.2f %%   (page writer excluded)\n", "CPU (one core)", 100.0 * cpu / wall);
  std::printf("  %-36s %10llu\n", "underruns", static_cast<unsigned long long>(underruns));
  std::printf("  %-36s %10zu     longest %.1f ms\n", "silent gaps > 5 ms (seat channels)", gaps.count,
              gaps.longest_ms);
  print_gaps_after_stalls(events, *cpu_watch);
  std::printf("  %-36s %10llu\n", "buffers of silence (list busy)",
              static_cast<unsigned long long>(silent_buffers));
  return true;
}

// The summary of every game and program: median CPU (and the other figures of that run) over the
// rounds, and each program's CPU as a ratio to the first program's.
void print_summary(const std::vector<std::string>& programs, const std::vector<const GameSpec*>& games,
                   const std::map<std::pair<std::size_t, std::size_t>, std::vector<RunFigures>>& runs) {
  std::printf(
      "summary: CPU of one core (the threads' scheduler times, finer than utime+stime's ticks), median of the"
      " rounds%s\n",
      programs.size() > 1 ? "; ratio to the first program" : "");
  for (std::size_t p = 0; p < programs.size(); ++p) {
    std::printf("  program %zu: %s\n", p + 1, programs[p].c_str());
  }
  std::printf("  %-10s %-8s %8s %7s %9s %6s %10s %9s %8s %7s\n", "game", "program", "CPU %", "ratio",
              "runs/s", "gaps", "underruns", "sessions", "lost", "load");
  const auto median_of = [](std::vector<RunFigures> figures) {
    std::ranges::sort(figures, {}, &RunFigures::cpu_percent);
    return figures[figures.size() / 2];
  };
  for (std::size_t g = 0; g < games.size(); ++g) {
    std::optional<double> first;
    for (std::size_t p = 0; p < programs.size(); ++p) {
      const auto found = runs.find({g, p});
      if (found == runs.end() || found->second.empty()) {
        std::printf("  %-10s %-8zu %8s\n", std::string(games[g]->name).c_str(), p + 1, "failed");
        continue;
      }
      const RunFigures figures = median_of(found->second);
      if (p == 0) {
        first = figures.cpu_percent;
      }
      char ratio[16] = "-";
      if (first && *first > 0.0) {
        std::snprintf(ratio, sizeof ratio, "%.2f", figures.cpu_percent / *first);
      }
      std::printf("  %-10s %-8zu %8.2f %7s %9.0f %6zu %10d %9d %8d %7.2f\n",
                  std::string(games[g]->name).c_str(), p + 1, figures.cpu_percent, ratio,
                  figures.runs_per_second, figures.gaps, figures.underruns, figures.sessions,
                  figures.telemetry_lost, figures.load);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60.0;
  bool latency = true;
  int rounds = 1;
  std::optional<double> hz;
  std::optional<std::string> baseline;
  std::vector<std::string> programs;
  std::vector<const GameSpec*> games;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--no-latency") {
      latency = false;
    } else if (arg == "--rigtremor" && has_value) {
      programs.emplace_back(argv[++i]);
    } else if (arg == "--baseline" && has_value) {
      baseline = (std::filesystem::path(argv[++i]) / "apps/rigtremor/src/app/rigtremor").string();
    } else if (arg == "--game" && has_value) {
      const std::string_view name = argv[++i];
      if (name == "all") {
        for (const auto& game : kGames) {
          games.push_back(&game);
        }
      } else if (const GameSpec* game = find_game(name)) {
        games.push_back(game);
      } else {
        fail("unknown game '" + std::string(name) +
             "' (acc, acevo, acrally, iracing, lmu-sim, r3e, ams2, f1, pmr, ac-server, none, all)");
        return 2;
      }
    } else if (arg == "--hz" && has_value) {
      hz = std::max(1.0, std::atof(argv[++i]));
    } else if (arg == "--rounds" && has_value) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      seconds = std::max(5.0, std::atof(argv[i]));
    }
  }
  support::configure_logging({}, "off");
  if (programs.empty()) {
    programs.emplace_back(RIGTREMOR_EXE);
  }
  if (baseline) {
    programs.insert(programs.begin(), *baseline);
  }
  if (games.empty()) {
    games.push_back(find_game("acc"));
  }
  for (const auto& program : programs) {
    if (!std::filesystem::exists(program)) {
      fail("no program at " + program);
      return 2;
    }
  }
  bool ok = true;
  std::map<std::pair<std::size_t, std::size_t>, std::vector<RunFigures>> runs;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t g = 0; g < games.size(); ++g) {
      for (std::size_t p = 0; p < programs.size(); ++p) {
        const auto figures = measure_program(seconds, programs[p], *games[g], hz.value_or(games[g]->hz));
        if (figures) {
          runs[{g, p}].push_back(*figures);
        }
        ok = figures.has_value() && ok;
        std::fflush(stdout);
      }
    }
  }
  if (games.size() > 1 || programs.size() > 1 || rounds > 1) {
    print_summary(programs, games, runs);
    std::fflush(stdout);
  }
  if (latency) {
    ok = measure_latency(seconds) && ok;
  }
  return ok ? 0 : 1;
}
