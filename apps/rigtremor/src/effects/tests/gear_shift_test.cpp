/*
 * Renders a gear-shift effect offline against timed car states and measures the first non-zero
 * stretch of its signal inside a time window: where it starts, how long it lasts and its peak. The
 * fixture builds the effect on the fixture's own offline environment timers, so the timers that
 * end a pulse fire as the render advances time. The tests check upshift and downshift lengths, the
 * amplitude per gear, neutral and missing gears, overlapping timers and reset. They also check
 * custom timing, construction through the registry and timers run on a separate thread.
 */
#include "effects/gear_shift.hpp"

#include <gtest/gtest.h>

#include "effects/settings.hpp"
#include "effects_test_support.hpp"

namespace effects {
namespace {

using testing::at_ms;
using testing::frames_for_ms;
using testing::gear_state;
using testing::kRate;

const ZoneList kShiftZones = {{SeatZone::SeatFrontLeft, 0.3f}, {SeatZone::BackrestBottomLeft, 0.8f}};

// Start and length are in milliseconds; peak is the largest absolute sample in the window.
struct Pulse {
  double start_ms = 0.0;
  double length_ms = 0.0;
  float peak = 0.0f;
};

// Renders one gear-shift effect over `events` and measures the sound it makes.
class GearShiftRender : public ::testing::Test {
 protected:
  // The effect takes env_'s timers, so it must be rendered with env_ itself (as render does) for
  // its pulses to end.
  EffectList build(std::optional<GearShiftSettings> settings = std::nullopt) {
    EffectList list;
    list.push_back(
        std::make_unique<GearShift>(kShiftZones, 1.0f, 1.0f, 1.0f, kRate, settings, *env_.env().timers));
    return list;
  }

  // The non-zero stretch of the signal in [from_ms, to_ms).
  static Pulse pulse_in(const std::vector<float>& signal, double from_ms, double to_ms) {
    const auto from = frames_for_ms(from_ms);
    // The end is clamped to the signal; first and last below are offsets into this part, hence
    // from + first for the start.
    const auto to = std::min(frames_for_ms(to_ms), signal.size());
    const std::span<const float> part(signal.data() + from, to - from);
    const auto [first, last] = testing::nonzero_span(part);
    // The peak spans the whole part, so an all-silent window gives peak 0 whatever nonzero_span
    // returns for it.
    return Pulse{1000.0 * static_cast<double>(from + first) / kRate,
                 1000.0 * static_cast<double>(last - first) / kRate, testing::max_abs(part)};
  }

  std::vector<float> render(const EffectList& effects, const std::vector<ScenarioEvent>& events, double ms) {
    // Track 0 is the single effect's own signal.
    return render_effects(effects, env_, events, kRate, frames_for_ms(ms)).tracks.at(0).signal;
  }

