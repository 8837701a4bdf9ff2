// The effects engine's audio path.
//  - BM_OutputCallback: one device buffer (512 frames, 8 channels) of the output callback with a full
//    built-in set (the immersive set for ACC, nine effects) playing, a new car state before every
//    buffer. Target: at least 1000× real time ("realtime" counter: seconds of audio per second). Its
//    car states' slip (0.6) stays below the set's thresholds, so the four wheels are silent, as on
//    most of a lap; BM_OutputCallbackEveryEffectAudible gives them a slip of 3, so all nine play.
//  - BM_PageWriteToFirstBufferLatency (Linux, with the PulseAudio test fixture): a fake ACC game
//    writes its pages 333 times a second and switches the engine between 0 and 3000 rpm every
//    100 ms; the telemetry provider, the effect thread and the effect stream run as shipped against a
//    private PulseAudio daemon; the latency of a switch is the time from the first page write with
//    3000 rpm to the return of the first data callback whose buffer carries the moving sine (the
//    buffer handed to the device). Median and 99th percentile. Target: p50 <= 25 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/effect_list.hpp"
#include "engine/output_stream.hpp"
#include "profiles/builtin_sets.hpp"
#include "support/log.hpp"
#include "telemetry/car_state.hpp"

#if __has_include("audio/testing/pulse_server.hpp")
#define RT_ENGINE_BENCH_PULSE 1
#include <unistd.h>

#include "ac_fake_game.hpp"
#include "audio/pulse_host.hpp"
#include "audio/testing/pulse_server.hpp"
#include "effects/engine.hpp"
#include "engine/device_choice.hpp"
#include "engine/effect_manager.hpp"
#include "telemetry/provider.hpp"
#include "telemetry/sources.hpp"
#endif

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48'000;
constexpr std::size_t kFrames = 512;

// Two alternating car states that keep the engine, gear shift, ABS and road feel playing, and the
// wheels when `slip` is above their thresholds (0.8 and 1.0).
std::array<telemetry::CarState, 2> busy_states(float slip = 0.6f) {
  std::array<telemetry::CarState, 2> states{};
  for (std::size_t i = 0; i < states.size(); ++i) {
    auto& s = states[i];
    s.game = telemetry::Game::AssettoCorsaCompetizione;
    s.rpm = 5000 + static_cast<int>(i) * 300;
    s.gear = 3 + static_cast<int>(i);
    s.abs = true;
    s.speed_kph = 120.0f;
    s.yaw_rate = 0.3f;
    s.velocity_vector.x = 33.0f;
    s.velocity_vector.y = 2.0f;
    for (auto* wheel :
         {&s.wheels.front_left, &s.wheels.front_right, &s.wheels.rear_left, &s.wheels.rear_right}) {
      wheel->slip = slip;
      wheel->suspension_travel = i == 0 ? 0.01f : -0.01f;
    }
  }
  return states;
}

template <audio::Sample T>
void run_output_callback(benchmark::State& state, float slip) {
  support::configure_logging({}, "off");
  auto set = profiles::load_internal_effect_set(telemetry::Game::AssettoCorsaCompetizione,
                                                profiles::EffectSetType::Immersive, kRate, 0.8f, 0.8f,
                                                effects::default_effect_env());
  if (!set) {
    state.SkipWithError("the built-in set was not built");
    return;
  }
  auto list = std::make_shared<effects::SharedEffectList>(std::move(*set));
  auto counters = std::make_shared<effects::StreamCounters>();
  effects::OutputCallback<T> callback(list, effects::SeatLayout::EightChannelSeat, 8, counters);
  std::vector<T> buffer(kFrames * 8);
  const auto states = busy_states(slip);
  std::size_t next_state = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    list->with_effects([&](const effects::EffectList& effects) {
      for (const auto& effect : effects) {
        effect->update(states[next_state]);
      }
    });
    next_state ^= 1;
    callback(std::span<T>(buffer));
    benchmark::DoNotOptimize(buffer.data());
    frames += kFrames;
  }
  if (counters->silent_buffers.load() != 0) {
    state.SkipWithError("the callback found the list busy");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
template <audio::Sample T>
void BM_OutputCallback(benchmark::State& state) {
  run_output_callback<T>(state, 0.6f);
}
BENCHMARK_TEMPLATE(BM_OutputCallback, float)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_OutputCallback, std::int32_t)->Unit(benchmark::kMicrosecond);

void BM_OutputCallbackEveryEffectAudible(benchmark::State& state) {
  run_output_callback<float>(state, 3.0f);
}
BENCHMARK(BM_OutputCallbackEveryEffectAudible)->Unit(benchmark::kMicrosecond);

#ifdef RT_ENGINE_BENCH_PULSE

using Clock = std::chrono::steady_clock;

// Notes, from the data callback, the return of each buffer whose channel 0 moves after buffers that
// did not (the engine sine at 0 rpm holds still; at 3000 rpm it moves at once).
class MotionWatch {
 public:
  static constexpr std::size_t kCapacity = 4096;

  void observe(const audio::OutputBuffer& buffer) noexcept {
    const auto samples = buffer.as<float>();
    const std::size_t channels = buffer.channels();
    bool moving = false;
    for (std::size_t i = channels; i < samples.size(); i += channels) {
      if (std::abs(samples[i] - samples[i - channels]) > 1e-6f) {
        moving = true;
        break;
      }
    }
    if (moving && !moving_) {
      const auto index = count_.load(std::memory_order_relaxed);
      if (index < kCapacity) {
        starts_[index] = Clock::now().time_since_epoch().count();
        count_.store(index + 1, std::memory_order_release);
      }
    }
    moving_ = moving;
  }

