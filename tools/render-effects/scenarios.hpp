#pragma once
// Inputs of render-effects: scripted driving scenarios (car states every 8 ms, the pipeline's rate,
// each exercising one effect or all of them, ending with a session stop) and recordings.
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/render.hpp"
#include "support/result.hpp"

namespace render_effects {

// "drive", "rpm-sweep", "gear-shifts", "abs-stops", "wheel-slip", "rough-road".
std::span<const std::string_view> scenario_names();

// The events of a scenario lasting `duration` (the stop comes at its end); nothing for an unknown name.
std::optional<std::vector<effects::ScenarioEvent>> make_scenario(std::string_view name,
                                                                 std::chrono::milliseconds duration);

// The car states of a recording (gzip JSON lines) as a replay delivers them to the effects: the first
// car state only proves the file is a recording and is not played; each later one follows the
// previous after its recorded ms_since_last_update and reaches the effects only when at least 8 ms
// passed since the last one that did (the provider's rate); the end of the file stops the session.
// Errors read "read recording (<path>): <cause>".
support::Result<std::vector<effects::ScenarioEvent>, std::string> recording_events(
    const std::filesystem::path& path);

}  // namespace render_effects