  OfflineEnv env_;
};

// Half a period of the pulse frequency: the longest a change waits for a zero crossing.
constexpr double kHalfPeriodMs = 1000.0 / 38.0 / 2.0;

TEST_F(GearShiftRender, UpshiftPulseLasts120AndDownshiftPulse200Milliseconds) {
  struct Case {
    int from;
    int to;
    double length_ms;
    float amplitude;
  };
  // Amplitude is 1 − 0.1 × the new gear: 2 gives 0.8, 1 gives 0.9, −1 gives 1.1; 0 → −1 counts as
  // a downshift.
  const Case cases[] = {{1, 2, 120.0, 0.8f}, {3, 2, 200.0, 0.8f}, {0, 1, 120.0, 0.9f}, {0, -1, 200.0, 1.1f}};
  for (const auto& [from, to, length_ms, amplitude] : cases) {
    SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
    // A fresh environment and effect per case, so no timer or last gear carries over from the
    // previous case.
    OfflineEnv env;
    EffectList effects;
    effects.push_back(
        std::make_unique<GearShift>(kShiftZones, 1.0f, 1.0f, 1.0f, kRate, std::nullopt, *env.env().timers));
    // The first gear reported pulses too (from the initial last gear 0); it is over by 300 ms.
    const std::vector<ScenarioEvent> events = {at_ms(0, gear_state(from)), at_ms(400, gear_state(to))};
    const auto signal = render_effects(effects, env, events, kRate, frames_for_ms(900)).tracks.at(0).signal;
    // The window opens at 300 ms to leave out the pulse of the first reported gear.
    const Pulse pulse = pulse_in(signal, 300, 900);
    EXPECT_GE(pulse.start_ms, 400.0);
    EXPECT_LE(pulse.start_ms, 400.0 + kHalfPeriodMs);
    // Both the start and the end wait for a zero crossing of the 38 Hz sine, up to about 13.2 ms
    // each.
    EXPECT_NEAR(pulse.length_ms, length_ms, kHalfPeriodMs + 0.1);
    EXPECT_NEAR(pulse.peak, amplitude, 0.01);
  }
}

TEST_F(GearShiftRender, FirstReportedGearAfterConstructionPulsesUnlessNeutral) {
  const auto effects = build();
  const auto signal = render(effects, {at_ms(0, gear_state(0)), at_ms(50, gear_state(std::nullopt))}, 400);
  // Gear 0 from the initial last gear 0 makes no pulse, and the missing gear at 50 ms leaves it 0.
  EXPECT_EQ(testing::max_abs(signal), 0.0f);
  EXPECT_EQ(dynamic_cast<const GearShift&>(*effects[0]).last_gear(), 0);
}

TEST_F(GearShiftRender, NeutralBetweenTheSameGearGivesAnUpshift) {
  const auto effects = build();
  const auto signal = render(effects,
                             {at_ms(0, gear_state(2)), at_ms(400, gear_state(0)), at_ms(500, gear_state(2)),
                              at_ms(700, gear_state(std::nullopt))},
                             1000);
  EXPECT_EQ(pulse_in(signal, 400, 500).peak, 0.0f) << "neutral itself does not pulse";
  // The return to 2 after neutral gets the upshift's 120 ms and gear 2's 0.8.
  const Pulse pulse = pulse_in(signal, 500, 1000);
  EXPECT_NEAR(pulse.length_ms, 120.0, kHalfPeriodMs + 0.1);
  EXPECT_NEAR(pulse.peak, 0.8f, 0.01);
  EXPECT_EQ(dynamic_cast<const GearShift&>(*effects[0]).last_gear(), 2) << "a missing gear changes nothing";
}

TEST_F(GearShiftRender, TheFirstTimerCutsAQuickSecondShiftShort) {
  const auto effects = build();
  const auto signal =
      render(effects, {at_ms(0, gear_state(1)), at_ms(400, gear_state(2)), at_ms(450, gear_state(3))}, 900);
  const Pulse pulse = pulse_in(signal, 400, 900);
  // One pulse from the first change until the first change's timer, 120 ms after it: the second
  // change's timer, 120 ms after the second, finds it silent already.
  EXPECT_NEAR(pulse.start_ms, 400.0, kHalfPeriodMs + 0.1);
  EXPECT_NEAR(pulse.start_ms + pulse.length_ms, 400.0 + 120.0, kHalfPeriodMs + 0.1);
  // By 470 ms the 450 ms change has passed its zero crossing, so only gear 3's 1 − 0.3 shows.
  EXPECT_NEAR(pulse_in(signal, 470, 900).peak, 0.7f, 0.01) << "third gear's amplitude";
  // Both timers, due at 520 and 570 ms, have fired within the 900 ms render.
  EXPECT_EQ(env_.timers().pending(), 0u);
}

TEST_F(GearShiftRender, ATimerThatFiredBeforeAChangeSilencesOnlyWhatPlayedBeforeIt) {
  const auto effects = build();
  auto& effect = *effects[0];
  // Driven by hand: update starts a 120 ms timer at time 0, and advance_to fires it without
  // pulling samples.
  effect.update(gear_state(1));
  // The first pulse's timer fires while no sample is asked for (the stream is between blocks).
  env_.advance_to(std::chrono::milliseconds(120));
  EXPECT_EQ(effect.output_state().target_amplitude, 0.0f);
  // This change starts its own timer, due at 120 + 120 = 240 ms.
  effect.update(gear_state(2));
  EXPECT_NEAR(effect.output_state().target_amplitude, 0.8f, 1e-6f);
  // Samples are pulled so the sine reaches a zero crossing and the requested amplitude takes over.
  for (std::size_t i = 0; i < frames_for_ms(50); ++i) {
    (void)effect.next_sample();
  }
  EXPECT_NEAR(effect.output_state().amplitude, 0.8f, 1e-6f) << "the new pulse plays on";
  env_.advance_to(std::chrono::milliseconds(240));
  EXPECT_EQ(effect.output_state().target_amplitude, 0.0f) << "until its own timer";
}

TEST_F(GearShiftRender, CustomTimingChangesLengthAndFrequency) {
  // Upshift of 12 ms at 50 Hz; the 200 plays no part in this upshift.
  const auto effects = build(GearShiftSettings{12, 200, 50.0f});
  const auto signal = render(effects, {at_ms(0, gear_state(1)), at_ms(300, gear_state(2))}, 600);
  const Pulse pulse = pulse_in(signal, 300, 600);
  // The tolerance is half a period of 50 Hz, 10 ms.
  EXPECT_NEAR(pulse.length_ms, 12.0, 1000.0 / 50.0 / 2.0 + 0.1);
  EXPECT_EQ(effects[0]->output_state().frequency, 50.0f);
}

TEST_F(GearShiftRender, TheAmplitudeFallsByATenthAGearAndTurnsNegativeAboveTen) {
  const auto effects = build();
  // Gear 11 gives −0.1, 15 gives −0.5 and −1 gives 1.1; only the target is read, nothing is
  // rendered.
  for (int gear : {9, 10, 11, 15, -1}) {
    effects[0]->update(gear_state(gear));
    EXPECT_NEAR(effects[0]->output_state().target_amplitude, 1.0f - 0.1f * static_cast<float>(gear), 1e-6f)
        << gear;
  }
  // Fifteenth gear plays an inverted pulse of half strength for the upshift's 120 ms.
  const auto fifteenth = build();
  const auto signal = render(fifteenth, {at_ms(0, gear_state(15))}, 400);
  const Pulse pulse = pulse_in(signal, 0, 400);
  EXPECT_NEAR(pulse.length_ms, 120.0, kHalfPeriodMs + 0.1);
  EXPECT_NEAR(pulse.peak, 0.5f, 0.01);
  EXPECT_EQ(fifteenth[0]->output_state().amplitude, 0.0f) << "silent again";
}

TEST_F(GearShiftRender, ResetSilencesAPlayingPulseAndTheNextShiftPulsesAgain) {
  const auto effects = build();
  std::vector<ScenarioEvent> events = {at_ms(0, gear_state(1)), at_ms(300, gear_state(2)),
                                       testing::stop_at_ms(340), at_ms(600, gear_state(3))};
  const auto signal = render(effects, events, 1000);
  const Pulse first = pulse_in(signal, 300, 600);
  // The stop at 340 ms cuts the pulse before its timer, due at 420 ms.
  EXPECT_LE(first.start_ms + first.length_ms, 340.0 + kHalfPeriodMs + 0.1);
  const Pulse second = pulse_in(signal, 600, 1000);
  EXPECT_NEAR(second.length_ms, 120.0, kHalfPeriodMs + 0.1);
  // Gear 3 after a reset still gets a full upshift pulse of 1 − 0.3.
  EXPECT_NEAR(second.peak, 0.7f, 0.01);
}

TEST(GearShift, RegistryConstructorUsesTheRelativeGainAndDefaultTiming) {
  OfflineEnv env;
  const auto list =
      make_gear_shift(kShiftZones, 0.8f, 0.5f, kRate,
                      UiEffect{"gearShift", {}, 2.0f, Customizations{{"upshift_ms", 5}}}, env.env());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->name(), "gearShift");
  EXPECT_EQ(list[0]->gain(), 2.0f);
  // Each zone weight times the UI gain 2: 0.8 × 2 = 1.6 and 0.5 × 2 = 1.0.
  EXPECT_EQ(list[0]->zone_gains(), (ZoneGains{1.6f, 1.0f}));
  // The customization of upshift_ms is not reported back.
  EXPECT_EQ(list[0]->customizations(), std::nullopt);
  // 38 Hz with nothing playing or requested.
  EXPECT_EQ(list[0]->output_state(), (OscillatorState{38.0f, 0.0f, 38.0f, 0.0f}));
}

TEST(GearShift, TimersOnTheThreadServiceEndThePulse) {
  support::VirtualClock clock;
  ThreadTimerService timers(clock);
  GearShift effect(kShiftZones, 1.0f, 1.0f, 1.0f, kRate, std::nullopt, timers);
  effect.update(gear_state(1));
  EXPECT_NEAR(effect.output_state().target_amplitude, 0.9f, 1e-6f);
  // Waits until the timer thread sleeps on the virtual clock, so the advance below reaches a
  // waiting timer.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::milliseconds(120));
  // Polls for up to about 10 s while the timer thread runs its callback.
  for (int i = 0; i < 10000 && effect.output_state().target_amplitude != 0.0f; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(effect.output_state().target_amplitude, 0.0f);
}

}  // namespace
}  // namespace effects
