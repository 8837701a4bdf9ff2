#include "lmu_plugin/plugin_core.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gamelink/lmu.hpp"

namespace lmu_plugin {

namespace {

using lmu::Buffer;

// A new chain starts when a record's elapsed time is this far from the chain's.
constexpr double kChainGap = 0.0199;
// Offsets inside the game's records that have no field of their own in the contract.
constexpr std::size_t kLastImpactTime = 552 - offsetof(lmu::VehicleTelemetry, middle);
constexpr std::size_t kLastImpactMagnitude = 560 - offsetof(lmu::VehicleTelemetry, middle);
constexpr std::size_t kPitState = 457 - offsetof(lmu::VehicleScoring, rest);
constexpr std::uint8_t kPitStateStopped = 3;

std::size_t slot_of(std::int32_t id) {
  return id < 0 ? 0 : static_cast<std::size_t>(id) % 512;
}

template <class T, std::size_t N>
T load(const std::array<std::byte, N>& bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

}  // namespace

PluginCore::~PluginCore() {
  for (std::size_t i = 0; i < lmu::kBufferCount; ++i) {
    if (!buffers_[i].empty()) {
      host_.release(static_cast<Buffer>(i));
    }
  }
}

bool PluginCore::startup() {
  for (std::size_t i = 0; i < lmu::kBufferCount; ++i) {
    const auto b = static_cast<Buffer>(i);
    auto memory = host_.map(b);
    if (memory.size() != lmu::buffer_info(b).size) {
      if (!memory.empty()) {
        host_.release(b);  // never written past the end of a mapping of another size
      }
      return false;
    }
    std::ranges::fill(memory, std::byte{0});
    buffers_[i] = memory;
  }
  extended_ = {};
  std::memcpy(extended_.plugin_version.data(), "1.0.0.0", 7);
  extended_.is_64bit = 1;
  extended_.double_file_type = -1;
  extended_.unsubscribed_mask = settings_.unsubscribed_mask;
  extended_.hw_control_input = settings_.enable_hw_control_input && subscribed(1) ? 1 : 0;
  extended_.weather_control_input =
      settings_.enable_weather_control_input && subscribed(2) && subscribed(128) ? 1 : 0;
  extended_.rules_control_input =
      settings_.enable_rules_control_input && subscribed(2) && subscribed(4) ? 1 : 0;
  extended_.plugin_control_input = subscribed(2) ? 1 : 0;
  initialized_ = true;
  reset();
  clear_data(Buffer::MultiRules);
  publish_extended();
  return true;
}

void PluginCore::shutdown() {
  if (initialized_) {
    close_chain();
  }
  initialized_ = false;
  for (const auto b :
       {Buffer::Extended, Buffer::Telemetry, Buffer::Scoring, Buffer::Rules, Buffer::MultiRules}) {
    if (!buffer(b).empty()) {
      clear_data(b);
    }
  }
  for (std::size_t i = 0; i < lmu::kBufferCount; ++i) {
    if (!buffers_[i].empty()) {
      host_.release(static_cast<Buffer>(i));
      buffers_[i] = {};
    }
  }
}

void PluginCore::clear_data(Buffer b) {
  auto memory = buffer(b);
  gamelink::lmu_begin_update(memory);
  std::fill(memory.begin() + sizeof(lmu::VersionBlock), memory.end(), std::byte{0});
  gamelink::lmu_end_update(memory);
}

void PluginCore::publish_extended() {
  auto memory = buffer(Buffer::Extended);
  gamelink::lmu_begin_update(memory);
  std::memcpy(memory.data() + sizeof(lmu::VersionBlock),
              reinterpret_cast<const std::byte*>(&extended_) + sizeof(lmu::VersionBlock),
              sizeof(lmu::ExtendedBuffer) - sizeof(lmu::VersionBlock));
  gamelink::lmu_end_update(memory);
}

void PluginCore::reset() {
  if (!initialized_) {
    return;
  }
  // The pending chain is closed before its slots are cleared, so its count never lies over zeros.
  close_chain();
  for (const auto b : {Buffer::Telemetry, Buffer::Scoring, Buffer::Rules, Buffer::ForceFeedback,
                       Buffer::Graphics, Buffer::PitInfo, Buffer::Weather}) {
    clear_data(b);
  }
  extended_.impacts = {};
  impacts_ = {};
  publish_extended();
  chain_elapsed_ = -1.0;
  scoring_elapsed_ = -1.0;
  chain_count_ = 0;
  seen_ = {};
}

void PluginCore::capture_session() {
  const auto& scoring = as<lmu::ScoringBuffer>(Buffer::Scoring);
  extended_.captured_game_phase = scoring.info.game_phase;
  extended_.captured_session = scoring.info.session;
  const auto count = static_cast<std::size_t>(std::clamp<std::int32_t>(scoring.info.vehicle_count, 0, 128));
  extended_.captured_vehicle_count = static_cast<std::int32_t>(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& v = scoring.vehicles[i];
    extended_.captured_vehicles[i] = {v.id, v.place, v.is_player, static_cast<std::uint8_t>(v.finish_status),
                                      0};
  }
}

void PluginCore::start_session() {
  if (!initialized_) {
    return;
  }
  extended_.session_started = 1;
  capture_session();
  reset();
}

void PluginCore::end_session() {
  if (!initialized_) {
    return;
  }
  close_chain();
  extended_.session_started = 0;
  capture_session();
  publish_extended();
}

void PluginCore::enter_realtime() {
  if (!initialized_) {
    return;
  }
  extended_.in_realtime = 1;
  publish_extended();
}

void PluginCore::exit_realtime() {
  if (!initialized_) {
    return;
  }
  close_chain();
  extended_.in_realtime = 0;
  extended_.impacts = {};
  impacts_ = {};
  publish_extended();
}

void PluginCore::begin_chain(double elapsed) {
  close_chain();
  seen_ = {};
  chain_count_ = 0;
  chain_elapsed_ = elapsed;
  gamelink::lmu_begin_update(buffer(Buffer::Telemetry));
  chain_open_ = true;
}

void PluginCore::close_chain() {
  if (!chain_open_) {
    return;
  }
  auto& telemetry = as<lmu::TelemetryBuffer>(Buffer::Telemetry);
  telemetry.vehicle_count = chain_count_;
  telemetry.bytes_updated = 8 + 1'888 * chain_count_;
  gamelink::lmu_end_update(buffer(Buffer::Telemetry));
  chain_open_ = false;
  ++chains_closed_;
}

void PluginCore::update_telemetry(const lmu::VehicleTelemetry& vehicle) {
  if (!initialized_ || !subscribed(1)) {
    return;
  }
  const double elapsed = vehicle.elapsed_time;
  if (std::fabs(elapsed - chain_elapsed_) >= kChainGap) {
    begin_chain(elapsed);
  } else {
    chain_elapsed_ = std::min(chain_elapsed_, elapsed);
    if (chain_count_ >= static_cast<std::int32_t>(lmu::kMaxVehicles)) {
      begin_chain(elapsed);
    }
  }
  if (!chain_open_) {
    return;  // a late repeat of a step already published
  }
  const auto slot = slot_of(vehicle.id);
  if (seen_[slot]) {
    close_chain();  // the step is complete: the record is not added
    return;
  }
  const auto impact_time = load<double>(vehicle.middle, kLastImpactTime);
  auto& track = impacts_[slot];
  if (impact_time > track.counted && impact_time > track.reset) {
    const auto magnitude = load<double>(vehicle.middle, kLastImpactMagnitude);
    auto& entry = extended_.impacts[slot];
    entry.max_magnitude = std::max(entry.max_magnitude, magnitude);
    entry.accumulated_magnitude += magnitude;
    track.counted = impact_time;
  }
  seen_[slot] = true;
  auto& telemetry = as<lmu::TelemetryBuffer>(Buffer::Telemetry);
  telemetry.vehicles[static_cast<std::size_t>(chain_count_)] = vehicle;
  ++chain_count_;
  if (chain_count_ == as<lmu::ScoringBuffer>(Buffer::Scoring).info.vehicle_count) {
    close_chain();
  }
}

void PluginCore::update_scoring(const lmu::ScoringInfo& info, std::span<const lmu::VehicleScoring> vehicles) {
  if (!initialized_) {
    return;
  }
  scoring_elapsed_ = info.current_elapsed_time;
  auto memory = buffer(Buffer::Scoring);
  gamelink::lmu_begin_update(memory);
  auto& scoring = as<lmu::ScoringBuffer>(Buffer::Scoring);
  scoring.info = info;
  const auto n = std::min(
      {static_cast<std::size_t>(std::max(info.vehicle_count, 0)), vehicles.size(), lmu::kMaxVehicles});
  std::copy_n(vehicles.begin(), n, scoring.vehicles.begin());
  scoring.bytes_updated = static_cast<std::int32_t>(552 + 584 * n);
  gamelink::lmu_end_update(memory);
  for (std::size_t i = 0; i < n; ++i) {
    if (std::to_integer<std::uint8_t>(vehicles[i].rest[kPitState]) == kPitStateStopped) {
      const auto slot = slot_of(vehicles[i].id);
      extended_.impacts[slot] = {};
      impacts_[slot] = {0.0, scoring_elapsed_};
    }
  }
  publish_extended();
}

void PluginCore::force_feedback(double force) {
  if (!initialized_ || !subscribed(16)) {
    return;
  }
  std::memcpy(buffer(Buffer::ForceFeedback).data() + offsetof(lmu::ForceFeedbackBuffer, force), &force,
              sizeof force);
}

}  // namespace lmu_plugin
