/*
 * Connects the game's plugin callbacks to a set of shared-memory buffers: output buffers the
 * plugin fills with game data, and input buffers an outside reader fills with requests the plugin
 * applies back to the game. `startup` maps every buffer through the host, publishes the extended
 * status block and decides which inputs run; `shutdown` clears and releases them. Every write is
 * wrapped in `begin_update`/`end_update` on the buffer's version block, and `read_input` checks
 * the same counters to reject copies taken mid-write. Telemetry arrives one vehicle at a time and
 * is grouped into chains of records sharing an elapsed time, and closing a chain also drives
 * HWControl polling. Scoring updates drive the other input reads, direct-memory reads and impact
 * tracking, and end by republishing `extended_`.
 */
#include "lmu_plugin/plugin_core.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "gamelink/lmu.hpp"

namespace lmu_plugin {

namespace {

using lmu::Buffer;

// A new chain starts when a record's elapsed time is this far from the chain's.
constexpr double kChainGap = 0.0199;
// Offsets inside the game's records that have no field of their own in the contract.
constexpr std::size_t kLastImpactTime = 552 - offsetof(lmu::VehicleTelemetry, middle);
// Both impact offsets are absolute record offsets (552 and 560) rebased onto the `middle` byte
// array that `load` reads from. The magnitude is the double that follows the time.
constexpr std::size_t kLastImpactMagnitude = 560 - offsetof(lmu::VehicleTelemetry, middle);
// The pit state is the single byte at record offset 457, rebased onto `rest` and compared with
// `kPitStateStopped` in `update_scoring`.
constexpr std::size_t kPitState = 457 - offsetof(lmu::VehicleScoring, rest);
// A vehicle whose pit-state byte equals this value has its impact record reset in
// `update_scoring`.
constexpr std::uint8_t kPitStateStopped = 3;
// Each input buffer's layout field must hold this value, or that input is turned off. It is also
// reported in the startup log.
constexpr std::int32_t kLayoutVersion = 1;
// A HWControl request not taken within this many chains is dropped; after as many idle chains the
// input is read only every tenth chain.
constexpr std::int64_t kHWControlChains = 24;

// Indexed by the `Buffer` value, so the order must follow the enum.
constexpr std::array<const char*, lmu::kBufferCount> kLogNames = {
    "Telemetry", "Scoring",   "Rules",           "Multi Rules",   "Force Feedback", "Graphics", "Pit Info",
    "Weather",   "HWControl", "Weather control", "Rules control", "Plugin control", "Extended"};

// `b` must be below `kBufferCount`.
const char* log_name(Buffer b) {
  return kLogNames[static_cast<std::size_t>(b)];
}

// The log source of each buffer's writes, in buffer order.
constexpr std::array<std::int32_t, lmu::kBufferCount> kUpdateSources = {
    kTelemetry, kScoring, kRules,   kRules,   kForceFeedback, kGraphics, kPitMenu,
    kWeather,   kGeneral, kGeneral, kGeneral, kGeneral,       kGeneral};

// The order the destructor releases buffers in.
constexpr std::array<Buffer, lmu::kBufferCount> kReleaseOrder = {
    Buffer::PluginControl, Buffer::RulesControl, Buffer::WeatherControl, Buffer::HWControl,
    Buffer::Weather,       Buffer::PitInfo,      Buffer::Extended,       Buffer::Graphics,
    Buffer::ForceFeedback, Buffer::MultiRules,   Buffer::Rules,          Buffer::Scoring,
    Buffer::Telemetry};

// Negative ids all share slot 0, and the others wrap modulo 512. For example, ids 1 and 513 both
// map to slot 1 and so share `seen_` and impact entries.
std::size_t slot_of(std::int32_t id) {
  return id < 0 ? 0 : static_cast<std::size_t>(id) % 512;
}

template <class T, std::size_t N>
T load(const std::array<std::byte, N>& bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // The cast to unsigned char keeps `tolower` defined for bytes above 127; only single-byte case
  // folding takes place.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

template <std::size_t N>
std::string_view text_of(const std::array<char, N>& bytes) {
  // The length runs to the first NUL, or the whole array when there is none.
  return {bytes.data(),
          static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), '\0') - bytes.begin())};
}

// Points at an int32 inside the mapped bytes. `read_input` uses offsets 0 and 4 for the begin and
// end counters.
std::int32_t* counter(std::span<std::byte> memory, std::size_t offset) {
  return reinterpret_cast<std::int32_t*>(memory.data() + offset);
}

// The custom variables, in the game's index order.
enum class Variable {
  Enabled,
  Level,
  Internals,
  MapGlobally,
  DirectMemory,
  Mask,
  HWControl,
  WeatherControl,
  RulesControl,
  Source
};
// Describes one custom variable as reported to the game by `get_custom_variable`.
struct VariableInfo {
  const char* caption;
  std::int32_t settings;  // 2: False/True, 1: a number
  std::int32_t fallback;
};
// Kept in the same order as `Variable`, because `access_custom_variable` turns the index of the
// caption match into a `Variable`. `fallback` is the setting reported back to the game.
constexpr std::array<VariableInfo, 10> kVariables = {{
    {" Enabled", 2, 0},
    {"DebugOutputLevel", 1, 0},
    {"DebugISIInternals", 2, 0},
    {"DedicatedServerMapGlobally", 2, 0},
    {"EnableDirectMemoryAccess", 2, 0},
    {"UnsubscribedBuffersMask", 1, 160},
    {"EnableHWControlInput", 2, 1},
    {"EnableWeatherControlInput", 2, 0},
    {"EnableRulesControlInput", 2, 0},
    {"DebugOutputSource", 1, 1},
}};

}  // namespace

// `constinit` makes this one per-process `Settings` object constant-initialized, so it exists
// before any dynamic initializer could use it.
Settings& process_settings() {
  static constinit Settings settings;
  return settings;
}

// The default environment is used when none is given. The direct-memory reader is built only when
// game memory is supplied, so `direct_memory_` may be empty for the whole run.
PluginCore::PluginCore(BufferHost& host, Settings& settings, Services services)
    : host_(host),
      settings_(settings),
      environment_(services.environment != nullptr ? *services.environment : default_environment()),
      game_folder_(std::move(services.game_folder)),
      log_(environment_, game_folder_, settings.log, settings.log_file),
      dump_(game_folder_) {
  if (services.game_memory != nullptr) {
    direct_memory_.emplace(*services.game_memory, log_);
  }
}

// Releases only buffers still mapped, in `kReleaseOrder`. After `shutdown` every slot is empty, so
// nothing is released twice.
PluginCore::~PluginCore() {
  for (const auto b : kReleaseOrder) {
    if (!buffer(b).empty()) {
      host_.release(b);
    }
  }
}

