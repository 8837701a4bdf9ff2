#pragma once
// The RaceRoom reader: the "$R3E" page with its API version check and new-data indicator, and the
// wheel-slip estimate (longitudinal slip, understeer, body slip angle, a learned drivetrain) that the
// RaceRoom conversion applies to every page copy. Log target: gamelink::raceroom_racing_experience.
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

#include "gamelink/ac_wait.hpp"
#include "gamelink/drivetrain.hpp"
#include "gamelink/frame_pacer.hpp"
#include "gamelink/shared_memory.hpp"
#include "support/result.hpp"

namespace gamelink {

// The mapping's name ("$R3E"); `prefix` goes in front of it (tests and fake games keep apart with it).
[[nodiscard]] std::string r3e_mapping_name(std::string_view prefix = {});

// The bytes the reader copies (offsets 0 to 43,995). A shorter mapping is refused.
inline constexpr std::size_t kR3ePageSize = 43'996;

// Page offsets the reader, the estimate and the conversion use.
namespace r3e_offsets {
inline constexpr std::size_t kVersionMajor = 0;            // i32
inline constexpr std::size_t kVersionMinor = 4;            // i32
inline constexpr std::size_t kNewData = 44;                // 32 bits, compared whole
inline constexpr std::size_t kLateralVelocity = 104;       // f64, m/s in the car's frame
inline constexpr std::size_t kForwardVelocity = 120;       // f64, m/s in the car's frame
inline constexpr std::size_t kYawRate = 280;               // f64, rad/s
inline constexpr std::size_t kSuspensionDeflection = 392;  // f64 per wheel (stride 8)
inline constexpr std::size_t kVehicleModelId = 1268;       // i32
inline constexpr std::size_t kCarSpeed = 1392;             // f32, m/s
inline constexpr std::size_t kEngineSpeed = 1396;          // f32, rad/s
inline constexpr std::size_t kGear = 1408;                 // i32
inline constexpr std::size_t kThrottle = 1504;             // f32, 0 to 1
inline constexpr std::size_t kBrake = 1512;                // f32, 0 to 1
inline constexpr std::size_t kSteering = 1524;             // f32, -1 to 1
inline constexpr std::size_t kAbs = 1536;                  // i32, 5 while ABS acts
inline constexpr std::size_t kWheelSpeed = 1648;           // f32 per wheel (stride 4)
inline constexpr std::size_t kSuspensionKind = 1952;       // i32 per wheel (stride 4)
}  // namespace r3e_offsets

// The wait between two looks at an unchanged page, until the game's frame interval is known.
inline constexpr std::chrono::milliseconds kR3eNoDataWait{1};

// A copy of the page; field offsets equal page offsets. Shared and immutable.
class R3ePage {
 public:
  explicit R3ePage(std::span<const std::byte> page);
  explicit R3ePage(std::shared_ptr<const std::array<std::byte, kR3ePageSize>> bytes)
      : bytes_(std::move(bytes)) {}
  // The T at `offset` (offset + sizeof(T) <= kR3ePageSize).
  template <class T>
  [[nodiscard]] T at(std::size_t offset) const {
    T value{};
    std::memcpy(&value, bytes_->data() + offset, sizeof(T));
    return value;
  }
  [[nodiscard]] std::span<const std::byte, kR3ePageSize> bytes() const { return *bytes_; }

 private:
  std::shared_ptr<const std::array<std::byte, kR3ePageSize>> bytes_;
};

// API major 3 with minor 4 or later.
[[nodiscard]] bool r3e_version_supported(std::int32_t major, std::int32_t minor);

// Why a read gave no page.
// Unreadable: the page has shrunk below what the reader copies (another process resized it).
enum class R3eReadEnd : std::uint8_t { UnsupportedVersion, Unreadable, DeadlinePassed, Stopped };

class R3eClient {
 public:
  explicit R3eClient(Mapping mapping) : mapping_(std::move(mapping)) {}
  [[nodiscard]] const Mapping& mapping() const { return mapping_; }

 private:
  friend support::Result<R3ePage, R3eReadEnd> read_r3e_page(R3eClient&, const WaitBudget&);
  Mapping mapping_;
  // The new-data indicator of the page taken last. A new client's first look only notes it: a frozen
  // page (a paused game) is no new data, whatever it holds.
  std::optional<std::uint32_t> last_new_data_;
  FramePacer pacer_{kR3eNoDataWait};
};

// Opens the page (retrying every 250 ms, a mapping shorter than the page counts as absent) and accepts
// it only with a supported API version; a refused version is released and looked at again 1 s later,
// so a session never starts on it.
[[nodiscard]] support::Result<R3eClient, WaitEnd> connect_r3e(std::string_view name,
                                                              const WaitBudget& budget);

// Waits until the new-data indicator changes (a new client's first read: from the value it first
// sees), then copies the page. Looks every kR3eNoDataWait until
// the game's frame interval is known, then as the client's FramePacer says. The API version is checked
// on every look: a refused one fails at once.
support::Result<R3ePage, R3eReadEnd> read_r3e_page(R3eClient& client, const WaitBudget& budget);

struct R3eWheelSlip {
  // 0 to 20, wheels front left, front right, rear left, rear right. Slips and the slip angle are NaN
  // (missing) where a game value they come from is no finite number.
  std::array<float, 4> slip{};
  std::array<float, 4> suspension_travel{};
  float slip_angle = 0;  // 0 to 2, the same for every wheel
};

// One estimate per converted page; learns the drivetrain in the process-wide RaceRoom state.
[[nodiscard]] R3eWheelSlip estimate_r3e_wheel_slip(const R3ePage& page);

// The process-wide RaceRoom learning state (tests look at it and reset it).
[[nodiscard]] DrivetrainLearning r3e_learning();
void reset_r3e_learning();

}  // namespace gamelink
