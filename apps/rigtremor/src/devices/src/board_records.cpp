/*
 * Decodes the board's log and statistics replies from big-endian bytes into structs, reads each
 * with one report exchange, and turns these, the firmware versions and the pipeline configurations
 * into JSON. Each decoder checks the reply's length and leading id byte before any indexed read,
 * so the byte helpers never read past the span. The ordered_json forms keep members in the order
 * they are set, for reports. connection_history_entry converts them into plain json for the stored
 * history entry.
 */
#include "devices/board_records.hpp"

#include <fmt/chrono.h>

namespace devices {
namespace {

// 1 id + 1 type + 3 + 3 version bytes + 5 × 2 counter bytes = 18; longer replies are accepted and
// their extra bytes ignored.
constexpr std::size_t kLogsSize = 18;
// 1 id + 4 × 2 levels + 2 × 4 counters + 4 × 2 maxima = 25.
constexpr std::size_t kStatisticsSize = 25;

// High byte first: bytes 0x01 0x2C give 0x012C = 300. The caller guarantees that at + 1 is inside
// the span.
std::uint16_t be16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// Each byte is widened before shifting so that a top byte of 0x80 or more does not shift into an
// int's sign bit. For example, 00 00 01 00 gives 256.
std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(bytes[at]) << 24) | (static_cast<std::uint32_t>(bytes[at + 1]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 8) | static_cast<std::uint32_t>(bytes[at + 3]);
}

// Three consecutive bytes, taken in the member order of board::FirmwareVersion.
board::FirmwareVersion version_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return {bytes[at], bytes[at + 1], bytes[at + 2]};
}

}  // namespace

std::optional<BoardLogs> decode_board_logs(std::span<const std::uint8_t> reply) {
  // The size test comes first, so an empty reply returns nothing without reading reply[0].
  if (reply.size() < kLogsSize || reply[0] != board::kCmdLogs) {
    return std::nullopt;
  }
  // Byte 0, the id, is skipped; the last counter ends at byte 17, the final byte of an 18-byte
  // reply.
  return BoardLogs{reply[1],        version_at(reply, 2), version_at(reply, 5), be16(reply, 8),
                   be16(reply, 10), be16(reply, 12),      be16(reply, 14),      be16(reply, 16)};
}

std::optional<BoardStatistics> decode_board_statistics(std::span<const std::uint8_t> reply) {
  if (reply.size() < kStatisticsSize || reply[0] != board::kCmdStatistics) {
    return std::nullopt;
  }
  // The last read, be16 at 23, ends at byte 24, the final byte of a 25-byte reply.
  return BoardStatistics{be16(reply, 1),  be16(reply, 3),  be16(reply, 5),  be16(reply, 7),  be32(reply, 9),
                         be32(reply, 13), be16(reply, 17), be16(reply, 19), be16(reply, 21), be16(reply, 23)};
}

std::optional<BoardLogs> read_board_logs(board::BoardDevice& device) {
  // A failed exchange yields nothing, the same as an undecodable reply.
  const auto reply = board::exchange_report(device, board::kLogsRequest);
  return reply ? decode_board_logs(*reply) : std::nullopt;
}

std::optional<BoardStatistics> read_board_statistics(board::BoardDevice& device) {
  const auto reply = board::exchange_report(device, board::kStatisticsRequest);
  return reply ? decode_board_statistics(*reply) : std::nullopt;
}

nlohmann::ordered_json to_json(const board::FirmwareVersion& version) {
  return {{"major", version.major}, {"minor", version.minor}, {"build", version.build}};
}

nlohmann::ordered_json to_json(const board::FirmwareInfo& info) {
  nlohmann::ordered_json json;
  json["mcu_main"] = to_json(info.mcu_main);
  json["bootloader"] = to_json(info.bootloader);
  // Absent versions are written as null rather than left out, so both keys are always present.
  json["mcu_backup"] = info.mcu_backup ? to_json(*info.mcu_backup) : nlohmann::ordered_json();
  json["fpga"] = info.fpga ? to_json(*info.fpga) : nlohmann::ordered_json();
  return json;
}