// Maps every buffer in enum order and zeroes it. The first failure returns false, leaving buffers
// mapped earlier in `buffers_` for `shutdown` or the destructor to release.
bool PluginCore::map_buffers() {
  for (std::size_t i = 0; i < lmu::kBufferCount; ++i) {
    const auto b = static_cast<Buffer>(i);
    const auto& info = lmu::buffer_info(b);
    // Only output buffers that have a subscription bit and whose bit is masked off get this note;
    // they are still mapped.
    if (!info.input && info.subscription_bit != 0 && !subscribed(info.subscription_bit)) {
      log_.print(kInfo, kGeneral, LMU_HERE, "Unsubscribed from the %s updates", log_name(b));
    }
    auto memory = host_.map(b);
    // A mapping of the wrong size counts as a failure, just as an empty one does.
    if (memory.size() != info.size) {
      if (!memory.empty()) {
        // A mapping that already existed with another size: never written past its end.
        host_.release(b);
        log_.print(kError, kGeneral, LMU_HERE, "Mapping of the %s buffer has %d bytes instead of %d.",
                   log_name(b), static_cast<int>(memory.size()), static_cast<int>(info.size));
      }
      log_.print(kError, kGeneral, LMU_HERE, "Failed to map file");
      log_.print(kError, kGeneral, LMU_HERE,
                 info.input ? "Failed to initialize %s input mapping" : "Failed to initialize %s mapping",
                 log_name(b));
      log_.print(kError, kGeneral, LMU_HERE, "Operation failed");
      return false;
    }
    // The whole mapping, version block included, starts at zero.
    std::ranges::fill(memory, std::byte{0});
    buffers_[i] = memory;
    if (info.input) {
      log_.print(kInfo, kGeneral, LMU_HERE,
                 "Size of the %s buffer: %d bytes.  %s input buffer supported layout version: '%ld'",
                 log_name(b), static_cast<int>(info.size), log_name(b), static_cast<long>(kLayoutVersion));
    } else {
      log_.print(kInfo, kGeneral, LMU_HERE, "Size of the %s buffer: %d bytes.", log_name(b),
                 static_cast<int>(info.size));
    }
  }
  return true;
}

// Checks dependencies in order; the first unsubscribed one logs its own message and stops the
// check.
bool PluginCore::subscribed_all(std::initializer_list<Dependency> dependencies) {
  for (const auto& [bit, error] : dependencies) {
    if (!subscribed(bit)) {
      log_.print(kError, kGeneral, LMU_HERE, "%s", error);
      return false;
    }
  }
  return true;
}

bool PluginCore::hw_control_can_start() {
  // Bit 1 is the Telemetry subscription, as the message says; HWControl is polled from
  // `close_chain`, which runs only on telemetry.
  return subscribed_all({{1, "HWControl input cannot be enabled because Telemetry updates are turned off."}});
}

bool PluginCore::weather_control_can_start() {
  return subscribed_all(
      {{2, "Weather control input cannot be enabled because Scoring updates are turned off."},
       {128, "Weather control input cannot be enabled because Weather updates are turned off."}});
}

bool PluginCore::rules_control_can_start() {
  return subscribed_all({{2, "Rules control input cannot be enabled because Scoring updates are turned off."},
                         {4, "Rules control input cannot be enabled because Rules updates are turned off."}});
}

// An input is active only when its setting is on and its buffers are subscribed. Plugin control
// needs only Scoring (bit 2), because it is read from `update_scoring`.
void PluginCore::decide_inputs() {
  hw_active_ = settings_.enable_hw_control_input && hw_control_can_start();
  weather_active_ = settings_.enable_weather_control_input && weather_control_can_start();
  rules_active_ = settings_.enable_rules_control_input && rules_control_can_start();
  plugin_control_active_ = subscribed(2);
  if (!plugin_control_active_) {
    log_.print(kWarning, kGeneral, LMU_HERE,
               "Plugin control is disabled due to Scoring updates being disabled.");
  }
}

// Writes only the local copy; the flags reach shared memory at the next `publish_extended`.
void PluginCore::write_input_flags() {
  extended_.unsubscribed_mask = settings_.unsubscribed_mask;
  extended_.hw_control_input = hw_active_ ? 1 : 0;
  extended_.weather_control_input = weather_active_ ? 1 : 0;
  extended_.rules_control_input = rules_active_ ? 1 : 0;
  extended_.plugin_control_input = plugin_control_active_ ? 1 : 0;
}

bool PluginCore::startup(std::int32_t game_version) {
  log_.print(kInfo, kGeneral, LMU_HERE,
             "Starting the tarvik shared memory plug-in, version 1.0.0.0 (game %.3f)", game_version * 0.001);
  log_.print(kInfo, kGeneral, LMU_HERE, "Configuration:");
  log_.print(kInfo, kGeneral, LMU_HERE, "DebugOutputLevel: %ld", static_cast<long>(log_.level()));
  log_.print(kInfo, kGeneral, LMU_HERE, "DebugOutputSource: %ld", static_cast<long>(log_.source()));
  log_.print(kInfo, kGeneral, LMU_HERE, "DebugISIInternals: %d", settings_.debug_isi_internals ? 1 : 0);
  log_.print(kInfo, kGeneral, LMU_HERE, "DedicatedServerMapGlobally: %d",
             settings_.dedicated_server_map_globally ? 1 : 0);
  log_.print(kInfo, kGeneral, LMU_HERE, "EnableDirectMemoryAccess: %d",
             settings_.enable_direct_memory_access ? 1 : 0);
  log_.print(kInfo, kGeneral, LMU_HERE, "UnsubscribedBuffersMask: %ld",
             static_cast<long>(settings_.unsubscribed_mask));
  log_.print(kInfo, kGeneral, LMU_HERE, "EnableHWControlInput: %d",
             settings_.enable_hw_control_input ? 1 : 0);
  log_.print(kInfo, kGeneral, LMU_HERE, "EnableWeatherControlInput: %d",
             settings_.enable_weather_control_input ? 1 : 0);
  log_.print(kInfo, kGeneral, LMU_HERE, "EnableRulesControlInput: %d",
             settings_.enable_rules_control_input ? 1 : 0);

  // The dump starts even if mapping then fails, because it is independent of the buffers.
  if (settings_.debug_isi_internals) {
    dump_.start(game_version * 0.001);
  }
  // On failure `initialized_` stays false, so every callback that checks it returns early.
  if (!map_buffers()) {
    return false;
  }
  extended_ = {};
  // Seven bytes with no terminator; the rest of the array is zero from the reset on the line
  // above.
  std::memcpy(extended_.plugin_version.data(), "1.0.0.0", 7);
  extended_.is_64bit = 1;
  // Stays -1 unless direct memory starts and supplies a value.
  extended_.double_file_type = -1;
  decide_inputs();
  write_input_flags();
  if (settings_.enable_direct_memory_access) {
    // An absent reader counts as a failure, so the setting is switched off and
    // `direct_memory_active` stays 0. Later code relies on that flag meaning the reader exists.
    if (direct_memory_ && direct_memory_->initialize(game_folder_)) {
      extended_.direct_memory_active = 1;
      extended_.stock_car_rules = direct_memory_->stock_car_rules().enabled ? 1 : 0;
      extended_.double_file_type = direct_memory_->stock_car_rules().double_file_type;
    } else {
      log_.print(kError, kGeneral, LMU_HERE, "Failed to initialize DMA, disabling DMA.");
      settings_.enable_direct_memory_access = false;
    }
  }
  // Set before `reset`, which returns at once while this is false.
  initialized_ = true;
  log_.print(kInfo, kGeneral, LMU_HERE, "Files mapped successfully.");
  reset();
  // MultiRules is not among the buffers `reset` clears, so it is cleared here.
  clear_data(Buffer::MultiRules);
  publish_extended();
  return true;
}

