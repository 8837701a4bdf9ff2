#pragma once
// The Automobilista 2 reader ("$pcars2$", layout version 14) and the generic slip estimator with its
// wheel-radius table, which the Automobilista 2 conversion applies to every page image.
//
// A poll returns a page only when the page's sequence number is even (the game is not writing) and
// differs from the one taken last: the source is paced by the game's frames (gamelink/frame_pacer.hpp).
// Log target of the estimator: gamelink::generic_slip.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "gamelink/ac_wait.hpp"
#include "gamelink/drivetrain.hpp"
#include "gamelink/frame_pacer.hpp"
#include "gamelink/shared_memory.hpp"
#include "support/result.hpp"

namespace gamelink {

// "$pcars2$", with `prefix` in front (tests and fake games).
[[nodiscard]] std::string ams2_mapping_name(std::string_view prefix = {});

inline constexpr std::size_t kAms2PageSize = 20'700;  // offsets 0 to 20,699; a shorter mapping is refused
inline constexpr std::uint32_t kAms2LayoutVersion = 14;

namespace ams2_offsets {
inline constexpr std::size_t kVersion = 0;             // u32
inline constexpr std::size_t kBuildVersion = 4;        // u32
inline constexpr std::size_t kGameState = 8;           // u32: below 2 not in a session, 3 paused
inline constexpr std::size_t kViewedParticipant = 20;  // i32
inline constexpr std::size_t kParticipantLaps = 120;   // u32 per participant (stride 100, 64 entries)
inline constexpr std::size_t kThrottle = 6428;         // f32 (the estimator's throttle)
inline constexpr std::size_t kBrake = 6432;            // f32 (the estimator's brake)
inline constexpr std::size_t kCarName = 6444;          // 64 bytes, NUL-terminated
inline constexpr std::size_t kSpeed = 6848;            // f32, m/s
inline constexpr std::size_t kRpm = 6852;              // f32
inline constexpr std::size_t kMaxRpm = 6856;           // f32
inline constexpr std::size_t kBrakeInput = 6860;       // f32
inline constexpr std::size_t kThrottleInput = 6864;    // f32
inline constexpr std::size_t kClutchInput = 6868;      // f32
inline constexpr std::size_t kSteering = 6872;         // f32, -1 to 1
inline constexpr std::size_t kGear = 6876;             // i32
inline constexpr std::size_t kAbs = 6888;              // byte
inline constexpr std::size_t kHeading = 6912;          // f32, radians
inline constexpr std::size_t kVelocity = 6920;         // 3 x f32 (x lateral, y, z forward)
inline constexpr std::size_t kYawRate = 6948;          // f32
inline constexpr std::size_t kAcceleration = 6956;     // 3 x f32 (lateral, vertical, longitudinal)
inline constexpr std::size_t kTerrain = 7008;          // i32 per wheel
inline constexpr std::size_t kWheelRotation = 7040;    // f32 per wheel, rad/s
inline constexpr std::size_t kSequence = 7320;         // u32, odd while the game writes
inline constexpr std::size_t kSuspension = 7340;       // f32 per wheel
}  // namespace ams2_offsets

// The wait between two looks at the same frame, until the game's frame interval is known.
inline constexpr std::chrono::milliseconds kAms2NoFrameWait{1};

// A page image (record offset = page offset). Shared and immutable.
class Ams2Page {
 public:
  explicit Ams2Page(std::span<const std::byte> page);
  explicit Ams2Page(std::shared_ptr<const std::array<std::byte, kAms2PageSize>> bytes)
      : bytes_(std::move(bytes)) {}
  static Ams2Page zeros();
  template <class T>
  [[nodiscard]] T at(std::size_t offset) const {
    T value{};
    std::memcpy(&value, bytes_->data() + offset, sizeof(T));
    return value;
  }
  [[nodiscard]] std::span<const std::byte, kAms2PageSize> bytes() const { return *bytes_; }

 private:
  Ams2Page() = default;
  std::shared_ptr<const std::array<std::byte, kAms2PageSize>> bytes_;
};

struct Ams2Sample {
  Ams2Page page;
};
struct Ams2Paused {
  Ams2Page page;  // all zeros
};
struct Ams2NotInSession {
  std::uint32_t game_state = 0;
};
using Ams2Read = std::variant<Ams2Sample, Ams2Paused, Ams2NotInSession>;

class Ams2Client {
 public:
  explicit Ams2Client(Mapping mapping) : mapping_(std::move(mapping)) {}

 private:
  friend support::Result<Ams2Read, WaitEnd> read_ams2_page(Ams2Client&, const WaitBudget&);
  Mapping mapping_;
  // The sequence number of the frame taken last. A new client's first look only notes it: a frozen
  // page (a game that stopped writing) is no new frame.
  std::optional<std::uint32_t> last_sequence_;
  FramePacer pacer_{kAms2NoFrameWait};
};

// Opens the page (250 ms retries, too short counts as absent) and accepts it once the game is in a
// session (game state 2 or more; otherwise it lets the mapping go and looks again 1 s later).
[[nodiscard]] support::Result<Ams2Client, WaitEnd> connect_ams2(std::string_view name,
                                                                const WaitBudget& budget);
// One poll: NotInSession at once when the game has left its session; otherwise waits (as the pacer
// says) for an even sequence number other than the last one taken (a new client's first read: other
// than the one it first sees), a layout version 14 (500 ms steps), then a Sample, or after 16 ms a
// Paused page of zeros while the game is paused.
support::Result<Ams2Read, WaitEnd> read_ams2_page(Ams2Client& client, const WaitBudget& budget);

// ---- Generic slip estimator

struct WheelRadii {
  float front = 0;
  float rear = 0;
};
// The built-in wheel-radius table (rows known for the cars listed), by car key.
[[nodiscard]] std::optional<WheelRadii> wheel_radius_row(std::string_view car_key);
// The key of a car name: its bytes up to the first NUL (at most 64), lower-cased, spaces as "_"; empty
// when not valid UTF-8.
[[nodiscard]] std::string car_key(std::span<const std::byte> car_name);
// The vehicle id of a car name (a hash of its bytes); nothing when excluded.
[[nodiscard]] std::optional<std::int32_t> vehicle_id(std::span<const std::byte> car_name);

// The class a car key falls in (1 to 14) with its default and accepted radii.
struct RadiusClass {
  int number = 14;
  float default_radius = 0.30F;
  float lowest = 0.10F;
  float highest = 0.55F;
};
[[nodiscard]] RadiusClass radius_class(std::string_view car_key);

struct GenericSlip {
  // 0 to 20, or NaN (missing) where a game value it comes from is no finite number; front left,
  // front right, rear left, rear right.
  std::array<float, 4> slip{};
  std::array<float, 4> radii{};  // the radii used
};
[[nodiscard]] GenericSlip estimate_generic_slip(const Ams2Page& page);

// The process-wide learning and understeer smoothing states (tests look at and reset them).
[[nodiscard]] DrivetrainLearning generic_learning();
[[nodiscard]] float generic_understeer();
void reset_generic_slip();

}  // namespace gamelink
