#pragma once
// What the board connection service reads from the board besides its versions and pipelines: the
// log report (0x0F) and the statistics report (0x13), and the JSON forms in which the service
// reports and stores them. Multi-byte numbers in the replies are big-endian.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/reports.hpp"
#include "board/types.hpp"

namespace devices {

// Reply of 01 0F 00: id (byte 0), firmware type (1), firmware version (2..4), bootloader version
// (5..7), then five u16 counters (8..17).
struct BoardLogs {
  std::uint8_t firmware_type = 0;
  board::FirmwareVersion firmware_version;
  board::FirmwareVersion bootloader_version;
  std::uint16_t boot_counter = 0;
  std::uint16_t watchdog_counter = 0;
  std::uint16_t exit_counter = 0;
  std::uint16_t bl_hf_counter = 0;
  std::uint16_t fw_hf_counter = 0;

  friend bool operator==(const BoardLogs&, const BoardLogs&) = default;
};

// Reply of 01 13 00: id (byte 0), four u16 levels (1..8), two u32 counters (9..16), four u16 maxima
// (17..24).
struct BoardStatistics {
  std::uint16_t voltage_level = 0;
  std::uint16_t current_level = 0;
  std::uint16_t power_level = 0;
  std::uint16_t board_temp = 0;
  std::uint32_t boot_counter = 0;
  std::uint32_t minute_counter = 0;
  std::uint16_t max_ever_volt = 0;
  std::uint16_t max_ever_current = 0;
  std::uint16_t max_ever_power = 0;
  std::uint16_t max_ever_temp = 0;

  friend bool operator==(const BoardStatistics&, const BoardStatistics&) = default;
};

// What the connection report carries as metadata; absent members are left out.
struct BoardMetadata {
  std::optional<BoardLogs> board_logs;
  std::optional<std::vector<board::PipelineConfig>> board_configs;
  std::optional<BoardStatistics> statistics;
};

// Nothing for a reply shorter than the layout or with another reply id.
std::optional<BoardLogs> decode_board_logs(std::span<const std::uint8_t> reply);
std::optional<BoardStatistics> decode_board_statistics(std::span<const std::uint8_t> reply);

// One exchange each; nothing when it fails or the reply does not decode.
std::optional<BoardLogs> read_board_logs(board::BoardDevice& device);
std::optional<BoardStatistics> read_board_statistics(board::BoardDevice& device);

// JSON forms, members in field order (numbers as integers, enumerations by variant name).
nlohmann::ordered_json to_json(const board::FirmwareVersion& version);
nlohmann::ordered_json to_json(const board::FirmwareInfo& info);  // mcu_backup / fpga null when absent
nlohmann::ordered_json to_json(const BoardLogs& logs);
nlohmann::ordered_json to_json(const BoardStatistics& statistics);
nlohmann::ordered_json to_json(const board::PipelineConfig& config);
nlohmann::ordered_json to_json(const BoardMetadata& metadata);  // {} when nothing was read

// The history entry of one connection (members in ascending key order): last_connected_at (local
// time "%Y-%m-%d %H:%M:%S"), board_logs, board_configs and firmware_info (null when absent),
// statistics (left out when absent), software_version.
nlohmann::json connection_history_entry(std::chrono::system_clock::time_point connected_at,
                                        const BoardMetadata& metadata, const std::string& software_version,
                                        const std::optional<board::FirmwareInfo>& firmware_info);

// Local time as "%Y-%m-%d %H:%M:%S".
std::string local_time_text(std::chrono::system_clock::time_point time);

}  // namespace devices
