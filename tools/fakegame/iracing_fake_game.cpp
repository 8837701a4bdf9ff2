/*
 * Builds a fake iRacing mapping laid out as a header, one fixed-size header per variable, a
 * session-text area, then `buffers` data lines of equal length, and publishes frames into it.
 * create works out each variable's byte offset within a line, writes the headers and hands the
 * offsets to the instance. set_float and the other setters fill a pending line by name, and
 * publish copies that line into the next buffer round robin, stamps its tick count in the header
 * and signals the event. Every header change is a read-modify-write through header() and
 * write_header, so a header replaced by write_header is what later calls build on.
 */
#include "iracing_fake_game.hpp"

#include <algorithm>
#include <cstring>

namespace fakegame {

namespace {

using gamelink::IracingVarType;

constexpr std::int32_t kTickRate = 60;

// Rounds up to the next multiple of a nonzero alignment: align_up(13, 4) is 16 / 4 * 4 = 16, and
// align_up(16, 4) stays 16.
std::size_t align_up(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

std::vector<IracingVarSpec> iracing_default_vars() {
  using enum IracingVarType;
  std::vector<IracingVarSpec> vars = {
      {"Lap", Int, 1, ""},
      {"Speed", Float, 1, "m/s"},
      {"RPM", Float, 1, "revs/min"},
      {"Gear", Int, 1, ""},
      {"BrakeABSactive", Bool, 1, ""},
      {"YawRate", Float, 1, "rad/s"},
      {"Yaw", Float, 1, "rad"},
      {"VelocityX", Float, 1, "m/s"},
      {"VelocityY", Float, 1, "m/s"},
      {"VelocityZ", Float, 1, "m/s"},
      {"LatAccel_ST", Float, 6, "m/s^2"},
      {"LongAccel_ST", Float, 6, "m/s^2"},
      {"VertAccel_ST", Float, 6, "m/s^2"},
      {"Throttle", Float, 1, "%"},
      {"Brake", Float, 1, "%"},
      {"Clutch", Float, 1, "%"},
      {"SteeringWheelAngle", Float, 1, "rad"},
      {"SessionTime", Double, 1, "s"},
  };
  // Eight per-wheel variables follow the fixed list, such as "TireLF_RumblePitch" and
  // "LFshockDefl" for LF.
  for (const char* wheel : {"LF", "RF", "LR", "RR"}) {
    vars.push_back({std::string("Tire") + wheel + "_RumblePitch", Float, 1, "Hz"});
    vars.push_back({std::string(wheel) + "shockDefl", Float, 1, "m"});
  }
  return vars;
}

std::string iracing_session_yaml(std::string_view sim_mode) {
  std::string text = "---\nWeekendInfo:\n TrackName: fake_oval\n TrackID: 1\n SimMode: ";
  text.append(sim_mode);
  text.append("\nDriverInfo:\n DriverCarIdx: 0\n Drivers:\n - CarIdx: 0\n   UserName: Fake Driver\n...\n");
  return text;
}

support::Result<IracingFakeGame, platform::Error> IracingFakeGame::create(std::string_view prefix,
                                                                          std::vector<IracingVarSpec> vars,
                                                                          std::size_t buffers,
                                                                          std::size_t session_capacity,
                                                                          IracingSignal signal) {
  // line_offsets and tick_counts are indexed by buffer below, so the count is held to 1 up to
  // kIracingMaxBuffers.
  buffers = std::clamp<std::size_t>(buffers, 1, gamelink::kIracingMaxBuffers);
  std::map<std::string, Slot, std::less<>> slots;
  std::size_t line_length = 0;
  for (const auto& var : vars) {
    const std::size_t element = gamelink::iracing_element_size(var.type);
    // Each variable starts on a multiple of its own element size: if a 1-byte variable sits at 40,
    // line_length is 41, and a 4-byte variable after it goes to align_up(41, 4) = 44.
    line_length = align_up(line_length, element);
    // With a duplicate name, the slot points at the later variable's offset, though both still get
    // a variable header and room in the line.
    slots.insert_or_assign(var.name, Slot{var.type, line_length});
    // A count below 1 still reserves one element, while the variable header records the count as
    // given.
    line_length += element * static_cast<std::size_t>(std::max(var.count, 1));
  }
  // Rounding to 16 keeps every line's offset a multiple of 16, since the lines sit back to back
  // after a 16-aligned session area.
  line_length = align_up(line_length, 16);

  gamelink::IracingHeader header;
  header.version = gamelink::kIracingLayoutVersion;
  header.status = gamelink::kIracingConnectedBit;
  header.tick_rate = kTickRate;
  header.var_count = static_cast<std::int32_t>(vars.size());
  header.var_header_offset = static_cast<std::int32_t>(gamelink::kIracingHeaderSize);
  // The session text follows the variable headers directly, and the data lines follow the session
  // capacity.
  header.session_info_offset =
      static_cast<std::int32_t>(gamelink::kIracingHeaderSize + vars.size() * gamelink::kIracingVarHeaderSize);
  header.buffer_count = static_cast<std::int32_t>(buffers);
  header.line_length = static_cast<std::int32_t>(line_length);
  // end ends up as the mapping size: with the session area ending at 9000, 128-byte lines and 3
  // buffers, the lines go to 9008, 9136 and 9264 and the mapping is 9392 bytes.
  std::size_t end = align_up(static_cast<std::size_t>(header.session_info_offset) + session_capacity, 16);
  for (std::size_t i = 0; i < buffers; ++i) {
    header.line_offsets[i] = static_cast<std::int32_t>(end);
    end += line_length;
  }

  const auto names = gamelink::iracing_names(prefix);
  auto mapping = platform::SharedMemoryWriter::create(names.mapping, end);
  if (!mapping) {
    return support::fail(std::move(mapping.error()));
  }
  // With IracingSignal::None the event stays default-constructed, and signal() checks valid()
  // before using it.
  platform::NamedEvent event;
  if (signal == IracingSignal::Event) {
    auto created = platform::NamedEvent::create(names.event);
    if (!created) {
      return support::fail(std::move(created.error()));
    }
    event = std::move(*created);
  }
  auto bytes = mapping->bytes();
  // Zero-filled so the unused header fields, the session area and the lines all start at zero.
  std::fill(bytes.begin(), bytes.end(), std::byte{0});
  for (std::size_t i = 0; i < vars.size(); ++i) {
    const auto& var = vars[i];
    // slots.at cannot throw here, because every name in vars was inserted in the loop above.
    gamelink::IracingVarHeader row{static_cast<std::int32_t>(var.type),
                                   static_cast<std::int32_t>(slots.at(var.name).offset),
                                   var.count,
                                   false,
                                   var.name,
                                   var.name,
                                   var.unit};
    gamelink::write_iracing_var_header(
        row, bytes.subspan(gamelink::kIracingHeaderSize + i * gamelink::kIracingVarHeaderSize)
                 .first<gamelink::kIracingVarHeaderSize>());
  }
  // The header goes in after the variable headers, so a reader that finds it sees the variable
  // table already filled.
  gamelink::write_iracing_header(header, bytes.first<gamelink::kIracingHeaderSize>());
  IracingFakeGame game(std::move(*mapping), std::move(event), std::move(slots), line_length,
                       session_capacity);
  // Leaves a "full" session with session_info_update at 1.
  game.set_session(iracing_session_yaml("full"));
  return game;
}

IracingFakeGame::IracingFakeGame(platform::SharedMemoryWriter mapping, platform::NamedEvent event,
                                 std::map<std::string, Slot, std::less<>> slots, std::size_t line_length,
                                 std::size_t session_capacity)
    : mapping_(std::move(mapping)),
      event_(std::move(event)),
      slots_(std::move(slots)),
      pending_(line_length),
      session_capacity_(session_capacity) {}

// Copies the smaller of sizeof(T) and the variable's element size into the line at the variable's
// offset, as raw bytes: an int written into a Float variable arrives as its bit pattern. pending_
// is never cleared, so a value stays until it is set again.
template <class T>
void IracingFakeGame::set(std::string_view name, T value) {
  const auto found = slots_.find(name);
  if (found == slots_.end()) {
    return;
  }
  const std::size_t size = std::min(sizeof(T), gamelink::iracing_element_size(found->second.type));
  std::memcpy(pending_.data() + found->second.offset, &value, size);
}

void IracingFakeGame::set_float(std::string_view name, float value) {
  set(name, value);
}
void IracingFakeGame::set_double(std::string_view name, double value) {
  set(name, value);
}
void IracingFakeGame::set_int(std::string_view name, std::int32_t value) {
  set(name, value);
}
void IracingFakeGame::set_byte(std::string_view name, std::uint8_t value) {
  set(name, value);
}

// Reads the header back from the mapping on each call, so a header written with write_header holds
// for every later call.
gamelink::IracingHeader IracingFakeGame::header() {
  return gamelink::copy_iracing_header(
      std::span<const std::byte>(mapping_.bytes()).first<gamelink::kIracingHeaderSize>());
}

void IracingFakeGame::write_header(const gamelink::IracingHeader& header) {
  gamelink::write_iracing_header(header, mapping_.bytes().first<gamelink::kIracingHeaderSize>());
}

void IracingFakeGame::set_session(std::string_view yaml) {
  rewrite_session(yaml);
  auto header = this->header();
  header.session_info_update += 1;
  write_header(header);
}

void IracingFakeGame::rewrite_session(std::string_view yaml) {
  auto header = this->header();
  // Text longer than the capacity is cut, and the zero fill first means a shorter text leaves
  // nothing of an earlier one behind.
  const std::size_t length = std::min(yaml.size(), session_capacity_);
  auto out =
      mapping_.bytes().subspan(static_cast<std::size_t>(header.session_info_offset), session_capacity_);
  std::fill(out.begin(), out.end(), std::byte{0});
  std::memcpy(out.data(), yaml.data(), length);
  header.session_info_length = static_cast<std::int32_t>(length);
  write_header(header);
}

void IracingFakeGame::set_status(std::int32_t status) {
  auto header = this->header();
  header.status = status;
  write_header(header);
}

void IracingFakeGame::publish() {
  const auto header = this->header();
  // The buffer count is read from the header; max with 1 keeps the modulo defined when a written
  // header holds 0 or less.
  const auto buffers = static_cast<std::size_t>(std::max(header.buffer_count, 1));
  // tick_ is pre-incremented, so the first line has tick 1: with 3 buffers, ticks 1, 2, 3, 4 go to
  // buffers 0, 1, 2, 0.
  publish_at(next_buffer_ % buffers, ++tick_);
  next_buffer_ = (next_buffer_ + 1) % buffers;
}

void IracingFakeGame::publish_at(std::size_t index, std::int32_t tick) {
  auto header = this->header();
  // A line that a hostile header (tests) places outside the mapping is not written; its tick still is.
  (void)mapping_.write_bytes(static_cast<std::size_t>(header.line_offsets[index]), pending_);
  // The tick is set only after the line bytes are in, and the event fires last, so a reader that
  // sees the new tick or is woken by the event finds the line complete.
  header.tick_counts[index] = tick;
  write_header(header);
  // Counts every publish, including those whose line fell outside the mapping.
  ++lines_;
  signal();
}

void IracingFakeGame::signal() {
  if (event_.valid()) {
    (void)event_.signal();
  }
}

void set_iracing_frame(IracingFakeGame& game, const Frame& frame) {
  const auto& p = frame.physics;
  constexpr float kSpeed = 30.0F;  // m/s
  game.set_int("Lap", frame.completed_laps);
  game.set_float("Speed", kSpeed);
  game.set_float("RPM", static_cast<float>(p.rpms));
  game.set_int("Gear", p.gear - 1);  // the scripted page publishes 0 reverse, 1 neutral, 2 first gear
  game.set_byte("BrakeABSactive", p.abs > 0.0F ? 1 : 0);
  game.set_float("YawRate", 0.1F);
  game.set_float("Yaw", p.heading);
  game.set_float("VelocityX", kSpeed);
  game.set_float("VelocityY", 0.0F);
  game.set_float("VelocityZ", 0.0F);
  // acc_g holds g, so each value is multiplied by 9.81 to give m/s^2; only the first element of
  // these six-element variables is set.
  game.set_float("LatAccel_ST", p.acc_g[0] * 9.81F);
  game.set_float("LongAccel_ST", p.acc_g[1] * 9.81F);
  game.set_float("VertAccel_ST", p.acc_g[2] * 9.81F);
  game.set_float("Throttle", p.gas);
  game.set_float("Brake", p.brake);
  game.set_float("Clutch", p.clutch);
  game.set_float("SteeringWheelAngle", p.steer_angle);
  // The names follow the index order of the physics wheels array.
  const char* wheels[] = {"LF", "RF", "LR", "RR"};
  for (std::size_t w = 0; w < 4; ++w) {
    game.set_float(std::string("Tire") + wheels[w] + "_RumblePitch", 0.0F);
    game.set_float(std::string(wheels[w]) + "shockDefl", p.wheels[w].suspension_travel);
  }
}

}  // namespace fakegame
