/*
 * Turns effects and a timed scenario into samples. ScenarioPlayer steps an OfflineEnv's clock and
 * manual timers frame by frame and applies each scenario event to every effect at its own time.
 * render_effects records each effect's raw signal, and mix_channels routes and limits those
 * signals afterwards. render_mix and FrameMixer::mix do the same routing live, one frame at a
 * time. FrameMixer::mix_block computes up to kBlockFrames frames at once, adding terms in the same
 * order and with the same +0 start, so its output matches mix() bit for bit.
 */
#include "effects/render.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "effects/vector_paths.hpp"

namespace effects {
namespace {

// Deadline used when no event or timer remains, so advance_to_frame's early return then holds for
// every later frame.
constexpr auto kNever = std::chrono::nanoseconds::max();

// The mixer's limit: |x| > 1 becomes ±1; NaN stays NaN (the sample conversion deals with it).
[[gnu::always_inline]] inline float limit(float x) {
  return std::fabs(x) > 1.0f ? std::copysign(1.0f, x) : x;
}

// A CarState passes through input.next and goes to every effect. Any other event resets the input,
// gives every effect a default-constructed state once, and then resets the effect.
void apply(const EffectList& effects, EffectInput& input, const ScenarioEvent& event) {
  if (const auto* state = std::get_if<telemetry::CarState>(&event.event)) {
    const telemetry::CarState& given = input.next(*state);
    for (const auto& effect : effects) {
      effect->update(given);
    }
    return;
  }
  input.reset();
  const telemetry::CarState empty{};
  for (const auto& effect : effects) {
    effect->update(empty);
    effect->reset();
  }
}

// The channels an effect's zones feed, with their weights: within one effect the later zone on a
// shared channel wins.
template <class Emit>
void route_zones(std::span<const ZoneAmplitude> zones, ZoneGains gains, SeatLayout layout, Emit&& emit) {
  // Indexed by channel number. The optional tells an unrouted channel apart from one routed with a
  // weight of 0, which is still emitted.
  std::array<std::optional<float>, 8> weights;
  for (const auto& zone : zones) {
    const float gain = is_backrest_zone(zone.zone) ? gains.backrest : gains.seat;
    weights[channel_for_zone(layout, zone.zone)] = gain * zone.amplitude;
  }
  for (std::uint16_t channel = 0; channel < weights.size(); ++channel) {
    if (weights[channel]) {
      emit(channel, *weights[channel]);
    }
  }
}

// Adding a zero never changes a sum that started at +0, so every routed value is simply added.
}  // namespace

// start is the clock reading at offline time zero. Each timer due at or before time runs after the
// clock has moved to its deadline, so its action sees that moment as now. A deadline already
// behind now_ runs at now_, because at never drops below it. Finally the clock moves on to time; a
// time earlier than now_ leaves both the clock and now_ unchanged.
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

// Whole seconds and the remainder are converted separately to keep the product with 1e9 small. For
// example, at 48000 frames per second, frame 72000 is 1 s plus 24000 * 1e9 / 48000, giving
// 1500000000 ns; any fractional nanosecond is truncated.
std::chrono::nanoseconds ScenarioPlayer::frame_time(std::uint64_t frame) const {
  constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
  const std::uint64_t nanos =
      frame / sample_rate_ * kNanosPerSecond + frame % sample_rate_ * kNanosPerSecond / sample_rate_;
  return std::chrono::nanoseconds{static_cast<std::int64_t>(nanos)};
}

// next_due_ becomes the earlier of the next scenario event and the next timer deadline, with the
// deadline converted to offline time.
void ScenarioPlayer::refresh_next_deadline() {
  next_due_ = next_event_ < events_.size() ? events_[next_event_].at : kNever;
  if (const auto deadline = env_->timers().next_deadline()) {
    const auto start = env_->clock().steady_now() - env_->now();
    next_due_ = std::min<std::chrono::nanoseconds>(next_due_, *deadline - start);
  }
}

void ScenarioPlayer::advance_to_frame(std::uint64_t frame) {
  const auto time = frame_time(frame);
  // Until a frame reaches next_due_ there is no event or timer to process, so the clock is not
  // moved at all.
  if (time < next_due_) {
    return;
  }
  // Before each event is applied, the timers due up to its time run, so effects see events and
  // timer actions in time order.
  while (next_event_ < events_.size() && events_[next_event_].at <= time) {
    env_->advance_to(events_[next_event_].at);
    apply(*effects_, input_, events_[next_event_]);
    ++next_event_;
  }
  env_->advance_to(time);
  refresh_next_deadline();
}

// The search runs from the back, so the last entry for a zone wins, as it does in route_zones. An
// unlisted zone gives an empty vector.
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

// Builds one track per effect in list order, so tracks[i] belongs to effects[i]. Each frame first
// advances the scenario and then pulls one sample from every effect.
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

// Builds two views of the same routing. routes_ is grouped per effect for mix(). terms_ is grouped
// per channel for mix_block, where channel_terms_[c] up to channel_terms_[c + 1] bounds channel
// c's terms. live_ starts at 1 for every effect.
FrameMixer::FrameMixer(const EffectList& effects, SeatLayout layout)
    : channels_(channel_count(layout)),
      blocks_(kBlockFrames * effects.size()),
      sums_(kBlockFrames * channel_count(layout)),
      live_(effects.size(), 1) {
  for (const auto& effect : effects) {
    const auto first = static_cast<std::uint32_t>(routes_.size());
    bool finite = true;
    route_zones(effect->active_zones(), effect->zone_gains(), layout,
                [&](std::uint16_t channel, float weight) {
                  routes_.push_back({channel, weight});
                  finite = finite && std::isfinite(weight);
                });
    // finite records whether every weight of this effect is finite; mix_block_body reads it to
    // decide whether a silent block can be skipped.
    sources_.push_back({effect.get(), first, static_cast<std::uint32_t>(routes_.size()) - first, finite});
  }
  for (std::size_t c = 0; c < channels_; ++c) {
    channel_terms_[c] = static_cast<std::uint32_t>(terms_.size());
    // Sources are the outer loop, so inside each channel the terms stay in effect order, the same
    // order in which mix() adds them.
    for (std::uint32_t s = 0; s < sources_.size(); ++s) {
      for (std::uint32_t r = 0; r < sources_[s].routes; ++r) {
        const Route& route = routes_[sources_[s].first_route + r];
        if (route.channel == c) {
          terms_.push_back({s, route.weight});
        }
      }
    }
  }
  channel_terms_[channels_] = static_cast<std::uint32_t>(terms_.size());
}

// Pulls exactly one sample from every effect, adds each weighted sample into its channel's sum
// starting from +0, and limits only the first channels_ sums.
void FrameMixer::mix(std::span<float> frame) {
  std::array<float, 8> sum{};
  const Route* routes = routes_.data();
  for (const Source& source : sources_) {
    const float sample = source.effect->next_sample();
    const Route* end = routes + source.first_route + source.routes;
    for (const Route* route = routes + source.first_route; route != end; ++route) {
      sum[route->channel] += route->weight * sample;
    }
  }
  for (std::size_t c = 0; c < channels_; ++c) {
    frame[c] = limit(sum[c]);
  }
}

namespace {

// Channel-major sums (kBlockFrames apart) to interleaved frames; N known, so the loop vectorises
// with shuffles instead of one store per sample.
template <std::size_t N>
[[gnu::always_inline]] inline void interleave(const float* sums, float* out, std::size_t frames) {
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < N; ++c) {
      out[f * N + c] = sums[c * FrameMixer::kBlockFrames + f];
    }
  }
}

}  // namespace

