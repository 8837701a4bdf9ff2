// The Assetto Corsa family road: the cost of one ACC read and conversion, and the latency from a
// page write of a game writing 333 pages a second to the car state on the provider's broadcast
// (median and 99th percentile), with the provider's CPU use while the game runs.
// Targets: p50 <= 5 ms, p99 <= 10 ms, provider below 2 % of one core.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "ac_fake_game.hpp"
#include "gamelink/ac_client.hpp"
#include "support/log.hpp"
#include "telemetry/provider.hpp"
#include "telemetry/source_ac_family.hpp"
#include "telemetry/sources.hpp"

namespace {

using namespace std::chrono_literals;

std::string unique_prefix(const char* what) {
  return std::string("rt_bench_") + what + "_" + std::to_string(::getpid()) + "_";
}

double cpu_seconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One poll's work on fresh pages: copy physics (and graphics when it changed) and convert.
void BM_AccReadAndConvert(benchmark::State& state) {
  const bool with_graphics = state.range(0) != 0;
  const auto prefix = unique_prefix("read");
  auto game = fakegame::AcFakeGame::create(fakegame::Family::Acc, prefix);
  if (!game) {
    state.SkipWithError(game.error().message.c_str());
    return;
  }
  game->write(fakegame::scripted_frame(1.0), 1);
  const auto names = gamelink::acc_mapping_names(prefix);
  auto physics = platform::open_shared_memory_readonly(names.physics, gamelink::kAcPhysicsPageSize);
  auto graphics = platform::open_shared_memory_readonly(names.graphics, gamelink::kAccGraphicsPageSize);
  if (!physics || !graphics) {
    state.SkipWithError("pages did not open");
    return;
  }
  const auto physics_page = physics->bytes().first<gamelink::kAcPhysicsPageSize>();
  const auto graphics_page = graphics->bytes().first<gamelink::kAccGraphicsPageSize>();
  auto graphics_record =
      std::make_shared<const gamelink::AccGraphics>(gamelink::copy_graphics_page(graphics_page));
  telemetry::CarState previous;
  for (auto _ : state) {
    auto physics_record =
        std::make_shared<const gamelink::AcPhysics>(gamelink::copy_physics_page(physics_page));
    if (with_graphics) {
      graphics_record =
          std::make_shared<const gamelink::AccGraphics>(gamelink::copy_graphics_page(graphics_page));
    }
    previous = telemetry::car_state_from_ac_family(telemetry::Game::AssettoCorsaCompetizione, *physics_record,
                                                   *graphics_record, &previous, 8.3, 1'700'000'000'000);
    benchmark::DoNotOptimize(previous);
  }
}
BENCHMARK(BM_AccReadAndConvert)->ArgName("with_graphics")->Arg(0)->Arg(1);

// The fake game writes 333 frames a second, each stamped with its sequence number in the speed
// field; the provider (every source, as shipped) broadcasts car states; the latency of each car state
// is the time from the start of its page write to its arrival at a subscriber.
void BM_PageWriteToBroadcastLatency(benchmark::State& state) {
  constexpr std::size_t kSamples = 2000;
  constexpr auto kPeriod = std::chrono::nanoseconds(1'000'000'000 / 333);
  support::configure_logging({}, "off");
  for (auto _ : state) {
    const auto prefix = unique_prefix("latency");
    auto game = fakegame::AcFakeGame::create(fakegame::Family::Acc, prefix);
    if (!game) {
      state.SkipWithError(game.error().message.c_str());
      return;
    }
    // Frame n's write start, by sequence number (the speed field carries it, exact up to 2^24).
    std::vector<std::atomic<std::int64_t>> written(1 << 16);
    std::atomic<double> writer_cpu{0.0};  // the writer thread's CPU seconds so far
    std::jthread writer([&](std::stop_token stop) {
      const auto start = std::chrono::steady_clock::now();
      auto next = start;
      std::int64_t seq = 0;
      while (!stop.stop_requested() && seq + 1 < static_cast<std::int64_t>(written.size())) {
        const auto now = std::chrono::steady_clock::now();
        auto frame = fakegame::scripted_frame(std::chrono::duration<double>(now - start).count());
        frame.physics.speed_kmh = static_cast<float>(++seq);
        written[static_cast<std::size_t>(seq)].store(now.time_since_epoch().count());
        game->write(frame);
        writer_cpu.store(cpu_seconds(CLOCK_THREAD_CPUTIME_ID));
        next += kPeriod;
        std::this_thread::sleep_until(next);
      }
    });

    telemetry::SourceOptions options;
    options.mapping_prefix = prefix;
    std::vector<double> latencies_ms;
    latencies_ms.reserve(kSamples);
    double session_wall = 0.0;
    double session_cpu = 0.0;
    {
      telemetry::TelemetryProvider provider(telemetry::make_sources(options));
      auto receiver = provider.subscribe();
      const auto give_up = std::chrono::steady_clock::now() + 90s;
      std::optional<std::chrono::steady_clock::time_point> first;
      double cpu_at_first = 0.0;
      double writer_cpu_at_first = 0.0;
      double receiver_cpu_at_first = 0.0;
      while (latencies_ms.size() < kSamples && std::chrono::steady_clock::now() < give_up) {
        auto received = receiver.recv(100ms);
        const auto now = std::chrono::steady_clock::now();
        if (!received.message) {
          continue;
        }
        if (const auto* car = std::get_if<telemetry::CarState>(&*received.message)) {
          const auto seq = static_cast<std::size_t>(car->speed_kph);
          if (seq == 0 || seq >= written.size()) {
            continue;
          }
          if (!first) {
            first = now;
            cpu_at_first = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
            writer_cpu_at_first = writer_cpu.load();
            receiver_cpu_at_first = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
          }
          const auto at = written[seq].load();
          latencies_ms.push_back(static_cast<double>(now.time_since_epoch().count() - at) / 1e6);
        }
      }
      if (first) {
        session_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - *first).count();
        // The writer's CPU time is the game's and this thread's the subscriber's, not the provider's.
        session_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_at_first -
                      (writer_cpu.load() - writer_cpu_at_first) -
                      (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - receiver_cpu_at_first);
      }
      writer.request_stop();
      writer.join();
    }
    if (latencies_ms.size() < kSamples) {
      state.SkipWithError("too few car states arrived");
      return;
    }
    std::ranges::sort(latencies_ms);
    const auto at = [&](double q) {
      return latencies_ms[static_cast<std::size_t>(q * (latencies_ms.size() - 1))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = latencies_ms.back();
    state.counters["car_states_per_s"] = static_cast<double>(latencies_ms.size()) / session_wall;
    state.counters["provider_cpu_pct"] = 100.0 * std::max(0.0, session_cpu) / session_wall;
  }
}
BENCHMARK(BM_PageWriteToBroadcastLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor the provider's CPU use stands on: a thread that only wakes as often as the provider reads
// (every 8.333 ms). On a virtual machine where a timer wake-up is expensive this alone can be several
// tenths of a per cent or more; compare provider_cpu_pct with it.
void BM_TimerWakeFloor(benchmark::State& state) {
  for (auto _ : state) {
    const double cpu_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 360; ++i) {
      std::this_thread::sleep_for(gamelink::kAcMinTakeSpacing);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["wake_cpu_pct"] = 100.0 * (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_start) / wall;
  }
}
BENCHMARK(BM_TimerWakeFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
