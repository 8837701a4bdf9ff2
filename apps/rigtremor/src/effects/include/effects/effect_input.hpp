#pragma once
// What the effects are given of each car state. A value the game sent that is no finite number (NaN,
// ±infinity) is a missing value: the car state's JSON shows it as null, and no effect may take it
// into an amplitude, a frequency or a phase (one NaN slip or travel used to drive a channel to full
// scale). A missing optional value is absent, as its null reads back from a recording; a missing
// required value is the last finite one handed on (0 before any), so whatever it drives stays as it
// was. Finite values pass unchanged.
//
// One per feed of car states (the effect thread, the offline renderer), used on that feed's thread.
#include "telemetry/car_state.hpp"

namespace effects {

class EffectInput {
 public:
  // The car state to hand to the effects in place of `state`; valid until the next call. No
  // allocation.
  const telemetry::CarState& next(const telemetry::CarState& state);
  // A session has ended: the empty car state's zeros are the last values again.
  void reset() { last_ = telemetry::CarState{}; }

 private:
  telemetry::CarState last_;  // every number finite
};

}  // namespace effects
