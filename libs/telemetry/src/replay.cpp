#include "telemetry/replay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "gamelink/sim_client_error.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"

namespace telemetry {
namespace {

constexpr std::size_t kLoggedLineChars = 200;

const std::shared_ptr<spdlog::logger>& replay_log() {
  static const auto logger = support::logger("telemetry::source::replay");
  return logger;
}

// Lines come from outside: log only their beginning.
std::string shortened(std::string_view line) {
  if (line.size() <= kLoggedLineChars) {
    return std::string(line);
  }
  return std::string(line.substr(0, kLoggedLineChars)) + "... (" + std::to_string(line.size()) + " bytes)";
}

// The recorded interval as a wait: milliseconds truncated to whole microseconds; negative or NaN
// gives 0, and anything beyond kMaxRecordedPause (which the recorder never writes: a game that
// pauses that long has ended its session) gives kMaxRecordedPause, so a hostile value can neither
// overflow the clock's arithmetic nor freeze the replay.
support::Clock::Duration recorded_wait(double ms) {
  constexpr double kMaxMicros = static_cast<double>(
      std::chrono::duration_cast<std::chrono::microseconds>(ReplaySource::kMaxRecordedPause).count());
  const double micros = ms * 1000.0;
  if (!(micros > 0)) {
    return support::Clock::Duration::zero();
  }
  if (micros >= kMaxMicros) {
    return ReplaySource::kMaxRecordedPause;
  }
  return std::chrono::microseconds(static_cast<std::int64_t>(micros));
}

support::Result<CarState, PollError> gone(std::string message) {
  return support::fail(PollError{gamelink::SimClientError::gone_away(std::move(message))});
}

}  // namespace

std::string log_text(const StartReplayCommand& command) {
  return "StartReplayCommand { fd: " + command.fd.log_text() + " }";
}

bool ReplayController::send(ReplayCommand command) const {
  return channel_ && channel_->send(std::move(command));
}

ReplayStartResult ReplayController::start(ReplayFile file, std::chrono::milliseconds timeout) const {
  auto reply = std::make_shared<support::Channel<ReplayStartResult>>();
  if (!send(StartReplayCommand{std::move(file), reply})) {
    return support::fail(ReplayError{ReplayErrorKind::NotRunning, {}});
  }
  auto answer = reply->recv(timeout);
  if (!answer) {
    return support::fail(ReplayError{ReplayErrorKind::NoAnswer, {}});
  }
  return std::move(*answer);
}

bool ReplayController::stop() const {
  return send(StopReplayCommand{});
}

void ReplayController::on_ended(ReplayEndedListener listener) const {
  if (ended_) {
    std::lock_guard lock(ended_->mutex);
    ended_->listener = std::move(listener);
  }
}

// A recording ready to play.
struct Playback {
  ReplayLineReader reader;
  std::optional<CarState> first;    // the car state checked by Start, played first
  std::uint64_t generation = 0;     // the Start that opened it
  support::json::Document scratch;  // reused by every line's parse
};

struct ReplaySource::Shared {
  explicit Shared(support::Clock& c) : clock(c) {}
  support::Clock& clock;

  mutable std::mutex mutex;  // guards every member below
  std::unique_ptr<Playback> playback;
  std::optional<SessionInfo> sim_state;
  // A Stop not yet seen by a poll: the session playing then ends with "Replay stopped".
  bool stop_pending = false;
  // Counts Starts; a playback from an older Start is dropped.
  std::uint64_t generation = 0;
  // The generation the provider's current replay session plays (set by a session's first poll).
  std::uint64_t playing_generation = 0;
  // Requested on every command, so a pacing wait ends at once; then replaced.
  std::stop_source wake;

  void wake_waiters_locked() {
    wake.request_stop();
    wake = std::stop_source();
  }
};

ReplaySource::ReplaySource(support::Clock& clock)
    : shared_(std::make_shared<Shared>(clock)),
      commands_(std::make_shared<support::Channel<ReplayCommand>>()) {
  thread_ = std::jthread([this](std::stop_token stop) {
    support::set_current_thread_name("rt-replay");
    run_replay(stop);
  });
}

ReplaySource::~ReplaySource() {
  commands_->close();
  thread_.request_stop();
  if (thread_.joinable()) {
    thread_.join();
  }
  // Anyone still waiting for an answer learns that no replay will come.
  while (auto command = commands_->try_recv()) {
    if (auto* start = std::get_if<StartReplayCommand>(&*command); start != nullptr && start->reply) {
      start->reply->send(support::fail(ReplayError{ReplayErrorKind::NotRunning, {}}));
    }
  }
}

std::optional<SessionInfo> ReplaySource::sim_state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->sim_state;
}

void ReplaySource::run_replay(const std::stop_token& stop) {
  while (auto command = commands_->recv(stop)) {
    std::visit([this](auto& c) { handle(c); }, *command);
  }
}

