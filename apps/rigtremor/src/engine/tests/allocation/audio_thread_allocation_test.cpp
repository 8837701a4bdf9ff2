// The audio thread allocates nothing once it plays: this program replaces malloc and its kin (every
// C++ new goes through them too) with counters that note each allocation made on the PulseAudio
// loop's thread ("rt-audio"), and plays a built-in set through a private PulseAudio daemon over every
// path of that thread: idling with no session, a session's start (leaving idle, the queue flushed),
// car states that keep every effect changing, underruns if the machine is loaded, the session's stop
// and idling again, and a second session.
//
// A program of its own: the replacement applies to the whole process. Not built with sanitizers,
// which replace malloc themselves.
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "../engine_test_support.hpp"
#include "audio/pulse_host.hpp"
#include "audio/testing/pulse_server.hpp"
#include "engine/device_choice.hpp"
#include "engine/effect_manager.hpp"
#include "profiles/builtin_sets.hpp"
#include "telemetry/car_state.hpp"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_audio_allocations{0};
// Allocations libpulse makes for itself inside a call of ours (its queue items when its own free
// lists run short, as on a loaded machine): outside what the loop can pool, so reported, not failed.
std::atomic<int> g_libpulse_allocations{0};
// The call stacks of the first few, printed when the test fails.
constexpr int kKeptStacks = 4;
constexpr int kStackDepth = 24;
std::array<std::array<void*, kStackDepth>, kKeptStacks> g_stacks{};
std::array<std::atomic<int>, kKeptStacks> g_stack_depths{};
thread_local bool t_inside = false;  // backtrace() may allocate on its first use

bool module_holds(void* address, const char* part) {
  Dl_info info{};
  return ::dladdr(address, &info) != 0 && info.dli_fname != nullptr &&
         std::strstr(info.dli_fname, part) != nullptr;
}

// Whether the allocating call came from libpulse itself: the first frame past this file's hooks (and
// past the C++ run-time's operator new) lies in one of libpulse's libraries.
bool made_by_libpulse(void* const* stack, int depth) {
  int frame = 0;
  const auto is_hook = [](void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_sname == nullptr) {
      return false;
    }
    for (const char* hook : {"malloc", "calloc", "realloc", "memalign", "aligned_alloc", "posix_memalign"}) {
      if (std::strcmp(info.dli_sname, hook) == 0) {
        return true;
      }
    }
    return false;
  };
  while (frame < depth && !is_hook(stack[frame])) {
    ++frame;
  }
  ++frame;  // the hook's caller
  while (frame < depth && module_holds(stack[frame], "libstdc++")) {
    ++frame;
  }
  return frame < depth && module_holds(stack[frame], "libpulse");
}

void note_allocation() noexcept {
  if (!g_counting.load(std::memory_order_relaxed) || t_inside) {
    return;
  }
  t_inside = true;
  std::array<char, 16> name{};
  if (::prctl(PR_GET_NAME, name.data()) == 0 && std::strcmp(name.data(), "rt-audio") == 0) {
    std::array<void*, kStackDepth> stack{};
    const int depth = ::backtrace(stack.data(), kStackDepth);
    if (made_by_libpulse(stack.data(), depth)) {
      g_libpulse_allocations.fetch_add(1);
    } else {
      const int index = g_audio_allocations.fetch_add(1);
      if (index < kKeptStacks) {
        g_stacks[static_cast<std::size_t>(index)] = stack;
        g_stack_depths[static_cast<std::size_t>(index)] = depth;
      }
    }
  }
  t_inside = false;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  note_allocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  note_allocation();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
  note_allocation();
  return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  note_allocation();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  note_allocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  note_allocation();
  *out = __libc_memalign(alignment, size);
  return *out == nullptr ? ENOMEM : 0;
}
}