void PluginCore::shutdown() {
  if (settings_.debug_isi_internals) {
    // Written before the `initialized_` check so the dump records the shutdown even after a failed
    // startup.
    dump_.marker("-SHUTDOWN-");
  }
  if (initialized_) {
    close_chain();
  }
  log_.print(kInfo, kGeneral, LMU_HERE, "Shutting down");
  // The log is closed here, but any `print` below reopens it, because `write_line` opens the file
  // whenever no stream is open.
  log_.close();
  dump_.close();
  initialized_ = false;
  for (const auto b :
       {Buffer::Extended, Buffer::Telemetry, Buffer::Scoring, Buffer::Rules, Buffer::MultiRules,
        Buffer::ForceFeedback, Buffer::Graphics, Buffer::PitInfo, Buffer::Weather, Buffer::HWControl,
        Buffer::WeatherControl, Buffer::RulesControl, Buffer::PluginControl}) {
    const auto i = static_cast<std::size_t>(b);
    const bool input = lmu::buffer_info(b).input;
    if (buffers_[i].empty()) {
      // A start-up that failed left it unmapped: nothing to clear.
      if (!input) {
        log_.print(kError, kGeneral, LMU_HERE, "Accessing unmapped buffer.");
      }
      continue;
    }
    if (!input) {
      // Output buffers are zeroed under a version update before release, so readers see empty
      // data. Input buffers are left as their writer set them.
      clear_data(b);
    }
    host_.release(b);
    buffers_[i] = {};
  }
}

void PluginCore::begin_update(Buffer b) {
  // The returned counters exist only when begin and end disagreed, which is logged at the sync
  // level.
  if (const auto found = gamelink::lmu_begin_update(buffer(b))) {
    log_.print(kSync, kUpdateSources[static_cast<std::size_t>(b)], LMU_HERE,
               "BeginUpdate: versions out of sync.  Version Begin:%ld  End:%ld",
               static_cast<long>(found->begin), static_cast<long>(found->end));
  }
}

void PluginCore::end_update(Buffer b) {
  if (const auto found = gamelink::lmu_end_update(buffer(b))) {
    log_.print(kSync, kUpdateSources[static_cast<std::size_t>(b)], LMU_HERE,
               "EndUpdate: versions out of sync.  Version Begin:%ld  End:%ld",
               static_cast<long>(found->begin), static_cast<long>(found->end));
  }
}

// Zeroes everything after the version block inside an update, so the counters keep advancing and
// readers see the change.
void PluginCore::clear_data(Buffer b) {
  auto memory = buffer(b);
  begin_update(b);
  std::fill(memory.begin() + sizeof(lmu::VersionBlock), memory.end(), std::byte{0});
  end_update(b);
}

// The version block of `extended_` is skipped, so the shared counters are changed only by
// `begin_update`/`end_update`.
void PluginCore::publish_extended() {
  auto memory = buffer(Buffer::Extended);
  begin_update(Buffer::Extended);
  std::memcpy(memory.data() + sizeof(lmu::VersionBlock),
              reinterpret_cast<const std::byte*>(&extended_) + sizeof(lmu::VersionBlock),
              sizeof(lmu::ExtendedBuffer) - sizeof(lmu::VersionBlock));
  end_update(Buffer::Extended);
}

// Used at startup and session start. It closes the open chain, clears the output buffers that hold
// game data, and returns chain, impact and input-request state to its starting values.
void PluginCore::reset() {
  if (!initialized_) {
    return;
  }
  // The pending chain is closed before its slots are cleared, so its count never lies over zeros.
  close_chain();
  for (const auto b : {Buffer::Telemetry, Buffer::Scoring, Buffer::Rules, Buffer::ForceFeedback,
                       Buffer::Graphics, Buffer::PitInfo, Buffer::Weather}) {
    clear_data(b);
  }
  extended_.impacts = {};
  impacts_ = {};
  publish_extended();
  // -1 differs from any elapsed time of at least 0 by at least 1, so the next telemetry record
  // starts a new chain.
  chain_elapsed_ = -1.0;
  scoring_elapsed_ = -1.0;
  chain_count_ = 0;
  seen_ = {};
  hw_pending_ = false;
  hw_chains_since_request_ = 0;
  hw_chains_ = 0;
  weather_pending_ = false;
  rules_pending_ = false;
  // An impossible key, so the next pit menu call always publishes.
  pit_menu_key_ = {-1, -1, -1};
  lsi_visible_ = false;
}

void PluginCore::capture_session() {
  const auto& scoring = as<lmu::ScoringBuffer>(Buffer::Scoring);
  extended_.captured_game_phase = scoring.info.game_phase;
  extended_.captured_session = scoring.info.session;
  // The count is clamped to 0..128. For example, -3 gives 0 and 200 gives 128.
  const auto count = static_cast<std::size_t>(std::clamp<std::int32_t>(scoring.info.vehicle_count, 0, 128));
  extended_.captured_vehicle_count = static_cast<std::int32_t>(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& v = scoring.vehicles[i];
    extended_.captured_vehicles[i] = {v.id, v.place, v.is_player, static_cast<std::uint8_t>(v.finish_status),
                                      0};
  }
}

