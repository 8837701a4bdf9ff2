// A game that pauses: for every shared-memory game, a fake game writes its pages at 60 Hz, then
// stops writing for a few seconds (its pages frozen, as a paused game's are) and goes on. The
// provider runs the shared-memory games' sources on the real page names (with a prefix of the
// case's own) and a recording runs throughout. The pause must give one stop and, once the game
// writes again, one start: no session may start while the pages are frozen, none may be empty, and
// no recording file may hold a header alone. Real time, real shared memory, real files.
#include <gtest/gtest.h>

#include "platform/testing/shared_memory_leftovers.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../replay_test_support.hpp"
#include "ac_fake_game.hpp"
#include "iracing_fake_game.hpp"
#include "lmu_fake_game.hpp"
#include "shm_fake_games.hpp"
#include "telemetry/provider.hpp"
#include "telemetry/recorder.hpp"
#include "telemetry/sources.hpp"

namespace telemetry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPrefixTag = "rtpause";
constexpr auto kFramePeriod = std::chrono::nanoseconds(1'000'000'000 / 60);
constexpr auto kPause = 2500ms;  // a session found while frozen would start within about 1.1 s
constexpr int kCarStates = 30;   // seen before the pages freeze, and again after they go on
constexpr auto kPatience = 30s;  // for a session to start (generous: a loaded machine)

// Writes one frame of the scripted drive into a fake game's pages.
using WriteFrame = std::function<void(const fakegame::Frame&)>;

struct PausedGame {
  const char* name;
  Game game;
  std::function<WriteFrame(const std::string& prefix)> make;
};

template <class Fake>
WriteFrame writing(Fake fake) {
  auto shared = std::make_shared<Fake>(std::move(fake));
  return [shared](const fakegame::Frame& frame) { shared->write(frame); };
}

WriteFrame ac_family(fakegame::Family family, const std::string& prefix) {
  return writing(fakegame::AcFakeGame::create(family, prefix).value());
}

WriteFrame page_game(std::string_view name, const std::string& prefix) {
  std::shared_ptr<fakegame::PageFakeGame> game = fakegame::make_page_fake_game(name, prefix).value();
  return [game](const fakegame::Frame& frame) { game->write(frame); };
}

const std::vector<PausedGame>& paused_games() {
  static const std::vector<PausedGame> games = {
      {"Acc", Game::AssettoCorsaCompetizione,
       [](const std::string& prefix) { return ac_family(fakegame::Family::Acc, prefix); }},
      {"AcEvo", Game::AssettoCorsaEvo,
       [](const std::string& prefix) { return ac_family(fakegame::Family::AcEvo, prefix); }},
      {"AcRally", Game::AssettoCorsaRally,
       [](const std::string& prefix) { return ac_family(fakegame::Family::AcRally, prefix); }},
      {"IRacing", Game::IRacing,
       [](const std::string& prefix) -> WriteFrame {
         auto game =
             std::make_shared<fakegame::IracingFakeGame>(fakegame::IracingFakeGame::create(prefix).value());
         game->set_session(fakegame::iracing_session_yaml("full"));
         return [game](const fakegame::Frame& frame) {
           fakegame::set_iracing_frame(*game, frame);
           game->publish();
         };
       }},
      {"Lmu", Game::LMU,
       [](const std::string& prefix) { return writing(fakegame::LmuFakeGame::create(prefix).value()); }},
      {"R3e", Game::R3E, [](const std::string& prefix) { return page_game("r3e", prefix); }},
      {"Ams2", Game::Automobilista2, [](const std::string& prefix) { return page_game("ams2", prefix); }},
  };
  return games;
}

// The game's thread: a frame every 1/60 s while not frozen.
class GameThread {
 public:
  explicit GameThread(WriteFrame write)
      : write_(std::move(write)), thread_([this](const std::stop_token& stop) { run(stop); }) {}

  void freeze() { frozen_.store(true); }
  void resume() { frozen_.store(false); }

 private:
  void run(const std::stop_token& stop) {
    const auto start = Clock::now();
    auto next = start;
    while (!stop.stop_requested()) {
      if (!frozen_.load()) {
        write_(fakegame::scripted_frame(std::chrono::duration<double>(next - start).count()));
      }
      next += kFramePeriod;
      std::this_thread::sleep_until(next);
    }
  }

  WriteFrame write_;
  std::atomic<bool> frozen_{false};
  std::jthread thread_;
};

// What the broadcast carried: each session with its car states and when it started and stopped.
struct Session {
  Clock::time_point started;
  std::optional<Clock::time_point> stopped;
  int car_states = 0;
};

class Broadcast {
 public:
  explicit Broadcast(support::BroadcastReceiver<TelemetryMessage> receiver)
      : receiver_(std::move(receiver)) {}

  // Reads messages until `done` holds (true) or `timeout` passes (false).
  bool read_until(const std::function<bool(const std::vector<Session>&)>& done, Clock::duration timeout) {
    const auto until = Clock::now() + timeout;
    while (!done(sessions_)) {
      if (Clock::now() > until) {
        return false;
      }
      auto received = receiver_.recv(50ms);
      EXPECT_EQ(received.lagged, 0u);
      if (!received.message) {
        continue;
      }
      const auto now = Clock::now();
      if (std::holds_alternative<StartSession>(*received.message)) {
        sessions_.push_back({now, std::nullopt, 0});
      } else if (std::holds_alternative<CarState>(*received.message)) {
        EXPECT_FALSE(sessions_.empty() || sessions_.back().stopped) << "a car state outside a session";
        if (!sessions_.empty()) {
          ++sessions_.back().car_states;
        }
      } else if (!sessions_.empty()) {
        sessions_.back().stopped = now;
      }
    }
    return true;
  }
  // Reads messages for `duration`.
  void read_for(Clock::duration duration) {
    read_until([](const std::vector<Session>&) { return false; }, duration);
  }
  [[nodiscard]] const std::vector<Session>& sessions() const { return sessions_; }

 private:
  support::BroadcastReceiver<TelemetryMessage> receiver_;
  std::vector<Session> sessions_;
};

// The running session has passed `n` car states.
std::function<bool(const std::vector<Session>&)> running_with(int n) {
  return [n](const std::vector<Session>& sessions) {
    return !sessions.empty() && !sessions.back().stopped && sessions.back().car_states >= n;
  };
}
bool all_stopped(const std::vector<Session>& sessions) {
  return !sessions.empty() && sessions.back().stopped;
}

class PausedGameTest : public ::testing::TestWithParam<PausedGame> {
 protected:
  platform::testing::SharedMemoryLeftovers leftovers_{kPrefixTag};  // the fake game's pages
  testing::LogCapture log_;
  testing::TempFolder temp_;
};

TEST_P(PausedGameTest, APauseGivesOneStopAndOneStartAndNoEmptySessionOrRecording) {
  const auto& paused = GetParam();
  const auto prefix = leftovers_.prefix() + "_" + paused.name + "_";
  SourceOptions options;
  options.mapping_prefix = prefix;
  std::vector<TelemetrySource> sources;
  for (const auto kind : {SourceKind::Acc, SourceKind::AcEvo, SourceKind::AcRally, SourceKind::Ams2,
                          SourceKind::IRacing, SourceKind::Lmu, SourceKind::R3e}) {
    sources.push_back(make_source(kind, options));
  }
  TelemetryProvider provider(std::move(sources));
  Broadcast broadcast(provider.subscribe());
  const auto folder = temp_.path() / "telemetry";
  fs::create_directories(folder);
  Recorder recorder([&provider] { return provider.subscribe(); }, folder);
  ASSERT_TRUE(recorder.start(provider.current_session()));

  GameThread game(paused.make(prefix));
  ASSERT_TRUE(broadcast.read_until(running_with(kCarStates), kPatience)) << "no session";
  game.freeze();
  const auto frozen = Clock::now();
  broadcast.read_for(kPause);
  game.resume();
  const auto resumed = Clock::now();
  const auto running_again = [&](const std::vector<Session>& sessions) {
    return sessions.back().started > resumed && running_with(kCarStates)(sessions);
  };
  ASSERT_TRUE(broadcast.read_until(running_again, kPatience)) << "no session after the pause";
  game.freeze();
  ASSERT_TRUE(broadcast.read_until(all_stopped, 10s));
  ASSERT_TRUE(recorder.stop());

  const auto& sessions = broadcast.sessions();
  int stops_while_frozen = 0;
  for (const auto& session : sessions) {
    EXPECT_GT(session.car_states, 0) << "an empty session";
    EXPECT_FALSE(session.started > frozen && session.started < resumed) << "a session started while frozen";
    stops_while_frozen += *session.stopped > frozen && *session.stopped < resumed ? 1 : 0;
  }
  EXPECT_EQ(stops_while_frozen, 1);

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files.push_back(entry.path());
  }
  EXPECT_EQ(files.size(), sessions.size());
  const auto header = to_json(SessionInfo{paused.game, 0});
  for (const auto& file : files) {
    const auto lines = testing::recording_lines(file);
    ASSERT_FALSE(lines.empty()) << file;
    EXPECT_EQ(lines.front(), header) << file;
    EXPECT_GE(lines.size(), 2u) << "a recording without car states: " << file;
  }
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryGames, PausedGameTest, ::testing::ValuesIn(paused_games()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telemetry
