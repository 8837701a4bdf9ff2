// Mixing cost of a full effect set: the nine objects of an immersive set (engine, gear shift, ABS,
// road feel front and rear, four wheels) all playing, mixed into 8 channels at 48 kHz, with a new car
// state every 8 ms as the telemetry pipeline delivers them. Target: at least 1000× real time on one
// core (frames per second / 48000, reported as the "realtime" counter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

#include "effects/effect_kinds.hpp"
#include "effects/render.hpp"
#include "effects/vector_paths.hpp"
#include "telemetry/car_state.hpp"

namespace {

using effects::SeatZone;
using effects::ZoneList;

constexpr std::uint32_t kRate = 48000;
// 48000 × 8 / 1000 = 384 frames of audio for each 8 ms car state.
constexpr std::size_t kFramesPerCarState = kRate * 8 / 1000;

// Builds nine effects: engine, gear shift, ABS, front and rear road feel, and one wheel slip per
// wheel. Gear shift receives the env's timers and wheel slip its clock, so the env should outlive
// the list.
effects::EffectList immersive_set(const effects::EffectEnv& env) {
  const ZoneList engine = {{SeatZone::SeatFrontLeft, 0.4f},
                           {SeatZone::SeatFrontRight, 0.4f},
                           {SeatZone::BackrestBottomLeft, 0.6f},
                           {SeatZone::BackrestBottomRight, 0.6f}};
  const ZoneList gear = {{SeatZone::SeatFrontLeft, 0.3f},
                         {SeatZone::SeatFrontRight, 0.3f},
                         {SeatZone::BackrestBottomLeft, 0.8f},
                         {SeatZone::BackrestBottomRight, 0.8f}};
  const ZoneList abs = {{SeatZone::SeatFrontRight, 0.9f},
                        {SeatZone::SeatFrontLeft, 0.9f},
                        {SeatZone::BackrestBottomLeft, 0.2f},
                        {SeatZone::BackrestBottomRight, 0.2f}};
  effects::EffectList list;
  list.push_back(std::make_unique<effects::Engine>(engine, 0.8f, 0.8f, kRate, 0.2f));
  list.push_back(
      std::make_unique<effects::GearShift>(gear, 3.5f, 0.8f, 0.8f, kRate, std::nullopt, *env.timers));
  list.push_back(std::make_unique<effects::Abs>(abs, 0.8f, 0.8f, kRate, 1.6f));
  list.push_back(std::make_unique<effects::RoadFeelFrontRear>(
      effects::RoadSide::Front, ZoneList{{SeatZone::SeatFrontLeft, 0.9f}, {SeatZone::SeatFrontRight, 0.9f}},
      1.0f, 0.8f, 0.8f, kRate));
  list.push_back(std::make_unique<effects::RoadFeelFrontRear>(
      effects::RoadSide::Rear,
      ZoneList{{SeatZone::BackrestBottomLeft, 0.9f}, {SeatZone::BackrestBottomRight, 0.9f}}, 1.0f, 0.8f, 0.8f,
      kRate));
  const std::array<std::pair<effects::Wheel, SeatZone>, 4> wheels = {{
      {effects::Wheel::FrontLeft, SeatZone::SeatMiddleLeft},
      {effects::Wheel::FrontRight, SeatZone::SeatMiddleRight},
      {effects::Wheel::RearLeft, SeatZone::BackrestMiddleLeft},
      {effects::Wheel::RearRight, SeatZone::BackrestMiddleRight},
  }};
  // Each wheel drives a single zone of its own at full weight.
  for (const auto& [wheel, zone] : wheels) {
    list.push_back(std::make_unique<effects::WheelSlip>(wheel, ZoneList{{zone, 1.0f}}, 1.5f, 0.8f, 0.8f, 1.0f,
                                                        6.0f, kRate, *env.clock));
  }
  return list;
}

// Two alternating car states that keep every effect playing.
std::array<telemetry::CarState, 2> busy_states() {
  // State 0 has 5000 rpm, gear 3 and suspension travel +0.01. State 1 has 5300 rpm, gear 4 and
  // travel −0.01. Alternating them changes the gear and flips road feel on every update, while ABS
  // on and slip 4 on every wheel stay constant.
  std::array<telemetry::CarState, 2> states{};
  for (std::size_t i = 0; i < states.size(); ++i) {
    auto& s = states[i];
    s.game = telemetry::Game::AssettoCorsaCompetizione;
    s.rpm = 5000 + static_cast<int>(i) * 300;
    s.gear = 3 + static_cast<int>(i);
    s.abs = true;
    s.speed_kph = 120.0f;
    for (auto* wheel :
         {&s.wheels.front_left, &s.wheels.front_right, &s.wheels.rear_left, &s.wheels.rear_right}) {
      wheel->slip = 4.0f;
      wheel->suspension_travel = i == 0 ? 0.01f : -0.01f;
    }
  }
  return states;
}

// Each iteration feeds every effect the next car state, mixes 384 frames one at a time and then
// runs any timers that have fallen due.
void BM_MixImmersiveSetEightChannels(benchmark::State& state) {
  effects::OfflineEnv env;
  const auto list = immersive_set(env.env());
  const auto states = busy_states();
  effects::FrameMixer mixer(list, effects::SeatLayout::EightChannelSeat);
  std::array<float, 8> frame{};
  std::size_t frames = 0;
  std::size_t next_state = 0;
  for (auto _ : state) {
    for (const auto& effect : list) {
      effect->update(states[next_state]);
    }
    // XOR with 1 toggles between 0 and 1, alternating the two states.
    next_state ^= 1;
    for (std::size_t i = 0; i < kFramesPerCarState; ++i) {
      mixer.mix(frame);
      benchmark::DoNotOptimize(frame);
    }
    frames += kFramesPerCarState;
    env.timers().run_due();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
  // frames / 48000 is seconds of audio, and kIsRate divides it by elapsed time. So 48,000,000
  // frames mixed in 1 s gives 1000, the target.
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixImmersiveSetEightChannels)->Unit(benchmark::kMicrosecond);

// The same, mixed as the audio callback does it: an effect's block at a time, with the widest vectors
// the processor has (the callback's path), or with at most AVX2, or on the x86-64 baseline.
void mix_in_blocks(benchmark::State& state, effects::VectorPath widest) {
  // Caps the vector path, and vector_path() then reports the path actually chosen. That can be
  // narrower than the cap on a processor without the wider instructions, which is why the label is
  // read back rather than taken from the argument.
  effects::limit_vector_path(widest);
  switch (effects::vector_path()) {
    case effects::VectorPath::Avx512:
      state.SetLabel("AVX-512");
      break;
    case effects::VectorPath::Avx2:
      state.SetLabel("AVX2");
      break;
    case effects::VectorPath::Baseline:
      state.SetLabel("x86-64 baseline");
      break;
  }
  effects::OfflineEnv env;
  const auto list = immersive_set(env.env());
  const auto states = busy_states();
  effects::FrameMixer mixer(list, effects::SeatLayout::EightChannelSeat);
  // Room for one block of kBlockFrames frames across all of the mixer's channels.
  std::vector<float> block(effects::FrameMixer::kBlockFrames * mixer.channels());
  std::size_t frames = 0;
  std::size_t next_state = 0;
  for (auto _ : state) {
    for (const auto& effect : list) {
      effect->update(states[next_state]);
    }
    next_state ^= 1;
    for (std::size_t done = 0; done < kFramesPerCarState;) {
      // The 384 frames are mixed in blocks of at most kBlockFrames, so the last block may be
      // shorter.
      const std::size_t count = std::min(kFramesPerCarState - done, effects::FrameMixer::kBlockFrames);
      mixer.mix_block(block, count);
      benchmark::DoNotOptimize(block.data());
      done += count;
    }
    frames += kFramesPerCarState;
    env.timers().run_due();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
  // The cap is global, so it is set back to AVX-512 to keep it from limiting the benchmarks that
  // run afterwards.
  effects::limit_vector_path(effects::VectorPath::Avx512);
}

void BM_MixImmersiveSetEightChannelsInBlocks(benchmark::State& state) {
  mix_in_blocks(state, effects::VectorPath::Avx512);
}
BENCHMARK(BM_MixImmersiveSetEightChannelsInBlocks)->Unit(benchmark::kMicrosecond);

void BM_MixImmersiveSetEightChannelsInBlocksAvx2(benchmark::State& state) {
  mix_in_blocks(state, effects::VectorPath::Avx2);
}
BENCHMARK(BM_MixImmersiveSetEightChannelsInBlocksAvx2)->Unit(benchmark::kMicrosecond);

void BM_MixImmersiveSetEightChannelsInBlocksBaseline(benchmark::State& state) {
  mix_in_blocks(state, effects::VectorPath::Baseline);
}
BENCHMARK(BM_MixImmersiveSetEightChannelsInBlocksBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
