#pragma once
// The effect manager: the running effect set (the shared effect list), the seat's output device
// with its output configuration and sample format, the output stream that plays the mixed effects,
// and the effect thread that feeds the telemetry broadcast to the effects.
//
// The effect thread, for each message of the broadcast:
//  - a car state: every effect's update, in list order, under the list's lock, with its missing
//    (non-finite) values as effects/effect_input.hpp gives them;
//  - a session stop: under the game lock, the analytics event "Game_End" with the game as it was,
//    no game, then every effect gets an empty car state and a reset;
//  - a session start: under the game lock, the session's game, the event "Start_End", the user
//    settings read anew (the defaults when settings.json is missing or broken); when their effect set
//    is exactly "INTERNAL:IMMERSIVE" or "INTERNAL:COMPETITIVE" the list is replaced by that built-in
//    set for the game at the stream's rate and the settings' gains, while the stream keeps playing.
// A lagging receiver logs "Skipped {} messages" and goes on; a closed broadcast logs
// "Error receiving telemetry: Closed" and ends the thread. Whichever way the thread ends (closed
// broadcast or stop), every effect first gets an empty car state and a reset, so a stream that
// outlives the thread plays silence rather than the last tone.
//
// Between sessions the effects only fade to silence, so the manager lets its stream idle
// (audio::OutputStream::set_idle): it wakes twice a second instead of once per buffer. A session
// start, or a car state while none was seen (a session that began before the thread subscribed),
// ends the idling before the effects take the session's car states; a session stop, or the end of
// the thread, begins it again once the effects are reset.
//
// Threads: the manager's operations are called by one caller at a time (the command holding the
// manager's slot, or the start-up task before it stores the manager); they also guard themselves.
// Log target: app_lib::effects::effect_manager.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "audio/host.hpp"
#include "effects/effect.hpp"
#include "effects/effect_input.hpp"
#include "effects/seat.hpp"
#include "effects/settings.hpp"
#include "effects/timer_service.hpp"
#include "engine/effect_list.hpp"
#include "engine/output_stream.hpp"
#include "support/broadcast.hpp"
#include "support/clock.hpp"
#include "telemetry/game.hpp"
#include "telemetry/telemetry_message.hpp"

namespace effects {

// What the effect thread needs of the application. Called on the effect thread.
class SessionHooks {
 public:
  virtual ~SessionHooks() = default;
  // Runs `body` with the application's current game while holding the game's lock (taken before the
  // effect list's lock; the other hooks are called inside `body` and must not take it).
  virtual void with_game(const std::function<void(std::optional<telemetry::Game>&)>& body) = 0;
  // The user settings as stored now; nothing when they are missing, unreadable or broken.
  virtual std::optional<UserSettings> read_settings() = 0;
  // Records a usage-analytics event with one text property.
  virtual void track(std::string_view event, std::string_view property, std::string_view value) = 0;
};

// "None" or "Some(IRacing)": the debug text of an optional game.
std::string optional_game_text(const std::optional<telemetry::Game>& game);

// The thread that feeds the telemetry broadcast to the effects (see the top of this file). Built-in
// sets are built at `sample_rate`, the stream's rate.
class EffectThread {
 public:
  // Called on the effect thread, holding none of its locks, with true when the effects begin to take
  // a session's car states and false once a session's end has reset them (see the top of this file).
  using PlayingHook = std::function<void(bool playing)>;

  EffectThread(support::BroadcastReceiver<telemetry::TelemetryMessage> receiver,
               std::shared_ptr<SharedEffectList> effects, std::shared_ptr<SessionHooks> hooks,
               std::uint32_t sample_rate, EffectEnv env, PlayingHook on_playing = {});
  // Stops the thread and joins it.
  ~EffectThread();
  EffectThread(const EffectThread&) = delete;
  EffectThread& operator=(const EffectThread&) = delete;

  // False once the thread has ended (its broadcast closed, or it was stopped).
  [[nodiscard]] bool running() const { return running_.load(); }
  // Messages handled so far (car states, session starts and stops); lets tests wait for the thread.
  [[nodiscard]] std::uint64_t handled() const { return handled_.load(); }

 private:
  void run(const std::stop_token& stop);
  void handle(const telemetry::TelemetryMessage& message);
  void start_session(const telemetry::SessionInfo& session);
  void stop_session();
  // Every effect: an empty car state, then a reset.
  void silence();
  void set_playing(bool playing);

