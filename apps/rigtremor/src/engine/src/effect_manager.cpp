/*
 * Keeps the effect list, the thread that feeds telemetry into it, and the output stream that plays
 * it, in step. EffectThread receives telemetry messages: car states update every effect, a session
 * start may load a built-in effect set for the game, and any other message ends the session and
 * silences the effects. Changes between playing and not playing reach the manager through a hook,
 * which marks the stream idle. EffectManager guards its stream, session_playing_ and the retired
 * counters with stream_mutex_. When a stream is replaced, its counters are added to retired
 * totals, so the getters report totals across every stream.
 */
#include "engine/effect_manager.hpp"

#include <chrono>
#include <string>
#include <variant>

#include "console.hpp"
#include "profiles/builtin_sets.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"
#include "support/thread_wakeups.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/session.hpp"

namespace effects {
namespace {

// Used for both gains of the initial effect set.
constexpr float kInitialGain = 0.8f;
// The effect thread wakes this often without a message (only to notice a stop request sooner than
// the broadcast's close).
constexpr std::chrono::seconds kIdleWake{1};

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = support::logger("app_lib::effects::effect_manager");
  return logger;
}

// Stands in when a manager is set up without hooks: a game of its own, the default settings, no
// analytics.
class LocalSessionHooks final : public SessionHooks {
 public:
  // Runs body under the mutex, so every read and change of the game is serialised.
  void with_game(const std::function<void(std::optional<telemetry::Game>&)>& body) override {
    std::lock_guard lock(mutex_);
    body(game_);
  }
  // With no settings, start_session falls back to default_user_settings().
  std::optional<UserSettings> read_settings() override { return std::nullopt; }
  void track(std::string_view, std::string_view, std::string_view) override {}

 private:
  std::mutex mutex_;  // guards game_
  std::optional<telemetry::Game> game_;
};

}  // namespace

// Gives "None", or "Some(" + the game variant's name + ")".
std::string optional_game_text(const std::optional<telemetry::Game>& game) {
  if (!game) {
    return "None";
  }
  return "Some(" + std::string(telemetry::game_variant_name(*game)) + ")";
}

// Loads the immersive Assetto Corsa set. If it fails to build, the error is logged and an empty
// list is returned, so the manager still starts.
EffectList initial_effects(std::uint32_t sample_rate, const EffectEnv& env) {
  auto list =
      profiles::load_internal_effect_set(telemetry::Game::AssettoCorsa, profiles::EffectSetType::Immersive,
                                         sample_rate, kInitialGain, kInitialGain, env);
  if (!list) {
    log()->error("Initial effects not built: {}", list.error().display());
    return {};
  }
  return std::move(*list);
}

// ---------------------------------------------------------------------------------------------
// Effect thread

EffectThread::EffectThread(support::BroadcastReceiver<telemetry::TelemetryMessage> receiver,
                           std::shared_ptr<SharedEffectList> effects, std::shared_ptr<SessionHooks> hooks,
                           std::uint32_t sample_rate, EffectEnv env, PlayingHook on_playing)
    : receiver_(std::move(receiver)),
      effects_(std::move(effects)),
      hooks_(hooks ? std::move(hooks) : std::make_shared<LocalSessionHooks>()),
      sample_rate_(sample_rate),
      env_(env),
      on_playing_(std::move(on_playing)),
      thread_([this](std::stop_token stop) {
        support::set_current_thread_name("rt-effects");
        // Woken by every car state; the telemetry thread that sends it sleeps right after, so
        // waiting for that costs nothing, where preempting it cost two more context switches.
        support::set_current_thread_wakeups_non_preempting();
        run(stop);
      }) {}

EffectThread::~EffectThread() = default;  // the jthread requests stop and joins

// Lagged results are only logged. A timeout with no message loops back to check the stop token,
// and Closed ends the loop. On any exit the effects are silenced, not playing is reported and
// running_ is cleared.
void EffectThread::run(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    auto received = receiver_.recv(kIdleWake, stop);
    if (received.lagged > 0) {
      log()->debug("Skipped {} messages", received.lagged);
      continue;
    }
    if (received.message) {
      handle(*received.message);
      // Counts only messages that were handled, not lagged or empty receives.
      handled_.fetch_add(1);
      continue;
    }
    if (received.status == support::RecvStatus::Closed) {
      // Every later receive would fail at once: nothing more will come.
      log()->error("Error receiving telemetry: {}", "Closed");
      break;
    }
  }
  silence();
  set_playing(false);
  running_ = false;
}

