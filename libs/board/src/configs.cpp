/*
 * Builds the board's default output-pipeline settings, encodes them as write reports and applies
 * them. try_apply_board_config opens the board, picks the current or legacy write command through
 * choose_config_interface, and on the current path reads the board's pipelines first so that
 * writing can be skipped when they already match. Each pipeline is written in its own acknowledged
 * exchange, and writing stops at the first failure. apply_board_config runs the same steps but
 * discards the result, so failures show only in the log.
 */
#include "board/configs.hpp"

#include <algorithm>

#include "support/log.hpp"

namespace board {
namespace {

constexpr std::uint8_t kIntensity = 80;
constexpr std::uint16_t kMinFreq = 20;
constexpr std::uint16_t kMaxFreq = 20000;
constexpr std::uint16_t kAmFreq = 250;
// Frequencies written are clamped to 10..20000 Hz and the AM frequency to 10..700 Hz: a min_freq
// of 5 goes out as 10, and an am_freq of 1000 goes out as 700.
constexpr std::uint16_t kFreqFloor = 10;
constexpr std::uint16_t kFreqCeiling = 20000;
constexpr std::uint16_t kAmFreqCeiling = 700;

spdlog::logger& config_log() {
  static const auto log = support::logger("app_lib::board_utils::configs");
  return *log;
}

// Writes big-endian, matching the reports: 20000 (0x4E20) is stored as 4E 20.
void put_be16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 8);
  out[1] = static_cast<std::uint8_t>(value & 0xFF);
}

std::uint16_t limit(std::uint16_t value, std::uint16_t low, std::uint16_t high) {
  return std::clamp(value, low, high);
}

// One write exchange: a reply other than the acknowledgement counts as Timeout.
support::Result<void, BoardError> write_acknowledged(BoardDevice& device,
                                                     std::span<const std::uint8_t> report) {
  // With the default `needed` of 1, only the reply id is checked here; a failed exchange passes
  // its own error (Timeout) through unchanged.
  const auto reply = exchange_report(device, report);
  if (!reply) {
    return support::fail(reply.error());
  }
  // When no reply arrives the buffer stays zero, so its id is 0 and that case also counts as
  // Timeout.
  if ((*reply)[0] != kAckReplyId) {
    return support::fail(BoardError::timeout());
  }
  return {};
}

}  // namespace

std::vector<PipelineConfig> current_board_config() {
  // Twelve entries: Actuator9 and Actuator10 reuse channels 6 and 7, and Actuator11 and Actuator12
  // are not written at all.
  static constexpr std::pair<PipelineId, SourceId> kRouting[] = {
      {PipelineId::HeadsetLeft, SourceId::UsbCh0}, {PipelineId::HeadsetRight, SourceId::UsbCh1},
      {PipelineId::Actuator1, SourceId::UsbCh0},   {PipelineId::Actuator2, SourceId::UsbCh1},
      {PipelineId::Actuator3, SourceId::UsbCh2},   {PipelineId::Actuator4, SourceId::UsbCh3},
      {PipelineId::Actuator5, SourceId::UsbCh4},   {PipelineId::Actuator6, SourceId::UsbCh5},
      {PipelineId::Actuator7, SourceId::UsbCh6},   {PipelineId::Actuator8, SourceId::UsbCh7},
      {PipelineId::Actuator9, SourceId::UsbCh6},   {PipelineId::Actuator10, SourceId::UsbCh7},
  };
  std::vector<PipelineConfig> configs;
  for (const auto& [pipeline, source] : kRouting) {
    configs.push_back(PipelineConfig{
        pipeline, source, kIntensity, kMinFreq, kMaxFreq, FilterType::Allpass, false, kAmFreq, {0, 0, 0, 0}});
  }
  return configs;
}

std::vector<LegacyPipelineConfig> legacy_board_config() {
  // Ten outputs, 0..9; outputs 8 and 9 repeat source channels 6 and 7, as in the current routing.
  static constexpr std::uint8_t kSources[] = {0, 1, 2, 3, 4, 5, 6, 7, 6, 7};
  std::vector<LegacyPipelineConfig> configs;
  for (std::uint8_t output = 0; output < std::size(kSources); ++output) {
    configs.push_back(LegacyPipelineConfig{output, kSources[output], kIntensity, kMinFreq, kMaxFreq});
  }
  return configs;
}

// Layout: 01 11 pipeline source intensity min(2) max(2) filter am-flag amfreq(2) hash(4), which is
// 17 bytes.
std::array<std::uint8_t, 17> write_pipeline_report(const PipelineConfig& config) {
  std::array<std::uint8_t, 17> report{};
  report[0] = kReportId;
  report[1] = kCmdWritePipeline;
  report[2] = static_cast<std::uint8_t>(config.pipeline_id);
  report[3] = static_cast<std::uint8_t>(config.source_id);
  report[4] = config.intensity;
  put_be16(&report[5], limit(config.min_freq, kFreqFloor, kFreqCeiling));
  put_be16(&report[7], limit(config.max_freq, kFreqFloor, kFreqCeiling));
  report[9] = static_cast<std::uint8_t>(config.filter_type);
  report[10] = config.is_am_enable ? 1 : 0;
  put_be16(&report[11], limit(config.am_freq, kFreqFloor, kAmFreqCeiling));
  std::copy(config.hash_code.begin(), config.hash_code.end(), report.begin() + 13);
  return report;
}