nlohmann::ordered_json to_json(const BoardLogs& logs) {
  nlohmann::ordered_json json;
  json["firmware_type"] = logs.firmware_type;
  json["firmware_version"] = to_json(logs.firmware_version);
  json["bootloader_version"] = to_json(logs.bootloader_version);
  json["boot_counter"] = logs.boot_counter;
  json["watchdog_counter"] = logs.watchdog_counter;
  json["exit_counter"] = logs.exit_counter;
  json["bl_hf_counter"] = logs.bl_hf_counter;
  json["fw_hf_counter"] = logs.fw_hf_counter;
  return json;
}

nlohmann::ordered_json to_json(const BoardStatistics& statistics) {
  nlohmann::ordered_json json;
  json["voltage_level"] = statistics.voltage_level;
  json["current_level"] = statistics.current_level;
  json["power_level"] = statistics.power_level;
  json["board_temp"] = statistics.board_temp;
  json["boot_counter"] = statistics.boot_counter;
  json["minute_counter"] = statistics.minute_counter;
  json["max_ever_volt"] = statistics.max_ever_volt;
  json["max_ever_current"] = statistics.max_ever_current;
  json["max_ever_power"] = statistics.max_ever_power;
  json["max_ever_temp"] = statistics.max_ever_temp;
  return json;
}

nlohmann::ordered_json to_json(const board::PipelineConfig& config) {
  nlohmann::ordered_json json;
  json["pipeline_id"] = board::to_string(config.pipeline_id);
  json["source_id"] = board::to_string(config.source_id);
  json["intensity"] = config.intensity;
  json["min_freq"] = config.min_freq;
  json["max_freq"] = config.max_freq;
  json["filter_type"] = board::to_string(config.filter_type);
  json["is_am_enable"] = config.is_am_enable;
  json["am_freq"] = config.am_freq;
  json["hash_code"] = config.hash_code;
  return json;
}

namespace {

// An empty vector gives [], not null.
nlohmann::ordered_json configs_json(const std::vector<board::PipelineConfig>& configs) {
  auto json = nlohmann::ordered_json::array();
  for (const auto& config : configs) {
    json.push_back(to_json(config));
  }
  return json;
}

}  // namespace

nlohmann::ordered_json to_json(const BoardMetadata& metadata) {
  // Starting from an explicit object makes metadata with nothing read serialize as {}, not null.
  auto json = nlohmann::ordered_json::object();
  if (metadata.board_logs) {
    json["board_logs"] = to_json(*metadata.board_logs);
  }
  if (metadata.board_configs) {
    json["board_configs"] = configs_json(*metadata.board_configs);
  }
  if (metadata.statistics) {
    json["statistics"] = to_json(*metadata.statistics);
  }
  return json;
}

std::string local_time_text(std::chrono::system_clock::time_point time) {
  // to_time_t drops fractions of a second, and the text is in the process's local time zone.
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(std::chrono::system_clock::to_time_t(time)));
}

nlohmann::json connection_history_entry(std::chrono::system_clock::time_point connected_at,
                                        const BoardMetadata& metadata, const std::string& software_version,
                                        const std::optional<board::FirmwareInfo>& firmware_info) {
  // nlohmann::json keeps object members sorted by key, at every level.
  nlohmann::json entry = nlohmann::json::object();
  entry["last_connected_at"] = local_time_text(connected_at);
  // Absent logs and configs are stored as null, whereas absent statistics are left out of the
  // entry altogether.
  entry["board_logs"] =
      metadata.board_logs ? nlohmann::json(to_json(*metadata.board_logs)) : nlohmann::json();
  entry["board_configs"] =
      metadata.board_configs ? nlohmann::json(configs_json(*metadata.board_configs)) : nlohmann::json();
  if (metadata.statistics) {
    entry["statistics"] = nlohmann::json(to_json(*metadata.statistics));
  }
  entry["software_version"] = software_version;
  // Converting the ordered_json into nlohmann::json reorders its members by key.
  entry["firmware_info"] = firmware_info ? nlohmann::json(to_json(*firmware_info)) : nlohmann::json();
  return entry;
}

}  // namespace devices