void PluginCore::disable_direct_memory() {
  log_.print(kError, kDirectMemory, LMU_HERE, "DMA read failed, disabling.");
  settings_.enable_direct_memory_access = false;
  extended_.direct_memory_active = 0;
}

// Session fields are captured and the direct-memory read done before `reset`, whose
// `publish_extended` then makes them visible together.
void PluginCore::start_session() {
  if (settings_.debug_isi_internals) {
    dump_.marker("--STARTSESSION--");
  }
  if (!initialized_) {
    return;
  }
  extended_.session_started = 1;
  extended_.session_start_tick = environment_.tick_ms();
  capture_session();
  // `direct_memory_active` is set only after `initialize` succeeded, so the reader exists when it
  // is nonzero.
  if (extended_.direct_memory_active != 0 && !direct_memory_->read_new_session(extended_)) {
    disable_direct_memory();
  }
  reset();
}

void PluginCore::end_session() {
  if (settings_.debug_isi_internals) {
    dump_.marker("--ENDSESSION--");
  }
  if (!initialized_) {
    return;
  }
  // The open chain is published before the session state changes.
  close_chain();
  extended_.session_started = 0;
  extended_.session_end_tick = environment_.tick_ms();
  capture_session();
  publish_extended();
}

void PluginCore::enter_realtime() {
  if (settings_.debug_isi_internals) {
    dump_.marker("---ENTERREALTIME---");
  }
  if (!initialized_) {
    return;
  }
  extended_.in_realtime = 1;
  log_.print(kSync, kGeneral, LMU_HERE, "Entering Realtime");
  publish_extended();
}

void PluginCore::exit_realtime() {
  if (settings_.debug_isi_internals) {
    dump_.marker("---EXITREALTIME---");
  }
  if (!initialized_) {
    return;
  }
  // The open chain is closed before leaving realtime. Impact totals are cleared so the next
  // realtime period counts from zero.
  close_chain();
  extended_.in_realtime = 0;
  log_.print(kSync, kGeneral, LMU_HERE, "Exiting Realtime");
  extended_.impacts = {};
  impacts_ = {};
  publish_extended();
}

void PluginCore::thread_started(std::int32_t type) {
  if (!initialized_) {
    return;
  }
  // Type 0 is the multimedia thread; any other value is taken as the simulation thread.
  if (type == 0) {
    extended_.multimedia_thread_started = 1;
    log_.print(kSync, kGeneral, LMU_HERE, "Multimedia thread started");
  } else {
    extended_.simulation_thread_started = 1;
    log_.print(kSync, kGeneral, LMU_HERE, "Simulation thread started");
  }
  publish_extended();
}

void PluginCore::thread_stopping(std::int32_t type) {
  if (!initialized_) {
    return;
  }
  if (type == 0) {
    extended_.multimedia_thread_started = 0;
    log_.print(kSync, kGeneral, LMU_HERE, "Multimedia thread stopped");
  } else {
    extended_.simulation_thread_started = 0;
    log_.print(kSync, kGeneral, LMU_HERE, "Simulation thread stopped");
  }
  publish_extended();
}

// Closes the previous chain and starts a new one. The Telemetry update stays open until
// `close_chain`, so readers see mismatched counters for the whole chain.
void PluginCore::begin_chain(double elapsed) {
  close_chain();
  seen_ = {};
  chain_count_ = 0;
  chain_elapsed_ = elapsed;
  skip_traced_ = false;
  chain_begin_tick_ = environment_.tick_ms();
  begin_update(Buffer::Telemetry);
  log_.print(kCallTrace, kTelemetry | kScoring, LMU_HERE, "TELEMETRY - Begin Update.  ET:%f", elapsed);
  chain_open_ = true;
}

void PluginCore::close_chain() {
  if (!chain_open_) {
    return;
  }
  auto& telemetry = as<lmu::TelemetryBuffer>(Buffer::Telemetry);
  telemetry.vehicle_count = chain_count_;
  // For example, a chain of 3 vehicles gives 8 + 1,888 * 3 = 5,672 bytes.
  telemetry.bytes_updated = 8 + 1'888 * chain_count_;
  end_update(Buffer::Telemetry);
  chain_open_ = false;
  ++chains_closed_;
  if (hw_active_) {
    ++hw_chains_;
    ++hw_chains_since_request_;
    // A request not taken by `check_hw_control` within more than 24 closed chains is dropped.
    if (hw_pending_ && hw_chains_since_request_ > kHWControlChains) {
      log_.print(kError, kHWControl, LMU_HERE,
                 "Resetting mHWControlInputRequestReceived for input value: '%s'.  Bad input value?",
                 hw_request_.control_name.data());
      hw_pending_ = false;
    }
    // Polls on every chain for the first 24 chains after the last request, then on every tenth
    // chain. For example, with 30 chains since the request, `hw_chains_` 40 polls and 41 does not.
    if (hw_chains_since_request_ <= kHWControlChains || hw_chains_ % 10 == 0) {
      read_hw_control();
    }
  }
  if (log_.enabled(kCallTrace, kTelemetry)) {
    log_.print(
        kCallTrace, kTelemetry, LMU_HERE,
        "TELEMETRY - End Update.  Telemetry chain update took %f:  Vehicles in chain: %d  Version Begin:%ld  "
        "End:%ld",
        static_cast<double>(environment_.tick_ms() - chain_begin_tick_) / 1000.0, chain_count_,
        static_cast<long>(telemetry.version.begin), static_cast<long>(telemetry.version.end));
  }
}

