#pragma once
// Offline rendering: plays a timed list of car states (a scripted scenario or a recording) through a
// set of effects at a sample rate, with time, timers and the estimator's clock all driven by the
// sample position, so the same input always gives the same samples. Used by tests, benchmarks and
// tools/render-effects.
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "effects/effect.hpp"
#include "effects/effect_input.hpp"
#include "effects/seat.hpp"
#include "effects/timer_service.hpp"
#include "support/clock.hpp"
#include "telemetry/car_state.hpp"

namespace effects {

// A virtual clock and the timers that run on it. The renderer moves the time to each event and timer
// it handles (not to every frame: nothing reads the clock in between). Build the effects with env()
// before rendering.
class OfflineEnv {
 public:
  OfflineEnv() : timers_(clock_) {}
  OfflineEnv(const OfflineEnv&) = delete;
  OfflineEnv& operator=(const OfflineEnv&) = delete;

  EffectEnv env() { return EffectEnv{&clock_, &timers_}; }
  support::VirtualClock& clock() { return clock_; }
  ManualTimerService& timers() { return timers_; }
  // Time since the start of the rendering, as far as it was advanced.
  [[nodiscard]] std::chrono::nanoseconds now() const { return now_; }

  // Moves time forward to `time` (never back), firing every timer at its own deadline on the way.
  void advance_to(std::chrono::nanoseconds time);

 private:
  support::VirtualClock clock_;
  ManualTimerService timers_;
  std::chrono::nanoseconds now_{0};
};

// The end of a session, as the effect thread handles it: every effect gets an empty car state, then
// a reset.
struct SessionStop {};

struct ScenarioEvent {
  std::chrono::nanoseconds at{0};  // since the start of the rendering
  std::variant<telemetry::CarState, SessionStop> event;
};

// Hands the events to the effects at their times, as a sample position advances, as the effect
// thread does (missing values as effects/effect_input.hpp gives them).
class ScenarioPlayer {
 public:
  // `events` must be sorted by time and outlive the player.
  ScenarioPlayer(const EffectList& effects, OfflineEnv& env, std::span<const ScenarioEvent> events,
                 std::uint32_t sample_rate);

  // Applies every event and fires every timer due by the time of `frame` (frame / sample_rate
  // seconds), each at its own time. Frames must not go backwards.
  void advance_to_frame(std::uint64_t frame);

 private:
  [[nodiscard]] std::chrono::nanoseconds frame_time(std::uint64_t frame) const;
  void refresh_next_deadline();

  const EffectList* effects_;
  EffectInput input_;
  OfflineEnv* env_;
  std::span<const ScenarioEvent> events_;
  std::size_t next_event_ = 0;
  std::uint32_t sample_rate_;
  std::chrono::nanoseconds next_due_;  // earliest of the next event and the next timer
};

// One effect's output over a rendering.
struct EffectTrack {
  std::string name;
  ZoneList zones;
  ZoneGains gains;
  std::vector<float> signal;  // next_sample(), one per frame

  // The zone's samples as the mixer routes them: (gain × amplitude) × signal, the gain being the
  // backrest gain for backrest zones. Empty when the effect does not play on `zone`; for a zone listed
  // twice, its last entry.
  [[nodiscard]] std::vector<float> zone_samples(SeatZone zone) const;
};

struct Rendering {
  std::uint32_t sample_rate = 0;
  std::vector<EffectTrack> tracks;  // in effect list order
  [[nodiscard]] std::size_t frames() const { return tracks.empty() ? 0 : tracks.front().signal.size(); }
};

// Renders `frames` frames of every effect, feeding `events` at their times.
Rendering render_effects(const EffectList& effects, OfflineEnv& env, std::span<const ScenarioEvent> events,
                         std::uint32_t sample_rate, std::size_t frames);

// Mixes an effect list into a seat layout's channels, one frame at a time, as the output stream
// does: each effect's next sample times (gain × amplitude) for each of its zones on the zone's channel
// (a later zone of one effect replaces an earlier one on a shared channel), summed over the effects
// and limited to ±1. The zones and gains are read once, here; the list must outlive the mixer and
// not change while it is used.
class FrameMixer {
 public:
  FrameMixer(const EffectList& effects, SeatLayout layout);

  [[nodiscard]] std::size_t channels() const { return channels_; }
  // Advances every effect by one sample and writes channels() values to `frame`. No allocation.
  void mix(std::span<float> frame);

  // The most frames one mix_block call takes.
  static constexpr std::size_t kBlockFrames = 256;
  // Advances every effect by `frames` (at most kBlockFrames) samples and writes them interleaved,
  // channels() values per frame, to `out`: the same values as `frames` mix() calls, computed an
  // effect's block at a time (with the widest vectors the processor has), leaving out the terms of
  // effects whose block is silent. When every effect's block is silent (every value +0) `out` is
  // left as it was and false returned; otherwise true. No allocation.
  bool mix_block(std::span<float> out, std::size_t frames);

 private:
  bool mix_block_baseline(std::span<float> out, std::size_t frames);
  bool mix_block_avx2(std::span<float> out, std::size_t frames);
  bool mix_block_avx512(std::span<float> out, std::size_t frames);
  bool mix_block_body(std::span<float> out, std::size_t frames);

  struct Route {
    std::uint16_t channel;
    float weight;  // gain × amplitude
  };
  struct Source {
    Effect* effect;
    std::uint32_t first_route;
    std::uint32_t routes;
    bool finite_weights;  // every route's weight is finite
  };

  // A channel's share of one effect's block: the effect's index in sources_ and the route's weight.
  struct Term {
    std::uint32_t source;
    float weight;
  };

  std::vector<Source> sources_;
  std::vector<Route> routes_;
  std::size_t channels_;
  // The routes again by channel, each channel's in effect order (the order mix() adds them):
  // channel c's are terms_[channel_terms_[c]] up to terms_[channel_terms_[c + 1]].
  std::vector<Term> terms_;
  std::array<std::uint32_t, 9> channel_terms_{};
  // Every effect's block, and the channels' limited sums of a block (sized once, at construction).
  std::vector<float> blocks_;
  std::vector<float> sums_;
  // Per effect, whether its block of this mix_block is added (not silent).
  std::vector<std::uint8_t> live_;
};

// The interleaved channels of a rendering through the layout's routing, mixed like mix_frame.
std::vector<float> mix_channels(const Rendering& rendering, SeatLayout layout);

// Renders and mixes in one pass without keeping the tracks (for long inputs).
std::vector<float> render_mix(const EffectList& effects, OfflineEnv& env,
                              std::span<const ScenarioEvent> events, std::uint32_t sample_rate,
                              std::size_t frames, SeatLayout layout);

}  // namespace effects
