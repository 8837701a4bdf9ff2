#pragma once
// Our declaration of the game's internals-plugin interface, version 7, as the game calls it: a
// plug-in object whose virtual table has one entry per method in the game's order, called with the
// Microsoft x64 convention (the object in the first argument register), which MinGW-w64 uses too.
//
// Slot 0 is the Microsoft compiler's scalar deleting destructor: it takes a flags argument (bit 0:
// free the memory) and returns the object. A C++ virtual destructor is deliberately not declared:
// GCC would emit two entries for it (complete and deleting destructor) and shift every later slot.
// Slots the plug-in does not use return 0, which reads as "nothing" whatever the game's return type
// (all of them fit the return register).
//
// Only the records the plug-in uses are declared (lmu_plugin/game_records.hpp), with their sizes.
#include <cstdint>

#include "lmu_plugin/game_records.hpp"

namespace lmu_plugin::win32 {

// What the game's GetPluginType expects for an internals plug-in, and the interface version.
inline constexpr int kPluginTypeInternals = 3;
inline constexpr int kInterfaceVersion = 7;

class InternalsPluginV07 {
 public:
  virtual void* scalar_deleting_destructor(unsigned int flags) = 0;  // 0
  virtual void startup(std::int32_t version) = 0;                    // 1 Startup
  virtual void shutdown() = 0;                                       // 2 Shutdown
  virtual std::intptr_t slot_3() { return 0; }
  virtual std::intptr_t slot_4() { return 0; }
  virtual void start_session() = 0;                                         // 5 StartSession
  virtual void end_session() = 0;                                           // 6 EndSession
  virtual void enter_realtime() = 0;                                        // 7
  virtual void exit_realtime() = 0;                                         // 8
  virtual bool wants_scoring_updates() = 0;                                 // 9
  virtual void update_scoring(const game::ScoringRecord& info) = 0;         // 10 UpdateScoring
  virtual std::int32_t wants_telemetry_updates() = 0;                       // 11
  virtual void update_telemetry(const game::TelemetryRecord& vehicle) = 0;  // 12 UpdateTelemetry
  virtual bool wants_graphics_updates() = 0;                                // 13
  virtual std::intptr_t slot_14() { return 0; }
  virtual std::intptr_t slot_15() { return 0; }
  virtual bool has_hardware_inputs() = 0;  // 16
  virtual std::intptr_t slot_17() { return 0; }
  virtual std::intptr_t slot_18() { return 0; }
  virtual std::intptr_t slot_19() { return 0; }
  virtual bool check_hw_control(const char* control, double& value) = 0;  // 20 CheckHWControl
  virtual bool force_feedback(double& force) = 0;                         // 21 ForceFeedback
  virtual std::intptr_t slot_22() { return 0; }
  virtual void set_physics_options(game::PhysicsOptionsRecord& options) = 0;  // 23 SetPhysicsOptions
  virtual std::intptr_t slot_24() { return 0; }
  virtual void update_graphics(const game::GraphicsRecord& graphics) = 0;  // 25 UpdateGraphics
  virtual std::intptr_t slot_26() { return 0; }
  virtual std::intptr_t slot_27() { return 0; }
  virtual std::intptr_t slot_28() { return 0; }
  virtual std::intptr_t slot_29() { return 0; }
  virtual std::intptr_t slot_30() { return 0; }
  virtual std::intptr_t slot_31() { return 0; }
  virtual std::intptr_t slot_32() { return 0; }
  virtual std::intptr_t slot_33() { return 0; }
  virtual std::intptr_t slot_34() { return 0; }
  virtual std::intptr_t slot_35() { return 0; }
  virtual std::intptr_t slot_36() { return 0; }
  virtual bool wants_weather_access() = 0;                                                // 37
  virtual bool access_weather(double track_node_size, game::WeatherRecord& weather) = 0;  // 38 AccessWeather
  virtual void thread_started(std::int32_t type) = 0;                                     // 39 ThreadStarted
  virtual void thread_stopping(std::int32_t type) = 0;                                    // 40 ThreadStopping
  virtual bool get_custom_variable(std::int32_t index, game::CustomVariable& variable) = 0;  // 41
  virtual void access_custom_variable(game::CustomVariable& variable) = 0;                   // 42
  virtual bool get_custom_variable_setting(game::CustomVariable& variable, std::int32_t index,
                                           game::CustomSetting& setting) = 0;         // 43
  virtual bool wants_multi_session_rules_access() = 0;                                // 44
  virtual bool access_multi_session_rules(game::MultiSessionRulesRecord& rules) = 0;  // 45
  virtual bool wants_track_rules_access() = 0;                                        // 46
  virtual bool access_track_rules(game::TrackRulesRecord& rules) = 0;                 // 47
  virtual bool wants_pit_menu_access() = 0;                                           // 48
  virtual bool access_pit_menu(game::PitMenuRecord& menu) = 0;                        // 49

 protected:
  // Destroyed only through slot 0.
  ~InternalsPluginV07() = default;
};

// The number of slots; the host test calls the last one.
inline constexpr int kSlotCount = 50;

}  // namespace lmu_plugin::win32