  support::BroadcastReceiver<telemetry::TelemetryMessage> receiver_;
  std::shared_ptr<SharedEffectList> effects_;
  std::shared_ptr<SessionHooks> hooks_;
  std::uint32_t sample_rate_;
  EffectEnv env_;
  PlayingHook on_playing_;
  EffectInput input_;     // the effect thread's own
  bool playing_ = false;  // the effect thread's own
  std::atomic<bool> running_{true};
  std::atomic<std::uint64_t> handled_{0};
  std::jthread thread_;  // last member
};

struct EffectManagerSetup {
  std::shared_ptr<audio::Device> device;  // the seat's device (choose_seat_device)
  audio::SupportedConfig default_config;  // its default output configuration
  Seat seat;                              // the seat found on it
  support::BroadcastReceiver<telemetry::TelemetryMessage> telemetry;  // a new subscription
  std::shared_ptr<SessionHooks> hooks;               // none: a game of the manager's own, default settings
  EffectEnv env = default_effect_env();              // clock and timers of the effects
  support::Clock* clock = &support::system_clock();  // paces the streams' restarts
  StreamTimings timings;
  // The host `device` came from: a lost device is searched there again by its name (a restarted
  // sound server or a reloaded sink). None: `device` itself is built on again.
  std::shared_ptr<audio::Host> host;
};

class EffectManager {
 public:
  // Builds the initial effects (the built-in Immersive set of Assetto Corsa at the default
  // configuration's rate, gains 0.8 and 0.8), works out the output configuration and starts the
  // effect thread. No stream is started.
  explicit EffectManager(EffectManagerSetup setup);
  // The same with the given initial effects.
  EffectManager(EffectManagerSetup setup, EffectList initial);
  // Writes "Effect manager Drop" on standard error, ends a running stream (its thread reports the
  // closed stop channel) and the effect thread.
  ~EffectManager();
  EffectManager(const EffectManager&) = delete;
  EffectManager& operator=(const EffectManager&) = delete;

  // Plays the effect list on the device with the seat's layout, idle while no session plays (see the
  // top of this file). No seat: PlaybackError, nothing starts. A stream already playing (or rebuilding after
  // a lost device): success, nothing else happens. Otherwise a new stream is built and started; success means
  // that it plays, and on failure no stream is kept, so a later call tries again.
  PlaybackResult<void> start_stream(const std::optional<Seat>& seat);
  // Stops and closes the stream, if any; returns when it is closed.
  void stop_stream();
  // Replaces the effect list. A playing stream is stopped around the replacement and started again
  // with `seat`; the result is that restart's (success when no stream was playing). A stream that is
  // waiting for its lost device keeps waiting and plays the new list once the device is back.
  PlaybackResult<void> set_effects(EffectList effects, const std::optional<Seat>& seat);

  [[nodiscard]] bool stream_running() const;
  [[nodiscard]] const OutputConfig& output_config() const { return output_config_; }
  [[nodiscard]] audio::SampleFormat sample_format() const { return sample_format_; }
  [[nodiscard]] const std::shared_ptr<SharedEffectList>& effect_list() const { return effect_list_; }
  [[nodiscard]] const EffectThread& effect_thread() const { return *effect_thread_; }
  // The running stream's state, or nothing without a stream.
  [[nodiscard]] std::optional<StreamThread::State> stream_state() const;
  // Whether the running stream idles; false without a stream.
  [[nodiscard]] bool stream_idle() const;
  // Buffers played as silence because the effect list was busy, and restarts after a lost device,
  // over every stream of this manager.
  [[nodiscard]] std::uint64_t silent_buffers() const;
  [[nodiscard]] std::uint64_t stream_restarts() const;
  // Times the device ran out of samples, over every stream of this manager.
  [[nodiscard]] std::uint64_t underruns() const;

 private:
  EffectManager(EffectManagerSetup&& setup, std::optional<EffectList> initial);
  PlaybackResult<void> start_locked(const std::optional<Seat>& seat);
  void stop_locked();
  void retire_locked();

  std::shared_ptr<audio::Device> device_;
  audio::DeviceFinder find_device_;
  OutputConfig output_config_;
  audio::SampleFormat sample_format_;
  support::Clock* clock_;
  StreamTimings timings_;
  std::shared_ptr<SharedEffectList> effect_list_;
  mutable std::mutex stream_mutex_;  // guards stream_, session_playing_ and the retired counters
  std::unique_ptr<StreamThread> stream_;
  bool session_playing_ = false;  // as the effect thread last said; a stream idles while it is false
  std::uint64_t retired_silent_buffers_ = 0;
  std::uint64_t retired_restarts_ = 0;
  std::uint64_t retired_underruns_ = 0;
  std::unique_ptr<EffectThread> effect_thread_;
};

// The manager's initial effects: the built-in Immersive set of Assetto Corsa at `sample_rate`, gains
// 0.8 and 0.8 (empty, with an error logged, if it cannot be built).
EffectList initial_effects(std::uint32_t sample_rate, const EffectEnv& env);

}  // namespace effects
