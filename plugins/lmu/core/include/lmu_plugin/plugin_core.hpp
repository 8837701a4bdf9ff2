#pragma once
// The platform-neutral core of the Le Mans Ultimate plug-in: everything the plug-in does inside the
// game's calls, over buffer memory that its host (the Windows DLL shell, or tests and the fake game on
// Linux) maps. It creates no threads and takes no locks: each output buffer is written by the call
// that owns it, guarded only by the version protocol of gamelink/lmu_contract.hpp. While not
// initialized (before a successful startup(), after shutdown()) every game call does nothing.
//
// Telemetry arrives once per vehicle per physics step; the vehicles of one step form a chain, published
// as one update of the Telemetry buffer: opened by the step's first vehicle, closed when the chain holds
// as many vehicles as the last scoring update reported, when a vehicle repeats (its id modulo 512 was
// seen), when the next step's first vehicle arrives (elapsed time 0.0199 s or more later), or by a
// session end, realtime exit, reset or shut-down.
//
// Inputs: outside programs write requests into the four input buffers under the same protocol. A
// request is taken only when its version is new and it was not being written while copied. A
// PluginControl request may subscribe buffers and turn on an input whose setting is off (as the game
// passes them, the defaults of the weather and rules inputs), when the buffers it depends on are
// subscribed; it never touches an input whose setting is on (one turned off for a wrong layout
// version stays off for the rest of the run), and never unsubscribes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "gamelink/lmu_contract.hpp"
#include "lmu_plugin/direct_memory.hpp"
#include "lmu_plugin/game_records.hpp"
#include "lmu_plugin/internals_dump.hpp"
#include "lmu_plugin/log.hpp"

namespace lmu_plugin {

namespace lmu = gamelink::lmu;

// The plug-in's settings: the game's custom variables, one set per process (the game may pass them to
// one plug-in object and run another), shared by every PluginCore made with it. At load: log level 0,
// source 1, every switch off, mask 0. PluginControl requests and a failed direct memory access change
// them too. With them the debug log's open file, the process's for the same reason: every object
// writes through the one stream.
struct Settings {
  LogFilter log;
  LogFile log_file;
  std::int32_t unsubscribed_mask = 0;  // bits of the buffer table: buffers not updated
  bool enable_hw_control_input = false;
  bool enable_weather_control_input = false;
  bool enable_rules_control_input = false;
  bool debug_isi_internals = false;
  bool dedicated_server_map_globally = false;
  bool enable_direct_memory_access = false;
};

// Maps one buffer of the contract: zero-filled memory of exactly the buffer's size, alive until
// release(). An empty span means the mapping failed (the host logs why); a span of another size (a
// mapping that already existed with that size) is released again unwritten.
class BufferHost {
 public:
  virtual ~BufferHost() = default;
  virtual std::span<std::byte> map(lmu::Buffer buffer) = 0;
  virtual void release(lmu::Buffer buffer) = 0;
};

// What the core needs of its process besides the buffers.
struct Services {
  Environment* environment = nullptr;  // null: the portable one
  std::filesystem::path game_folder;   // the game's working folder: logs, custom variables
  GameMemory* game_memory = nullptr;   // null: direct memory access cannot start
};

// The settings of this process, which the game's plug-in objects share. Constant-initialized: no
// guard and no exit-time destructor.
Settings& process_settings();

class PluginCore {
 public:
  // `settings` is shared and must outlive the core.
  PluginCore(BufferHost& host, Settings& settings, Services services = {});
  // A plug-in object of the game: with the process's settings.
  PluginCore(BufferHost& host, Services services)
      : PluginCore(host, process_settings(), std::move(services)) {}
  PluginCore(const PluginCore&) = delete;
  PluginCore& operator=(const PluginCore&) = delete;
  // Releases every buffer still held: PluginControl, RulesControl, WeatherControl, HWControl, Weather,
  // PitInfo, Extended, Graphics, ForceFeedback, MultiRules, Rules, Scoring, Telemetry.
  ~PluginCore();

  // Maps the thirteen buffers in contract order; on the first failure maps no more and stays
  // uninitialized. `game_version` is the game's version × 1000. Ends with the reset.
  bool startup(std::int32_t game_version = 0);
  // Closes a pending chain, closes the log, clears the output buffers under the protocol and
  // releases every buffer.
  void shutdown();
  [[nodiscard]] bool initialized() const { return initialized_; }

  void start_session();
  void end_session();
  void enter_realtime();
  void exit_realtime();
  // Thread notifications: type 0 multimedia, anything else simulation.
  void thread_started(std::int32_t type);
  void thread_stopping(std::int32_t type);

  // One vehicle's record of the current physics step.
  void update_telemetry(const lmu::VehicleTelemetry& vehicle);
  // The session record and the vehicles the game reports (more than 128 are cut).
  void update_scoring(const lmu::ScoringInfo& info, std::span<const lmu::VehicleScoring> vehicles);
  // The force value, written in place without the counters (while ForceFeedback is subscribed).
  void force_feedback(double force);
  void update_graphics(const game::GraphicsRecord& graphics);
  void set_physics_options(const game::PhysicsOptionsRecord& options);
  // Publishes the weather; true when a WeatherControl request was applied to `weather`.
  bool access_weather(double track_node_size, game::WeatherRecord& weather);
  // Publishes the rules; true when a RulesControl request was applied to the game's records.
  bool access_track_rules(game::TrackRulesRecord& rules, std::span<game::TrackRulesAction> actions,
                          std::span<game::TrackRulesParticipant> participants);
  void access_multi_session_rules(const game::MultiSessionRulesRecord& rules,
                                  std::span<const game::MultiSessionParticipant> participants);
  void access_pit_menu(const game::PitMenuRecord& menu);
  // Hands a pending HWControl request for `control` (ignoring case) to the game.
  bool check_hw_control(std::string_view control, double& value);

