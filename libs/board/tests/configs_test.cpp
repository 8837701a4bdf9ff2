/*
 * Checks pipeline configuration at three levels: the byte layout and value limits of the new and
 * legacy write reports, the fixed tables and the up-to-date comparison, and apply_board_config run
 * against a BoardSimulator. Each apply test builds a simulated board from default_board and may
 * inject one Fault. It then compares the command bytes the board received, the captured log and
 * the count of still-open connections. The cases place a failure with the skip of config_fault:
 * with skip 5, five matching commands pass and the sixth is hit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board/configs.hpp"
#include "board/testing/board_simulator.hpp"
#include "board_test_support.hpp"

namespace board {
namespace {

using test::Bytes;
using testing::BoardModel;
using testing::BoardSimulator;
using testing::default_board;
using ::testing::ElementsAreArray;
using testing::Fault;
using testing::FaultKind;

constexpr const char* kUpToDate = "Board config already up to date, skipping apply.";

Fault config_fault(FaultKind kind, std::uint8_t command, int skip = 0) {
  Fault f;
  f.kind = kind;
  f.command = command;
  f.skip = skip;
  return f;
}

TEST(ConfigReportsTest, WritePipelineLayoutAndLimits) {
  struct Case {
    std::uint16_t min_freq, max_freq, am_freq;
    Bytes frequencies;  // bytes 5..8 and 11..12
  };
  // Frequencies go out big-endian and are clamped. {5, 30000, 800} is sent as 10, 20000 and 700
  // (0x02BC); {0, 9, 9} is sent as 10, 10, 10; the last case shows the limits themselves pass
  // unchanged.
  const Case cases[] = {
      {20, 20000, 250, {0x00, 0x14, 0x4E, 0x20, 0x00, 0xFA}},
      {5, 30000, 800, {0x00, 0x0A, 0x4E, 0x20, 0x02, 0xBC}},  // raised to 10, lowered to 20000 and 700
      {0, 9, 9, {0x00, 0x0A, 0x00, 0x0A, 0x00, 0x0A}},
      {10, 20000, 700, {0x00, 0x0A, 0x4E, 0x20, 0x02, 0xBC}},
  };
  for (const auto& c : cases) {
    const PipelineConfig config{PipelineId::Actuator3,
                                SourceId::RightAnalogInput,
                                80,
                                c.min_freq,
                                c.max_freq,
                                FilterType::Bandpass,
                                true,
                                c.am_freq,
                                {0xDE, 0xAD, 0xBE, 0xEF}};
    const auto& f = c.frequencies;
    EXPECT_THAT(write_pipeline_report(config),
                ElementsAreArray(Bytes{0x01, 0x11, 0x04, 0x11, 80, f[0], f[1], f[2], f[3], 0x01 /* filter */,
                                       0x01 /* am */, f[4], f[5], 0xDE, 0xAD, 0xBE, 0xEF}));
  }
}

// Output, source and intensity are single bytes, then come min and max frequency big-endian and a
// trailing 0x00; in the second call min 1 is raised to 10 and max 65535 is lowered to 20000.
TEST(ConfigReportsTest, LegacyWriteLayoutAndLimits) {
  EXPECT_THAT(legacy_write_pipeline_report({9, 7, 80, 20, 20000}),
              ElementsAreArray(Bytes{0x01, 0x03, 9, 7, 80, 0x00, 0x14, 0x4E, 0x20, 0x00}));
  EXPECT_THAT(legacy_write_pipeline_report({0, 0, 255, 1, 65535}),
              ElementsAreArray(Bytes{0x01, 0x03, 0, 0, 255, 0x00, 0x0A, 0x4E, 0x20, 0x00}));
}

// Current pipelines 0 to 11 carry their own index as pipeline_id, and all fields other than
// routing hold the same defaults. Legacy outputs 0 to 9 take sources 0 to 7, then 6 and 7 again.
TEST(ConfigTablesTest, RoutingOfTheFixedConfigurations) {
  const auto current = current_board_config();
  ASSERT_EQ(current.size(), 12u);
  const int sources[] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 6, 7};
  for (std::size_t p = 0; p < current.size(); ++p) {
    EXPECT_EQ(static_cast<int>(current[p].pipeline_id), static_cast<int>(p));
    EXPECT_EQ(static_cast<int>(current[p].source_id), sources[p]);
    EXPECT_EQ(current[p], (PipelineConfig{current[p].pipeline_id,
                                          current[p].source_id,
                                          80,
                                          20,
                                          20000,
                                          FilterType::Allpass,
                                          false,
                                          250,
                                          {0, 0, 0, 0}}));
  }
  const auto legacy = legacy_board_config();
  ASSERT_EQ(legacy.size(), 10u);
  const int legacy_sources[] = {0, 1, 2, 3, 4, 5, 6, 7, 6, 7};
  for (std::size_t o = 0; o < legacy.size(); ++o) {
    EXPECT_EQ(legacy[o], (LegacyPipelineConfig{static_cast<std::uint8_t>(o),
                                               static_cast<std::uint8_t>(legacy_sources[o]), 80, 20, 20000}));
  }
}

