// fakegame: plays a game for the telemetry pipeline. Creates the game's shared memory and writes
// scripted frames at a chosen rate.
//
//   fakegame acc|acevo|acrally|iracing|lmu-sim [--hz 333] [--seconds S] [--shm-prefix P]
//            [--pause-at S --pause-for S] [--sim-mode full|replay] [--no-event]
//
// acc, acevo, acrally: the Assetto Corsa family's three pages. iracing: the iRacing mapping and its
// data-valid event, one line per frame; --sim-mode sets the session text's SimMode (replay: the
// source reports empty car states); --no-event leaves the event out, as a Proton shared-memory
// bridge does. lmu-sim: the buffers our Le Mans Ultimate plug-in publishes, a
// telemetry step per frame (the player's GT3 at 30 m/s).
//
// r3e, ams2: RaceRoom's "$R3E" and Automobilista 2's "$pcars2$" pages, one game frame per write.
// The UDP games write the game's settings file (--documents) and send its datagrams:
//   fakegame f1 [--edition 24|25] [--player-index N] [--port P] [--documents DIR] [--hz 60] ...
//   fakegame pmr [--address HOST_OR_GROUP] [--port P] [--documents DIR] ...
//   fakegame ac-server [--address 127.0.0.1] [--port 9996] ...  (answers a handshake, streams car states)
//
// While it runs, lines on standard input control it: "stop" (or "pause") freezes the pages, "resume"
// writes again, "quit" ends it (not read while it runs in a terminal's background, where a read
// would stop the process). SIGUSR1 pauses and SIGUSR2 resumes as well; SIGTERM and SIGINT end it like
// "quit", which removes its pages. Progress lines go to standard output with the monotonic time in ms
// (the same clock in every process on the machine), so tests can line them up with other output.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ac_fake_game.hpp"
#include "iracing_fake_game.hpp"
#include "lmu_fake_game.hpp"
#include "platform/standard_streams.hpp"
#include "process_control.hpp"
#include "shm_fake_games.hpp"
#include "support/thread_name.hpp"
#include "udp_fake_games.hpp"

namespace {

std::atomic<bool> g_quit{false};
std::atomic<bool> g_signal_paused{false};

extern "C" void on_signal(int) {
  g_quit.store(true);
}
extern "C" void on_pause(int) {
  g_signal_paused.store(true);
}
extern "C" void on_resume(int) {
  g_signal_paused.store(false);
}

double monotonic_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void say(const std::string& line) {
  std::printf("fakegame: %s (monotonic %.3f ms)\n", line.c_str(), monotonic_ms());
  std::fflush(stdout);
}

// Reads control lines from standard input without blocking shutdown.
class ControlReader {
 public:
  ControlReader()
      : thread_([this](std::stop_token stop) {
          support::set_current_thread_name("rt-control");
          run(stop);
        }) {}

  [[nodiscard]] bool paused() const { return paused_.load(); }

