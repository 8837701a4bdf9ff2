/*
 * Tests the ABS effect on a single full-gain zone, rendered offline, using track 0 as its signal.
 * They check that sound starts and stops only at a carrier zero crossing. They check the 42 Hz
 * carrier and its 18 Hz envelope in the spectrum. They also check that make_abs ignores
 * customizations and scales its gains.
 */
#include "effects/abs.hpp"

#include <gtest/gtest.h>

#include "effects/settings.hpp"
#include "effects_test_support.hpp"

namespace effects {
namespace {

using testing::at_ms;
using testing::frames_for_ms;
using testing::kRate;

telemetry::CarState abs_state(bool on) {
  return testing::car([&](telemetry::CarState& s) { s.abs = on; });
}

EffectList abs_effect() {
  EffectList list;
  list.push_back(std::make_unique<Abs>(ZoneList{{SeatZone::SeatFrontLeft, 1.0f}}, 1.0f, 1.0f, kRate, 1.0f));
  return list;
}

std::vector<float> render(const EffectList& effects, const std::vector<ScenarioEvent>& events,
                          std::size_t frames) {
  OfflineEnv env;
  return render_effects(effects, env, events, kRate, frames).tracks.at(0).signal;
}

TEST(Abs, SwitchesOnAtTheFirstCarrierZeroCrossing) {
  const auto signal = render(abs_effect(), {at_ms(0, abs_state(true))}, 2000);
  // One carrier step is 2π·42/48000; the carrier first turns negative after half a period.
  const float step = 42.0f * kTwoPi / 48000.0f;
  // Half a carrier period is about 571 samples. The first non-zero sample is expected one index
  // before the first step whose phase passes π.
  const auto first_negative = static_cast<std::size_t>(std::ceil(3.14159265f / step));
  const auto [first, last] = testing::nonzero_span(signal);
  EXPECT_EQ(first, first_negative - 1) << "sample index of the first negative carrier value";
  EXPECT_LT(signal[first], 0.0f);
}

TEST(Abs, AFlagThatFlipsBackBeforeAZeroCrossingNeverSounds) {
  // 8 ms (384 frames) is shorter than half a carrier period, so the flag clears before the
  // amplitude can take effect.
  const auto signal = render(abs_effect(), {at_ms(0, abs_state(true)), at_ms(8, abs_state(false))}, 9600);
  EXPECT_EQ(testing::max_abs(signal), 0.0f);
}

TEST(Abs, HeldFlagGivesA42HzCarrierUnderAn18HzEnvelope) {
  const auto signal = render(abs_effect(), {at_ms(0, abs_state(true))}, 2 * kRate);
  // Skip the first second (start-up); 1 s holds whole cycles of every component.
  const std::span<const float> second(signal.data() + kRate, kRate);
  // sin(c)·(sin(m) + 1)/2 = sin(c)/2 + (cos(c − m) − cos(c + m))/4.
  EXPECT_NEAR(testing::tone_amplitude(second, 42.0), 0.5, 0.01);
  // The envelope's sidebands sit at 42 − 18 and 42 + 18 Hz.
  EXPECT_NEAR(testing::tone_amplitude(second, 24.0), 0.25, 0.01);
  EXPECT_NEAR(testing::tone_amplitude(second, 60.0), 0.25, 0.01);
  EXPECT_LT(testing::tone_amplitude(second, 18.0), 0.01);
  EXPECT_LT(testing::tone_amplitude(second, 84.0), 0.01);
  EXPECT_NEAR(testing::max_abs(second), 1.0f, 0.01f) << "the envelope peaks at full amplitude";
  // ... and touches 0 eighteen times a second: the peak within windows around the envelope's minima.
  const std::size_t first_minimum = kRate * 3 / 4 / 18;  // sin(m) = −1 at 3/4 of its period
  const std::span<const float> near_minimum(signal.data() + kRate + first_minimum - 40, 80);
  EXPECT_LT(testing::max_abs(near_minimum), 0.005f);
}

TEST(Abs, SessionStopSilencesAtTheNextZeroCrossing) {
  const auto signal = render(abs_effect(), {at_ms(0, abs_state(true)), testing::stop_at_ms(500)}, kRate);
  const auto [first, last] = testing::nonzero_span(signal);
  EXPECT_GT(last, frames_for_ms(500));
  // Silence must come within half a carrier period (about 11.9 ms) of the stop.
  EXPECT_LE(last, frames_for_ms(500 + 1000.0 / 42.0 / 2.0) + 1);
}

TEST(Abs, RegistryConstructorReadsOnlyTheRelativeGain) {
  OfflineEnv env;
  const auto list = make_abs({{SeatZone::SeatMiddleLeft, 1.0f}}, 0.8f, 0.6f, kRate,
                             UiEffect{"abs", {}, 1.5f, Customizations{{"x", 1}}}, env.env());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->name(), "abs");
  EXPECT_EQ(list[0]->gain(), 1.5f);
  EXPECT_FLOAT_EQ(list[0]->zone_gains().seat, 1.2f);
  EXPECT_FLOAT_EQ(list[0]->zone_gains().backrest, 0.9f);
  EXPECT_EQ(list[0]->customizations(), std::nullopt);
  list[0]->update(abs_state(true));
  EXPECT_EQ(list[0]->output_state(), (OscillatorState{42.0f, 1.0f, 42.0f, 0.0f}));
}

}  // namespace
}  // namespace effects
