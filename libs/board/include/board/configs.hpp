#pragma once
// The board's pipeline configuration: the application writes one fixed routing of the eight USB
// audio channels to the board's outputs. Boards with main firmware 3 or later take it pipeline by
// pipeline through report 0x11 (skipped when the board already holds it); older boards take the
// legacy report 0x03. Log target: "app_lib::board_utils::configs".
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "board/reports.hpp"

namespace board {

// One entry of the legacy interface: an output number fed by a source channel.
struct LegacyPipelineConfig {
  std::uint8_t output = 0;
  std::uint8_t source_channel = 0;
  std::uint8_t intensity = 0;
  std::uint16_t min_freq = 0;  // Hz
  std::uint16_t max_freq = 0;  // Hz

  friend bool operator==(const LegacyPipelineConfig&, const LegacyPipelineConfig&) = default;
};

enum class ConfigInterface : std::uint8_t { Current, Legacy };

// Pipelines 0..11: headsets on channels 0 and 1, actuators 1..8 on channels 0..7, actuators 9 and
// 10 on channels 6 and 7; intensity 80, 20..20000 Hz, Allpass, no modulation, 250 Hz, hash 0.
std::vector<PipelineConfig> current_board_config();
// Outputs 0..9 on channels 0..7, 6, 7; intensity 80, 20..20000 Hz.
std::vector<LegacyPipelineConfig> legacy_board_config();

// 17 bytes: 01 11 pipeline source intensity min(2) max(2) filter am_enable am_freq(2) hash(4);
// frequencies limited to 10..20000 Hz, the modulation frequency to 10..700 Hz.
std::array<std::uint8_t, 17> write_pipeline_report(const PipelineConfig& config);
// 10 bytes: 01 03 output source intensity min(2) max(2) 00; frequencies limited to 10..20000 Hz.
std::array<std::uint8_t, 10> legacy_write_pipeline_report(const LegacyPipelineConfig& config);

// True when, for every wanted entry in order, the first board entry with its pipeline id exists and
// equals it in everything but hash_code.
bool board_config_up_to_date(std::span<const PipelineConfig> board, std::span<const PipelineConfig> wanted);

// Type 6: Current. Type 7: Current when the main firmware's major version is above 2, Legacy when it
// is 0..2 or the version read fails. Any other type: Legacy. Reads versions on a QVX2 only.
ConfigInterface choose_config_interface(BoardDevice& device);

// Writes the entries in order; the first exchange that fails, or whose reply id is not 0x08
// (Timeout), ends the writing and is the result.
support::Result<void, BoardError> write_pipeline_configs(BoardDevice& device,
                                                         std::span<const PipelineConfig> configs);
support::Result<void, BoardError> write_legacy_pipeline_configs(
    BoardDevice& device, std::span<const LegacyPipelineConfig> configs);

// Opens the board, writes the configuration by the rules above and closes it. Every outcome is
// also logged. The error is the opening's or the write's (a failed read of the present configuration
// only leads to writing it). Blocks the caller for up to ~30 exchanges of at most 800 ms.
support::Result<void, BoardError> try_apply_board_config(HidTransport& transport = default_transport(),
                                                         support::Clock& clock = support::system_clock());
// The same, with the outcome reported only in the log.
void apply_board_config(HidTransport& transport = default_transport(),
                        support::Clock& clock = support::system_clock());

}  // namespace board