  // Update queries of the game interface.
  [[nodiscard]] bool wants_scoring() const { return subscribed(2); }
  [[nodiscard]] std::int32_t wants_telemetry() const { return subscribed(1) ? 2 : 0; }
  [[nodiscard]] bool wants_graphics() const { return subscribed(32); }
  [[nodiscard]] bool wants_weather() const { return subscribed(128); }
  [[nodiscard]] bool wants_multi_session_rules() const { return subscribed(8); }
  [[nodiscard]] bool wants_track_rules() const { return subscribed(4); }
  [[nodiscard]] bool wants_pit_menu() const { return subscribed(64); }
  [[nodiscard]] bool has_hardware_inputs() const;

  // The custom variables: index 0..9 lists one (false above), a passed value is applied by caption
  // (ignoring case), two-setting variables name their settings "False" and "True".
  bool get_custom_variable(std::int32_t index, game::CustomVariable& variable) const;
  void access_custom_variable(const game::CustomVariable& variable);
  bool get_custom_variable_setting(const game::CustomVariable& variable, std::int32_t index,
                                   game::CustomSetting& setting) const;

  // The reset of start-up and session start: closes the pending chain first, then clears the
  // Telemetry, Scoring, Rules, ForceFeedback, Graphics, PitInfo and Weather data under the protocol,
  // clears the impact tables and publishes Extended.
  void reset();

  [[nodiscard]] const Settings& settings() const { return settings_; }
  [[nodiscard]] Log& log() { return log_; }
  // Chains closed so far (tests).
  [[nodiscard]] std::int64_t chains_closed() const { return chains_closed_; }

 private:
  [[nodiscard]] bool subscribed(std::int32_t bit) const { return (settings_.unsubscribed_mask & bit) == 0; }
  std::span<std::byte> buffer(lmu::Buffer b) { return buffers_[static_cast<std::size_t>(b)]; }
  template <class T>
  T& as(lmu::Buffer b) {
    return *reinterpret_cast<T*>(buffer(b).data());
  }
  bool map_buffers();
  void decide_inputs();
  // A buffer an input depends on: its subscription bit, and the error logged when it is unsubscribed.
  struct Dependency {
    std::int32_t bit;
    const char* error;
  };
  // Whether every buffer of `dependencies` is subscribed; logs the error of the first that is not.
  bool subscribed_all(std::initializer_list<Dependency> dependencies);
  // Whether the buffers an input depends on are subscribed (each logs the error of the first missing).
  bool hw_control_can_start();
  bool weather_control_can_start();
  bool rules_control_can_start();
  // The version protocol on one of our buffers, with the trace of a repaired cut-off update.
  void begin_update(lmu::Buffer b);
  void end_update(lmu::Buffer b);
  void begin_chain(double elapsed);
  void close_chain();
  void clear_data(lmu::Buffer b);
  void publish_extended();
  void capture_session();
  void disable_direct_memory();
  // The input protocol: true when a new consistent request was copied into `out` (its data part).
  bool read_input(lmu::Buffer b, std::span<std::byte> out, std::int32_t& last_version);
  void read_hw_control();
  void read_weather_control();
  void read_rules_control();
  void read_plugin_control();
  void write_input_flags();

  BufferHost& host_;
  Settings& settings_;
  Environment& environment_;
  std::filesystem::path game_folder_;
  Log log_;
  InternalsDump dump_;
  std::optional<DirectMemoryReader> direct_memory_;
  bool initialized_ = false;
  std::array<std::span<std::byte>, lmu::kBufferCount> buffers_{};
  lmu::ExtendedBuffer extended_{};  // the private copy, published whole

  // The telemetry chain.
  double chain_elapsed_ = -1.0;
  bool chain_open_ = false;
  bool skip_traced_ = false;
  std::int32_t chain_count_ = 0;
  std::uint64_t chain_begin_tick_ = 0;
  std::array<bool, 512> seen_{};
  std::int64_t chains_closed_ = 0;

  // Impact tracking per id slot: time of the last counted impact, time of the last reset.
  struct ImpactTrack {
    double counted = 0;
    double reset = 0;
  };
  std::array<ImpactTrack, 512> impacts_{};
  double scoring_elapsed_ = -1.0;

  // The pit-menu key last published: category, choice, number of choices.
  std::array<std::int32_t, 3> pit_menu_key_ = {-1, -1, -1};

  // Inputs: active flags, last accepted versions, pending requests.
  bool hw_active_ = false;
  bool weather_active_ = false;
  bool rules_active_ = false;
  bool plugin_control_active_ = false;
  std::int32_t hw_version_ = 0;
  std::int32_t weather_version_ = 0;
  std::int32_t rules_version_ = 0;
  std::int32_t plugin_version_ = 0;
  bool hw_pending_ = false;
  game::HWControlInput hw_request_{};
  std::int64_t hw_chains_since_request_ = 0;  // chains closed since the last accepted request
  std::int64_t hw_chains_ = 0;                // chains closed while the input was active
  bool weather_pending_ = false;
  game::WeatherControlInput weather_request_{};
  bool rules_pending_ = false;
  std::unique_ptr<game::RulesBuffer> rules_request_ = std::make_unique<game::RulesBuffer>();
  bool lsi_visible_ = false;
};

}  // namespace lmu_plugin