// Fills blocks_ with frames samples per effect, sums each channel into sums_ (channel-major,
// kBlockFrames apart), then interleaves into out. When no live effect has a route, it returns
// false and out is left untouched, so the caller must treat the block as zeros.
[[gnu::always_inline]] inline bool FrameMixer::mix_block_body(std::span<float> out, std::size_t frames) {
  bool any = false;
  for (std::size_t s = 0; s < sources_.size(); ++s) {
    const bool written =
        sources_[s].effect->next_samples(std::span<float>(blocks_.data() + s * kBlockFrames, frames));
    // A silent effect's products are zeros, which leave a sum that started at +0 as it was; a
    // weight that is not finite would make them NaN, so such an effect is always added.
    const bool live = written || !sources_[s].finite_weights;
    live_[s] = live ? 1 : 0;
    any = any || (live && sources_[s].routes > 0);
  }
  if (!any) {
    return false;  // every channel +0
  }
  // Per channel, its effects' terms are added in effect order from +0, as mix() adds them, so every
  // frame comes out bit for bit the same: the first term onto +0 (which turns a −0 product into +0),
  // the last one limited on the way out, one pass per term.
  for (std::size_t c = 0; c < channels_; ++c) {
    float* sum = sums_.data() + c * kBlockFrames;
    const Term* term = terms_.data() + channel_terms_[c];
    const Term* end = terms_.data() + channel_terms_[c + 1];
    // Dead terms are trimmed from both ends so the first and last passes below always read live
    // blocks. Dead terms in the middle are skipped inside the loop.
    while (term != end && live_[term->source] == 0) {
      ++term;
    }
    while (end != term && live_[(end - 1)->source] == 0) {
      --end;
    }
    if (term == end) {
      // Every term of this channel is silent, so the channel is +0 for the whole block.
      std::fill_n(sum, frames, 0.0f);
      continue;
    }
    const auto block_of = [this](const Term* t) { return blocks_.data() + t->source * kBlockFrames; };
    // A lone live term takes one pass that both starts from +0 and limits.
    if (end - term == 1) {
      const float* block = block_of(term);
      const float weight = term->weight;
      for (std::size_t f = 0; f < frames; ++f) {
        sum[f] = limit(0.0f + weight * block[f]);
      }
      continue;
    }
    {
      const float* block = block_of(term);
      const float weight = term->weight;
      for (std::size_t f = 0; f < frames; ++f) {
        sum[f] = 0.0f + weight * block[f];
      }
    }
    for (++term; term + 1 != end; ++term) {
      if (live_[term->source] == 0) {
        continue;
      }
      const float* block = block_of(term);
      const float weight = term->weight;
      for (std::size_t f = 0; f < frames; ++f) {
        sum[f] += weight * block[f];
      }
    }
    const float* block = block_of(term);
    const float weight = term->weight;
    for (std::size_t f = 0; f < frames; ++f) {
      sum[f] = limit(sum[f] + weight * block[f]);
    }
  }
  // The common channel counts get a fixed-N interleave. Any other count falls back to the generic
  // loop with the same layout.
  switch (channels_) {
    case 8:
      interleave<8>(sums_.data(), out.data(), frames);
      break;
    case 4:
      interleave<4>(sums_.data(), out.data(), frames);
      break;
    case 2:
      interleave<2>(sums_.data(), out.data(), frames);
      break;
    default:
      for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < channels_; ++c) {
          out[f * channels_ + c] = sums_[c * kBlockFrames + f];
        }
      }
  }
  return true;
}