// Each car state passes through input_.next, and the effects see its result. Any variant other
// than CarState and StartSession ends the session.
void EffectThread::handle(const telemetry::TelemetryMessage& message) {
  if (const auto* state = std::get_if<telemetry::CarState>(&message)) {
    const telemetry::CarState& input = input_.next(*state);
    effects_->with_effects([&](const EffectList& list) {
      for (const auto& effect : list) {
        effect->update(input);
      }
    });
    set_playing(true);
  } else if (const auto* start = std::get_if<telemetry::StartSession>(&message)) {
    start_session(start->session);
    set_playing(true);
  } else {
    stop_session();
    set_playing(false);
  }
}

// The hook fires only on a change, not on every car state.
void EffectThread::set_playing(bool playing) {
  if (playing != playing_) {
    playing_ = playing;
    if (on_playing_) {
      on_playing_(playing);
    }
  }
}

// Tracking, clearing the game and silencing all run inside with_game, under the hooks' guard.
void EffectThread::stop_session() {
  hooks_->with_game([&](std::optional<telemetry::Game>& game) {
    hooks_->track("Game_End", "game", optional_game_text(game));
    game.reset();
    silence();
  });
}

// Each effect is fed a zero car state and then reset; input_ is reset first.
void EffectThread::silence() {
  input_.reset();
  const telemetry::CarState empty{};
  effects_->with_effects([&](const EffectList& list) {
    for (const auto& effect : list) {
      effect->update(empty);
      effect->reset();
    }
  });
}

// Only the two built-in set names replace the list, using the gains from settings. Other names,
// and a set that fails to build, keep the current list.
void EffectThread::start_session(const telemetry::SessionInfo& session) {
  hooks_->with_game([&](std::optional<telemetry::Game>& game) {
    game = session.game;
    hooks_->track("Start_End", "game", optional_game_text(game));
    const UserSettings settings = hooks_->read_settings().value_or(default_user_settings());
    const std::string_view name = settings.effect_set_name;
    if (name == profiles::kInternalImmersive || name == profiles::kInternalCompetitive) {
      const auto type = name == profiles::kInternalCompetitive ? profiles::EffectSetType::Competitive
                                                               : profiles::EffectSetType::Immersive;
      auto list = profiles::load_internal_effect_set(session.game, type, sample_rate_, settings.gain.seat,
                                                     settings.gain.backrest, env_);
      if (list) {
        effects_->replace(std::move(*list));
      } else {
        log()->error("Built-in effect set not built: {}", list.error().display());
      }
    }
    log()->info("Starting session: {}", telemetry::log_text(session));
  });
}

// ---------------------------------------------------------------------------------------------
// Effect manager

EffectManager::EffectManager(EffectManagerSetup setup) : EffectManager(std::move(setup), std::nullopt) {}

EffectManager::EffectManager(EffectManagerSetup setup, EffectList initial)
    : EffectManager(std::move(setup), std::optional<EffectList>(std::move(initial))) {}

// The output config comes from the device's default config and the seat layout. find_device_ is
// set only when a host is given and the device reports a name; it then finds the device by exact
// name. Otherwise StreamThread::start falls back to the fixed device.
EffectManager::EffectManager(EffectManagerSetup&& setup, std::optional<EffectList> initial)
    : device_(std::move(setup.device)),
      output_config_(output_config_for(setup.default_config, setup.seat.layout)),
      sample_format_(setup.default_config.format),
      clock_(setup.clock),
      timings_(setup.timings) {
  if (setup.host && device_) {
    if (auto name = device_->name()) {
      find_device_ = [host = std::move(setup.host), name = *name] {
        return audio::find_output_device(*host, name,
                                         [&](std::string_view candidate) { return candidate == name; });
      };
    }
  }
  // Only the delegating overload without a list reaches here with nullopt.
  if (!initial) {
    initial = initial_effects(output_config_.sample_rate, setup.env);
  }
  log()->debug("Effect Manager Stream Config: {}", debug_text(output_config_));
  effect_list_ = std::make_shared<SharedEffectList>(std::move(*initial));
  // The hook runs on the effect thread and locks stream_mutex_. It records session_playing_ so a
  // later stream starts idle or not, and marks any current stream.
  effect_thread_ =
      std::make_unique<EffectThread>(std::move(setup.telemetry), effect_list_, std::move(setup.hooks),
                                     output_config_.sample_rate, setup.env, [this](bool playing) {
                                       std::lock_guard lock(stream_mutex_);
                                       session_playing_ = playing;
                                       if (stream_) {
                                         stream_->set_idle(!playing);
                                       }
                                     });
}

