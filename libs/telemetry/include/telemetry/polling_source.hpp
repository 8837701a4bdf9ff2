#pragma once
// PollingSource<G>: a game source whose polling loop has the common shape. The game policy G
// supplies the connection attempt, the read and the conversion; the framework supplies the thread,
// the stop signal, the client slot, sim_state, the loop's texts and time-outs and get_telemetry's
// common steps.
//
// Polling loop (one thread per start_source; ends as soon as its run is stopped):
//   1. log the start text;
//   2. the run stopped: log the stop text and end;
//   3. no client in the slot: log the attempt text and run one attempt under the attempt time-out:
//      G::connect, log the connected text, one G::first_read (G::read where the policy has none)
//      whose result is dropped (so an attempt ends only once the game delivered data); on success
//      store the client (releasing any older one), set sim_state to {game, 0} and log the got-data
//      text; on time-out log the no-data text;
//   4. wait 1 s and go back to 2.
// Each run has a stop source of its own; its token is the one every wait of the run goes through
// (the attempt's budget, the 1 s wait), so stop_polling, a new start_polling and the driver's
// destruction end an attempt or a wait at once and join the thread before they return.
#include <atomic>
#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "telemetry/source.hpp"

namespace telemetry {

// A game policy for PollingSource.
template <class G>
concept PollingGame = requires(G& game, typename G::Client& client, const gamelink::WaitBudget& budget,
                               const typename G::Sample& sample, const CarState* previous, double ms,
                               support::Uint128 epoch_ms) {
  { G::kKind } -> std::convertible_to<SourceKind>;
  // One connection attempt: the new client, or why the budget ended first. Everything acquired on
  // the way is released when it fails.
  { game.connect(budget) } -> std::same_as<support::Result<typename G::Client, gamelink::WaitEnd>>;
  // One sample: a sample, nothing (the game is not running a session: the client is put back) or an
  // error (the client is released).
  {
    game.read(client, budget)
    } -> std::same_as<support::Result<std::optional<typename G::Sample>, PollError>>;
  // The conversion; `previous` is the copy's last car state: the empty car state before a session's
  // first sample (never null).
  { game.convert(sample, previous, ms, epoch_ms) } -> std::same_as<CarState>;
};

// The client slot: one optional client shared by a polling thread and get_telemetry. A client that
// is replaced or cleared is released after the lock is given up.
template <class Client>
class ClientSlot {
 public:
  std::optional<Client> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(client_, std::nullopt);
  }
  void put(Client client) {
    std::optional<Client> old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(client_, std::move(client));
    }
  }
  void clear() { take(); }
  [[nodiscard]] bool present() const {
    std::lock_guard lock(mutex_);
    return client_.has_value();
  }

 private:
  mutable std::mutex mutex_;  // guards client_
  std::optional<Client> client_;
};

// sim_state: the session a polling thread has found.
class SimState {
 public:
  void set(SessionInfo session) {
    std::lock_guard lock(mutex_);
    session_ = session;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    session_.reset();
  }
  [[nodiscard]] std::optional<SessionInfo> get() const {
    std::lock_guard lock(mutex_);
    return session_;
  }

 private:
  mutable std::mutex mutex_;  // guards session_
  std::optional<SessionInfo> session_;
};

namespace detail {

enum class LoopText : std::uint8_t { Start, Attempt, Connected, GotData, NoData, Stop };
// Logs one of a source's loop texts at its level, with the source's log target.
void log_loop_text(SourceKind kind, LoopText text);

// The polling thread of one source. Each run's stop token is the thread's own (std::jthread), which
// its body passes into all of its waits; stop_and_join requests the stop and joins.
class PollerThreads {
 public:
  PollerThreads() = default;
  PollerThreads(const PollerThreads&) = delete;
  PollerThreads& operator=(const PollerThreads&) = delete;
  ~PollerThreads();

  // Stops and joins the running thread, if any, then starts `body` on a new one. False (and "failed
  // to spawn thread" logged) when none could start.
  bool spawn(SourceKind kind, std::function<void(std::stop_token)> body);
  // Requests the running thread's stop and joins it; returns when its loop has ended.
  void stop_and_join();
  // Threads whose loop has not ended yet (0 or 1).
  [[nodiscard]] std::size_t running() const;

 private:
  mutable std::mutex mutex_;  // guards thread_ and done_
  std::shared_ptr<std::atomic<bool>> done_;
  std::jthread thread_;
};

inline constexpr std::chrono::seconds kPollingPassWait{1};

}  // namespace detail

template <PollingGame G>
class PollingSource final : public SourceDriver {
 public:
  using Client = typename G::Client;

  PollingSource(G game, support::Clock& clock) : shared_(std::make_shared<Shared>(std::move(game), clock)) {}

  [[nodiscard]] SourceKind kind() const override { return G::kKind; }
  [[nodiscard]] std::optional<SessionInfo> sim_state() const override { return shared_->sim_state.get(); }

