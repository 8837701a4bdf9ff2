#pragma once
// Scripted driving scenarios for render-effects: car states every 8 ms (the pipeline's rate), each
// exercising one effect or all of them, ending with a session stop.
#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "effects/render.hpp"

namespace render_effects {

// "drive", "rpm-sweep", "gear-shifts", "abs-stops", "wheel-slip", "rough-road".
std::span<const std::string_view> scenario_names();

// The events of a scenario lasting `duration` (the stop comes at its end); nothing for an unknown name.
std::optional<std::vector<effects::ScenarioEvent>> make_scenario(std::string_view name,
                                                                 std::chrono::milliseconds duration);

}  // namespace render_effects