 private:
  void run(const std::stop_token& stop) {
    std::string pending;
    while (!stop.stop_requested()) {
      if (!fakegame::may_read_stdin()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      char buffer[256];
      const auto input = platform::read_input(0, buffer, std::chrono::milliseconds(100));
      if (input.kind == platform::InputKind::Nothing) {
        continue;
      }
      if (input.kind != platform::InputKind::Data) {
        return;  // standard input closed: keep running by the clock alone
      }
      pending.append(buffer, input.count);
      std::size_t end = 0;
      while ((end = pending.find('\n')) != std::string::npos) {
        handle(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
  }

  void handle(const std::string& command) {
    if (command == "stop" || command == "pause") {
      paused_.store(true);
    } else if (command == "resume") {
      paused_.store(false);
    } else if (command == "quit") {
      g_quit.store(true);
    }
  }

  std::atomic<bool> paused_{false};
  std::jthread thread_;
};

struct Options {
  std::string prefix;
  std::string sim_mode = "full";
  bool no_event = false;
  fakegame::UdpFakeOptions udp;
};

// One game's writer: one frame per call.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void write(const fakegame::Frame& frame) = 0;
  [[nodiscard]] virtual std::int64_t frames() const = 0;
};

class AcWriter final : public Writer {
 public:
  explicit AcWriter(fakegame::AcFakeGame game) : game_(std::move(game)) {}
  void write(const fakegame::Frame& frame) override { game_.write(frame); }
  [[nodiscard]] std::int64_t frames() const override { return game_.frames_written(); }

 private:
  fakegame::AcFakeGame game_;
};

class IracingWriter final : public Writer {
 public:
  explicit IracingWriter(fakegame::IracingFakeGame game) : game_(std::move(game)) {}
  void write(const fakegame::Frame& frame) override {
    fakegame::set_iracing_frame(game_, frame);
    game_.publish();
  }
  [[nodiscard]] std::int64_t frames() const override { return game_.lines_written(); }

 private:
  fakegame::IracingFakeGame game_;
};

class UdpWriter final : public Writer {
 public:
  explicit UdpWriter(std::unique_ptr<fakegame::UdpFakeGame> game) : game_(std::move(game)) {}
  void write(const fakegame::Frame& frame) override { game_->step(frame); }
  [[nodiscard]] std::int64_t frames() const override { return game_->frames_sent(); }

 private:
  std::unique_ptr<fakegame::UdpFakeGame> game_;
};

class PageWriter final : public Writer {
 public:
  explicit PageWriter(std::unique_ptr<fakegame::PageFakeGame> game) : game_(std::move(game)) {}
  void write(const fakegame::Frame& frame) override { game_->write(frame); }
  [[nodiscard]] std::int64_t frames() const override { return game_->frames_written(); }

 private:
  std::unique_ptr<fakegame::PageFakeGame> game_;
};

class LmuWriter final : public Writer {
 public:
  explicit LmuWriter(fakegame::LmuFakeGame game) : game_(std::move(game)) {}
  void write(const fakegame::Frame& frame) override { game_.write(frame); }
  [[nodiscard]] std::int64_t frames() const override { return game_.frames_written(); }

 private:
  fakegame::LmuFakeGame game_;
};

using MakeWriter = std::function<support::Result<std::unique_ptr<Writer>, std::string>(const Options&)>;

MakeWriter ac_family(fakegame::Family family) {
  return [family](const Options& options) -> support::Result<std::unique_ptr<Writer>, std::string> {
    auto game = fakegame::AcFakeGame::create(family, options.prefix);
    if (!game) {
      return support::fail(game.error().message);
    }
    return std::make_unique<AcWriter>(std::move(*game));
  };
}

support::Result<std::unique_ptr<Writer>, std::string> iracing(const Options& options) {
  auto game = fakegame::IracingFakeGame::create(
      options.prefix, fakegame::iracing_default_vars(), 3, 8192,
      options.no_event ? fakegame::IracingSignal::None : fakegame::IracingSignal::Event);
  if (!game) {
    return support::fail(game.error().message);
  }
  game->set_session(fakegame::iracing_session_yaml(options.sim_mode));
  return std::make_unique<IracingWriter>(std::move(*game));
}

MakeWriter udp_game(std::string_view name) {
  return [name](const Options& options) -> support::Result<std::unique_ptr<Writer>, std::string> {
    auto game = fakegame::make_udp_fake_game(name, options.udp);
    if (!game) {
      return support::fail(game.error());
    }
    say("sending " + (*game)->describe());
    return std::make_unique<UdpWriter>(std::move(*game));
  };
}

MakeWriter page_game(std::string_view name) {
  return [name](const Options& options) -> support::Result<std::unique_ptr<Writer>, std::string> {
    auto game = fakegame::make_page_fake_game(name, options.prefix);
    if (!game) {
      return support::fail(game.error());
    }
    return std::make_unique<PageWriter>(std::move(*game));
  };
}

support::Result<std::unique_ptr<Writer>, std::string> lmu_sim(const Options& options) {
  auto game = fakegame::LmuFakeGame::create(options.prefix);
  if (!game) {
    return support::fail(game.error().message);
  }
  return std::make_unique<LmuWriter>(std::move(*game));
}

// The games, by their command-line name.
struct Mode {
  std::string_view name;
  MakeWriter make;
};
const std::vector<Mode>& modes() {
  static const std::vector<Mode> table = {
      {"acc", ac_family(fakegame::Family::Acc)},
      {"acevo", ac_family(fakegame::Family::AcEvo)},
      {"acrally", ac_family(fakegame::Family::AcRally)},
      {"iracing", iracing},
      {"f1", udp_game("f1")},
      {"pmr", udp_game("pmr")},
      {"ac-server", udp_game("ac-server")},
      {"lmu-sim", lmu_sim},
      {"r3e", page_game("r3e")},
      {"ams2", page_game("ams2")},
  };
  return table;
}

std::string mode_names() {
  std::string names;
  for (const auto& mode : modes()) {
    names += names.empty() ? "" : ", ";
    names += mode.name;
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes a game's shared memory with scripted values"};
  std::string game_name;
  double hz = 333.0;
  double seconds = 0.0;
  double pause_at = -1.0;
  double pause_for = 0.0;
  Options options;
  app.add_option("game", game_name, mode_names())->required();
  app.add_option("--hz", hz, "page writes per second")->check(CLI::Range(1.0, 5000.0));
  app.add_option("--seconds", seconds, "run time in seconds (0: until quit)")->check(CLI::NonNegativeNumber);
  app.add_option("--shm-prefix", options.prefix, "inserted into the mapping names after Local\\ (tests)");
  app.add_option("--sim-mode", options.sim_mode, "iracing: the session's SimMode (full or replay)");
  app.add_flag("--no-event", options.no_event, "iracing: no data-valid event, the mapping alone");
  app.add_option("--pause-at", pause_at, "freeze the pages at this second");
  app.add_option("--pause-for", pause_for, "and write again after this many seconds");
  std::string documents;
  app.add_option("--edition", options.udp.edition, "f1: the game's year, 24 or 25");
  app.add_option("--player-index", options.udp.player_index, "f1: the player's car entry (0 to 21)");
  app.add_option("--port", options.udp.port,
                 "f1, pmr: the port sent to (0: a free one); ac-server: the port listened on");
  app.add_option("--address", options.udp.address,
                 "pmr: the host or multicast group sent to; ac-server: the address listened on");
  app.add_option("--documents", documents, "f1, pmr: write the game's settings file under this folder");
  CLI11_PARSE(app, argc, argv);
  if (!documents.empty()) {
    options.udp.documents = documents;
  }

  const auto mode = std::ranges::find(modes(), std::string_view(game_name), &Mode::name);
  if (mode == modes().end()) {
    std::fprintf(stderr, "fakegame: unknown game '%s' (%s)\n", game_name.c_str(), mode_names().c_str());
    return 2;
  }
  // Before the pages exist: a stop that arrives while they are created still ends through the
  // writers' destructors, which remove the pages (on POSIX they outlive the process otherwise).
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  fakegame::install_pause_signals(on_pause, on_resume);
  auto game = mode->make(options);
  if (!game) {
    std::fprintf(stderr, "fakegame: %s\n", game.error().c_str());
    return 1;
  }

  ControlReader control;
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / hz));
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  bool paused = false;
  say("writing " + game_name + " pages at " + std::to_string(static_cast<int>(hz)) + " Hz");
  while (!g_quit.load()) {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 0.0 && t >= seconds) {
      break;
    }
    const bool scripted_pause = pause_at >= 0.0 && t >= pause_at && t < pause_at + pause_for;
    const bool now_paused = control.paused() || g_signal_paused.load() || scripted_pause;
    if (now_paused != paused) {
      paused = now_paused;
      say(paused ? "paused" : "resumed");
    }
    if (!paused) {
      (*game)->write(fakegame::scripted_frame(t));
    }
    next += period;
    std::this_thread::sleep_until(next);
  }
  say("stopped after " + std::to_string((*game)->frames()) + " frames");
  return 0;
}
