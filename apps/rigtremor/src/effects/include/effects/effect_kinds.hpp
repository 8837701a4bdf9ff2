#pragma once
// The five effect kinds and the constructor shape the effect registry maps effect names to.
#include <cstdint>

#include "effects/abs.hpp"
#include "effects/effect.hpp"
#include "effects/engine.hpp"
#include "effects/gear_shift.hpp"
#include "effects/road_feel.hpp"
#include "effects/timer_service.hpp"
#include "effects/wheel_slip.hpp"

namespace effects {

struct UiEffect;

// Builds the objects of one UiEffect: its zones (owned), the user's seat and backrest gains, the
// output stream's sample rate, the settings record and the time services.
using EffectConstructor = EffectList (*)(ZoneList zones, float seat_gain, float backrest_gain,
                                         std::uint32_t sample_rate, const UiEffect& settings,
                                         const EffectEnv& env);

}  // namespace effects
