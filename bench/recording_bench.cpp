// Recording and replay throughput, in car states per second on one core:
//  - recorder write: JSON text of each car state into the session file's gzip writer (level 6) and
//    on to a real file, as the recording thread does;
//  - replay parse: the replay's line reader over a stored recording (gzip) and the car-state reader.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/clock.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/recorder.hpp"
#include "telemetry/recorder_gzip.hpp"
#include "telemetry/replay_reader.hpp"

namespace {

using telemetry::CarState;

// Car states that vary like a real session's (numbers change every sample).
std::vector<CarState> session_states(int count) {
  std::vector<CarState> states;
  states.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // t advances 0.00833 per state, in step with the 8.333 ms interval set below, so the sine
    // terms change a little from one state to the next.
    const float t = static_cast<float>(i) * 0.00833f;
    CarState c;
    c.game = telemetry::Game::AssettoCorsaCompetizione;
    c.lap = 3;
    c.ms_since_last_update = 8.333;
    // Timestamps step 8 from a fixed base, so no two consecutive states serialise alike.
    c.ms_since_epoch = 1'750'000'000'000ull + static_cast<std::uint64_t>(i) * 8;
    c.speed_kph = 120.0f + 40.0f * std::sin(t * 0.3f);
    // rpm cycles through steps of 37 wrapped at 2500; e.g. i = 100 gives 5000 + 3700 % 2500 =
    // 6200.
    c.rpm = 5000 + (i * 37) % 2500;
    c.max_rpm = 7800;
    // Parsed as (i / 500) % 3, so the gear holds for 500 states and cycles 3, 4, 5; e.g. i = 1200
    // gives 3 + 2 = 5.
    c.gear = 3 + i / 500 % 3;
    c.abs = i % 23 == 0;
    c.yaw_delta = 0.0004f * std::sin(t);
    c.yaw_rate = 0.05f * std::sin(t);
    c.heading = {0.3f + 0.001f * static_cast<float>(i % 1000), 17.2f};
    c.velocity_vector = {12.5f * std::cos(t), 0.01f, 30.25f * std::sin(t)};
    // All four wheels get the same slip, slip angle and suspension travel.
    for (auto* w : {&c.wheels.front_left, &c.wheels.front_right, &c.wheels.rear_left, &c.wheels.rear_right}) {
      w->slip = 0.02f + 0.01f * std::sin(t * 7);
      w->slip_angle = 0.03f * std::cos(t * 3);
      w->suspension_travel = 0.045f + 0.004f * std::sin(t * 11);
    }
    c.acceleration_vector = {{3.2f * std::sin(t), 0.33f}, {-1.5f, -0.15f}, {0.4f * std::sin(t * 13), 0.04f}};
    c.driver_input = {0.8f, 0.0f, {0.12f * std::sin(t), 6.9f}, 0.0f};
    states.push_back(c);
  }
  return states;
}

void BM_RecorderWrite(benchmark::State& state) {
  // 4096 prepared states are reused in turn by i across all iterations, so no state is built
  // inside the timed loop.
  const auto states = session_states(4096);
  const auto folder = std::filesystem::temp_directory_path() / "rt_recording_bench";
  std::string line;
  std::size_t i = 0;
  for (auto _ : state) {
    // Clearing the folder and opening a fresh session file are left out of the timing; each
    // iteration writes a new file.
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    auto file = telemetry::open_session_file(folder, {telemetry::Game::AssettoCorsaCompetizione, 0}).value();
    state.ResumeTiming();
    for (int n = 0; n < 100'000; ++n) {
      // write_json appends to its string, so the reused line must be cleared before each state or
      // it would keep growing.
      line.clear();
      telemetry::write_json(line, states[i++ % states.size()]);
      // A failed write ends the benchmark with an error rather than reporting a rate for partial
      // work.
      if (!file.write_line(line)) {
        state.SkipWithError("write failed");
        return;
      }
    }
    // complete() is inside the timed region, so finishing the file counts toward the rate.
    if (!file.complete()) {
      state.SkipWithError("complete failed");
      return;
    }
  }
  // Each iteration writes 100000 states, so the reported rate is in car states per second.
  state.SetItemsProcessed(state.iterations() * 100'000);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_RecorderWrite)->Unit(benchmark::kMillisecond);

void BM_ReplayParse(benchmark::State& state) {
  const auto states = session_states(100'000);
  // A header line comes first, as in a stored recording; the parse loop reads it and does not
  // parse it as a car state.
  std::string text = "{\"game\":\"ACC\",\"telemetry_version\":0}\n";
  for (const auto& c : states) {
    telemetry::write_json(text, c);
    text += '\n';
  }
  // Compression happens once, before timing, so only line reading and parsing are measured.
  const auto bytes = telemetry::gzip_bytes(text).value();
  // One Document is passed to every parse across all iterations.
  support::json::Document scratch;
  // parsed counts across all iterations, so the total, not the per-iteration count, goes to
  // SetItemsProcessed.
  std::int64_t parsed = 0;
  for (auto _ : state) {
    // A new reader each iteration starts again at the start of the embedded bytes.
    auto reader = telemetry::ReplayLineReader::create(telemetry::ReplayFile::embedded(bytes)).value();
    (void)reader.next_line();  // header
    // The loop ends when the read succeeds but yields no line, at the end of the data.
    while (auto line = reader.next_line().value()) {
      auto car = telemetry::car_state_from_json(scratch, *line);
      // Keeps the parsed state from being optimised away.
      benchmark::DoNotOptimize(car);
      ++parsed;
    }
  }
  state.SetItemsProcessed(parsed);
}
BENCHMARK(BM_ReplayParse)->Unit(benchmark::kMillisecond);

// The shares of the two stages: compressing the same lines alone, and reading lines without parsing.
void BM_RecorderCompressOnly(benchmark::State& state) {
  const auto states = session_states(4096);
  std::vector<std::string> lines;
  for (const auto& c : states) {
    // Lines are built once with their newline, so the timed loop measures compression alone.
    lines.push_back(telemetry::to_json(c) + "\n");
  }
  std::size_t i = 0;
  for (auto _ : state) {
    // The sink only touches the data pointer and reports success, so no file output enters the
    // measurement.
    auto writer = telemetry::GzipMemberWriter::create([](std::span<const std::uint8_t> b) {
                    benchmark::DoNotOptimize(b.data());
                    return true;
                  }).value();
    for (int n = 0; n < 100'000; ++n) {
      (void)writer.write(lines[i++ % lines.size()]);
    }
    (void)writer.finish();
  }
  // 100000 lines per iteration, counted as states to match the recorder benchmark.
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_RecorderCompressOnly)->Unit(benchmark::kMillisecond);

void BM_ReplayLinesOnly(benchmark::State& state) {
  const auto states = session_states(100'000);
  std::string text = "{\"game\":\"ACC\",\"telemetry_version\":0}\n";
  for (const auto& c : states) {
    telemetry::write_json(text, c);
    text += '\n';
  }
  const auto bytes = telemetry::gzip_bytes(text).value();
  std::int64_t lines = 0;
  for (auto _ : state) {
    auto reader = telemetry::ReplayLineReader::create(telemetry::ReplayFile::embedded(bytes)).value();
    // No header skip here, so each iteration counts 100001 lines.
    while (auto line = reader.next_line().value()) {
      benchmark::DoNotOptimize(line->data());
      ++lines;
    }
  }
  state.SetItemsProcessed(lines);
}
BENCHMARK(BM_ReplayLinesOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