void PluginCore::update_telemetry(const lmu::VehicleTelemetry& vehicle) {
  // The dump sees every record, even before initialization and without a Telemetry subscription.
  if (settings_.debug_isi_internals) {
    dump_.telemetry(vehicle);
  }
  if (!initialized_ || !subscribed(1)) {
    return;
  }
  const double elapsed = vehicle.elapsed_time;
  // A record at least 0.0199 from the chain's time starts a new chain. For example, with a chain
  // at 10.000, 10.010 joins it and 10.020 starts a new one. Joining records can only lower
  // `chain_elapsed_`, so the gap is always measured from the earliest time.
  if (std::fabs(elapsed - chain_elapsed_) >= kChainGap) {
    begin_chain(elapsed);
  } else {
    chain_elapsed_ = std::min(chain_elapsed_, elapsed);
    // A full chain is closed, and this record opens the next.
    if (chain_count_ >= static_cast<std::int32_t>(lmu::kMaxVehicles)) {
      begin_chain(elapsed);
    }
  }
  // The chain was closed, by a repeat or by reaching the scoring count, while the time has not
  // moved. Records are dropped until a time at least `kChainGap` away arrives.
  if (!chain_open_) {
    // A late repeat of a step already published.
    if (!skip_traced_) {
      log_.print(kCallTrace, kTelemetry, LMU_HERE, "TELEMETRY - Skipping update, chain already published.");
      skip_traced_ = true;
    }
    return;
  }
  const auto slot = slot_of(vehicle.id);
  // A vehicle appearing twice marks the end of the step. The chain closes, and the rest of that
  // step is skipped by the check above.
  if (seen_[slot]) {
    log_.print(kCallTrace, kTelemetry, LMU_HERE, "TELEMETRY - Vehicle seen again, the step is complete.");
    close_chain();  // the record is not added
    return;
  }
  const auto impact_time = load<double>(vehicle.middle, kLastImpactTime);
  auto& track = impacts_[slot];
  // Each impact is counted once: only when its time is newer than the last counted impact and
  // newer than the last pit-stop reset for this slot. The magnitude raises the maximum and adds to
  // the total.
  if (impact_time > track.counted && impact_time > track.reset) {
    const auto magnitude = load<double>(vehicle.middle, kLastImpactMagnitude);
    auto& entry = extended_.impacts[slot];
    entry.max_magnitude = std::max(entry.max_magnitude, magnitude);
    entry.accumulated_magnitude += magnitude;
    track.counted = impact_time;
  }
  seen_[slot] = true;
  auto& telemetry = as<lmu::TelemetryBuffer>(Buffer::Telemetry);
  auto& target = telemetry.vehicles[static_cast<std::size_t>(chain_count_)];
  if (log_.enabled(kVehicleTrace, kTelemetry)) {
    log_.print(kVehicleTrace, kTelemetry, LMU_HERE, "Telemetry added - mID:%ld  ET:%f  Pos Changed:%s",
               static_cast<long>(vehicle.id), elapsed,
               target.position == vehicle.position ? "Same" : "Changed");
  }
  target = vehicle;
  ++chain_count_;
  // The chain closes as soon as it holds as many vehicles as the last scoring update reported. A
  // count of 0 never matches, because `chain_count_` is at least 1 here.
  if (chain_count_ == as<lmu::ScoringBuffer>(Buffer::Scoring).info.vehicle_count) {
    close_chain();
  }
}

void PluginCore::update_scoring(const lmu::ScoringInfo& info, std::span<const lmu::VehicleScoring> vehicles) {
  if (settings_.debug_isi_internals) {
    dump_.scoring(
        info,
        vehicles.first(std::min(vehicles.size(), static_cast<std::size_t>(std::max(info.vehicle_count, 0)))),
        game::pointer_at<const char>(info.pointer_96));
  }
  if (!initialized_) {
    return;
  }
  scoring_elapsed_ = info.current_elapsed_time;
  // After `reset`, `chain_elapsed_` is -1, so any scoring time of 0 or more logs this warning
  // until telemetry arrives.
  if (chain_elapsed_ < scoring_elapsed_) {
    log_.print(kWarning, kScoring, LMU_HERE, "Scoring update is ahead of telemetry.");
  }
  begin_update(Buffer::Scoring);
  auto& scoring = as<lmu::ScoringBuffer>(Buffer::Scoring);
  scoring.info = info;
  // Only logged; the copy below is bounded separately.
  if (info.vehicle_count > 127) {
    log_.print(kError, kScoring, LMU_HERE, "Scoring exceeded maximum of allowed mapped vehicles.");
  }
  // `n` is the smallest of the reported count (negative taken as 0), the span size and the
  // buffer's capacity.
  const auto n = std::min(
      {static_cast<std::size_t>(std::max(info.vehicle_count, 0)), vehicles.size(), lmu::kMaxVehicles});
  std::copy_n(vehicles.begin(), n, scoring.vehicles.begin());
  // For example, n = 2 gives 552 + 584 * 2 = 1,720 bytes.
  scoring.bytes_updated = static_cast<std::int32_t>(552 + 584 * n);
  end_update(Buffer::Scoring);

  // Only once it started: the setting may change later, the reader's addresses do not.
  if (extended_.direct_memory_active != 0) {
    // The extra LSI read runs while the phase is 3 or any yellow flag state is set. `clear_lsi`
    // runs once, on the first update after that stops.
    const bool visible = info.game_phase == 3 || info.yellow_flag_state != 0;
    bool ok = direct_memory_->read(extended_);
    if (ok && visible) {
      ok = direct_memory_->read_lsi(extended_);
    } else if (ok && lsi_visible_) {
      direct_memory_->clear_lsi(extended_);
    }
    lsi_visible_ = visible;
    // Any failed read turns direct memory off for the rest of the run.
    if (!ok) {
      disable_direct_memory();
    }
  }
  // Control inputs are polled once per scoring update. Requests wait in their pending flags until
  // the matching `access_*` callback applies them.
  if (weather_active_) {
    read_weather_control();
  }
  if (rules_active_) {
    read_rules_control();
  }
  if (plugin_control_active_) {
    read_plugin_control();
  }
  for (std::size_t i = 0; i < n; ++i) {
    // A vehicle stopped in the pits has its impact totals cleared, and the reset time is set so
    // impacts before now are never counted again.
    if (std::to_integer<std::uint8_t>(vehicles[i].rest[kPitState]) == kPitStateStopped) {
      const auto slot = slot_of(vehicles[i].id);
      extended_.impacts[slot] = {};
      impacts_[slot] = {0.0, scoring_elapsed_};
    }
  }
  // Also makes visible any flag changes the control reads above wrote with `write_input_flags`.
  publish_extended();
}

void PluginCore::force_feedback(double force) {
  if (!initialized_ || !subscribed(16)) {
    return;
  }
  // Only the force field is written, with no version update around it.
  std::memcpy(buffer(Buffer::ForceFeedback).data() + offsetof(lmu::ForceFeedbackBuffer, force), &force,
              sizeof force);
}

void PluginCore::update_graphics(const game::GraphicsRecord& graphics) {
  if (!initialized_ || !subscribed(32)) {
    return;
  }
  // Copies the record into the graphics field without a version update around it.
  std::memcpy(buffer(Buffer::Graphics).data() + offsetof(game::GraphicsBuffer, graphics), &graphics,
              sizeof graphics);
}

void PluginCore::set_physics_options(const game::PhysicsOptionsRecord& options) {
  if (!initialized_) {
    return;
  }
  // The options record is stored as raw bytes in the extended block and published at once.
  std::memcpy(extended_.physics_options.data(), &options, sizeof options);
  publish_extended();
}