std::array<std::uint8_t, 10> legacy_write_pipeline_report(const LegacyPipelineConfig& config) {
  std::array<std::uint8_t, 10> report{};
  report[0] = kReportId;
  report[1] = kCmdLegacyWritePipeline;
  report[2] = config.output;
  report[3] = config.source_channel;
  report[4] = config.intensity;
  put_be16(&report[5], limit(config.min_freq, kFreqFloor, kFreqCeiling));
  put_be16(&report[7], limit(config.max_freq, kFreqFloor, kFreqCeiling));
  report[9] = 0;
  return report;
}

// For each wanted entry, the first board entry with the same pipeline id must equal it apart from
// the hash, which is overwritten before comparing. Extra board entries are ignored, and an empty
// `wanted` is always up to date.
bool board_config_up_to_date(std::span<const PipelineConfig> board, std::span<const PipelineConfig> wanted) {
  return std::all_of(wanted.begin(), wanted.end(), [&](const PipelineConfig& want) {
    const auto found = std::find_if(board.begin(), board.end(), [&](const PipelineConfig& have) {
      return have.pipeline_id == want.pipeline_id;
    });
    if (found == board.end()) {
      return false;
    }
    PipelineConfig compared = *found;
    compared.hash_code = want.hash_code;
    return compared == want;
  });
}

// A QVX2 costs one firmware query: main 3.x.x chooses Current, 2.9.9 chooses Legacy, and a failed
// query also falls back to Legacy.
ConfigInterface choose_config_interface(BoardDevice& device) {
  switch (device.board_type()) {
    case BoardType::XQT1:
      return ConfigInterface::Current;
    case BoardType::QVX2: {
      const auto versions = read_firmware_versions(device);
      return versions && versions->mcu_main.major > 2 ? ConfigInterface::Current : ConfigInterface::Legacy;
    }
    case BoardType::Unknown:
      break;
  }
  return ConfigInterface::Legacy;
}

support::Result<void, BoardError> write_pipeline_configs(BoardDevice& device,
                                                         std::span<const PipelineConfig> configs) {
  // Writing stops at the first failure, and pipelines written before it keep their new settings.
  for (const auto& config : configs) {
    if (auto written = write_acknowledged(device, write_pipeline_report(config)); !written) {
      return written;
    }
  }
  return {};
}

support::Result<void, BoardError> write_legacy_pipeline_configs(
    BoardDevice& device, std::span<const LegacyPipelineConfig> configs) {
  for (const auto& config : configs) {
    if (auto written = write_acknowledged(device, legacy_write_pipeline_report(config)); !written) {
      return written;
    }
  }
  return {};
}

support::Result<void, BoardError> try_apply_board_config(HidTransport& transport, support::Clock& clock) {
  auto& log = config_log();
  // The device is dropped when the function returns, so the board is not held open after applying.
  auto device = open_board(board_descriptor(), transport, clock);
  if (!device) {
    log.error("Failed to build board: {}", device.error().debug_text());
    return support::fail(std::move(device.error()));
  }
  if (choose_config_interface(*device) == ConfigInterface::Current) {
    const auto wanted = current_board_config();
    const auto present = read_pipeline_configs(*device);
    // A failed read does not stop the work: since nothing can be compared, the full configuration
    // is written anyway.
    if (!present) {
      log.error("Failed to read board config, will apply anyway: {}", present.error().debug_text());
    } else if (board_config_up_to_date(*present, wanted)) {
      log.debug("Board config already up to date, skipping apply.");
      return {};
    }
    auto written = write_pipeline_configs(*device, wanted);
    if (!written) {
      log.error("Failed to apply config using new API (firmware >= v3.0): {}",
                written.error().display_text());
    } else {
      log.debug("Configuration applied successfully using new API (firmware >= v3.0)");
    }
    return written;
  }
  auto written = write_legacy_pipeline_configs(*device, legacy_board_config());
  if (!written) {
    log.error("Failed to apply config using legacy API (firmware < v3.0): {}",
              written.error().display_text());
  } else {
    log.debug("Configuration applied successfully using legacy API (firmware < v3.0)");
  }
  return written;
}

// Callers learn nothing of failure; the error has already been logged inside
// try_apply_board_config.
void apply_board_config(HidTransport& transport, support::Clock& clock) {
  (void)try_apply_board_config(transport, clock);
}

}  // namespace board
