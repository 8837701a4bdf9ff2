/*
 * Tests the engine effect built by make_engine. They cover rpm bounds read from numeric
 * customizations only (defaults 1700 and 8000) and customizations reported only when they differ
 * from those defaults. They cover target amplitude and frequency against rpm, silence rather than
 * NaN on a zero-width range, gains and zones, and silence before the first update and after a
 * reset.
 */
#include "effects/engine.hpp"

#include <gtest/gtest.h>

#include "effects/settings.hpp"
#include "effects_test_support.hpp"

namespace effects {
namespace {

using testing::kRate;
using testing::rpm_state;

// Two zones with distinct gains, so the zone_gains and active_zones checks can tell seat from
// backrest.
const ZoneList kEngineZones = {{SeatZone::SeatFrontLeft, 0.4f}, {SeatZone::BackrestBottomLeft, 0.6f}};

std::unique_ptr<Effect> engine_from(const std::optional<Customizations>& customizations,
                                    float relative_gain = 1.0f) {
  OfflineEnv env;
  // The registry constructor must yield exactly one effect.
  auto list = make_engine(kEngineZones, 0.8f, 0.5f, kRate,
                          UiEffect{"engine", {}, relative_gain, customizations}, env.env());
  EXPECT_EQ(list.size(), 1u);
  return std::move(list.front());
}

TEST(Engine, RpmBoundsComeFromNumericCustomizationsOnly) {
  struct Case {
    const char* customizations;  // JSON object or "null"
    float rpm_min;
    float rpm_max;
  };
  // Strings, null and arrays keep the default, while a negative number is taken as it is.
  const Case cases[] = {
      {"null", 1700.0f, 8000.0f},
      {"{}", 1700.0f, 8000.0f},
      {R"({"rpm_min":2000})", 2000.0f, 8000.0f},
      {R"({"rpm_min":2000.5,"rpm_max":9000})", 2000.5f, 9000.0f},
      {R"({"rpm_min":-5})", -5.0f, 8000.0f},
      {R"({"rpm_min":"2000","rpm_max":null})", 1700.0f, 8000.0f},
      {R"({"rpm_max":[7000]})", 1700.0f, 8000.0f},
  };
  for (const auto& [text, rpm_min, rpm_max] : cases) {
    SCOPED_TRACE(text);
    const auto value = nlohmann::json::parse(text);
    std::optional<Customizations> customizations;
    if (!value.is_null()) {
      customizations = value.get<Customizations>();
    }
    const auto effect = engine_from(customizations);
    const auto& engine = dynamic_cast<const Engine&>(*effect);
    EXPECT_EQ(engine.rpm_min(), rpm_min);
    EXPECT_EQ(engine.rpm_max(), rpm_max);
  }
}

TEST(Engine, ReportsCustomizationsOnlyWhenTheyDifferFromTheDefaults) {
  EXPECT_EQ(engine_from(std::nullopt)->customizations(), std::nullopt);
  EXPECT_EQ(engine_from(Customizations{{"rpm_min", 1700}, {"rpm_max", 8000.0}})->customizations(),
            std::nullopt);
  const auto reported = engine_from(Customizations{{"rpm_min", 2000}})->customizations();
  ASSERT_TRUE(reported);
  // Once one bound differs, both are reported as floats.
  EXPECT_EQ(nlohmann::json(*reported).dump(), R"({"rpm_max":8000.0,"rpm_min":2000.0})");
  const auto huge = engine_from(Customizations{{"rpm_max", 1e300}})->customizations();
  ASSERT_TRUE(huge);
  // 1e300 overflows float, so it is reported as null.
  EXPECT_TRUE(huge->at("rpm_max").is_null()) << "a value that is not finite as f32 is reported as null";
}

TEST(Engine, AmplitudeAndFrequencyFollowTheRpm) {
  struct Case {
    int rpm;
    std::optional<int> max_rpm;
    float amplitude;
    float frequency;
  };
  // The frequency is rpm/60: 1700 gives 28.33 Hz and 6000 gives 100 Hz. 4850 lies halfway between
  // 1700 and 8000, since (4850 − 1700)/6300 = 0.5. Past the limit the amplitude goes below zero.
  const Case cases[] = {
      {1700, std::nullopt, 1.0f, 28.333334f},
      {8000, std::nullopt, 0.5f, 133.33333f},
      {0, std::nullopt, 1.0f, 0.0f},
      {3000, std::nullopt, 1.0f, 50.0f},
      {4850, std::nullopt, 0.8302f, 80.833336f},     // x = 0.5
      {7000, 7000, 0.5f, 116.66667f},                // max_rpm wins over rpm_max
      {13000, std::nullopt, -0.02411f, 216.66667f},  // no lower bound past the limit
  };
  for (const auto& [rpm, max_rpm, amplitude, frequency] : cases) {
    SCOPED_TRACE(rpm);
    const auto engine = engine_from(std::nullopt);
    engine->update(rpm_state(rpm, max_rpm));
    const OscillatorState state = engine->output_state();
    // Only the target moves on update. The amplitude in force stays 1 until a zero crossing.
    EXPECT_NEAR(state.target_amplitude, amplitude, 1e-4);
    EXPECT_FLOAT_EQ(state.frequency, frequency);
    EXPECT_EQ(state.target_frequency, state.frequency);
    EXPECT_EQ(state.amplitude, 1.0f) << "the amplitude in force changes only at a zero crossing";
  }
}

TEST(Engine, DegenerateRangeIsSilentNotNan) {
  // The rev limit equals rpm_min: the curve has no range.
  const auto engine = engine_from(Customizations{{"rpm_min", 6000}});
  for (int rpm : {0, 6000, 7000}) {
    engine->update(rpm_state(rpm, 6000));
    EXPECT_EQ(engine->output_state().target_amplitude, 0.0f) << rpm;
  }
  const auto same_bounds = engine_from(Customizations{{"rpm_min", 5000}, {"rpm_max", 5000}});
  same_bounds->update(rpm_state(5000));
  // A full second of samples must stay finite.
  for (int i = 0; i < 48000; ++i) {
    ASSERT_TRUE(std::isfinite(same_bounds->next_sample()));
  }
  EXPECT_EQ(same_bounds->output_state().amplitude, 0.0f);
}

TEST(Engine, GainsNameAndZones) {
  const auto engine = engine_from(std::nullopt, 0.5f);
  EXPECT_EQ(engine->name(), "engine");
  EXPECT_EQ(engine->gain(), 0.5f);
  EXPECT_EQ(engine->zone_gains(), (ZoneGains{0.4f, 0.25f}));
  EXPECT_TRUE(std::ranges::equal(engine->active_zones(), kEngineZones));
}

TEST(Engine, IsSilentUntilTheFirstUpdate) {
  const auto engine = engine_from(std::nullopt);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(engine->next_sample(), 0.0f);
  }
}

TEST(Engine, ResetAfterTheEmptyCarStateRunsTheSineToSilenceInsteadOfHoldingIt) {
  const auto engine = engine_from(std::nullopt);
  engine->update(rpm_state(6000));  // 100 Hz
  float last = 0.0f;
  for (int i = 0; i < 1000; ++i) {
    last = engine->next_sample();
  }
  ASSERT_GT(std::fabs(last), 0.1f);

  // What the effect thread does when a session stops.
  engine->update(telemetry::CarState{});
  engine->reset();
  // 240 samples is half a 100 Hz period. The bound is the steepest per-sample step of a unit 100
  // Hz sine, 2π·100/48000 ≈ 0.0131, so the sine runs down with no jump.
  const std::size_t half_period = kRate / 100 / 2;
  float previous = last;
  for (std::size_t i = 0; i < half_period + 2; ++i) {
    const float sample = engine->next_sample();
    EXPECT_LE(std::fabs(sample - previous), 2.0f * 3.1416f * 100.0f / kRate + 1e-6f) << "a step at " << i;
    previous = sample;
  }
  for (int i = 0; i < 48000; ++i) {
    ASSERT_EQ(engine->next_sample(), 0.0f) << "not silent at " << i;
  }
  // The next session plays again.
  engine->update(rpm_state(3000));
  float peak = 0.0f;
  for (int i = 0; i < 4800; ++i) {
    peak = std::max(peak, std::fabs(engine->next_sample()));
  }
  EXPECT_GT(peak, 0.99f);
}

TEST(Engine, ResetOfAnEngineThatNeverRanStaysSilent) {
  const auto engine = engine_from(std::nullopt);
  // An engine that never sounded must give only zeros after a reset.
  engine->update(telemetry::CarState{});
  engine->reset();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(engine->next_sample(), 0.0f);
  }
}

}  // namespace
}  // namespace effects
