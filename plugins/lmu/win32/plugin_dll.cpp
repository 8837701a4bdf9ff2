// tarvik_plugin.dll: the game's entry points and the plug-in object, forwarding every call to the
// portable core. The object lives from CreatePluginObject to DestroyPluginObject (or the game's own
// delete through slot 0); it creates no threads and takes no locks.
#include <cstring>
#include <memory>
#include <span>

#include "internals_plugin.hpp"
#include "lmu_plugin/plugin_core.hpp"
#include "win32_host.hpp"

namespace lmu_plugin::win32 {
namespace {

// The game's interface object. Each slot the game calls is handed to `core_`, and array records
// are turned into spans on the way.
class SharedMemoryPlugin final : public InternalsPluginV07 {
 public:
  // With the process's settings and log file: the game may pass the custom variables to one plug-in
  // object and run another.
  SharedMemoryPlugin() : core_(host_, Services{&environment_, current_directory(), &memory_}) {
    // Runs after every member is built, since the host needs the core's settings and log.
    host_.attach(core_.settings(), core_.log());
  }

  // With bit 0 set, the object is destroyed and its memory freed. Otherwise only the destructor
  // runs, and the memory stays with the caller.
  void* scalar_deleting_destructor(unsigned int flags) override {
    if ((flags & 1U) != 0) {
      delete this;
    } else {
      this->~SharedMemoryPlugin();
    }
    return this;
  }

  // The game's Startup returns nothing, so the core's result is dropped.
  void startup(std::int32_t version) override { core_.startup(version); }
  void shutdown() override { core_.shutdown(); }
  void start_session() override { core_.start_session(); }
  void end_session() override { core_.end_session(); }
  void enter_realtime() override { core_.enter_realtime(); }
  void exit_realtime() override { core_.exit_realtime(); }
  bool wants_scoring_updates() override { return core_.wants_scoring(); }
  void update_scoring(const game::ScoringRecord& info) override {
    const auto* vehicles = game::scoring_vehicles(info);
    // A null vehicle array or a negative count gives an empty span: a count of -3 becomes 0, so
    // the core never gets a null pointer with a size.
    const auto count = vehicles == nullptr ? 0 : static_cast<std::size_t>(std::max(info.vehicle_count, 0));
    core_.update_scoring(info, {vehicles, count});
  }
  std::int32_t wants_telemetry_updates() override { return core_.wants_telemetry(); }
  void update_telemetry(const game::TelemetryRecord& vehicle) override { core_.update_telemetry(vehicle); }
  bool wants_graphics_updates() override { return core_.wants_graphics(); }
  std::intptr_t slot_15() override { return 0; }
  bool has_hardware_inputs() override { return core_.has_hardware_inputs(); }
  bool check_hw_control(const char* control, double& value) override {
    // A null control name is refused before the core sees it.
    return control != nullptr && core_.check_hw_control(control, value);
  }
  bool force_feedback(double& force) override {
    core_.force_feedback(force);
    // The game always gets false here, whatever the core did with `force`.
    return false;
  }
  void set_physics_options(game::PhysicsOptionsRecord& options) override {
    core_.set_physics_options(options);
  }
  void update_graphics(const game::GraphicsRecord& graphics) override { core_.update_graphics(graphics); }
  bool wants_weather_access() override { return core_.wants_weather(); }
  bool access_weather(double track_node_size, game::WeatherRecord& weather) override {
    return core_.access_weather(track_node_size, weather);
  }
  void thread_started(std::int32_t type) override { core_.thread_started(type); }
  void thread_stopping(std::int32_t type) override { core_.thread_stopping(type); }
  bool get_custom_variable(std::int32_t index, game::CustomVariable& variable) override {
    return core_.get_custom_variable(index, variable);
  }
  void access_custom_variable(game::CustomVariable& variable) override {
    core_.access_custom_variable(variable);
  }
  bool get_custom_variable_setting(game::CustomVariable& variable, std::int32_t index,
                                   game::CustomSetting& setting) override {
    return core_.get_custom_variable_setting(variable, index, setting);
  }
  bool wants_multi_session_rules_access() override { return core_.wants_multi_session_rules(); }
  bool access_multi_session_rules(game::MultiSessionRulesRecord& rules) override {
    // The same rule as for scoring: a null array or a negative count gives an empty span.
    const auto* participants = game::pointer_at<const game::MultiSessionParticipant>(rules.participants);
    const auto count =
        participants == nullptr ? 0 : static_cast<std::size_t>(std::max(rules.participant_count, 0));
    core_.access_multi_session_rules(rules, {participants, count});
    // Always false to the game.
    return false;
  }
  bool wants_track_rules_access() override { return core_.wants_track_rules(); }
  bool access_track_rules(game::TrackRulesRecord& rules) override {
    auto* actions = game::pointer_at<game::TrackRulesAction>(rules.actions);
    auto* participants = game::pointer_at<game::TrackRulesParticipant>(rules.participants);
    // Each count is 0 when its array is null or its count is negative. Unlike the other access
    // calls, the core's result goes back to the game.
    const auto action_count =
        actions == nullptr ? 0 : static_cast<std::size_t>(std::max(rules.action_count, 0));
    const auto participant_count =
        participants == nullptr ? 0 : static_cast<std::size_t>(std::max(rules.participant_count, 0));
    return core_.access_track_rules(rules, {actions, action_count}, {participants, participant_count});
  }
  bool wants_pit_menu_access() override { return core_.wants_pit_menu(); }
  bool access_pit_menu(game::PitMenuRecord& menu) override {
    core_.access_pit_menu(menu);
    // Always false to the game.
    return false;
  }

 private:
  // Private, so the object is destroyed only through slot 0.
  ~SharedMemoryPlugin() = default;

  // Declared before the core, which releases its buffers through the host when it goes.
  Win32BufferHost host_;
  // Passed to the core by address, and declared before it, so both exist while the core is built
  // and outlive it.
  Win32Environment environment_;
  Win32GameMemory memory_;
  PluginCore core_;
};

}  // namespace
}  // namespace lmu_plugin::win32

using lmu_plugin::win32::InternalsPluginV07;

extern "C" {

__declspec(dllexport) const char* GetPluginName() {
  return "tarvikSharedMemLMU - v1.0";
}

__declspec(dllexport) int GetPluginType() {
  return lmu_plugin::win32::kPluginTypeInternals;
}

__declspec(dllexport) int GetPluginVersion() {
  return lmu_plugin::win32::kInterfaceVersion;
}

__declspec(dllexport) InternalsPluginV07* CreatePluginObject() {
  // With nothrow, a failed allocation gives the game a null pointer instead of an exception across
  // the C boundary.
  return new (std::nothrow) lmu_plugin::win32::SharedMemoryPlugin();
}

__declspec(dllexport) void DestroyPluginObject(InternalsPluginV07* object) {
  // A null object is ignored; otherwise slot 0 with bit 0 set destroys the object and frees it.
  if (object != nullptr) {
    object->scalar_deleting_destructor(1);
  }
}

}  // extern "C"
