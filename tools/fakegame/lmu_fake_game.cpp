#include "lmu_fake_game.hpp"

#include <algorithm>
#include <cstring>

#include "gamelink/lmu.hpp"

namespace fakegame {

namespace {

using gamelink::lmu::Buffer;

template <std::size_t N>
void put_text(std::array<char, N>& out, std::string_view text) {
  out.fill('\0');
  std::memcpy(out.data(), text.data(), std::min(text.size(), N - 1));
}

template <class T>
T* record(std::span<std::byte> bytes) {
  return reinterpret_cast<T*>(bytes.data());
}

}  // namespace

gamelink::lmu::VehicleTelemetry lmu_player_telemetry(const Frame& frame) {
  gamelink::lmu::VehicleTelemetry v{};
  const auto& p = frame.physics;
  v.id = kLmuPlayerId;
  v.lap_number = frame.completed_laps;
  put_text(v.vehicle_name, "fake_gt3");
  put_text(v.track_name, "fake_ring");
  v.local_velocity = {0.0, 0.0, -30.0};  // 30 m/s, forward is -z
  v.local_acceleration = {p.acc_g[1] * 9.81, p.acc_g[0] * 9.81, p.acc_g[2] * 9.81};
  v.gear = p.gear - 1;
  v.engine_rpm = p.rpms;
  v.unfiltered_inputs = {p.gas, p.brake, p.steer_angle, p.clutch};
  v.filtered_inputs = v.unfiltered_inputs;
  for (std::size_t w = 0; w < 4; ++w) {
    auto& wheel = v.wheels[w];
    wheel.suspension_deflection = p.wheels[w].suspension_travel;
    wheel.longitudinal_patch_velocity = p.wheels[w].wheel_slip;
    wheel.lateral_patch_velocity = p.wheels[w].slip_angle;
    wheel.surface_type = 0;  // dry tarmac: factor 1
  }
  return v;
}

support::Result<LmuFakeGame, platform::Error> LmuFakeGame::create(std::string_view prefix,
                                                                  std::string vehicle_class) {
  std::vector<platform::SharedMemoryWriter> buffers;
  for (std::size_t i = 0; i < gamelink::lmu::kBufferCount; ++i) {
    const auto buffer = static_cast<Buffer>(i);
    auto writer = platform::SharedMemoryWriter::create(gamelink::lmu::mapping_name(buffer, prefix),
                                                       gamelink::lmu::buffer_info(buffer).size);
    if (!writer) {
      return support::fail(std::move(writer.error()));
    }
    std::ranges::fill(writer->bytes(), std::byte{0});
    buffers.push_back(std::move(*writer));
  }
  LmuFakeGame game(std::move(buffers), std::move(vehicle_class));
  auto extended = game.bytes(Buffer::Extended);
  gamelink::lmu_begin_update(extended);
  auto* state = record<gamelink::lmu::ExtendedBuffer>(extended);
  put_text(state->plugin_version, "1.0.0.0");
  state->is_64bit = 1;
  state->in_realtime = 1;
  state->session_started = 1;
  state->double_file_type = -1;
  gamelink::lmu_end_update(extended);
  game.publish_scoring();
  return game;
}

LmuFakeGame::LmuFakeGame(std::vector<platform::SharedMemoryWriter> buffers, std::string vehicle_class)
    : buffers_(std::move(buffers)), vehicle_class_(std::move(vehicle_class)) {}

std::span<std::byte> LmuFakeGame::bytes(Buffer buffer) {
  return buffers_[static_cast<std::size_t>(buffer)].bytes();
}

void LmuFakeGame::publish_scoring() {
  auto bytes = this->bytes(Buffer::Scoring);
  gamelink::lmu_begin_update(bytes);
  auto* scoring = record<gamelink::lmu::ScoringBuffer>(bytes);
  put_text(scoring->info.track_name, "fake_ring");
  scoring->info.vehicle_count = 2;
  scoring->info.game_phase = 5;  // green flag
  scoring->info.in_realtime = 1;
  scoring->bytes_updated = 552 + 584 * 2;
  const std::array<std::int32_t, 2> ids = {3, kLmuPlayerId};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto& vehicle = scoring->vehicles[i];
    vehicle.id = ids[i];
    vehicle.place = static_cast<std::uint8_t>(i + 1);
    vehicle.is_player = ids[i] == kLmuPlayerId ? 1 : 0;
    put_text(vehicle.driver_name, ids[i] == kLmuPlayerId ? "Fake Driver" : "Other Driver");
    put_text(vehicle.vehicle_class, ids[i] == kLmuPlayerId ? vehicle_class_ : std::string("LMP2"));
  }
  gamelink::lmu_end_update(bytes);
}

void LmuFakeGame::publish_telemetry(const gamelink::lmu::VehicleTelemetry& player) {
  auto bytes = this->bytes(Buffer::Telemetry);
  gamelink::lmu_begin_update(bytes);
  auto* telemetry = record<gamelink::lmu::TelemetryBuffer>(bytes);
  telemetry->vehicle_count = 2;
  telemetry->bytes_updated = 8 + 1'888 * 2;
  auto other = player;
  other.id = 3;
  other.gear = 1;
  telemetry->vehicles[0] = other;
  telemetry->vehicles[1] = player;
  gamelink::lmu_end_update(bytes);
}

void LmuFakeGame::write(const Frame& frame) {
  publish_telemetry(lmu_player_telemetry(frame));
  if (frames_ % 5 == 0) {
    publish_scoring();
  }
  // The force-feedback value is written in place without the counters, as the plug-in does.
  auto feedback = bytes(Buffer::ForceFeedback);
  const double force = frame.physics.steer_angle;
  std::memcpy(feedback.data() + 8, &force, sizeof force);
  ++frames_;
}

}  // namespace fakegame