namespace effects {
namespace {

using testing::eventually;
using namespace std::chrono_literals;

// Plays nothing; counts the frames the audio thread renders.
class FrameCounter final : public Effect {
 public:
  explicit FrameCounter(std::shared_ptr<std::atomic<std::uint64_t>> frames) : frames_(std::move(frames)) {}
  std::string name() const override { return "frames"; }
  std::span<const ZoneAmplitude> active_zones() const override { return {}; }
  ZoneGains zone_gains() const override { return {}; }
  void update(const telemetry::CarState&) override {}
  void reset() override {}
  float gain() const override { return 1.0f; }
  std::optional<Customizations> customizations() const override { return std::nullopt; }
  float next_sample() override {
    frames_->fetch_add(1, std::memory_order_relaxed);
    return 0.0f;
  }
  bool next_samples(std::span<float> out) override {
    frames_->fetch_add(out.size(), std::memory_order_relaxed);
    return false;
  }
  OscillatorState output_state() const override { return {}; }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> frames_;
};

// A car state of a lap's `step`-th 8 ms: rpm, gears, ABS, slip and suspension all moving.
telemetry::CarState lap_state(int step) {
  auto state = testing::rpm_state(3000 + (step * 37) % 4000);
  state.game = telemetry::Game::AssettoCorsaCompetizione;
  state.gear = 2 + (step / 60) % 4;
  state.abs = (step / 40) % 3 == 0;
  state.speed_kph = 60.0f + static_cast<float>(step % 100);
  for (auto* wheel : {&state.wheels.front_left, &state.wheels.front_right, &state.wheels.rear_left,
                      &state.wheels.rear_right}) {
    wheel->slip = (step / 25) % 2 == 0 ? 0.2f : 3.0f;
    wheel->suspension_travel = 0.01f * static_cast<float>(step % 7);
  }
  return state;
}

TEST(AudioThreadAllocation, NoneAfterTheStartThroughIdlingSessionsAndTheirStops) {
  auto server = audio::testing::PulseServer::start({audio::testing::seat_sink()});
  ASSERT_TRUE(server.has_value()) << server.error();
  std::shared_ptr<audio::Host> host = audio::make_pulse_host({(*server)->server()});
  auto chosen = choose_seat_device(*host);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().display();
  auto set = profiles::load_internal_effect_set(telemetry::Game::AssettoCorsaCompetizione,
                                                profiles::EffectSetType::Immersive,
                                                chosen->config.sample_rate, 0.8f, 0.8f, default_effect_env());
  ASSERT_TRUE(set.has_value());
  auto frames = std::make_shared<std::atomic<std::uint64_t>>(0);
  set->push_back(std::make_unique<FrameCounter>(frames));

  support::Broadcast<telemetry::TelemetryMessage> broadcast{1024};
  auto hooks = std::make_shared<testing::RecordingHooks>();
  hooks->set_settings(UserSettings{"mine", {0.8f, 0.8f}, false});  // the set above stays in place
  EffectManagerSetup setup;
  setup.device = chosen->device;
  setup.default_config = chosen->config;
  setup.seat = chosen->seat;
  setup.telemetry = broadcast.subscribe();
  setup.hooks = hooks;
  setup.host = host;
  EffectManager manager(std::move(setup), std::move(*set));
  ASSERT_TRUE(manager.start_stream(chosen->seat).has_value());

  int step = 0;
  // Plays a session of `duration`: its start, a car state every 8 ms, its stop.
  const auto session = [&](std::chrono::milliseconds duration) {
    broadcast.send(telemetry::StartSession{{telemetry::Game::AssettoCorsaCompetizione, 0}});
    const auto end = std::chrono::steady_clock::now() + duration;
    auto next = std::chrono::steady_clock::now();
    while (next < end) {
      broadcast.send(lap_state(step++));
      next += 8ms;
      std::this_thread::sleep_until(next);
    }
    EXPECT_FALSE(manager.stream_idle());
    broadcast.send(telemetry::StopSession{});
    EXPECT_TRUE(eventually([&] { return manager.stream_idle(); }));
  };
  // The start: the connection, the stream, the loop's event pools grown to what a session needs.
  ASSERT_TRUE(eventually([&] { return frames->load() > 48'000; }));
  session(1s);

  g_counting = true;
  const auto counted_from = frames->load();
  std::this_thread::sleep_for(2s);  // idle
  session(3s);
  std::this_thread::sleep_for(2s);  // idle again
  session(1s);
  // What was queued while idle has been rendered too.
  const auto until = frames->load() + 48'000;
  EXPECT_TRUE(eventually([&] { return frames->load() > until; }));
  g_counting = false;

  const auto rendered = frames->load() - counted_from;
  RecordProperty("frames_rendered", static_cast<int>(rendered));
  EXPECT_GT(rendered, 48'000u * 6) << "the audio thread did not play through the test";
  RecordProperty("libpulse_allocations", g_libpulse_allocations.load());
  const int allocations = g_audio_allocations.load();
  EXPECT_EQ(allocations, 0) << "allocations on the audio thread; the first ones' call stacks follow";
  for (int i = 0; i < std::min(allocations, kKeptStacks); ++i) {
    const auto index = static_cast<std::size_t>(i);
    std::fprintf(stderr, "--- allocation %d on rt-audio:\n", i + 1);
    ::backtrace_symbols_fd(g_stacks[index].data(), g_stack_depths[index].load(), STDERR_FILENO);
  }
}

}  // namespace
}  // namespace effects
