/*
 * Drives the LMU plug-in core through a Host that maps each buffer the core asks for as named
 * shared memory, holding each writer in one slot per buffer until it is released. create starts
 * the core, opens a session, enters realtime and publishes a first scoring page. Each write then
 * sends two telemetry records, car 3's and the player's, stamped with a 50-step-a-second clock,
 * publishes scoring every fifth frame and passes the steering input as force feedback.
 */
#include "lmu_fake_game.hpp"

#include <algorithm>
#include <cstring>

#include "gamelink/lmu.hpp"

namespace fakegame {

namespace {

using gamelink::lmu::Buffer;

// Zero-fills, then copies at most N - 1 bytes, so the text always ends in a NUL: "fake_ring" in a
// 4-char array becomes "fak".
template <std::size_t N>
void put_text(std::array<char, N>& out, std::string_view text) {
  out.fill('\0');
  std::memcpy(out.data(), text.data(), std::min(text.size(), N - 1));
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
  // The order differs from acc_g: longitudinal acc_g[1] comes first and lateral acc_g[0] second,
  // each converted from g to m/s^2.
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

// Returns an empty span when the mapping cannot be created. Otherwise the writer is kept in the
// buffer's slot, replacing any earlier one, so the span stays valid until release.
std::span<std::byte> LmuFakeGame::Host::map(Buffer buffer) {
  auto writer = platform::SharedMemoryWriter::create(gamelink::lmu::mapping_name(buffer, prefix_),
                                                     gamelink::lmu::buffer_info(buffer).size);
  if (!writer) {
    return {};
  }
  auto& slot = writers_[static_cast<std::size_t>(buffer)];
  slot.emplace(std::move(*writer));
  return slot->bytes();
}

void LmuFakeGame::Host::release(Buffer buffer) {
  writers_[static_cast<std::size_t>(buffer)].reset();
}

support::Result<LmuFakeGame, platform::Error> LmuFakeGame::create(std::string_view prefix,
                                                                  std::string vehicle_class) {
  // Host and settings live on the heap, so the references the core holds stay valid when the game
  // is moved into the Result.
  auto host = std::make_unique<Host>(std::string(prefix));
  auto settings = std::make_unique<lmu_plugin::Settings>();
  auto core = std::make_unique<lmu_plugin::PluginCore>(*host, *settings);
  if (!core->startup()) {
    return support::fail(platform::make_error(platform::ErrorKind::System, "create the LMU buffers", prefix,
                                              "a mapping failed"));
  }
  core->start_session();
  core->enter_realtime();
  LmuFakeGame game(std::move(host), std::move(settings), std::move(core), std::move(vehicle_class));
  game.publish_scoring();
  return game;
}

LmuFakeGame::LmuFakeGame(std::unique_ptr<Host> host, std::unique_ptr<lmu_plugin::Settings> settings,
                         std::unique_ptr<lmu_plugin::PluginCore> core, std::string vehicle_class)
    : host_(std::move(host)),
      settings_(std::move(settings)),
      core_(std::move(core)),
      vehicle_class_(std::move(vehicle_class)) {}

void LmuFakeGame::publish_scoring() {
  gamelink::lmu::ScoringInfo info{};
  put_text(info.track_name, "fake_ring");
  info.vehicle_count = 2;
  info.game_phase = 5;  // green flag
  info.in_realtime = 1;
  // The time lags the telemetry clock by one step: in the write at frames_ 10, telemetry carries
  // 0.22 s and scoring 0.20 s.
  info.current_elapsed_time = 0.02 * static_cast<double>(frames_);
  std::array<gamelink::lmu::VehicleScoring, 2> vehicles{};
  // Car 3 takes first place and the player second.
  const std::array<std::int32_t, 2> ids = {3, kLmuPlayerId};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto& vehicle = vehicles[i];
    vehicle.id = ids[i];
    vehicle.place = static_cast<std::uint8_t>(i + 1);
    vehicle.is_player = ids[i] == kLmuPlayerId ? 1 : 0;
    put_text(vehicle.driver_name, ids[i] == kLmuPlayerId ? "Fake Driver" : "Other Driver");
    put_text(vehicle.vehicle_class, ids[i] == kLmuPlayerId ? vehicle_class_ : std::string("LMP2"));
  }
  core_->update_scoring(info, vehicles);
}

void LmuFakeGame::publish_telemetry(const gamelink::lmu::VehicleTelemetry& player) {
  // The game's physics clock: 50 steps a second, whatever the rate the frames come at.
  const double elapsed = 0.02 * static_cast<double>(frames_ + 1);
  auto other = player;
  other.id = 3;
  other.gear = 1;
  other.elapsed_time = elapsed;
  auto mine = player;
  mine.elapsed_time = elapsed;
  // The other car's record goes first, so the player's record is the last one the core receives in
  // each step.
  core_->update_telemetry(other);
  core_->update_telemetry(mine);
}

void LmuFakeGame::write(const Frame& frame) {
  publish_telemetry(lmu_player_telemetry(frame));
  // frames_ is tested before it is incremented, so scoring goes out on frames 0, 5, 10 and so on;
  // create has already published one at frames_ 0, so the first write publishes a second.
  if (frames_ % 5 == 0) {
    publish_scoring();
  }
  core_->force_feedback(frame.physics.steer_angle);
  ++frames_;
}

}  // namespace fakegame
