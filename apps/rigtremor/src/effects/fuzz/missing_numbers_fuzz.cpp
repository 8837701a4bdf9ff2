// Car states whose numbers a game left as anything at all (NaN, ±infinity, huge), through every
// effect as the effect thread hands them over: no sample other than finite input gives. Each state's
// twin holds the last finite number instead of a missing one (an optional: absent); both sequences
// must render bit for bit the same, and every sample must be finite.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "../tests/effects_test_support.hpp"

namespace {

using effects::testing::numbers_of;
using effects::testing::set_number;

constexpr std::size_t kMaxStates = 12;
constexpr std::chrono::milliseconds kSpacing{8};
// A low rate keeps the runs quick; the effects' rules do not depend on it.
constexpr std::uint32_t kRate = 4000;

class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  [[nodiscard]] bool empty() const { return data_.empty(); }
  template <class T>
  T take() {
    T value{};
    const std::size_t n = std::min(sizeof(T), data_.size());
    std::memcpy(&value, data_.data(), n);
    data_ = data_.subspan(n);
    return value;
  }

 private:
  std::span<const std::uint8_t> data_;
};

[[noreturn]] void fail(const char* what, std::size_t track, std::size_t frame, float got, float want) {
  std::fprintf(stderr, "%s: track %zu frame %zu: %.9g, finite input gives %.9g\n", what, track, frame, got,
               want);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(std::span<const std::uint8_t>(data, size));
  const auto empty = numbers_of(telemetry::CarState{});  // the optional numbers are absent there
  const std::size_t numbers = empty.size();
  std::vector<double> last(numbers, 0.0);
  std::vector<effects::ScenarioEvent> given;
  std::vector<effects::ScenarioEvent> twin;
  while (!in.empty() && given.size() < kMaxStates) {
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(kSpacing * given.size());
    const auto kind = in.take<std::uint8_t>();
    if (kind % 16 == 15) {  // a session stop: the zeros of the empty car state again
      given.push_back({at, effects::SessionStop{}});
      twin.push_back({at, effects::SessionStop{}});
      std::fill(last.begin(), last.end(), 0.0);
      continue;
    }
    telemetry::CarState state;
    state.game = kind % 2 == 0 ? telemetry::Game::IRacing : telemetry::Game::Automobilista2;
    state.rpm = in.take<std::int16_t>();
    if (kind & 0x10) {
      state.max_rpm = in.take<std::int16_t>();
    }
    if (kind & 0x20) {
      state.gear = in.take<std::int8_t>();
    }
    state.abs = (kind & 0x40) != 0;
    telemetry::CarState held = state;
    for (std::size_t i = 0; i < numbers; ++i) {
      const float value = in.take<float>();
      set_number(state, i, value);
      const bool optional = !empty[i].has_value();
      if (std::isfinite(value)) {
        last[i] = value;
        set_number(held, i, value);
      } else {
        set_number(held, i, optional ? std::nullopt : std::optional<double>(last[i]));
      }
    }
    given.push_back({at, state});
    twin.push_back({at, held});
  }
  const std::size_t frames = kRate * kSpacing.count() * (given.size() + 2) / 1000;
  effects::OfflineEnv given_env;
  effects::OfflineEnv twin_env;
  const auto given_effects = effects::testing::every_effect(given_env, kRate);
  const auto twin_effects = effects::testing::every_effect(twin_env, kRate);
  const auto got = effects::render_effects(given_effects, given_env, given, kRate, frames);
  const auto want = effects::render_effects(twin_effects, twin_env, twin, kRate, frames);
  for (std::size_t t = 0; t < got.tracks.size(); ++t) {
    for (std::size_t f = 0; f < frames; ++f) {
      const float a = got.tracks[t].signal[f];
      const float b = want.tracks[t].signal[f];
      if (!std::isfinite(b)) {
        fail("finite input gave a sample that is no finite number", t, f, a, b);
      }
      if (std::bit_cast<std::uint32_t>(a) != std::bit_cast<std::uint32_t>(b)) {
        fail("a missing number changed a sample", t, f, a, b);
      }
    }
  }
  return 0;
}
