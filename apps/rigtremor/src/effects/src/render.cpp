#include "effects/render.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace effects {
namespace {

constexpr auto kNever = std::chrono::nanoseconds::max();

// The mixer's limit: |x| > 1 becomes ±1; NaN stays NaN (the sample conversion deals with it).
float limit(float x) {
  return std::fabs(x) > 1.0f ? std::copysign(1.0f, x) : x;
}

void apply(const EffectList& effects, const ScenarioEvent& event) {
  if (const auto* state = std::get_if<telemetry::CarState>(&event.event)) {
    for (const auto& effect : effects) {
      effect->update(*state);
    }
    return;
  }
  const telemetry::CarState empty{};
  for (const auto& effect : effects) {
    effect->update(empty);
    effect->reset();
  }
}

// Adds one effect's routed sample to `mix`: within the effect a later zone replaces an earlier one on
// a shared channel; across effects the values add up (zeros skipped).
void add_effect(std::span<const ZoneAmplitude> zones, ZoneGains gains, float sample, SeatLayout layout,
                std::span<float> mix) {
  std::array<float, 8> routed{};
  for (const auto& zone : zones) {
    const float gain = is_backrest_zone(zone.zone) ? gains.backrest : gains.seat;
    routed[channel_for_zone(layout, zone.zone)] = (gain * zone.amplitude) * sample;
  }
  for (std::size_t c = 0; c < mix.size(); ++c) {
    if (routed[c] != 0.0f) {
      mix[c] += routed[c];
    }
  }
}

}  // namespace

void OfflineEnv::advance_to(std::chrono::nanoseconds time) {
  const auto start = clock_.steady_now() - now_;
  for (;;) {
    const auto deadline = timers_.next_deadline();
    if (!deadline || *deadline - start > time) {
      break;
    }
    const auto at = std::max<std::chrono::nanoseconds>(*deadline - start, now_);
    clock_.advance(at - now_);
    now_ = at;
    timers_.run_due();
  }
  if (time > now_) {
    clock_.advance(time - now_);
    now_ = time;
  }
}

ScenarioPlayer::ScenarioPlayer(const EffectList& effects, OfflineEnv& env,
                               std::span<const ScenarioEvent> events, std::uint32_t sample_rate)
    : effects_(&effects), env_(&env), events_(events), sample_rate_(sample_rate), next_due_(kNever) {
  refresh_next_deadline();
}

std::chrono::nanoseconds ScenarioPlayer::frame_time(std::uint64_t frame) const {
  constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
  const std::uint64_t nanos =
      frame / sample_rate_ * kNanosPerSecond + frame % sample_rate_ * kNanosPerSecond / sample_rate_;
  return std::chrono::nanoseconds{static_cast<std::int64_t>(nanos)};
}

void ScenarioPlayer::refresh_next_deadline() {
  next_due_ = next_event_ < events_.size() ? events_[next_event_].at : kNever;
  if (const auto deadline = env_->timers().next_deadline()) {
    const auto start = env_->clock().steady_now() - env_->now();
    next_due_ = std::min<std::chrono::nanoseconds>(next_due_, *deadline - start);
  }
}

void ScenarioPlayer::advance_to_frame(std::uint64_t frame) {
  const auto time = frame_time(frame);
  if (time < next_due_) {
    return;
  }
  while (next_event_ < events_.size() && events_[next_event_].at <= time) {
    env_->advance_to(events_[next_event_].at);
    apply(*effects_, events_[next_event_]);
    ++next_event_;
  }
  env_->advance_to(time);
  refresh_next_deadline();
}

std::vector<float> EffectTrack::zone_samples(SeatZone zone) const {
  const auto found =
      std::find_if(zones.rbegin(), zones.rend(), [zone](const auto& z) { return z.zone == zone; });
  if (found == zones.rend()) {
    return {};
  }
  const float gain = (is_backrest_zone(zone) ? gains.backrest : gains.seat) * found->amplitude;
  std::vector<float> out;
  out.reserve(signal.size());
  for (float sample : signal) {
    out.push_back(gain * sample);
  }
  return out;
}

Rendering render_effects(const EffectList& effects, OfflineEnv& env, std::span<const ScenarioEvent> events,
                         std::uint32_t sample_rate, std::size_t frames) {
  Rendering rendering;
  rendering.sample_rate = sample_rate;
  for (const auto& effect : effects) {
    const auto zones = effect->active_zones();
    EffectTrack track{effect->name(), ZoneList(zones.begin(), zones.end()), effect->zone_gains(), {}};
    track.signal.reserve(frames);
    rendering.tracks.push_back(std::move(track));
  }
  ScenarioPlayer player(effects, env, events, sample_rate);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    player.advance_to_frame(frame);
    for (std::size_t i = 0; i < effects.size(); ++i) {
      rendering.tracks[i].signal.push_back(effects[i]->next_sample());
    }
  }
  return rendering;
}

void mix_frame(const EffectList& effects, SeatLayout layout, std::span<float> frame) {
  std::fill(frame.begin(), frame.end(), 0.0f);
  for (const auto& effect : effects) {
    const float sample = effect->next_sample();
    add_effect(effect->active_zones(), effect->zone_gains(), sample, layout, frame);
  }
  for (float& value : frame) {
    value = limit(value);
  }
}

std::vector<float> mix_channels(const Rendering& rendering, SeatLayout layout) {
  const std::size_t channels = channel_count(layout);
  std::vector<float> out(rendering.frames() * channels, 0.0f);
  for (std::size_t frame = 0; frame < rendering.frames(); ++frame) {
    const std::span<float> mix(out.data() + frame * channels, channels);
    for (const auto& track : rendering.tracks) {
      add_effect(track.zones, track.gains, track.signal[frame], layout, mix);
    }
    for (float& value : mix) {
      value = limit(value);
    }
  }
  return out;
}

std::vector<float> render_mix(const EffectList& effects, OfflineEnv& env,
                              std::span<const ScenarioEvent> events, std::uint32_t sample_rate,
                              std::size_t frames, SeatLayout layout) {
  const std::size_t channels = channel_count(layout);
  std::vector<float> out(frames * channels, 0.0f);
  ScenarioPlayer player(effects, env, events, sample_rate);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    player.advance_to_frame(frame);
    mix_frame(effects, layout, std::span<float>(out.data() + frame * channels, channels));
  }
  return out;
}

}  // namespace effects