  // Stops and joins the previous run first.
  void start_polling() override {
    threads_.stop_and_join();
    shared_->slot.clear();
    shared_->sim_state.clear();
    threads_.spawn(G::kKind, [shared = shared_](std::stop_token stop) { polling_loop(*shared, stop); });
  }

  // Ends the running loop at once (an attempt in progress is abandoned) and joins its thread.
  void stop_polling() override { threads_.stop_and_join(); }

  support::Result<CarState, PollError> get_telemetry(SourceCursor& cursor,
                                                     const gamelink::WaitBudget& budget) override {
    auto client = shared_->slot.take();
    if (!client) {
      return support::fail(PollError{gamelink::SimClientError::gone_away("No client")});
    }
    auto sample = shared_->game.read(*client, budget);
    if (!sample) {
      return support::fail(std::move(sample.error()));  // the taken client is released here
    }
    if (!*sample) {
      shared_->slot.put(std::move(*client));
      return support::fail(PollError{gamelink::SimClientError::read_error("could not get sim state")});
    }
    auto& clock = shared_->clock;
    const auto now = clock.steady_now();
    const double ms = ms_since_last_update(cursor, shared_->created, now);
    cursor.last_car_state = shared_->game.convert(**sample, &cursor.last_car_state, ms, clock.unix_millis());
    if (updates_time(shared_->game, **sample)) {
      cursor.last_update = now;
    }
    shared_->slot.put(std::move(*client));
    return cursor.last_car_state;
  }

  // For tests and tools: whether the slot holds a client, and the polling loops still running.
  [[nodiscard]] bool client_present() const { return shared_->slot.present(); }
  [[nodiscard]] std::size_t running_threads() const { return threads_.running(); }

 private:
  // What a polling thread shares with the source; the thread holds its own reference.
  struct Shared {
    Shared(G g, support::Clock& c) : game(std::move(g)), clock(c), created(c.steady_now()) {}
    G game;
    support::Clock& clock;
    support::Clock::SteadyTime created;
    ClientSlot<Client> slot;
    SimState sim_state;
  };

  static void polling_loop(Shared& shared, const std::stop_token& stop) {
    using detail::LoopText;
    const auto& traits = source_traits(G::kKind);
    detail::log_loop_text(G::kKind, LoopText::Start);
    while (true) {
      if (stop.stop_requested()) {
        detail::log_loop_text(G::kKind, LoopText::Stop);
        return;
      }
      if (!shared.slot.present()) {
        detail::log_loop_text(G::kKind, LoopText::Attempt);
        const auto budget = gamelink::WaitBudget::from_now(shared.clock, traits.attempt_timeout, stop);
        auto client = attempt(shared, budget);
        if (client) {
          const Game game = session_game(shared.game, *client, *traits.game);
          shared.slot.put(std::move(*client));
          shared.sim_state.set(SessionInfo{game, 0});
          detail::log_loop_text(G::kKind, LoopText::GotData);
        } else if (client.error() == gamelink::WaitEnd::DeadlinePassed) {
          detail::log_loop_text(G::kKind, LoopText::NoData);
        }
      }
      if (!stop.stop_requested()) {
        shared.clock.sleep_for(detail::kPollingPassWait, stop);
      }
    }
  }

  // The game a new client's session reports: the policy's session_game(client) where it has one (a
  // source serving several editions), else the source's game.
  static Game session_game(const G& game, const Client& client, Game fallback) {
    if constexpr (requires { game.session_game(client); }) {
      return game.session_game(client);
    } else {
      return fallback;
    }
  }

  // Whether a converted sample counts as an update (its time is the next sample's "last update"): the
  // policy's updates_time(sample) where it has one (a sample that only empties the car state), else yes.
  static bool updates_time(const G& game, const typename G::Sample& sample) {
    if constexpr (requires { game.updates_time(sample); }) {
      return game.updates_time(sample);
    } else {
      return true;
    }
  }

  // The attempt's first read: the policy's first_read where it has one (a read that reports nothing
  // of its own, its result being dropped), else its read.
  static support::Result<std::optional<typename G::Sample>, PollError> first_read(
      const G& game, Client& client, const gamelink::WaitBudget& budget) {
    if constexpr (requires { game.first_read(client, budget); }) {
      return game.first_read(client, budget);
    } else {
      return game.read(client, budget);
    }
  }

  static support::Result<Client, gamelink::WaitEnd> attempt(Shared& shared,
                                                            const gamelink::WaitBudget& budget) {
    auto client = shared.game.connect(budget);
    if (!client) {
      return client;
    }
    detail::log_loop_text(G::kKind, detail::LoopText::Connected);
    auto first = first_read(shared.game, *client, budget);
    if (!first) {
      if (const auto* abort = std::get_if<PollAbort>(&first.error())) {
        return support::fail(*abort == PollAbort::Stopped ? gamelink::WaitEnd::Stopped
                                                          : gamelink::WaitEnd::DeadlinePassed);
      }
    }
    return client;
  }

  std::shared_ptr<Shared> shared_;
  detail::PollerThreads threads_;  // last member: stopped and joined before the others go
};

}  // namespace telemetry