void ReplaySource::handle(StartReplayCommand& command) {
  replay_log()->info("{}", log_text(command));
  auto answer = [&](ReplayStartResult result) {
    if (!result) {
      replay_log()->error("{}", result.error().text());
    }
    if (command.reply) {
      command.reply->send(std::move(result));
    }
  };
  auto reader = ReplayLineReader::create(std::move(command.fd));
  if (!reader) {
    return answer(support::fail(ReplayError{ReplayErrorKind::ReadHeader, reader.error().message}));
  }
  auto header = reader->next_line();
  if (!header || !*header) {
    return answer(support::fail(ReplayError{ReplayErrorKind::ReadHeader,
                                            header ? "the recording is empty" : header.error().message}));
  }
  replay_log()->debug("File header: {}", shortened(**header));
  auto session = session_info_from_json(**header);
  if (!session) {
    return answer(support::fail(ReplayError{ReplayErrorKind::ParseHeader, session.error().text()}));
  }
  auto first_line = reader->next_line();
  if (!first_line || !*first_line) {
    return answer(support::fail(
        ReplayError{ReplayErrorKind::ReadFirstLine,
                    first_line ? "the recording has no car state" : first_line.error().message}));
  }
  replay_log()->debug("First telemetry line: {}", shortened(**first_line));
  auto first = car_state_from_json(**first_line);
  if (!first) {
    return answer(support::fail(ReplayError{ReplayErrorKind::ParseFirstLine, first.error().text()}));
  }
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->generation;
    shared_->playback =
        std::make_unique<Playback>(Playback{std::move(*reader), *first, shared_->generation, {}});
    shared_->sim_state = *session;
    shared_->stop_pending = false;
    shared_->wake_waiters_locked();
  }
  answer(*session);
}

void ReplaySource::handle(const StopReplayCommand&) {
  replay_log()->info("Stopping replay");
  std::unique_ptr<Playback> released;
  {
    std::lock_guard lock(shared_->mutex);
    released = std::move(shared_->playback);
    shared_->sim_state.reset();
    shared_->stop_pending = true;
    shared_->wake_waiters_locked();
  }
  replay_log()->info("Replay stopped");
}

support::Result<CarState, PollError> ReplaySource::get_telemetry(SourceCursor& cursor,
                                                                 const gamelink::WaitBudget& budget) {
  auto& shared = *shared_;
  const auto poll_start = shared.clock.steady_now();
  std::unique_ptr<Playback> playback;
  std::stop_token wake;
  {
    std::lock_guard lock(shared.mutex);
    if (shared.stop_pending) {
      shared.stop_pending = false;
      shared.playback.reset();
      shared.sim_state.reset();
      return gone("Replay stopped");
    }
    if (!shared.playback) {
      // Without a recording the session cannot go on: give it up rather than be made current again.
      shared.sim_state.reset();
      return gone("No file");
    }
    if (!cursor.last_update) {
      shared.playing_generation = shared.playback->generation;  // a session's first poll
    } else if (shared.playback->generation != shared.playing_generation) {
      return gone("Replay switched to another recording");
    }
    playback = std::move(shared.playback);
    wake = shared.wake.get_token();
  }
  const auto generation = playback->generation;

  // Ends the playback for good: at the end of the recording or on a read error the replay gives up its
  // session and tells the listener, unless a newer Start has replaced it meanwhile.
  auto finish = [&](std::string message) {
    bool ended = false;
    {
      std::lock_guard lock(shared.mutex);
      if (shared.generation == generation && !shared.playback) {
        shared.sim_state.reset();
        ended = !shared.stop_pending;  // a Stop is the user's own ending
      }
    }
    if (ended) {
      std::lock_guard lock(ended_->mutex);
      if (ended_->listener) {
        ended_->listener();
      }
    }
    return gone(std::move(message));
  };

  CarState car;
  if (playback->first) {
    car = *playback->first;
    playback->first.reset();
  } else {
    int skipped = 0;
    for (;;) {
      auto line = playback->reader.next_line();
      if (!line) {
        return finish("Error reading line: " + line.error().message);
      }
      if (!*line) {
        return finish("End of file");
      }
      auto parsed = car_state_from_json(playback->scratch, **line);
      if (parsed) {
        car = *parsed;
        break;
      }
      replay_log()->warn("Failed to parse line {}: {}", playback->reader.line_number(),
                         parsed.error().text());
      if (++skipped > kMaxSkippedLines) {
        return finish("Error reading line: more than " + std::to_string(kMaxSkippedLines) +
                      " unreadable lines in a row");
      }
    }
  }

  // Pace by the recorded interval from the car state handed out before (for a session's first, from
  // the start of this poll), and never sooner than the provider's spacing after this poll began: the
  // provider stamps its last broadcast before it polls again, so the car state is never dropped.
  auto& clock = shared.clock;
  const auto recorded = recorded_wait(car.ms_since_last_update);
  const auto now = clock.steady_now();
  const auto due = std::max((cursor.last_update ? *cursor.last_update : poll_start) + recorded,
                            poll_start + kMinCarStateSpacing);
  if (due > now) {
    std::stop_source interrupt;
    std::stop_callback on_shutdown(budget.stop_token(), [&] { interrupt.request_stop(); });
    std::stop_callback on_command(wake, [&] { interrupt.request_stop(); });
    clock.sleep_for(due - now, interrupt.get_token());
  }

  std::lock_guard lock(shared.mutex);
  if (shared.stop_pending) {
    shared.stop_pending = false;
    shared.playback.reset();
    shared.sim_state.reset();
    return gone("Replay stopped");
  }
  if (shared.generation != generation) {
    return gone("Replay switched to another recording");
  }
  if (budget.stop_token().stop_requested()) {
    shared.playback = std::move(playback);
    return support::fail(PollError{PollAbort::Stopped});
  }
  shared.playback = std::move(playback);
  cursor.last_car_state = car;
  cursor.last_update = clock.steady_now();
  return car;
}

std::optional<ReplayController> replay_controller(const std::vector<TelemetrySource>& sources) {
  for (const auto& source : sources) {
    if (auto replay = std::dynamic_pointer_cast<ReplaySource>(source.driver())) {
      return replay->controller();
    }
  }
  return std::nullopt;
}

}  // namespace telemetry
