/*
 * Finds a running game among candidate sources and streams its telemetry to subscribers, using two
 * threads that pass control back and forth through wake channels. A wake on game_check_ clears the
 * current session and source, starts every candidate polling and checks them each pass_interval
 * until one reports a session. It then stops non-replay polling and wakes the read thread. The
 * read thread broadcasts StartSession, then repeatedly takes the source out of current_source_,
 * polls it and puts it back. Any failure broadcasts StopSession and wakes the game check again.
 * Where locks nest, they are taken in the order candidates_mutex_, current_mutex_, session_mutex_.
 */
#include "telemetry/provider.hpp"

#include <utility>

#include "support/log.hpp"
#include "support/thread_name.hpp"

namespace telemetry {

namespace {

constexpr std::string_view kTarget = "telemetry::provider";

spdlog::logger& provider_log() {
  static const auto logger = support::logger(kTarget);
  return *logger;
}

}  // namespace

TelemetryProvider::TelemetryProvider(std::vector<TelemetrySource> candidates, support::Clock& clock,
                                     ProviderTimings timings)
    : clock_(clock), timings_(timings), candidates_(std::move(candidates)) {
  provider_log().info("check for tele");
  provider_log().debug("Check source");
  game_check_thread_ = std::jthread([this](std::stop_token stop) {
    support::set_current_thread_name("rt-game-check");
    run_game_check_loop(stop);
  });
  read_thread_ = std::jthread([this](std::stop_token stop) {
    support::set_current_thread_name("rt-telemetry");
    run_telemetry_read_loop(stop);
  });
  // The first wake starts the first search. Without it both threads would wait forever, since only
  // the game check ever wakes the reader.
  game_check_.send(Wake{});
}

TelemetryProvider::~TelemetryProvider() {
  // Both stops are requested before either join, so neither join waits on a thread that has not
  // yet been asked to stop. Joining here in the body ends both threads before any member they use
  // is destroyed.
  game_check_thread_.request_stop();
  read_thread_.request_stop();
  if (game_check_thread_.joinable()) {
    game_check_thread_.join();
  }
  if (read_thread_.joinable()) {
    read_thread_.join();
  }
  // The candidates (and with them every polling thread) go with the members.
}

support::BroadcastReceiver<TelemetryMessage> TelemetryProvider::subscribe() {
  return broadcast_.subscribe();
}

std::optional<SessionInfo> TelemetryProvider::current_session() const {
  std::lock_guard lock(session_mutex_);
  return current_session_;
}

// Leaves the slot empty. The read loop holds the source outside current_mutex_ while it polls, and
// the game check drops the previous source this way.
std::optional<TelemetrySource> TelemetryProvider::take_current_source() {
  std::lock_guard lock(current_mutex_);
  return std::exchange(current_source_, std::nullopt);
}

// ---- Game check

void TelemetryProvider::run_game_check_loop(const std::stop_token& stop) {
  while (game_check_.recv(stop)) {
    {
      std::lock_guard lock(session_mutex_);
      // Cleared first so that current_session() reports no session while a new one is being
      // sought.
      current_session_.reset();
    }
    take_current_source();  // released here, outside the lock
    // find_session fails only when stop is requested during its wait, and that ends this thread.
    if (!find_session(stop)) {
      return;
    }
    stop_all_polling();
    reader_start_.send(Wake{});
  }
}

bool TelemetryProvider::find_session(const std::stop_token& stop) {
  bool started = false;
  while (true) {
    if (!started) {
      provider_log().info("No source detected, starting to check for running game");
      std::lock_guard lock(candidates_mutex_);
      provider_log().debug("Starting polling for running game");
      for (auto& candidate : candidates_) {
        candidate.start_source();
      }
      started = true;
    }
    {
      std::lock_guard lock(candidates_mutex_);
      for (const auto& candidate : candidates_) {
        // Every candidate is asked on each pass. The first one with a session becomes the current
        // source; the check below skips all later ones.
        const auto session = candidate.sim_state();
        if (!session) {
          continue;
        }
        std::lock_guard current(current_mutex_);
        if (current_source_) {
          continue;  // an earlier candidate won this pass
        }
        provider_log().info("Session detected: {}", log_text(*session));
        {
          std::lock_guard session_lock(session_mutex_);
          current_session_ = session;
        }
        current_source_ = candidate;
        if (provider_log().should_log(spdlog::level::debug)) {
          provider_log().debug("Current telemetry provider: Some({})", current_source_->display());
        }
      }
    }
    {
      std::lock_guard lock(current_mutex_);
      if (current_source_) {
        return true;
      }
    }
    // A false return means stop was requested during the pass_interval sleep, so the search gives
    // up.
    if (!clock_.sleep_for(timings_.pass_interval, stop)) {
      return false;
    }
  }
}

void TelemetryProvider::stop_all_polling() {
  provider_log().debug("Stopping polling for running game");
  std::lock_guard lock(candidates_mutex_);
  for (auto& candidate : candidates_) {
    // Replay sources keep running. Every other entry in the list is told to stop and logs its
    // kind's stop text.
    if (candidate.kind() == SourceKind::Replay) {
      continue;
    }
    const auto& traits = source_traits(candidate.kind());
    support::logger(traits.log_target)->debug("{}", traits.stop_text);
    candidate.stop_source();
  }
}

// ---- Read loop

void TelemetryProvider::run_telemetry_read_loop(const std::stop_token& stop) {
  // Each wake from the game check reads one session until it ends. The loop exits once recv
  // reports no wake.
  while (reader_start_.recv(stop)) {
    read_session(stop);
  }
}

void TelemetryProvider::end_session() {
  broadcast_.send(StopSession{});
  game_check_.send(Wake{});
}

void TelemetryProvider::read_session(const std::stop_token& stop) {
  provider_log().info("Starting telemetry read loop");
  const auto session = current_session();
  if (!session) {
    provider_log().error("No session found, returning to check for running game");
    end_session();
    return;
  }
  broadcast_.send(StartSession{*session});
  // StartSession counts as a send: the first car state follows it no sooner than the spacing.
  auto last_sent = clock_.steady_now();

  while (true) {
    if (stop.stop_requested()) {
      broadcast_.send(StopSession{});  // shutdown ends the session for every subscriber
      return;
    }
    // The source is put back only after a successful poll, so on every exit path current_source_
    // stays empty until the next search sets it.
    auto working = take_current_source();
    if (!working) {
      provider_log().error("No telemetry provider found");
      end_session();
      return;
    }
    // The read_timeout budget starts now, so each poll waits at most that long, or until stop is
    // requested.
    const auto budget = gamelink::WaitBudget::from_now(clock_, timings_.read_timeout, stop);
    auto polled = working->get_telemetry(budget);
    if (!polled) {
      if (const auto* abort = std::get_if<PollAbort>(&polled.error())) {
        // A stop during the poll ends the session without waking the game check, because the
        // provider is shutting down.
        if (*abort == PollAbort::Stopped) {
          broadcast_.send(StopSession{});
          return;
        }
        provider_log().error("Timeout getting telemetry");
      } else {
        provider_log().error("Error getting telemetry: {}",
                             std::get<gamelink::SimClientError>(polled.error()).display());
      }
      end_session();
      return;
    }
    const auto now = clock_.steady_now();
    // Car states that arrive sooner than min_car_state_spacing after the last send are dropped,
    // not queued. For example, with 50 ms spacing and states at 20 ms and 60 ms after
    // StartSession, the first is dropped and the second is sent, which moves last_sent to 60 ms.
    if (now - last_sent >= timings_.min_car_state_spacing) {
      broadcast_.send(std::move(*polled));
      last_sent = now;
    }
    std::lock_guard lock(current_mutex_);
    current_source_ = std::move(working);
  }
}

}  // namespace telemetry
