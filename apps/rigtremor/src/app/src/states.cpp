/*
 * Formats app state and sample rate as text and registers the start-up slots. For example,
 * AppState{true} gives {"setup":true} and a rate of 48000 gives SampleRate(48000).
 */
#include "app/states.hpp"

namespace app {

std::string serialize_app_state(const AppState& state) {
  return std::string("{\"setup\":") + (state.setup ? "true" : "false") + "}";
}

std::string debug_text(const SampleRate& rate) {
  return "SampleRate(" + std::to_string(rate.hz) + ")";
}

// RecorderSlot is not among these; Runtime's prepare registers it after a successful pass.
void register_start_slots(shell::StateRegistry& registry) {
  registry.manage_or_die(std::make_shared<AppStateSlot>(AppState{false}));
  registry.manage_or_die(std::make_shared<ReplayControllerSlot>());
  registry.manage_or_die(std::make_shared<TelemetryProviderSlot>());
  registry.manage_or_die(std::make_shared<SampleRateSlot>());
  registry.manage_or_die(std::make_shared<EffectManagerSlot>());
  registry.manage_or_die(std::make_shared<SeatSlot>());
  registry.manage_or_die(std::make_shared<GameSlot>());
  registry.manage_or_die(std::make_shared<TrayState>());
  registry.manage_or_die(std::make_shared<IsPaused>());
}

}  // namespace app