EffectManager::~EffectManager() {
  engine_detail::print_error_line("Effect manager Drop");
  {
    // The stream goes first, while the effect thread, which can still call the hook, is alive.
    std::lock_guard lock(stream_mutex_);
    stream_.reset();  // the stream thread sees its stop channel closed and closes the stream
  }
  // Joined outside stream_mutex_, because the thread's final set_playing(false) calls the hook,
  // which takes that mutex.
  effect_thread_.reset();
}

PlaybackResult<void> EffectManager::start_stream(const std::optional<Seat>& seat) {
  std::lock_guard lock(stream_mutex_);
  return start_locked(seat);
}

// A missing seat is an error. A stream that has not ended is kept, and the call succeeds without
// restarting it. Otherwise the old stream is retired and a new one starts, idle unless a session
// is playing.
PlaybackResult<void> EffectManager::start_locked(const std::optional<Seat>& seat) {
  if (!seat) {
    return support::fail(PlaybackError{"no seat"});
  }
  if (stream_ && stream_->state() != StreamThread::State::Ended) {
    return {};
  }
  retire_locked();
  auto started = StreamThread::start(StreamSetup{*seat, output_config_, sample_format_, device_, find_device_,
                                                 effect_list_, clock_, timings_, !session_playing_});
  if (!started) {
    log()->error("Output stream not started: {}", started.error().reason);
    return support::fail(std::move(started.error()));
  }
  stream_ = std::move(*started);
  return {};
}

void EffectManager::stop_stream() {
  std::lock_guard lock(stream_mutex_);
  stop_locked();
}

void EffectManager::stop_locked() {
  if (!stream_) {
    return;
  }
  stream_->stop();
  retire_locked();
}

// Adds the stream's counters to the retired totals before dropping it, so no count is lost.
void EffectManager::retire_locked() {
  if (stream_) {
    retired_silent_buffers_ += stream_->counters().silent_buffers.load();
    retired_restarts_ += stream_->restarts();
    retired_underruns_ += stream_->underruns();
    stream_.reset();
  }
}

// While the stream is Lost, only the list is replaced. Otherwise the stream is stopped, the list
// replaced, and the stream restarted only if it was running; with no running stream the call just
// swaps the list.
PlaybackResult<void> EffectManager::set_effects(EffectList effects, const std::optional<Seat>& seat) {
  std::lock_guard lock(stream_mutex_);
  if (stream_ && stream_->state() == StreamThread::State::Lost) {
    // The stream thread is waiting for its device: restarting it now would fail and end its
    // retries. It plays the new list once the device is back.
    effect_list_->replace(std::move(effects));
    return {};
  }
  const bool was_running = stream_ != nullptr && stream_->state() != StreamThread::State::Ended;
  stop_locked();
  effect_list_->replace(std::move(effects));
  if (!was_running) {
    return {};
  }
  return start_locked(seat);
}

bool EffectManager::stream_running() const {
  std::lock_guard lock(stream_mutex_);
  // An Ended stream that has not yet been retired counts as not running.
  return stream_ != nullptr && stream_->state() != StreamThread::State::Ended;
}

std::optional<StreamThread::State> EffectManager::stream_state() const {
  std::lock_guard lock(stream_mutex_);
  if (!stream_) {
    return std::nullopt;
  }
  return stream_->state();
}

bool EffectManager::stream_idle() const {
  std::lock_guard lock(stream_mutex_);
  return stream_ != nullptr && stream_->idle();
}

std::uint64_t EffectManager::silent_buffers() const {
  std::lock_guard lock(stream_mutex_);
  return retired_silent_buffers_ + (stream_ ? stream_->counters().silent_buffers.load() : 0);
}

std::uint64_t EffectManager::stream_restarts() const {
  std::lock_guard lock(stream_mutex_);
  return retired_restarts_ + (stream_ ? stream_->restarts() : 0);
}

std::uint64_t EffectManager::underruns() const {
  std::lock_guard lock(stream_mutex_);
  return retired_underruns_ + (stream_ ? stream_->underruns() : 0);
}

}  // namespace effects
