// CarState JSON throughput: the car_state event writes one every 8 ms and the recorder one per
// sample; the replay reads them back line by line.
#include <benchmark/benchmark.h>

#include <string>

#include "support/json_reader.hpp"
#include "telemetry/car_state.hpp"

namespace {

// Sets fields across the nested structs, wheels, vectors and driver input, so writing and reading
// cover more than the top-level values.
telemetry::CarState sample_state() {
  telemetry::CarState s;
  s.game = telemetry::Game::AssettoCorsaCompetizione;
  s.lap = 12;
  s.ms_since_last_update = 8.013;
  s.ms_since_epoch = 1'700'000'123'456ULL;
  s.speed_kph = 213.72f;
  s.rpm = 7843;
  s.max_rpm = 9250;
  s.gear = 5;
  s.abs = true;
  s.yaw_delta = -0.0023f;
  s.yaw_rate = 0.1875f;
  s.heading = {1.2345f, 70.73163f};
  s.velocity_vector = {59.36f, -0.82f, 0.013f};
  s.wheels.front_left = {0.031f, 0.012f, 0.0213f, 0.027f};
  s.wheels.front_right = {0.029f, -0.011f, 0.0221f, 0.025f};
  s.wheels.rear_left = {0.054f, 0.021f, 0.0342f, 0.049f};
  s.wheels.rear_right = {0.057f, -0.019f, 0.0337f, 0.051f};
  s.acceleration_vector = {{4.2183f, 0.43f}, {-9.3195f, -0.95f}, {0.1962f, 0.02f}};
  s.driver_input = {0.87f, 0.0f, {-0.0873f, -5.0f}, 0.0f};
  return s;
}

// out is cleared but kept, so its capacity carries over between iterations and the timing covers
// serialization rather than buffer growth. Bytes processed uses the final output size, which is
// the same every iteration because the sample never changes.
void car_state_write(benchmark::State& state) {
  const telemetry::CarState sample = sample_state();
  std::string out;
  for (auto _ : state) {
    out.clear();
    telemetry::write_json(out, sample);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(car_state_write);

void car_state_read(benchmark::State& state) {
  // Serialized once, outside the timed loop, so only parsing is measured.
  const std::string text = telemetry::to_json(sample_state());
  support::json::Document scratch;  // reused, as a replay reading line after line does
  for (auto _ : state) {
    auto result = telemetry::car_state_from_json(scratch, text);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(car_state_read);

// Uses the overload without a Document, so each parse sets up its own buffers. Comparing it with
// car_state_read shows what reusing the Document saves.
void car_state_read_fresh_buffers(benchmark::State& state) {
  const std::string text = telemetry::to_json(sample_state());
  for (auto _ : state) {
    auto result = telemetry::car_state_from_json(text);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(car_state_read_fresh_buffers);

}  // namespace

BENCHMARK_MAIN();