// Publishes the game's weather first, then overwrites the game's record with a pending request.
// Returning true tells the caller that `weather` was changed; each request is applied once.
bool PluginCore::access_weather(double track_node_size, game::WeatherRecord& weather) {
  if (!initialized_ || !subscribed(128)) {
    return false;
  }
  begin_update(Buffer::Weather);
  auto& published = as<game::WeatherBuffer>(Buffer::Weather);
  published.track_node_size = track_node_size;
  published.weather = weather;
  end_update(Buffer::Weather);
  if (!weather_pending_) {
    return false;
  }
  weather = weather_request_.weather;
  weather_pending_ = false;
  log_.print(kDebug, kWeather | kWeatherControl, LMU_HERE,
             "Weather control input applied.  Update version: %ld", static_cast<long>(weather_version_));
  return true;
}

bool PluginCore::access_track_rules(game::TrackRulesRecord& rules, std::span<game::TrackRulesAction> actions,
                                    std::span<game::TrackRulesParticipant> participants) {
  if (!initialized_ || !subscribed(4)) {
    return false;
  }
  begin_update(Buffer::Rules);
  auto& published = as<game::RulesBuffer>(Buffer::Rules);
  published.rules = rules;
  // Over 127 is only logged; the copies below are bounded by `kMaxVehicles` and the span sizes.
  if (rules.action_count > 127) {
    log_.print(kError, kRules, LMU_HERE, "Rules exceeded maximum of allowed actions.");
  }
  const auto action_count = std::min(
      {static_cast<std::size_t>(std::max(rules.action_count, 0)), actions.size(), lmu::kMaxVehicles});
  std::copy_n(actions.begin(), action_count, published.actions.begin());
  if (rules.participant_count > 127) {
    log_.print(kError, kRules, LMU_HERE, "Rules exceeded maximum of allowed mapped vehicles.");
  }
  const auto participant_count = std::min({static_cast<std::size_t>(std::max(rules.participant_count, 0)),
                                           participants.size(), lmu::kMaxVehicles});
  std::copy_n(participants.begin(), participant_count, published.participants.begin());
  // For example, 3 participants give 2,768 + 332 * 3 = 3,764 bytes.
  published.bytes_updated = static_cast<std::int32_t>(2'768 + 332 * participant_count);
  end_update(Buffer::Rules);
  if (!rules_pending_) {
    return false;
  }

  // Apply the request, keeping what the game owns: the header bytes, the counts and arrays and the
  // session values.
  auto& request = *rules_request_;
  auto* raw = reinterpret_cast<std::byte*>(&rules);
  struct Kept {
    std::size_t offset;
    std::size_t size;
  };
  // Byte ranges of the game's record that survive the request, per the comment above. Each range
  // is at most 8 bytes, which is why each saved slot is 8 bytes.
  constexpr std::array<Kept, 9> kKept = {
      {{0, 8}, {16, 4}, {20, 8}, {28, 4}, {452, 8}, {34, 1}, {40, 4}, {44, 8}, {52, 8}}};
  std::array<std::array<std::byte, 8>, kKept.size()> kept{};
  for (std::size_t i = 0; i < kKept.size(); ++i) {
    std::memcpy(kept[i].data(), raw + kKept[i].offset, kKept[i].size);
  }
  if (request.rules.action_count != rules.action_count) {
    log_.print(kWarning, kRulesControl, LMU_HERE, "Rules control input: mNumActions mismatch.");
  }
  if (request.rules.participant_count != rules.participant_count) {
    log_.print(kWarning, kRulesControl, LMU_HERE, "Rules control input: mNumParticipants mismatch.");
  }
  // The game's counts are taken before `rules` is overwritten, because they bound how much of the
  // request may be written into the game's arrays.
  const auto game_actions = static_cast<std::size_t>(std::max(rules.action_count, 0));
  const auto game_participants = static_cast<std::size_t>(std::max(rules.participant_count, 0));
  const auto request_actions = static_cast<std::size_t>(std::max(request.rules.action_count, 0));
  const auto request_participants = static_cast<std::size_t>(std::max(request.rules.participant_count, 0));
  rules = request.rules;
  for (std::size_t i = 0; i < kKept.size(); ++i) {
    std::memcpy(raw + kKept[i].offset, kept[i].data(), kKept[i].size);
  }
  // The copy is limited by the smaller of the request's and the game's counts and by the span
  // size. For example, 5 requested against 3 in the game copies 3.
  const auto apply_actions = std::min({request_actions, game_actions, actions.size(), lmu::kMaxVehicles});
  std::copy_n(request.actions.begin(), apply_actions, actions.begin());
  const auto apply_participants =
      std::min({request_participants, game_participants, participants.size(), lmu::kMaxVehicles});
  for (std::size_t i = 0; i < apply_participants; ++i) {
    auto& target = participants[i];
    // The first 20 bytes of each game participant are saved and put back after the request entry
    // is copied in.
    std::array<std::byte, 20> own;
    std::memcpy(own.data(), &target, own.size());
    // A mismatched id is only warned about; the entry is still applied.
    if (request.participants[i].id != target.id) {
      log_.print(kWarning, kRulesControl, LMU_HERE,
                 "Rules control input: participant mID mismatch at index: %d", static_cast<int>(i));
    }
    target = request.participants[i];
    std::memcpy(&target, own.data(), own.size());
  }
  rules_pending_ = false;
  log_.print(kDebug, kRules | kRulesControl, LMU_HERE, "Rules control input: applied.  Update version: %ld",
             static_cast<long>(rules_version_));
  return true;
}

void PluginCore::access_multi_session_rules(const game::MultiSessionRulesRecord& rules,
                                            std::span<const game::MultiSessionParticipant> participants) {
  if (!initialized_ || !subscribed(8)) {
    return;
  }
  begin_update(Buffer::MultiRules);
  auto& published = as<game::MultiRulesBuffer>(Buffer::MultiRules);
  published.rules = rules;
  if (rules.participant_count > 127) {
    log_.print(kError, kRules, LMU_HERE, "Multi rules exceeded maximum of allowed mapped vehicles.");
  }
  const auto count = std::min({static_cast<std::size_t>(std::max(rules.participant_count, 0)),
                               participants.size(), lmu::kMaxVehicles});
  std::copy_n(participants.begin(), count, published.participants.begin());
  // For example, 4 participants give 360 + 308 * 4 = 1,592 bytes.
  published.bytes_updated = static_cast<std::int32_t>(360 + 308 * count);
  end_update(Buffer::MultiRules);
}

void PluginCore::access_pit_menu(const game::PitMenuRecord& menu) {
  if (!initialized_ || !subscribed(64)) {
    return;
  }
  // The published menu changes only when the category, the choice index or the choice count
  // changes. A change in text alone is not published.
  const std::array<std::int32_t, 3> key = {menu.category_index, menu.choice_index, menu.choice_count};
  if (key == pit_menu_key_) {
    log_.print(kCallTrace, kPitMenu, LMU_HERE, "PIT MENU - no changes.");
    return;
  }
  if (log_.enabled(kDebug, kPitMenu)) {
    const auto category = text_of(menu.category_name);
    const auto choice = text_of(menu.choice_text);
    log_.print(kDebug, kPitMenu, LMU_HERE, "PIT MENU - Updated.  Category: '%.*s'  Value: '%.*s'",
               static_cast<int>(category.size()), category.data(), static_cast<int>(choice.size()),
               choice.data());
  }
  begin_update(Buffer::PitInfo);
  as<game::PitInfoBuffer>(Buffer::PitInfo).menu = menu;
  end_update(Buffer::PitInfo);
  pit_menu_key_ = key;
}

bool PluginCore::has_hardware_inputs() const {
  // True only while a request is waiting and both the setting and the active flag are on.
  return settings_.enable_hw_control_input && hw_active_ && hw_pending_;
}

// Hands a pending request to the game only when its control name matches `control` ignoring case.
// `value` is written only when true is returned, and the request is consumed then.
bool PluginCore::check_hw_control(std::string_view control, double& value) {
  if (!initialized_ || !hw_active_ || !hw_pending_ ||
      !equal_ignoring_case(control, text_of(hw_request_.control_name))) {
    return false;
  }
  value = hw_request_.value;
  hw_pending_ = false;
  log_.print(kDebug, kHWControl, LMU_HERE,
             "CheckHWControl input applied:  '%s'  %1.1f .  Update version: %ld",
             hw_request_.control_name.data(), value, static_cast<long>(hw_version_));
  return true;
}

// Reads an input buffer the way its writer's version counters allow: the counters must match and
// differ from `last_version`, then the data is copied and both counters are read again. For
// example, with `last_version` 5 and begin = end = 6, the copy is kept unless either counter
// changed during it. `last_version` moves only on a clean copy, so a request is never taken twice.
bool PluginCore::read_input(Buffer b, std::span<std::byte> out, std::int32_t& last_version) {
  auto memory = buffer(b);
  auto* begin_counter = counter(memory, 0);
  auto* end_counter = counter(memory, 4);
  const auto source = b == Buffer::HWControl        ? kHWControl
                      : b == Buffer::WeatherControl ? kWeatherControl
                      : b == Buffer::RulesControl   ? kRulesControl
                                                    : kGeneral;
  const std::int32_t begin = __atomic_load_n(begin_counter, __ATOMIC_ACQUIRE);
  const std::int32_t end = __atomic_load_n(end_counter, __ATOMIC_ACQUIRE);
  if (begin != end) {
    log_.print(kSync, source, LMU_HERE,
               "VerifyBusyOrUnchanged: versions out of sync.  Version Begin:%ld  End:%ld",
               static_cast<long>(begin), static_cast<long>(end));
    log_.print(kSync, source, LMU_HERE, "Skipping read buffer update.");
    return false;
  }
  if (begin == last_version) {
    log_.print(kSync, source, LMU_HERE, "Skipping read buffer update.");
    return false;
  }
  // `out` must not be longer than the buffer minus its version block.
  std::memcpy(out.data(), memory.data() + sizeof(lmu::VersionBlock), out.size());
  // The fence keeps the data loads ahead of the second counter loads, so a write during the copy
  // shows up as a changed counter.
  std::atomic_thread_fence(std::memory_order_acquire);
  const std::int32_t end_after = __atomic_load_n(end_counter, __ATOMIC_ACQUIRE);
  const std::int32_t begin_after = __atomic_load_n(begin_counter, __ATOMIC_ACQUIRE);
  if (end_after != begin || begin_after != begin) {
    // Written while copied: read again next time.
    log_.print(kSync, source, LMU_HERE,
               "VerifyBusyOrUnchanged: versions out of sync.  Version Begin:%ld  End:%ld",
               static_cast<long>(begin_after), static_cast<long>(end_after));
    return false;
  }
  last_version = begin;
  return true;
}

void PluginCore::read_hw_control() {
  game::HWControlInput request{};
  // The read fills the request struct past its own version block, so the struct lines up byte for
  // byte with the shared buffer.
  auto data = std::as_writable_bytes(std::span(&request, 1)).subspan(sizeof(lmu::VersionBlock));
  if (!read_input(Buffer::HWControl, data, hw_version_)) {
    return;
  }
  if (request.layout_version != kLayoutVersion) {
    log_.print(kError, kHWControl, LMU_HERE,
               "HWControl: unsupported input buffer layout version: %ld.  Disabling.",
               static_cast<long>(request.layout_version));
    hw_active_ = false;
    hw_pending_ = false;
    // This runs from `close_chain`, not `update_scoring`, so the flag change has to be published
    // here.
    write_input_flags();
    publish_extended();
    return;
  }
  // Forces a terminator so `%s` and `text_of` stop inside the name.
  request.control_name.back() = '\0';
  hw_request_ = request;
  hw_pending_ = true;
  hw_chains_since_request_ = 0;
  log_.print(kDebug, kHWControl, LMU_HERE, "HWControl input received.  Control: '%s'  Value: %1.1f",
             hw_request_.control_name.data(), hw_request_.value);
}

void PluginCore::read_weather_control() {
  game::WeatherControlInput request{};
  auto data = std::as_writable_bytes(std::span(&request, 1)).subspan(sizeof(lmu::VersionBlock));
  if (!read_input(Buffer::WeatherControl, data, weather_version_)) {
    return;
  }
  if (request.layout_version != kLayoutVersion) {
    log_.print(kError, kWeatherControl, LMU_HERE,
               "Weather control: unsupported input buffer layout version: %ld.  Disabling.",
               static_cast<long>(request.layout_version));
    weather_active_ = false;
    weather_pending_ = false;
    write_input_flags();
    // The flag change reaches shared memory at the `publish_extended` that ends `update_scoring`.
    return;
  }
  weather_request_ = request;
  weather_pending_ = true;
  log_.print(kDebug, kWeatherControl, LMU_HERE, "Weather control input received.");
}

void PluginCore::read_rules_control() {
  // A rejected read leaves `rules_request_` holding the previous request.
  auto request = std::make_unique<game::RulesBuffer>();
  auto data = std::as_writable_bytes(std::span(request.get(), 1)).subspan(sizeof(lmu::VersionBlock));
  if (!read_input(Buffer::RulesControl, data, rules_version_)) {
    return;
  }
  // For this input, the layout version is carried in the `bytes_updated` field.
  if (request->bytes_updated != kLayoutVersion) {
    log_.print(kError, kRulesControl, LMU_HERE,
               "Rules control: unsupported input buffer layout version: %ld.  Disabling.",
               static_cast<long>(request->bytes_updated));
    rules_active_ = false;
    rules_pending_ = false;
    write_input_flags();
    return;
  }
  rules_request_ = std::move(request);
  rules_pending_ = true;
  log_.print(kDebug, kRulesControl, LMU_HERE, "Rules control input received.");
}

// Applies a dynamic request to widen what the plugin does. Requested subscription bits are cleared
// from the mask, so buffers are only ever subscribed, never unsubscribed. Inputs whose setting is
// off are turned on when their dependencies allow.
void PluginCore::read_plugin_control() {
  lmu::PluginControlBuffer request{};
  auto data = std::as_writable_bytes(std::span(&request, 1)).subspan(sizeof(lmu::VersionBlock));
  if (!read_input(Buffer::PluginControl, data, plugin_version_)) {
    return;
  }
  if (request.layout_version != kLayoutVersion) {
    log_.print(kError, kGeneral, LMU_HERE,
               "Plugin control: unsupported input buffer layout version: %ld.  Disabling.",
               static_cast<long>(request.layout_version));
    plugin_control_active_ = false;
    write_input_flags();
    return;
  }
  log_.print(kInfo, kGeneral, LMU_HERE, "Plugin control input received.");
  const auto mask_before = settings_.unsubscribed_mask;
  for (std::size_t i = 0; i < lmu::kBufferCount; ++i) {
    const auto b = static_cast<Buffer>(i);
    const auto bit = lmu::buffer_info(b).subscription_bit;
    // Buffers without a bit, the Scoring bit and those already subscribed are skipped. For
    // example, mask 160 with requested bit 32 leaves mask 128.
    if (bit == 0 || bit == 2 || (request.requested_subscriptions & bit) == 0 || subscribed(bit)) {
      continue;
    }
    settings_.unsubscribed_mask &= ~bit;
    log_.print(kInfo, kGeneral, LMU_HERE, "Subscribing to the %s updates based on the dynamic request.",
               log_name(b));
  }
  if (settings_.unsubscribed_mask != mask_before) {
    log_.print(kInfo, kGeneral, LMU_HERE, "Updated UnsubscribedBuffersMask: %ld",
               static_cast<long>(settings_.unsubscribed_mask));
  }
  // A request acts only on an input whose setting is off: one whose setting is on is left as it is
  // (turned off for a wrong layout version, it stays off for the rest of the run).
  const auto enable = [&](std::uint8_t requested, bool& setting, bool& active, Buffer b,
                          bool (PluginCore::*can_start)()) {
    if (requested == 0 || setting) {
      return;
    }
    // When the dependencies fail, `can_start` has already logged the reason and nothing changes.
    if ((this->*can_start)()) {
      setting = true;
      active = true;
      log_.print(kInfo, kGeneral, LMU_HERE, "Enabling %s input updates based on the dynamic request.",
                 log_name(b));
    }
  };
  enable(request.enable_hw_control, settings_.enable_hw_control_input, hw_active_, Buffer::HWControl,
         &PluginCore::hw_control_can_start);
  enable(request.enable_weather_control, settings_.enable_weather_control_input, weather_active_,
         Buffer::WeatherControl, &PluginCore::weather_control_can_start);
  enable(request.enable_rules_control, settings_.enable_rules_control_input, rules_active_,
         Buffer::RulesControl, &PluginCore::rules_control_can_start);
  // Published with the rest of `extended_` at the end of `update_scoring`.
  write_input_flags();
}

// Reports the fixed `fallback` value, not the current setting.
bool PluginCore::get_custom_variable(std::int32_t index, game::CustomVariable& variable) const {
  if (index < 0 || index >= static_cast<std::int32_t>(kVariables.size())) {
    return false;
  }
  const auto& info = kVariables[static_cast<std::size_t>(index)];
  // The caption array is zeroed first, so the copied caption is followed by NULs.
  variable.caption.fill('\0');
  std::memcpy(variable.caption.data(), info.caption, std::strlen(info.caption));
  variable.setting_count = info.settings;
  variable.current_setting = info.fallback;
  return true;
}

// Acts on the first variable whose caption matches ignoring case. Unknown captions are ignored.
void PluginCore::access_custom_variable(const game::CustomVariable& variable) {
  const auto caption = text_of(variable.caption);
  const auto value = variable.current_setting;
  for (std::size_t i = 0; i < kVariables.size(); ++i) {
    if (!equal_ignoring_case(caption, kVariables[i].caption)) {
      continue;
    }
    switch (static_cast<Variable>(i)) {
      case Variable::Enabled:
        break;  // the game's own switch
      case Variable::Level:
        log_.set_level(value);
        if (value != 0) {
          log_.remove_file();  // every game start with a log begins a new one
        }
        break;
      case Variable::Internals:
        settings_.debug_isi_internals = value != 0;
        break;
      case Variable::MapGlobally:
        settings_.dedicated_server_map_globally = value != 0;
        break;
      case Variable::DirectMemory:
        settings_.enable_direct_memory_access = value != 0;
        break;
      case Variable::Mask:
        // Values outside 0..255 are pulled to the nearest bound.
        settings_.unsubscribed_mask = std::clamp(value, 0, 255);
        break;
      case Variable::HWControl:
        settings_.enable_hw_control_input = value != 0;
        break;
      case Variable::WeatherControl:
        settings_.enable_weather_control_input = value != 0;
        break;
      case Variable::RulesControl:
        settings_.enable_rules_control_input = value != 0;
        break;
      case Variable::Source:
        log_.set_source(value);
        break;
    }
    return;
  }
}

bool PluginCore::get_custom_variable_setting(const game::CustomVariable& variable, std::int32_t index,
                                             game::CustomSetting& setting) const {
  const auto caption = text_of(variable.caption);
  for (const auto& info : kVariables) {
    if (equal_ignoring_case(caption, info.caption)) {
      // Only two-setting variables have named settings: index 0 is "False" and index 1 is "True".
      // Numeric variables and other indexes return false.
      if (info.settings != 2 || index < 0 || index > 1) {
        return false;
      }
      setting.name.fill('\0');
      std::memcpy(setting.name.data(), index == 0 ? "False" : "True", index == 0 ? 5 : 4);
      return true;
    }
  }
  return false;
}

}  // namespace lmu_plugin