// Hash codes are ignored and order is free. Only the first entry for each wanted pipeline is
// compared, so a wrong later duplicate is harmless but a wrong first one is not; a missing
// pipeline or a differing modulation flag makes the board out of date.
TEST(ConfigUpToDateTest, ComparesFirstEntryPerPipelineIgnoringHash) {
  const auto wanted = current_board_config();
  auto with_hashes = wanted;
  for (auto& config : with_hashes) {
    config.hash_code = {9, 9, 9, 9};
  }
  auto extra = with_hashes;
  extra.push_back({PipelineId::Actuator11, SourceId::UsbCh3, 1, 2, 3, FilterType::Lowpass, true, 4, {}});
  auto lacks_11 = wanted;
  lacks_11.pop_back();
  auto duplicate_first_right = wanted;
  duplicate_first_right.push_back(wanted[3]);
  duplicate_first_right.back().intensity = 1;
  auto duplicate_first_wrong = wanted;
  duplicate_first_wrong[3].intensity = 1;
  duplicate_first_wrong.push_back(wanted[3]);
  auto am_differs = wanted;
  am_differs[7].is_am_enable = true;
  auto shuffled = wanted;
  std::swap(shuffled[0], shuffled[11]);

  struct Case {
    const char* name;
    const std::vector<PipelineConfig>& board;
    bool up_to_date;
  };
  const Case cases[] = {
      {"same", wanted, true},
      {"other hash codes", with_hashes, true},
      {"pipelines 12 and 13 hold anything", extra, true},
      {"order does not matter", shuffled, true},
      {"lacks pipeline 11", lacks_11, false},
      {"duplicate, first right", duplicate_first_right, true},
      {"duplicate, first wrong", duplicate_first_wrong, false},
      {"modulation differs", am_differs, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(board_config_up_to_date(c.board, wanted), c.up_to_date) << c.name;
  }
}

// One apply case: the board type and main MCU version given to the simulator, at most one injected
// fault, the exact expected command sequence, and a text the log must contain.
struct ApplyCase {
  const char* name;
  std::uint8_t board_type;
  FirmwareVersion main;
  std::optional<Fault> fault;
  std::vector<int> commands;  // command bytes the board receives, device information first
  const char* log;
};

std::vector<int> repeat(std::vector<int> head, int command, int times) {
  head.insert(head.end(), times, command);
  return head;
}

TEST(ApplyBoardConfigTest, InterfaceChoiceAndWhatIsWritten) {
  // A type 6 board reads its 14 pipelines right after device information; a type 7 board first
  // asks for firmware versions, then reads 12.
  const std::vector<int> reads_14 = repeat({kCmdDeviceInfo}, kCmdReadPipeline, 14);
  const std::vector<int> reads_12 = repeat({kCmdDeviceInfo, kCmdFirmwareVersions}, kCmdReadPipeline, 12);
  // Type 6 uses the new API whatever its firmware. Type 7 uses it only from 3.0.0 and falls back
  // to legacy when versions are unreadable; type 0 goes to legacy without asking. Legacy sends 10
  // writes and reads nothing back; a failed write ends the run at that write, while failed
  // pipeline reads still lead to all 12 writes.
  const ApplyCase cases[] = {
      {"type 6",
       6,
       {3, 1, 0},
       std::nullopt,
       repeat(reads_14, kCmdWritePipeline, 12),
       "Configuration applied successfully using new API (firmware >= v3.0)"},
      {"type 6 with old firmware",
       6,
       {1, 0, 0},
       std::nullopt,
       repeat(reads_14, kCmdWritePipeline, 12),
       "Configuration applied successfully using new API (firmware >= v3.0)"},
      {"type 7 firmware 3.0.0",
       7,
       {3, 0, 0},
       std::nullopt,
       repeat(reads_12, kCmdWritePipeline, 12),
       "Configuration applied successfully using new API (firmware >= v3.0)"},
      {"type 7 firmware 2.9.9",
       7,
       {2, 9, 9},
       std::nullopt,
       repeat({kCmdDeviceInfo, kCmdFirmwareVersions}, kCmdLegacyWritePipeline, 10),
       "Configuration applied successfully using legacy API (firmware < v3.0)"},
      {"type 7 firmware 0.1.0",
       7,
       {0, 1, 0},
       std::nullopt,
       repeat({kCmdDeviceInfo, kCmdFirmwareVersions}, kCmdLegacyWritePipeline, 10),
       "Configuration applied successfully using legacy API (firmware < v3.0)"},
      {"type 7 versions unreadable",
       7,
       {3, 1, 0},
       config_fault(FaultKind::NoReply, kCmdFirmwareVersions),
       repeat({kCmdDeviceInfo, kCmdFirmwareVersions}, kCmdLegacyWritePipeline, 10),
       "Configuration applied successfully using legacy API (firmware < v3.0)"},
      {"type 0",
       0,
       {3, 1, 0},
       std::nullopt,
       repeat({kCmdDeviceInfo}, kCmdLegacyWritePipeline, 10),
       "Configuration applied successfully using legacy API (firmware < v3.0)"},
      {"sixth write answered 0x11",
       6,
       {3, 1, 0},
       [] {
         // Five writes pass, the sixth gets a reply carrying the write command's id, and the run
         // stops there with a Timeout in the log.
         Fault f = config_fault(FaultKind::WrongReplyId, kCmdWritePipeline, 5);
         f.reply_id = kCmdWritePipeline;
         return f;
       }(),
       repeat(reads_14, kCmdWritePipeline, 6),
       "Failed to apply config using new API (firmware >= v3.0): Timeout"},
      {"third legacy write unanswered",
       0,
       {3, 1, 0},
       config_fault(FaultKind::NoReply, kCmdLegacyWritePipeline, 2),
       repeat({kCmdDeviceInfo}, kCmdLegacyWritePipeline, 3),
       "Failed to apply config using legacy API (firmware < v3.0): Timeout"},
      {"write read fails",
       6,
       {3, 1, 0},
       config_fault(FaultKind::ReadError, kCmdWritePipeline, 1),
       repeat(reads_14, kCmdWritePipeline, 2),
       "Failed to apply config using new API (firmware >= v3.0): Timeout"},
      {"pipelines unreadable",
       6,
       {3, 1, 0},
       config_fault(FaultKind::NoReply, kCmdReadPipeline, 4),
       repeat(repeat({kCmdDeviceInfo}, kCmdReadPipeline, 5), kCmdWritePipeline, 12),
       "Failed to read board config, will apply anyway: Decode(\"Recived ReportID : 0\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh simulator and log capture per case keep reports and log lines of earlier cases out.
    auto model = default_board(c.board_type);
    model.versions.mcu_main = c.main;
    BoardSimulator simulator(model);
    if (c.fault) {
      simulator.add_fault(*c.fault);
    }
    test::LogCapture log;
    apply_board_config(simulator);
    EXPECT_EQ(test::commands_written(simulator), c.commands);
    EXPECT_TRUE(log.contains(c.log)) << ::testing::PrintToString(log.lines());
    // The board connection must be closed on every path, failures included.
    EXPECT_EQ(simulator.open_connections(), 0);
  }
}

// The first run writes the 12 table entries and leaves pipelines 12 and 13 of a type 6 board in
// place. The second run logs kUpToDate and sends no write, checked only over reports added after
// before.
TEST(ApplyBoardConfigTest, WritesTheTableAndThenFindsTheBoardUpToDate) {
  BoardSimulator simulator(default_board(6));
  {
    test::LogCapture log;
    apply_board_config(simulator);
    EXPECT_FALSE(log.contains(kUpToDate));
  }
  const auto after = simulator.model().pipelines;
  EXPECT_EQ(std::vector<PipelineConfig>(after.begin(), after.begin() + 12), current_board_config());
  EXPECT_EQ(after.size(), 14u);  // pipelines 12 and 13 are not written

  test::LogCapture log;
  const auto before = simulator.written().size();
  apply_board_config(simulator);
  EXPECT_TRUE(log.contains(kUpToDate));
  const auto written = simulator.written();
  for (auto i = before; i < written.size(); ++i) {
    EXPECT_NE(written[i][1], kCmdWritePipeline);
  }
}

TEST(ApplyBoardConfigTest, LegacyWritesReachTheBoard) {
  auto model = default_board(7);
  model.versions.mcu_main = {2, 0, 0};
  BoardSimulator simulator(model);
  apply_board_config(simulator);
  const auto outputs = simulator.model().legacy_outputs;
  ASSERT_EQ(outputs.size(), 10u);
  // Each legacy table entry must land in legacy_outputs under its own output number.
  for (const auto& config : legacy_board_config()) {
    EXPECT_EQ(outputs.at(config.output), config);
  }
}

// With the board unplugged, the open failure is logged in its debug form and nothing is written.
TEST(ApplyBoardConfigTest, NoBoardIsLoggedWithTheErrorsDebugForm) {
  BoardSimulator simulator(default_board(6));
  simulator.unplug();
  test::LogCapture log;
  apply_board_config(simulator);
  EXPECT_TRUE(
      log.contains("Failed to build board: HIDLayerError(\"Error on HIDAPI.open: "
                   "No HID devices with requested VID/PID found in the system.\")"));
  EXPECT_TRUE(simulator.written().empty());
}

}  // namespace
}  // namespace board
