#pragma once
// The choice of the output device by name: the seat's device for the effect streams (once at
// start-up) and the haptic core's device for the eight-channel test tone (on every test).
// Devices whose configuration list is empty or unreadable, and names that cannot be read, are
// skipped, never reported.
#include <memory>
#include <string>
#include <string_view>

#include "audio/host.hpp"
#include "effects/seat.hpp"
#include "support/result.hpp"

namespace effects {

// The word the seat's device name contains (exact case, anywhere).
inline constexpr std::string_view kSeatDeviceWord = "Tarvik";
// The two-channel stand-in of the seat, driven with the HeadPhones routing.
inline constexpr std::string_view kDebugSeatDeviceName = "Debug Tarvik (Realtek(R) Audio)";
// What the test tone's device name contains.
inline constexpr std::string_view kTestDeviceWord = "Tarvik! Haptic Core";

struct NoDeviceFoundError {
  std::string message;
  // "NoDeviceFoundError: No matching device found"
  [[nodiscard]] std::string display() const { return "NoDeviceFoundError: " + message; }
  // NoDeviceFoundError { message: "No matching device found" }
  [[nodiscard]] std::string debug_text() const {
    return "NoDeviceFoundError { message: \"" + message + "\" }";
  }
};

struct SeatDevice {
  std::shared_ptr<audio::Device> device;
  audio::SupportedConfig config;  // the device's default output configuration
  Seat seat;
};

// True when the device's list of supported output configurations can be read and is not empty.
bool supports_output_config(const audio::Device& device);

// The seat's device: the first device (in platform order) whose name contains kSeatDeviceWord names
// the seat; it is taken as an EightChannelSeat when its default configuration has 8 channels. Else the
// debug device is taken as HeadPhones when its default configuration has 2 channels. Otherwise
// "No matching device found". Blocks for the host's enumerations.
support::Result<SeatDevice, NoDeviceFoundError> choose_seat_device(audio::Host& host);

struct TestDevice {
  std::shared_ptr<audio::Device> device;
  audio::StreamConfig config;  // 8 channels, the range's highest rate, the device's default buffer size
  audio::SampleFormat range_format = audio::SampleFormat::I32;
};

// The test tone's device: the first device whose name contains kTestDeviceWord, qualified by its
// first 8-channel range, which must be 32-bit signed integer. Writes "samplfmt: " and that range's
// format (I8 ... F64) on standard output. Errors: "No Device", "No output device available",
// "No supported config", "No 8-channel configuration found", "Unsupported sample format".
support::Result<TestDevice, std::string> choose_test_device(audio::Host& host);

}  // namespace effects
