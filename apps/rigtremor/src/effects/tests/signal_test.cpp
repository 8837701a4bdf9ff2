// Signal checks on rendered audio: frequencies by Goertzel, silence, and the absence of clicks and
// of non-finite samples, measured on the output rather than on the effects' internals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "effects/effect_kinds.hpp"
#include "effects/settings.hpp"
#include "effects_test_support.hpp"

namespace effects {
namespace {

using testing::at_ms;
using testing::kRate;

// Every seat zone at full amplitude, in `kAllZones` order.
ZoneList all_zones() {
  ZoneList zones;
  for (SeatZone zone : kAllZones) {
    zones.push_back({zone, 1.0f});
  }
  return zones;
}

// One UiEffect of each kind on the given zones, built through the registry constructors.
EffectList five_effects(const EffectEnv& env, const ZoneList& zones,
                        const std::optional<Customizations>& engine = {},
                        const std::optional<Customizations>& slip = {}) {
  EffectList list;
  // Each registry constructor may return several effect objects (road feel returns two), so all of
  // them are moved into one list.
  const auto add = [&](EffectList built) {
    for (auto& effect : built) {
      list.push_back(std::move(effect));
    }
  };
  // Only the engine and wheel-slip effects take customizations; the other three always get none.
  add(make_engine(zones, 0.8f, 0.8f, kRate, UiEffect{"engine", {}, 1.0f, engine}, env));
  add(make_gear_shift(zones, 0.8f, 0.8f, kRate, UiEffect{"gearShift", {}, 1.0f, std::nullopt}, env));
  add(make_abs(zones, 0.8f, 0.8f, kRate, UiEffect{"abs", {}, 1.0f, std::nullopt}, env));
  add(make_road_feel(zones, 0.8f, 0.8f, kRate, UiEffect{"roadFeel", {}, 1.0f, std::nullopt}, env));
  add(make_wheel_slip(zones, 0.8f, 0.8f, kRate, UiEffect{"wheelSlip", {}, 1.0f, slip}, env));
  return list;
}

// A lively drive: car states every 8 ms with wandering revs and slip, gear changes, ABS bursts and a
// rough road; iRacing in the second half so the estimator runs too.
std::vector<ScenarioEvent> busy_drive(double seconds, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<ScenarioEvent> events;
  float rpm = 3000.0f;
  int gear = 1;
  for (double ms = 0.0; ms < seconds * 1000.0; ms += 8.0) {
    // The revs take a random walk of up to ±400 rpm per 8 ms step, held between 800 and 8000,
    // which bounds the engine tone between about 13.3 Hz and 133.3 Hz.
    rpm = std::clamp(rpm + (unit(random) - 0.5f) * 800.0f, 800.0f, 8000.0f);
    // 296 ms is 37 steps of 8 ms, so the gear is redrawn on every 37th event.
    if (static_cast<int>(ms) % 296 == 0) {
      gear = 1 + static_cast<int>(unit(random) * 6.0f);
    }
    events.push_back(at_ms(ms, testing::car([&](telemetry::CarState& s) {
                             // Switches to iRacing only after the first half of the run.
                             const bool iracing = ms > seconds * 500.0;
                             if (iracing) {
                               s.game = telemetry::Game::IRacing;
                             }
                             s.rpm = static_cast<int>(rpm);
                             s.gear = gear;
                             // ABS is on for one 100 ms window out of every three.
                             s.abs = static_cast<int>(ms / 100.0) % 3 == 0;
                             s.speed_kph = 40.0f + 160.0f * unit(random);
                             s.wheels.front_left.slip = 12.0f * unit(random);
                             s.wheels.front_right.slip = 12.0f * unit(random);
                             s.wheels.rear_left.slip = 12.0f * unit(random);
                             s.wheels.rear_right.slip = 12.0f * unit(random);
                             // Only the front-left and rear-right wheels get road roughness, so
                             // both the front and the rear road-feel effects have input.
                             s.wheels.front_left.suspension_travel = 0.02f * unit(random);
                             s.wheels.rear_right.suspension_travel = 0.02f * unit(random);
                             s.velocity_vector.x = s.speed_kph / 3.6f;
                             s.velocity_vector.y = 8.0f * (unit(random) - 0.5f);
                             s.yaw_rate = unit(random) - 0.5f;
                             s.driver_input.steering_angle.radians = 2.0f * (unit(random) - 0.5f);
                             s.acceleration_vector.lateral.m_s_2 = 20.0f * (unit(random) - 0.5f);
                           })));
  }
  return events;
}

// The highest frequency each effect object can play in busy_drive (the ABS envelope adds its own).
double highest_frequency(const std::string& name) {
  // Engine names are matched exactly and wheel-slip names by prefix, since wheel slip can build
  // several named objects. Road-feel names fall through to the 42 Hz default.
  if (name == "engine") {
    // The top of the rpm range in `busy_drive` is 8000 rpm, which is 8000 / 60 ≈ 133.3 Hz.
    return 8000.0 / 60.0;
  }
  if (name == "abs") {
    return 42.0 + 18.0;
  }
  if (name.starts_with("wheel_slip")) {
    return 200.0 / 8.0 + 52.0;
  }
  return 42.0;  // gear shift 38 Hz, road feel 35..42 Hz
}

TEST(RenderedSignal, ThreeThousandRpmIsAFiftyHertzToneOnTheEnginesZonesOnly) {
  OfflineEnv env;
  const ZoneList engine_zones = {{SeatZone::SeatFrontLeft, 0.4f}, {SeatZone::BackrestBottomLeft, 0.6f}};
  EffectList effects =
      make_engine(engine_zones, 0.8f, 0.5f, kRate, UiEffect{"engine", {}, 1.0f, std::nullopt}, env.env());
  // A silent ABS effect on other zones shares the mix.
  for (auto& effect : make_abs({{SeatZone::SeatMiddleRight, 1.0f}}, 0.8f, 0.5f, kRate,
                               UiEffect{"abs", {}, 1.0f, std::nullopt}, env.env())) {
    effects.push_back(std::move(effect));
  }
  // 3000 rpm is 3000 / 60 = 50 Hz.
  const std::vector<ScenarioEvent> events = {at_ms(0, testing::rpm_state(3000))};
  // Renders 1.25 s and skips the first quarter second, so the span holds 8 channels × `kRate`
  // frames, the last second after the amplitude has settled.
  const auto mixed = render_mix(effects, env, events, kRate, kRate * 5 / 4, SeatLayout::EightChannelSeat);
  const std::span<const float> settled(mixed.data() + 8 * kRate / 4, 8 * kRate);  // the last second

  const auto front_left = testing::channel_of(settled, 8, 0);
  const auto bottom_left = testing::channel_of(settled, 8, 2);
  // The expected amplitudes show that the first gain scales seat zones and the second scales
  // backrest zones: 0.8 × 0.4 = 0.32 on channel 0, and 0.5 × 0.6 = 0.30 on channel 2.
  EXPECT_NEAR(testing::tone_amplitude(front_left, 50.0), 0.8 * 0.4, 1e-3);
  EXPECT_NEAR(testing::tone_amplitude(bottom_left, 50.0), 0.5 * 0.6, 1e-3);
  // Half and double the tone and its close neighbours must stay near zero, so the tone is a clean
  // 50 Hz with no harmonics or drift.
  for (double other : {25.0, 49.0, 51.0, 100.0, 150.0}) {
    EXPECT_LT(testing::tone_amplitude(front_left, other), 1e-3) << other << " Hz";
  }
  // The silent ABS effect is on channel 5, so this also checks that a quiet effect adds exactly
  // zero to the mix.
  for (std::size_t channel : {1, 3, 4, 5, 6, 7}) {
    EXPECT_EQ(testing::max_abs(testing::channel_of(settled, 8, channel)), 0.0f) << "channel " << channel;
  }

  // The same seat through the headphone routing: seat zones left, backrest right.
  OfflineEnv headphone_env;
  const auto engine = make_engine(engine_zones, 0.8f, 0.5f, kRate, UiEffect{"engine", {}, 1.0f, std::nullopt},
                                  headphone_env.env());
  const auto stereo = render_mix(engine, headphone_env, events, kRate, kRate * 5 / 4, SeatLayout::HeadPhones);
  const std::span<const float> stereo_settled(stereo.data() + 2 * kRate / 4, 2 * kRate);
  // On headphones the seat zone goes to channel 0 and the backrest zone to channel 1, with the
  // same amplitudes as on the seat.
  EXPECT_NEAR(testing::tone_amplitude(testing::channel_of(stereo_settled, 2, 0), 50.0), 0.32, 1e-3);
  EXPECT_NEAR(testing::tone_amplitude(testing::channel_of(stereo_settled, 2, 1), 50.0), 0.30, 1e-3);
}

TEST(RenderedSignal, AmplitudeChangesMakeNoStepLargerThanOneSampleOfTheSine) {
  OfflineEnv env;
  const auto effects = five_effects(env.env(), {{SeatZone::SeatFrontLeft, 1.0f}});
  const auto events = busy_drive(4.0, 7);
  const Rendering rendering = render_effects(effects, env, events, kRate, 4 * kRate);
  for (const auto& track : rendering.tracks) {
    SCOPED_TRACE(track.name);
    const float peak = testing::max_abs(track.signal);
    // A track that stays near silence would pass the step test trivially, so each one must reach
    // at least 0.05.
    EXPECT_GT(peak, 0.05f) << "the scenario must exercise every effect";
    // A sine of amplitude A at frequency f changes by at most A × 2π × f / rate between samples. A
    // 2% margin and a small absolute term leave room for rounding, so any jump above that means an
    // amplitude change was not smoothed.
    const double bound = peak * 2.0 * std::numbers::pi * highest_frequency(track.name) / kRate * 1.02 + 1e-6;
    double worst = 0.0;
    std::size_t at = 0;
    for (std::size_t i = 1; i < track.signal.size(); ++i) {
      const double step = std::fabs(static_cast<double>(track.signal[i]) - track.signal[i - 1]);
      if (step > worst) {
        worst = step;
        at = i;
      }
    }
    EXPECT_LE(worst, bound) << "largest step at sample " << at;
  }
}

TEST(RenderedSignal, EveryEffectFallsSilentAfterASessionStop) {
  OfflineEnv env;
  const auto effects = five_effects(env.env(), all_zones());
  auto events = busy_drive(1.0, 11);
  events.push_back(testing::stop_at_ms(1000.0));
  const Rendering rendering = render_effects(effects, env, events, kRate, 2 * kRate);
  // Every signal reaches its next zero crossing within half a period of its lowest frequency; the
  // engine runs at least 800 rpm (13.3 Hz) here.
  const std::size_t silent_from = testing::frames_for_ms(1000.0 + 1000.0 / 13.3 / 2.0) + 1;
  for (const auto& track : rendering.tracks) {
    SCOPED_TRACE(track.name);
    const std::span<const float> after(track.signal.data() + silent_from, track.signal.size() - silent_from);
    EXPECT_EQ(testing::max_abs(after), 0.0f);
  }
}

TEST(RenderedSignal, DegenerateSettingsAndBrokenInputsNeverYieldNonFiniteSamples) {
  OfflineEnv env;
  // Degenerate customizations: an rpm range of zero width, start slip equal to max slip as a
  // string and as zero, and start slip above max slip.
  const auto effects =
      five_effects(env.env(), all_zones(), Customizations{{"rpm_min", 4000}, {"rpm_max", 4000}},
                   Customizations{{"front_left__start_slip", "2.0"},
                                  {"front_left__max_slip", "2.0"},
                                  {"rear_left__start_slip", 0},
                                  {"rear_left__max_slip", 0},
                                  {"rear_right__start_slip", "5"},
                                  {"rear_right__max_slip", "1"}});
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<ScenarioEvent> events;
  double ms = 0.0;
  // Two game settings × five bad values × three rpm values give 30 events 8 ms apart, so the stop
  // comes at 240 ms.
  for (auto game : {std::optional<telemetry::Game>{}, std::optional{telemetry::Game::IRacing}}) {
    for (float bad : {kNan, kInf, -kInf, 0.0f, 2.0f}) {
      for (int rpm : {0, 4000, 9000}) {
        events.push_back(at_ms(ms, testing::car([&](telemetry::CarState& s) {
                                 s.game = game;
                                 s.rpm = rpm;
                                 s.max_rpm = 4000;
                                 s.gear = rpm / 1000;
                                 s.abs = rpm > 0;
                                 // When the bad value is 0, speed is set to 100 km/h instead, so a
                                 // zero-speed case does not replace the zero-input case.
                                 s.speed_kph = bad == 0.0f ? 100.0f : bad;
                                 s.yaw_rate = bad;
                                 s.velocity_vector = {bad, bad, bad};
                                 s.driver_input.steering_angle.radians = bad;
                                 s.acceleration_vector.lateral.m_s_2 = bad;
                                 for (auto* wheel : {&s.wheels.front_left, &s.wheels.front_right,
                                                     &s.wheels.rear_left, &s.wheels.rear_right}) {
                                   wheel->slip = bad;
                                   // Only the 2.0 case supplies a calculated slip, so the other
                                   // cases test the path where no calculated slip is present.
                                   wheel->calculated_slip = bad == 2.0f ? std::optional(2.0f) : std::nullopt;
                                   wheel->suspension_travel = bad;
                                 }
                               })));
        ms += 8.0;
      }
    }
  }
  events.push_back(testing::stop_at_ms(ms));
  // Renders 200 ms past the stop, so the fade-out after bad input is checked too.
  const Rendering rendering = render_effects(effects, env, events, kRate, testing::frames_for_ms(ms + 200.0));
  for (const auto& track : rendering.tracks) {
    SCOPED_TRACE(track.name);
    for (std::size_t i = 0; i < track.signal.size(); ++i) {
      ASSERT_TRUE(std::isfinite(track.signal[i])) << "sample " << i;
    }
  }
  // Even summed over all zones of the eight-channel seat, each sample must stay finite and within
  // [−1, 1].
  const auto mixed = mix_channels(rendering, SeatLayout::EightChannelSeat);
  for (float sample : mixed) {
    ASSERT_TRUE(std::isfinite(sample));
    ASSERT_LE(std::fabs(sample), 1.0f);
  }
}

}  // namespace
}  // namespace effects
