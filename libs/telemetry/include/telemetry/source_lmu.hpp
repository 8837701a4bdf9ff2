#pragma once
// The Le Mans Ultimate source: reads the buffers our game plug-in publishes and converts the player's
// vehicle (the first scoring vehicle marked as the player, matched to the telemetry entry of the same
// id) into a car state.
//
// Class parameters (slip gain, slip-angle gain, suspension gain) are process-wide: a player's class
// "GT3" or "GTE" sets (0.4, 0.75, 0.6), "LMP2" or "Hyper" sets (0.4, 0.7, 1.0); any other class keeps
// the values last set. ABS is detected, for class "GT3" only, from how fast the front-left
// longitudinal contact-patch velocity changes under braking; the detection window belongs to the
// session (it starts empty with each session's first sample).
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "gamelink/lmu.hpp"
#include "support/clock.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/source.hpp"

namespace telemetry {

struct LmuClassParameters {
  float slip_gain = 0.4F;
  float slip_angle_gain = 0.75F;
  float suspension_gain = 0.6F;
  friend bool operator==(const LmuClassParameters&, const LmuClassParameters&) = default;
};
// The process-wide values (for tests: reset_lmu_class_parameters puts back the initial ones).
[[nodiscard]] LmuClassParameters lmu_class_parameters();
void reset_lmu_class_parameters();

// The ABS detection state of one session.
struct LmuAbsState {
  struct Entry {
    support::Clock::SteadyTime at;
    float value;
  };
  std::deque<Entry> window;
  std::optional<support::Clock::SteadyTime> abs_until;
};

// The conversion of one buffer set at monotonic time `now`. Without the player's vehicle in both
// copies the result is the empty state (every value 0, gear absent) and `abs` is untouched. Car states
// carry no game: the session names it.
[[nodiscard]] CarState car_state_from_lmu(const gamelink::LmuBufferSet& buffers, double ms_since_last_update,
                                          support::Uint128 ms_since_epoch, LmuAbsState& abs,
                                          support::Clock::SteadyTime now);

// The game policy for PollingSource. `mapping_prefix` goes in front of the buffer names (tests and the
// fake game); empty for the plug-in's own names.
class LmuGame : public GamePolicyTypes<SourceKind::Lmu, gamelink::LmuReader, gamelink::LmuBufferSet> {
 public:
  explicit LmuGame(std::string mapping_prefix = {}, support::Clock& clock = support::system_clock())
      : prefix_(std::move(mapping_prefix)), clock_(&clock) {}
  LmuGame(LmuGame&& other) noexcept : prefix_(std::move(other.prefix_)), clock_(other.clock_) {}

  Connected connect(const gamelink::WaitBudget& budget) const;
  Polled read(Client& client, const gamelink::WaitBudget& budget) const;
  // A session's first sample (`previous` null) starts a new ABS window.
  CarState convert(const Sample& sample, const CarState* previous, double ms,
                   support::Uint128 epoch_ms) const;

 private:
  std::string prefix_;
  support::Clock* clock_;
  mutable std::mutex abs_mutex_;  // guards abs_ (conversions of one source run one at a time anyway)
  mutable LmuAbsState abs_;
};

}  // namespace telemetry
