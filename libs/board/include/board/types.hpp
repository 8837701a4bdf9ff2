#pragma once
// The board's records as the HID reports carry them: board type, firmware versions and the
// configuration of one output pipeline. Enumeration names are also their stored (JSON) forms.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace board {

// The board type code of the device-information reply; every code but 6 and 7 is Unknown (0).
enum class BoardType : std::uint8_t { Unknown = 0, XQT1 = 6, QVX2 = 7 };

BoardType board_type_from_code(std::uint8_t code);
inline std::uint8_t board_type_code(BoardType type) {
  return static_cast<std::uint8_t>(type);
}
// Pipelines the board holds: 12 on a QVX2, 14 on every other type.
int pipeline_count(BoardType type);
// Name of a board type code in texts: 0 "Unknown", 6 "XQT1", every other code "QVX2" (an image
// header's target byte may hold any value).
const char* board_type_name(std::uint8_t code);

struct FirmwareVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t build = 0;

  friend auto operator<=>(const FirmwareVersion&, const FirmwareVersion&) = default;
};

// "1.2.3": the three numbers in decimal joined by full stops.
std::string to_string(const FirmwareVersion& version);
// Empty text for an absent version.
std::string to_string(const std::optional<FirmwareVersion>& version);

// The versions the board reports (report 0x05).
struct FirmwareInfo {
  FirmwareVersion mcu_main;
  FirmwareVersion bootloader;
  std::optional<FirmwareVersion> mcu_backup;  // present when reply byte 7 is 0x55
  std::optional<FirmwareVersion> fpga;        // present when reply byte 11 is 0x55

  friend bool operator==(const FirmwareInfo&, const FirmwareInfo&) = default;
};

enum class PipelineId : std::uint8_t {
  HeadsetLeft = 0,
  HeadsetRight = 1,
  Actuator1 = 2,
  Actuator2 = 3,
  Actuator3 = 4,
  Actuator4 = 5,
  Actuator5 = 6,
  Actuator6 = 7,
  Actuator7 = 8,
  Actuator8 = 9,
  Actuator9 = 10,
  Actuator10 = 11,
  Actuator11 = 12,
  Actuator12 = 13,
};

// The eight channels of the board's USB audio interface and its two analog inputs (8..15 unused).
enum class SourceId : std::uint8_t {
  UsbCh0 = 0,
  UsbCh1 = 1,
  UsbCh2 = 2,
  UsbCh3 = 3,
  UsbCh4 = 4,
  UsbCh5 = 5,
  UsbCh6 = 6,
  UsbCh7 = 7,
  LeftAnalogInput = 16,
  RightAnalogInput = 17,
};

enum class FilterType : std::uint8_t { Lowpass = 0, Bandpass = 1, Highpass = 2, Allpass = 3, Headset = 4 };

// Byte to enumeration; nothing for a byte that names no value.
std::optional<PipelineId> pipeline_id_from_byte(std::uint8_t byte);
std::optional<SourceId> source_id_from_byte(std::uint8_t byte);
std::optional<FilterType> filter_type_from_byte(std::uint8_t byte);
// Text to enumeration (the variant name, exact); nothing for any other text.
std::optional<PipelineId> pipeline_id_from_name(std::string_view name);
std::optional<SourceId> source_id_from_name(std::string_view name);
std::optional<FilterType> filter_type_from_name(std::string_view name);

const char* to_string(PipelineId id);
const char* to_string(SourceId id);
const char* to_string(FilterType type);

struct PipelineConfig {
  PipelineId pipeline_id = PipelineId::HeadsetLeft;
  SourceId source_id = SourceId::UsbCh0;
  std::uint8_t intensity = 0;
  std::uint16_t min_freq = 0;  // Hz
  std::uint16_t max_freq = 0;  // Hz
  FilterType filter_type = FilterType::Lowpass;
  bool is_am_enable = false;
  std::uint16_t am_freq = 0;                // Hz
  std::array<std::uint8_t, 4> hash_code{};  // opaque, kept with the configuration

  friend bool operator==(const PipelineConfig&, const PipelineConfig&) = default;
};

}  // namespace board
