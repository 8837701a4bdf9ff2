#pragma once
// Shared helpers of the engine tests: an effect with a scripted signal, session hooks that record
// what the effect thread asks of the application, and waiting with a generous time-out.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "effects/effect.hpp"
#include "engine/effect_manager.hpp"
#include "telemetry/car_state.hpp"

namespace effects::testing {

using namespace std::chrono_literals;

// Waits (real time) until `predicate` holds; generous, so a loaded machine passes.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// What a scripted effect saw, kept beyond the effect's life.
struct EffectLog {
  std::atomic<int> samples{0};
  std::atomic<int> updates{0};
  std::atomic<int> resets{0};
  std::atomic<int> last_rpm{-1};
  std::mutex mutex;                // guards calls
  std::vector<std::string> calls;  // "update(rpm)", "reset"
};

// An effect whose samples are `value`, then value + step, value + 2·step, ... on the given zones.
class ScriptedEffect final : public Effect {
 public:
  ScriptedEffect(ZoneList zones, ZoneGains gains, float value, float step = 0.0f,
                 std::shared_ptr<EffectLog> log = std::make_shared<EffectLog>())
      : zones_(std::move(zones)), gains_(gains), value_(value), step_(step), log_(std::move(log)) {}

  [[nodiscard]] std::string name() const override { return "scripted"; }
  [[nodiscard]] std::span<const ZoneAmplitude> active_zones() const override { return zones_; }
  [[nodiscard]] ZoneGains zone_gains() const override { return gains_; }
  void update(const telemetry::CarState& state) override {
    log_->updates.fetch_add(1);
    log_->last_rpm = state.rpm;
    std::lock_guard lock(log_->mutex);
    log_->calls.push_back("update(" + std::to_string(state.rpm) + ")");
  }
  void reset() override {
    log_->resets.fetch_add(1);
    std::lock_guard lock(log_->mutex);
    log_->calls.push_back("reset");
  }
  [[nodiscard]] float gain() const override { return 1.0f; }
  [[nodiscard]] std::optional<Customizations> customizations() const override { return std::nullopt; }
  float next_sample() override {
    log_->samples.fetch_add(1);
    const float out = value_;
    value_ += step_;
    return out;
  }
  [[nodiscard]] OscillatorState output_state() const override { return {}; }

  [[nodiscard]] const std::shared_ptr<EffectLog>& log() const { return log_; }

 private:
  ZoneList zones_;
  ZoneGains gains_;
  float value_;
  float step_;
  std::shared_ptr<EffectLog> log_;
};

inline EffectPtr scripted(ZoneList zones, float value, ZoneGains gains = {1.0f, 1.0f},
                          std::shared_ptr<EffectLog> log = std::make_shared<EffectLog>()) {
  return std::make_unique<ScriptedEffect>(std::move(zones), gains, value, 0.0f, std::move(log));
}

template <class... Effects>
EffectList list_of(Effects... effects) {
  EffectList list;
  (list.push_back(std::move(effects)), ...);
  return list;
}

// Session hooks with the game, the settings and the analytics events in memory.
class RecordingHooks final : public SessionHooks {
 public:
  void with_game(const std::function<void(std::optional<telemetry::Game>&)>& body) override {
    std::lock_guard lock(game_mutex_);
    body(game_);
  }
  std::optional<UserSettings> read_settings() override {
    std::lock_guard lock(mutex_);
    ++settings_reads_;
    return settings_;
  }
  void track(std::string_view event, std::string_view property, std::string_view value) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + std::string(property) + "=" + std::string(value));
  }

  void set_settings(std::optional<UserSettings> settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
  }
  std::optional<telemetry::Game> game() {
    std::lock_guard lock(game_mutex_);
    return game_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex game_mutex_;  // guards game_ (the application's game slot)
  std::optional<telemetry::Game> game_;
  std::mutex mutex_;  // guards settings_, settings_reads_ and events_
  std::optional<UserSettings> settings_ = default_user_settings();
  int settings_reads_ = 0;
  std::vector<std::string> events_;
};

inline telemetry::CarState rpm_state(int rpm) {
  telemetry::CarState state{};
  state.rpm = rpm;
  return state;
}

}  // namespace effects::testing
