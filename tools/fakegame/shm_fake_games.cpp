/*
 * Fakes the RaceRoom and Automobilista 2 shared-memory pages. make_page_fake_game creates the
 * named mapping at the game's page size and wraps it in R3eFake or Ams2Fake. Each fake writes its
 * fixed identity fields once in its constructor. Its write() then maps one scripted Frame onto the
 * game's offsets, writes the configured page floats over them, and publishes the frame. R3e
 * publishes by storing its new-data counter last. AMS2 stores an odd sequence before the writes
 * and the next even one after.
 */
#include "shm_fake_games.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "ac_fake_game.hpp"
#include "gamelink/ams2.hpp"
#include "gamelink/r3e.hpp"
#include "platform/shared_memory.hpp"

namespace fakegame {

namespace {

class R3eFake final : public PageFakeGame {
 public:
  explicit R3eFake(platform::SharedMemoryWriter page) : page_(std::move(page)) {
    put<std::int32_t>(gamelink::r3e_offsets::kVersionMajor, 3);
    put<std::int32_t>(gamelink::r3e_offsets::kVersionMinor, 12);
    put<std::int32_t>(gamelink::r3e_offsets::kVehicleModelId, 4242);
  }

  void write(const Frame& frame) override {
    namespace o = gamelink::r3e_offsets;
    const auto& p = frame.physics;
    // Time is frames_ divided by 60: at frame 120, t is 2, so the lateral velocity is 0.05 × speed
    // × sin(2).
    const double t = static_cast<double>(frames_) / 60.0;
    // Converts km/h to m/s: 180 km/h becomes 50 m/s, the value used for every speed field below.
    const float speed = p.speed_kmh / 3.6F;
    put<double>(o::kForwardVelocity, speed);
    put<double>(o::kLateralVelocity, 0.05 * speed * std::sin(t));
    put<double>(o::kYawRate, 0.1);
    put<float>(o::kCarSpeed, speed);
    // Converts rpm to radians per second: 6000 rpm gives about 628.3.
    put<float>(o::kEngineSpeed, static_cast<float>(p.rpms * 2.0 * std::numbers::pi / 60.0));
    // The page's gear is the frame's gear minus one, so frame gear 4 is stored as 3.
    put<std::int32_t>(o::kGear, p.gear - 1);
    put<float>(o::kThrottle, p.gas);
    put<float>(o::kBrake, p.brake);
    put<float>(o::kSteering, 0.02F);
    put<std::int32_t>(o::kAbs, p.abs > 0.0F ? 5 : 0);
    // Per-wheel fields sit at fixed strides: 4 bytes for the float and int32 arrays, 8 bytes for
    // the double deflections. Wheel i lands at base + 4i or base + 8i.
    for (std::size_t i = 0; i < 4; ++i) {
      // The rear wheels turn a little faster than the car: a rear-driven car under throttle.
      const float wheel = i < 2 ? speed : speed * (1.0F - p.wheels[i].wheel_slip * p.gas);
      put<float>(o::kWheelSpeed + 4 * i, wheel);
      put<double>(o::kSuspensionDeflection + 8 * i, p.wheels[i].suspension_travel);
      put<std::int32_t>(o::kSuspensionKind + 4 * i, 1);
    }
    // Runs after the scripted values, so a configured float such as NaN replaces what was just
    // written at that offset.
    for (const auto& value : page_floats_) {
      put<float>(value.offset, value.value);
    }
    // The counter is stored last, after every other field of the frame. The pre-increment makes
    // the first frame publish 1.
    put<std::uint32_t>(o::kNewData, static_cast<std::uint32_t>(++frames_));
  }

 private:
  // The write_at result is discarded, so a failed write is dropped without notice.
  template <class T>
  void put(std::size_t offset, T value) {
    (void)page_.write_at(offset, value);
  }
  platform::SharedMemoryWriter page_;
};

class Ams2Fake final : public PageFakeGame {
 public:
  explicit Ams2Fake(platform::SharedMemoryWriter page) : page_(std::move(page)) {
    namespace o = gamelink::ams2_offsets;
    put<std::uint32_t>(o::kVersion, gamelink::kAms2LayoutVersion);
    put<std::uint32_t>(o::kBuildVersion, 1500);
    put<std::uint32_t>(o::kGameState, 2);
    const std::string_view car = "Fake GT3 Car";
    (void)page_.write_bytes(o::kCarName, std::as_bytes(std::span(car.data(), car.size())));
  }