bool FrameMixer::mix_block(std::span<float> out, std::size_t frames) {
  // frames is capped at the block buffers' size. out must still hold frames * channels_ values.
  frames = std::min(frames, kBlockFrames);
  switch (vector_path()) {
    case VectorPath::Avx512:
      return mix_block_avx512(out, frames);
    case VectorPath::Avx2:
      return mix_block_avx2(out, frames);
    case VectorPath::Baseline:
      break;
  }
  return mix_block_baseline(out, frames);
}

bool FrameMixer::mix_block_baseline(std::span<float> out, std::size_t frames) {
  return mix_block_body(out, frames);
}

[[gnu::target("avx2")]] bool FrameMixer::mix_block_avx2(std::span<float> out, std::size_t frames) {
  return mix_block_body(out, frames);
}

[[gnu::target("avx512f")]] bool FrameMixer::mix_block_avx512(std::span<float> out, std::size_t frames) {
  return mix_block_body(out, frames);
}

// Adds every track's routed signal into interleaved frames, track by track from +0, then limits
// each value once at the end.
std::vector<float> mix_channels(const Rendering& rendering, SeatLayout layout) {
  const std::size_t channels = channel_count(layout);
  std::vector<float> out(rendering.frames() * channels, 0.0f);
  for (const auto& track : rendering.tracks) {
    route_zones(track.zones, track.gains, layout, [&](std::uint16_t channel, float weight) {
      for (std::size_t frame = 0; frame < track.signal.size(); ++frame) {
        out[frame * channels + channel] += weight * track.signal[frame];
      }
    });
  }
  for (float& value : out) {
    value = limit(value);
  }
  return out;
}

// Reference path that mixes frame by frame through FrameMixer::mix. The mixer is built after the
// player, from the same effect list.
std::vector<float> render_mix(const EffectList& effects, OfflineEnv& env,
                              std::span<const ScenarioEvent> events, std::uint32_t sample_rate,
                              std::size_t frames, SeatLayout layout) {
  const std::size_t channels = channel_count(layout);
  std::vector<float> out(frames * channels, 0.0f);
  ScenarioPlayer player(effects, env, events, sample_rate);
  FrameMixer mixer(effects, layout);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    player.advance_to_frame(frame);
    mixer.mix(std::span<float>(out.data() + frame * channels, channels));
  }
  return out;
}

}  // namespace effects