  [[nodiscard]] std::vector<Clock::time_point> starts() const {
    std::vector<Clock::time_point> out;
    const auto count = count_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
      out.emplace_back(Clock::duration(starts_[i]));
    }
    return out;
  }
  [[nodiscard]] std::size_t count() const { return count_.load(std::memory_order_acquire); }

 private:
  bool moving_ = false;  // audio thread only
  std::array<Clock::rep, kCapacity> starts_{};
  std::atomic<std::size_t> count_{0};
};

// The seat's device, with every buffer of its streams shown to a MotionWatch once it is filled.
class WatchedDevice final : public audio::Device {
 public:
  WatchedDevice(std::shared_ptr<audio::Device> inner, std::shared_ptr<MotionWatch> watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}

  audio::Result<std::string> name() const override { return inner_->name(); }
  audio::Result<std::vector<audio::SupportedConfigRange>> supported_output_configs() const override {
    return inner_->supported_output_configs();
  }
  audio::Result<audio::SupportedConfig> default_output_config() const override {
    return inner_->default_output_config();
  }
  audio::Result<std::unique_ptr<audio::OutputStream>> build_output_stream(
      const audio::StreamConfig& config, audio::SampleFormat format, audio::DataCallback data,
      audio::ErrorCallback error) override {
    return inner_->build_output_stream(
        config, format,
        [data = std::move(data), watch = watch_](const audio::OutputBuffer& buffer) mutable {
          data(buffer);
          watch->observe(buffer);
        },
        std::move(error));
  }

 private:
  std::shared_ptr<audio::Device> inner_;
  std::shared_ptr<MotionWatch> watch_;
};

// The application's side of the effect thread: a game slot, settings that name no built-in set (the
// engine effect keeps playing across the session start), no analytics.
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

void BM_PageWriteToFirstBufferLatency(benchmark::State& state) {
  constexpr std::size_t kSwitches = 200;
  constexpr auto kPagePeriod = std::chrono::nanoseconds(1'000'000'000 / 333);
  constexpr auto kHalfCycle = 100ms;
  support::configure_logging({}, "off");
  for (auto _ : state) {
    auto server = audio::testing::PulseServer::start({audio::testing::seat_sink()});
    if (!server) {
      state.SkipWithError(server.error().c_str());
      return;
    }
    auto host = audio::make_pulse_host({(*server)->server()});
    auto chosen = effects::choose_seat_device(*host);
    if (!chosen) {
      state.SkipWithError(chosen.error().display().c_str());
      return;
    }
    const auto prefix = "rt_bench_engine_" + std::to_string(::getpid()) + "_";
    auto game = fakegame::AcFakeGame::create(fakegame::Family::Acc, prefix);
    if (!game) {
      state.SkipWithError(game.error().message.c_str());
      return;
    }
    telemetry::SourceOptions options;
    options.mapping_prefix = prefix;
    telemetry::TelemetryProvider provider(telemetry::make_sources(options));

    auto watch = std::make_shared<MotionWatch>();
    effects::EffectManagerSetup setup;
    setup.device = std::make_shared<WatchedDevice>(chosen->device, watch);
    setup.default_config = chosen->config;
    setup.seat = chosen->seat;
    setup.telemetry = provider.subscribe();
    setup.hooks = std::make_shared<BenchHooks>();
    effects::EffectList list;
    list.push_back(
        std::make_unique<effects::Engine>(effects::ZoneList{{effects::SeatZone::SeatFrontLeft, 1.0f}}, 0.8f,
                                          0.8f, chosen->config.sample_rate, 1.0f));
    effects::EffectManager manager(std::move(setup), std::move(list));
    if (!manager.start_stream(chosen->seat)) {
      state.SkipWithError("the effect stream did not start");
      return;
    }

    // The game: 0 rpm and 3000 rpm by turns; the first write of every 3000 rpm stretch is noted.
    std::mutex switches_mutex;
    std::vector<Clock::time_point> switches;
    std::jthread writer([&](std::stop_token stop) {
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
        next += kPagePeriod;
        std::this_thread::sleep_until(next);
      }
    });
    const auto give_up = Clock::now() + 120s;
    while (watch->count() < kSwitches + 5 && Clock::now() < give_up) {
      std::this_thread::sleep_for(50ms);
    }
    writer.request_stop();
    writer.join();
    manager.stop_stream();

    // Each switch pairs with the first motion after it (and before the next switch).
    std::vector<double> latencies_ms;
    const auto starts = watch->starts();
    std::size_t next_start = 0;
    for (std::size_t i = 0; i < switches.size(); ++i) {
      const auto until = i + 1 < switches.size() ? switches[i + 1] : Clock::time_point::max();
      while (next_start < starts.size() && starts[next_start] < switches[i]) {
        ++next_start;
      }
      if (next_start < starts.size() && starts[next_start] < until) {
        latencies_ms.push_back(
            std::chrono::duration<double, std::milli>(starts[next_start] - switches[i]).count());
      }
    }
    if (latencies_ms.size() < kSwitches / 2) {
      state.SkipWithError("too few switches reached the device");
      return;
    }
    std::ranges::sort(latencies_ms);
    const auto at = [&](double q) {
      return latencies_ms[static_cast<std::size_t>(q * (latencies_ms.size() - 1))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = latencies_ms.back();
    state.counters["switches"] = static_cast<double>(latencies_ms.size());
    state.counters["silent_buffers"] = static_cast<double>(manager.silent_buffers());
  }
}
BENCHMARK(BM_PageWriteToFirstBufferLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

}  // namespace

BENCHMARK_MAIN();
