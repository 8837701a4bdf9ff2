// The whole pipeline for a while, as the application runs it: a private PulseAudio daemon with the
// seat's sink, Assetto Corsa Competizione's pages written at 333 Hz, the telemetry provider on them,
// the effect manager playing the built-in Immersive set of the game through the PulseAudio backend.
// Prints the pipeline's CPU use (of one core; the page writer's own thread left out), its memory,
// the stream's underruns, silent gaps on the seat's channels (captured from the sink's monitor) and
// the page write to first device buffer latency, each beside its target. Asserts nothing.
//
//   pipeline_bench [seconds]      (default 60; scripts/bench pipeline)
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ac_fake_game.hpp"
#include "audio/pulse_host.hpp"
#include "audio/testing/pulse_server.hpp"
#include "engine/device_choice.hpp"
#include "engine/effect_manager.hpp"
#include "profiles/builtin_sets.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"
#include "telemetry/provider.hpp"
#include "telemetry/sources.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPagePeriod = std::chrono::nanoseconds(1'000'000'000 / 333);
constexpr auto kHalfCycle = 100ms;       // the game's rpm switches between 0 and 3000 this often
constexpr std::size_t kGapFrames = 240;  // 5 ms at 48 kHz

// An effect without zones (it plays nothing) that notes when the audio thread first renders a car
// state of 3000 rpm after one of 0: the moment a page write reached a device buffer.
class ArrivalProbe final : public effects::Effect {
 public:
  static constexpr std::size_t kCapacity = 1 << 14;

  std::string name() const override { return "probe"; }
  std::span<const effects::ZoneAmplitude> active_zones() const override { return {}; }
  effects::ZoneGains zone_gains() const override { return {}; }
  void update(const telemetry::CarState& state) override { rpm_.store(state.rpm, std::memory_order_relaxed); }
  void reset() override {}
  float gain() const override { return 0.0f; }
  std::optional<effects::Customizations> customizations() const override { return std::nullopt; }
  float next_sample() override {
    const bool on = rpm_.load(std::memory_order_relaxed) >= 3000;
    if (on && !on_) {
      const auto index = count_.load(std::memory_order_relaxed);
      if (index < kCapacity) {
        arrivals_[index] = Clock::now().time_since_epoch().count();
        count_.store(index + 1, std::memory_order_release);
      }
    }
    on_ = on;
    return 0.0f;
  }
  effects::OscillatorState output_state() const override { return {}; }

  [[nodiscard]] std::vector<Clock::time_point> arrivals() const {
    std::vector<Clock::time_point> out;
    const auto count = count_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
      out.emplace_back(Clock::duration(arrivals_[i]));
    }
    return out;
  }

 private:
  std::atomic<int> rpm_{0};
  bool on_ = false;  // audio thread only
  std::array<Clock::rep, kCapacity> arrivals_{};
  std::atomic<std::size_t> count_{0};
};

// Settings that name no built-in set: the list below stays in place across the session start.
class BenchHooks final : public effects::SessionHooks {
 public:
  void with_game(const std::function<void(std::optional<telemetry::Game>&)>& body) override {
    std::lock_guard lock(mutex_);
    body(game_);
  }
  std::optional<effects::UserSettings> read_settings() override {
    return effects::UserSettings{"bench", {0.8f, 0.8f}, false};
  }
  void track(std::string_view, std::string_view, std::string_view) override {}

 private:
  std::mutex mutex_;  // guards game_
  std::optional<telemetry::Game> game_;
};

double cpu_seconds_of_process() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double cpu_seconds_of_this_thread() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// "VmRSS" or "VmHWM" of this process, in MB.
double memory_mb(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) {
      const auto digits = line.find_first_of("0123456789");
      long kb = 0;
      if (digits != std::string::npos) {
        std::from_chars(line.data() + digits, line.data() + line.size(), kb);
      }
      return static_cast<double>(kb) / 1024.0;
    }
  }
  return 0.0;
}

// Runs of at least kGapFrames frames where every channel is exactly 0, between the first and the
// last sound of the capture; their lengths in ms.
std::vector<double> silent_gaps(const audio::testing::CapturedAudio& audio) {
  std::vector<double> gaps;
  const std::size_t frames = audio.frames();
  const auto silent = [&](std::size_t f) {
    for (std::size_t c = 0; c < audio.channels; ++c) {
      if (audio.samples[f * audio.channels + c] != 0.0f) {
        return false;
      }
    }
    return true;
  };
  std::size_t first = 0;
  while (first < frames && silent(first)) {
    ++first;
  }
  std::size_t run = 0;
  for (std::size_t f = first; f < frames; ++f) {
    if (silent(f)) {
      ++run;
      continue;
    }
    if (run >= kGapFrames) {
      gaps.push_back(static_cast<double>(run) * 1000.0 / audio.rate);
    }
    run = 0;
  }
  return gaps;
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) {
    return 0.0;
  }
  std::ranges::sort(values);
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

