/*
 * Acts as a racing game that publishes telemetry in three shared-memory pages (physics, graphics
 * and static) for the gamelink readers. create opens all three with names and sizes chosen by the
 * family, and the constructor fills the static page once. create then writes a first graphics
 * page. Each write encodes the physics page with a rising packet counter and, every graphics_every
 * frames, a graphics page, publishing the counter bytes last. scripted_frame derives a repeatable
 * frame from elapsed seconds, so a reader's output can be predicted from time alone.
 */
#include "ac_fake_game.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "gamelink/ac_client.hpp"

namespace fakegame {

namespace {

// Writes `page` into `writer` with its first four bytes (the packet counter) last, as the game does.
template <std::size_t N>
void publish(platform::SharedMemoryWriter& writer, const std::array<std::byte, N>& page) {
  auto out = writer.bytes();
  // N must be at least 4. The body goes first and the counter last, so the page is complete by the
  // time the counter changes.
  std::memcpy(out.data() + 4, page.data() + 4, N - 4);
  std::memcpy(out.data(), page.data(), 4);
}

template <std::size_t N>
std::array<std::byte, N> current(platform::SharedMemoryWriter& writer) {
  // Starts from the bytes already in the page, so an encoder that writes only some fields leaves
  // the rest as they were.
  std::array<std::byte, N> page{};
  std::memcpy(page.data(), writer.bytes().data(), N);
  return page;
}

template <class T>
void put(std::span<std::byte> bytes, std::size_t offset, T value) {
  // Copies the value's bytes in native order at any offset. No alignment is needed, and the caller
  // keeps offset + sizeof(T) within bytes.
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

}  // namespace

// The match is exact and case-sensitive. Any other name, such as "ACC", gives nullopt.
std::optional<Family> parse_family(std::string_view name) {
  if (name == "acc") {
    return Family::Acc;
  }
  if (name == "acevo") {
    return Family::AcEvo;
  }
  if (name == "acrally") {
    return Family::AcRally;
  }
  return std::nullopt;
}

Frame scripted_frame(double seconds) {
  const double t = seconds;
  // The gear steps every 2 s through 1..6, and shift_phase rises from 0 to 1 inside each step. At
  // t = 5: phase 0.5 and gear 3, which gives rpm 5250 and 125 km/h.
  const double shift_phase = std::fmod(t / 2.0, 1.0);
  const int gear = static_cast<int>(std::fmod(std::floor(t / 2.0), 6.0)) + 1;
  // ABS is on for the first 0.5 s of every 3 s. During that time the gas is 0 and the brake is
  // hard.
  const bool abs_active = std::fmod(t, 3.0) < 0.5;

  Frame frame;
  auto& p = frame.physics;
  // Internal gears 1..6 are published as 2..7.
  p.gear = gear + 1;  // published: 0 reverse, 1 neutral, 2 first
  p.rpms = static_cast<std::int32_t>(3000.0 + 4500.0 * shift_phase);
  p.speed_kmh = static_cast<float>(40.0 + 25.0 * gear + 20.0 * shift_phase);
  p.gas = abs_active ? 0.0F : 0.8F;
  p.brake = abs_active ? 0.9F : 0.1F;
  p.abs = abs_active ? 0.3F : 0.0F;
  p.clutch = 0.0F;
  p.steer_angle = 0.5F;
  p.heading = static_cast<float>(0.2 * std::sin(0.5 * t));
  // The speed is converted from km/h to m/s by dividing by 3.6.
  p.velocity = {p.speed_kmh / 3.6F, 0.0F, 0.0F};
  p.acc_g = {static_cast<float>(0.5 * std::sin(t)), 0.3F, 1.0F};
  p.fuel = 60.0F;
  p.is_engine_running = true;
  p.ignition_on = true;
  for (std::size_t w = 0; w < p.wheels.size(); ++w) {
    const double phase = static_cast<double>(w);
    auto& wheel = p.wheels[w];
    // Each wheel's phase is shifted by its index in radians, so no two wheels move in step.
    wheel.wheel_slip = static_cast<float>(0.1 + 0.05 * std::sin(2.0 * std::numbers::pi * t + phase));
    wheel.slip_angle = static_cast<float>(2.0 * std::sin(t + phase));
    wheel.suspension_travel = static_cast<float>(0.03 + 0.01 * std::sin(8.0 * t + phase));
    wheel.tyre_pressure = 27.5F;
  }
  // One lap every 10 s, truncated, so t = 25 gives 2 laps.
  frame.completed_laps = static_cast<std::int32_t>(t / 10.0);
  return frame;
}

support::Result<AcFakeGame, platform::Error> AcFakeGame::create(Family family, std::string_view prefix) {
  const bool evo = family == Family::AcEvo;
  // Only AcEvo uses its own names and sizes. AcRally shares the ACC layout and differs only in the
  // static values.
  const auto names = evo ? gamelink::evo_mapping_names(prefix) : gamelink::acc_mapping_names(prefix);
  auto physics = platform::SharedMemoryWriter::create(names.physics, gamelink::kAcPhysicsPageSize);
  if (!physics) {
    // Stops at the first page that cannot be created and returns its error.
    return support::fail(physics.error());
  }
  auto graphics = platform::SharedMemoryWriter::create(
      names.graphics, evo ? gamelink::kAcEvoGraphicsPageSize : gamelink::kAccGraphicsPageSize);
  if (!graphics) {
    return support::fail(graphics.error());
  }
  auto static_page = platform::SharedMemoryWriter::create(
      names.static_page, evo ? gamelink::kAcEvoStaticPageSize : gamelink::kAccStaticPageSize);
  if (!static_page) {
    return support::fail(static_page.error());
  }
  AcFakeGame game(family, std::move(*physics), std::move(*graphics), std::move(*static_page));
  // The first graphics page, with counter 1 and time 0, is there before the first write, so a
  // reader finds a valid page right after create.
  game.write_graphics(scripted_frame(0.0));
  return game;
}

AcFakeGame::AcFakeGame(Family family, platform::SharedMemoryWriter physics,
                       platform::SharedMemoryWriter graphics, platform::SharedMemoryWriter static_page)
    : family_(family),
      physics_(std::move(physics)),
      graphics_(std::move(graphics)),
      static_(std::move(static_page)) {
  if (family_ == Family::AcEvo) {
    gamelink::AcEvoStatic record;
    record.sm_version = "0.1";
    record.game_version = "0.5";
    record.text_36 = "fake_evo_car";
    // The static page is copied whole rather than through publish. It is written only here.
    auto page = current<gamelink::kAcEvoStaticPageSize>(static_);
    gamelink::write_evo_static_page(record, page);
    std::memcpy(static_.bytes().data(), page.data(), page.size());
  } else {
    gamelink::AccStatic record;
    // ACC accepts shared-memory versions 1.8 and later; AC Rally refuses game versions "1.*".
    record.sm_version = family_ == Family::Acc ? "1.9" : "0.2";
    record.ac_version = family_ == Family::Acc ? "1.10.2" : "0.2";
    record.car_model = family_ == Family::Acc ? "bmw_m6_gt3" : "fake_rally_car";
    record.track = "monza";
    record.max_rpm = 7500;
    record.num_cars = 1;
    auto page = current<gamelink::kAccStaticPageSize>(static_);
    gamelink::write_acc_static_page(record, page);
    std::memcpy(static_.bytes().data(), page.data(), page.size());
  }
}

void AcFakeGame::set_status(std::int32_t status) {
  // Kept so that later graphics pages carry the same status.
  status_ = status;
  auto out = graphics_.bytes();
  // Only the status field is patched in place, and the counter is not bumped. A reader sees the
  // change at once or with the next graphics page.
  put(out, gamelink::kAccStatusOffset, status);
}

void AcFakeGame::write_graphics(const Frame& frame) {
  // Incremented before encoding, so the page written by create carries 1.
  ++graphics_counter_;
  if (family_ == Family::AcEvo) {
    gamelink::AcEvoGraphics record;
    std::span<std::byte> image(record.image);
    put(image, gamelink::kPacketIdOffset, graphics_counter_);
    put(image, gamelink::kAccStatusOffset, status_);
    put(image, gamelink::kAcEvoLapOffset, frame.completed_laps);
    record.texts.push_back({2422, "fake_track"});
    auto page = current<gamelink::kAcEvoGraphicsPageSize>(graphics_);
    gamelink::write_evo_graphics_page(record, page);
    publish(graphics_, page);
    return;
  }
  gamelink::AccGraphics record;
  record.packet_id = graphics_counter_;
  // The status is narrowed to one byte in the ACC layout.
  record.status = static_cast<std::uint8_t>(status_);
  record.session_type = 1;  // practice
  record.completed_laps = frame.completed_laps;
  record.position = 1;
  record.player_car_id = frame.player_car_id;
  record.current_time = {"0:00.000", 0};
  record.tyre_compound = "dry_compound";
  record.track_status = "OPTIMUM";
  record.is_valid_lap = true;
  record.car_positions = {{frame.player_car_id, {0.0F, 0.0F, 0.0F}}};
  auto page = current<gamelink::kAccGraphicsPageSize>(graphics_);
  gamelink::write_graphics_page(record, page);
  publish(graphics_, page);
}

void AcFakeGame::write(const Frame& frame, int graphics_every) {
  gamelink::AcPhysics physics = frame.physics;
  // Incremented first, so the first physics page carries 1.
  physics.packet_id = ++physics_counter_;
  auto page = current<gamelink::kAcPhysicsPageSize>(physics_);
  gamelink::write_physics_page(physics, page);
  publish(physics_, page);
  // graphics_every <= 0 turns off graphics writes. frames_ starts at 0, so with 3 the graphics
  // page goes out on frames 0, 3, 6 and so on.
  if (graphics_every > 0 && frames_ % graphics_every == 0) {
    write_graphics(frame);
  }
  ++frames_;
}

}  // namespace fakegame