  void write(const Frame& frame) override {
    namespace o = gamelink::ams2_offsets;
    const auto& p = frame.physics;
    // An odd value marks the page mid-write: 1 on the first frame, then 3, 5 and so on.
    put<std::uint32_t>(o::kSequence, sequence_ + 1);  // odd: writing
    const float speed = p.speed_kmh / 3.6F;
    put<std::int32_t>(o::kViewedParticipant, 0);
    put<std::uint32_t>(o::kParticipantLaps, static_cast<std::uint32_t>(frame.completed_laps));
    put<float>(o::kThrottle, p.gas);
    put<float>(o::kBrake, p.brake);
    put<float>(o::kThrottleInput, p.gas);
    put<float>(o::kBrakeInput, p.brake);
    put<float>(o::kSpeed, speed);
    put<float>(o::kRpm, static_cast<float>(p.rpms));
    put<float>(o::kMaxRpm, 8000.0F);
    put<float>(o::kSteering, 0.25F);
    put<std::int32_t>(o::kGear, p.gear - 1);
    put<std::uint8_t>(o::kAbs, p.abs > 0.0F ? 1 : 0);
    // Forward velocity and wheel rotation share the page's sign convention (negative going forward);
    // the wheels turn a little faster than the car rolls.
    put<float>(o::kVelocity + 8, -speed);
    for (std::size_t i = 0; i < 4; ++i) {
      // The scale is -speed / 0.34 × (1 + 0.1 × slip). At 34 m/s with slip 0.5 this gives -100 ×
      // 1.05 = -105.
      put<float>(o::kWheelRotation + 4 * i, -speed / 0.34F * (1.0F + p.wheels[i].wheel_slip * 0.1F));
      put<float>(o::kSuspension + 4 * i, p.wheels[i].suspension_travel);
      put<std::int32_t>(o::kTerrain + 4 * i, 1);
    }
    for (const auto& value : page_floats_) {
      put<float>(value.offset, value.value);
    }
    // Adding 2 keeps sequence_ even between frames, so the closing value is one above the odd
    // opening value.
    sequence_ += 2;
    put<std::uint32_t>(o::kSequence, sequence_);  // even: written
    ++frames_;
  }

 private:
  template <class T>
  void put(std::size_t offset, T value) {
    (void)page_.write_at(offset, value);
  }
  platform::SharedMemoryWriter page_;
  std::uint32_t sequence_ = 0;
};

}  // namespace

// The text is split at the first '='. The offset must be all digits as from_chars reads them, and
// strtof must consume the whole value. So "128=nan" gives {128, NaN}, while "128=1.5x", "=1" and
// "128=" give nothing.
std::optional<PageFloat> parse_page_float(std::string_view text) {
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) {
    return std::nullopt;
  }
  PageFloat out;
  const auto offset = text.substr(0, equals);
  const auto [end, error] = std::from_chars(offset.data(), offset.data() + offset.size(), out.offset);
  // The value is copied into a std::string because strtof needs a terminated string, which a
  // string_view slice does not guarantee.
  const std::string value(text.substr(equals + 1));
  char* value_end = nullptr;
  out.value = std::strtof(value.c_str(), &value_end);
  // Both halves are parsed before this single check. A failure in either half discards the whole
  // result.
  if (error != std::errc{} || end != offset.data() + offset.size() || value.empty() ||
      value_end != value.c_str() + value.size()) {
    return std::nullopt;
  }
  return out;
}

bool is_page_game(std::string_view name) {
  return name == "r3e" || name == "ams2";
}

support::Result<std::unique_ptr<PageFakeGame>, std::string> make_page_fake_game(std::string_view name,
                                                                                std::string_view prefix) {
  // Every name other than "r3e" takes the AMS2 path, including unknown names.
  const bool r3e = name == "r3e";
  const auto mapping = r3e ? gamelink::r3e_mapping_name(prefix) : gamelink::ams2_mapping_name(prefix);
  auto page =
      platform::SharedMemoryWriter::create(mapping, r3e ? gamelink::kR3ePageSize : gamelink::kAms2PageSize);
  // If the mapping cannot be created, its error message is returned and no fake is built.
  if (!page) {
    return support::fail(page.error().message);
  }
  if (r3e) {
    return std::unique_ptr<PageFakeGame>(new R3eFake(std::move(*page)));
  }
  return std::unique_ptr<PageFakeGame>(new Ams2Fake(std::move(*page)));
}

}  // namespace fakegame