int fail(const std::string& text) {
  std::fprintf(stderr, "pipeline_bench: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60.0;
  if (argc > 1) {
    seconds = std::max(5.0, std::atof(argv[1]));
  }
  support::configure_logging({}, "off");
  auto server = audio::testing::PulseServer::start({audio::testing::seat_sink()});
  if (!server) {
    return fail(server.error());
  }
  std::shared_ptr<audio::Host> host = audio::make_pulse_host({(*server)->server()});
  auto chosen = effects::choose_seat_device(*host);
  if (!chosen) {
    return fail(chosen.error().display());
  }
  const auto prefix = "rt_bench_pipeline_" + std::to_string(::getpid()) + "_";
  auto game = fakegame::AcFakeGame::create(fakegame::Family::Acc, prefix);
  if (!game) {
    return fail(game.error().message);
  }

  // The game: the scripted drive at 333 Hz, its rpm 0 and 3000 by turns; every switch to 3000 noted.
  std::mutex switches_mutex;
  std::vector<Clock::time_point> switches;
  std::atomic<double> writer_cpu{0.0};
  std::jthread writer([&](std::stop_token stop) {
    support::set_current_thread_name("bench-game");
    const auto start = Clock::now();
    auto next = start;
    bool was_on = true;
    while (!stop.stop_requested()) {
      const auto now = Clock::now();
      const bool on = ((now - start) / kHalfCycle) % 2 == 1;
      auto frame = fakegame::scripted_frame(std::chrono::duration<double>(now - start).count());
      frame.physics.rpms = on ? 3000 : 0;
      if (on && !was_on) {
        std::lock_guard lock(switches_mutex);
        switches.push_back(now);
      }
      was_on = on;
      game->write(frame);
      writer_cpu.store(cpu_seconds_of_this_thread());
      next += kPagePeriod;
      std::this_thread::sleep_until(next);
    }
  });

  telemetry::SourceOptions options;
  options.mapping_prefix = prefix;
  telemetry::TelemetryProvider provider(telemetry::make_sources(options));
  auto probe_owned = std::make_unique<ArrivalProbe>();
  ArrivalProbe* probe = probe_owned.get();
  auto set = profiles::load_internal_effect_set(
      telemetry::Game::AssettoCorsaCompetizione, profiles::EffectSetType::Immersive,
      chosen->config.sample_rate, 0.8f, 0.8f, effects::default_effect_env());
  if (!set) {
    return fail("the built-in set did not load");
  }
  effects::EffectList list = std::move(*set);
  const std::size_t effect_count = list.size();
  list.push_back(std::move(probe_owned));
  effects::EffectManagerSetup setup;
  setup.device = chosen->device;
  setup.default_config = chosen->config;
  setup.seat = chosen->seat;
  setup.telemetry = provider.subscribe();
  setup.hooks = std::make_shared<BenchHooks>();
  setup.host = host;
  effects::EffectManager manager(std::move(setup), std::move(list));
  if (!manager.start_stream(chosen->seat)) {
    return fail("the effect stream did not start");
  }

  // Warm-up: the provider finds the game and the stream settles; then the measured stretch.
  std::this_thread::sleep_for(2s);
  auto capture = (*server)->capture("seat_haptics");
  if (!capture) {
    return fail(capture.error());
  }
  const auto underruns_before = manager.underruns();
  const double cpu_before = cpu_seconds_of_process() - writer_cpu.load();
  const auto measured_from = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - measured_from).count();
  const double cpu = cpu_seconds_of_process() - writer_cpu.load() - cpu_before;
  const double rss = memory_mb("VmRSS");
  const double peak_rss = memory_mb("VmHWM");
  const auto underruns = manager.underruns() - underruns_before;
  const auto silent_buffers = manager.silent_buffers();
  auto audio = (*capture)->stop();
  writer.request_stop();
  writer.join();
  manager.stop_stream();
  if (!audio) {
    return fail(audio.error());
  }

  std::vector<double> latencies_ms;
  const auto arrivals = probe->arrivals();
  std::size_t next = 0;
  for (std::size_t i = 0; i < switches.size(); ++i) {
    if (switches[i] < measured_from) {
      continue;
    }
    const auto until = i + 1 < switches.size() ? switches[i + 1] : Clock::time_point::max();
    while (next < arrivals.size() && arrivals[next] < switches[i]) {
      ++next;
    }
    if (next < arrivals.size() && arrivals[next] < until) {
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(arrivals[next] - switches[i]).count());
    }
  }
  const auto gaps = silent_gaps(*audio);
  const double longest_gap = gaps.empty() ? 0.0 : *std::ranges::max_element(gaps);

  std::printf(
      "pipeline: ACC pages at 333 Hz -> provider -> effect manager (built-in Immersive set, %zu effects)"
      " -> PulseAudio null sink, %.0f s measured\n",
      effect_count, wall);
  std::printf("  %-36s %10.2f %%   target <= 2 %%\n", "CPU (one core, writer thread excluded)",
              100.0 * cpu / wall);
  std::printf("  %-36s %10.1f MB  target <= 60 MB (peak %.1f MB)\n", "RSS", rss, peak_rss);
  std::printf("  %-36s %10llu     target 0 (idle machine), <= 1/min (loaded)\n", "underruns",
              static_cast<unsigned long long>(underruns));
  std::printf("  %-36s %10zu     target 0 (idle machine), <= 1/min of <= 20 ms (loaded); longest %.1f ms\n",
              "silent gaps > 5 ms (seat channels)", gaps.size(), longest_gap);
  std::printf("  %-36s %10llu\n", "buffers of silence (list busy)",
              static_cast<unsigned long long>(silent_buffers));
  std::printf("  %-36s %10.1f ms  target <= 15 ms\n", "page write -> device buffer p50",
              quantile(latencies_ms, 0.50));
  std::printf("  %-36s %10.1f ms  target <= 25 ms (%zu switches, max %.1f ms)\n",
              "page write -> device buffer p99", quantile(latencies_ms, 0.99), latencies_ms.size(),
              quantile(latencies_ms, 1.0));
  return 0;
}
