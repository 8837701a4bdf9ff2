/*
 * Checks the decoding of fixed log and statistics replies and the exact JSON text of firmware
 * info, pipeline configs, board metadata and history entries. The decoders take a byte span, check
 * the leading id and the length, and read multi-byte fields big-endian. Comparing dumped text pins
 * both the member order and how absent values are written: missing metadata fields are left out of
 * the metadata JSON, but appear as null in a history entry.
 */
#include "devices/board_records.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace devices {
namespace {

// Log reply: id, firmware type, firmware 3.1.0, bootloader 1.0.2, counters 0x0102 .. 0x0506.
constexpr std::array<std::uint8_t, 18> kLogsReply{0x0F, 0x01,              // id, firmware type
                                                  0x03, 0x01, 0x00,        // firmware version
                                                  0x01, 0x00, 0x02,        // bootloader version
                                                  0x01, 0x02, 0x02, 0x03,  // boot, watchdog
                                                  0x03, 0x04, 0x04, 0x05,  // exit, bl_hf
                                                  0x05, 0x06};             // fw_hf

// Statistics reply: id, four u16 levels, two u32 counters, four u16 maxima.
constexpr std::array<std::uint8_t, 25> kStatisticsReply{
    0x13,                                            // id
    0x2F, 0x44, 0x03, 0x52, 0x28, 0x2D, 0x00, 0x29,  // voltage 12100, current 850, power 10285, temp 41
    0x00, 0x00, 0x00, 0x2A,                          // boot counter 42
    0x00, 0x01, 0x81, 0xCD,                          // minute counter 98765
    0x31, 0x38, 0x08, 0x34, 0x67, 0x5C, 0x00, 0x3F,  // max volt 12600, current 2100, power 26460, temp 63
};

TEST(BoardRecords, LogReplyDecodesBigEndianFields) {
  const auto logs = decode_board_logs(kLogsReply);
  ASSERT_TRUE(logs);
  // Counters are read big-endian: bytes 0x01, 0x02 give 0x0102, which the metadata JSON below
  // shows as 258.
  EXPECT_EQ(*logs, (BoardLogs{1, {3, 1, 0}, {1, 0, 2}, 0x0102, 0x0203, 0x0304, 0x0405, 0x0506}));
  auto wrong_id = kLogsReply;
  wrong_id[0] = 0x13;
  // An id byte belonging to the statistics reply is rejected.
  EXPECT_FALSE(decode_board_logs(wrong_id));
  // A reply one byte shorter than the 18 bytes needed is rejected.
  EXPECT_FALSE(decode_board_logs(std::span(kLogsReply).first(17)));
}

TEST(BoardRecords, StatisticsReplyDecodesBigEndianFields) {
  const auto statistics = decode_board_statistics(kStatisticsReply);
  ASSERT_TRUE(statistics);
  EXPECT_EQ(*statistics, (BoardStatistics{12100, 850, 10285, 41, 42, 98765, 12600, 2100, 26460, 63}));
  // A reply of 24 of its 25 bytes is rejected.
  EXPECT_FALSE(decode_board_statistics(std::span(kStatisticsReply).first(24)));
  auto wrong_id = kStatisticsReply;
  wrong_id[0] = 0x0F;
  EXPECT_FALSE(decode_board_statistics(wrong_id));
}

TEST(BoardRecords, JsonFormsKeepFieldOrderAndLeaveAbsentMetadataOut) {
  // The unset backup version dumps as null, while the set FPGA version dumps as an object.
  board::FirmwareInfo info{{3, 1, 0}, {1, 0, 2}, std::nullopt, board::FirmwareVersion{2, 0, 1}};
  EXPECT_EQ(to_json(info).dump(),
            R"({"mcu_main":{"major":3,"minor":1,"build":0},"bootloader":{"major":1,"minor":0,"build":2},)"
            R"("mcu_backup":null,"fpga":{"major":2,"minor":0,"build":1}})");
  board::PipelineConfig config{board::PipelineId::HeadsetLeft,
                               board::SourceId::UsbCh0,
                               80,
                               20,
                               20000,
                               board::FilterType::Lowpass,
                               true,
                               250,
                               {1, 2, 3, 4}};
  EXPECT_EQ(
      to_json(config).dump(),
      R"({"pipeline_id":"HeadsetLeft","source_id":"UsbCh0","intensity":80,"min_freq":20,"max_freq":20000,)"
      R"("filter_type":"Lowpass","is_am_enable":true,"am_freq":250,"hash_code":[1,2,3,4]})");
  // Metadata with no fields dumps as an empty object, not as nulls.
  EXPECT_EQ(to_json(BoardMetadata{}).dump(), "{}");
  BoardMetadata metadata;
  metadata.statistics = decode_board_statistics(kStatisticsReply);
  metadata.board_logs = decode_board_logs(kLogsReply);
  EXPECT_EQ(
      to_json(metadata).dump(),
      R"({"board_logs":{"firmware_type":1,"firmware_version":{"major":3,"minor":1,"build":0},)"
      R"("bootloader_version":{"major":1,"minor":0,"build":2},"boot_counter":258,"watchdog_counter":515,)"
      R"("exit_counter":772,"bl_hf_counter":1029,"fw_hf_counter":1286},)"
      R"("statistics":{"voltage_level":12100,"current_level":850,"power_level":10285,"board_temp":41,)"
      R"("boot_counter":42,"minute_counter":98765,"max_ever_volt":12600,"max_ever_current":2100,)"
      R"("max_ever_power":26460,"max_ever_temp":63}})");
}

TEST(BoardRecords, HistoryEntryHasSortedMembersNullsAndNoStatisticsWhenAbsent) {
  const auto at = std::chrono::system_clock::time_point{std::chrono::seconds{1'700'000'000}};
  // Absent configs, logs and firmware info become explicit nulls, statistics is left out entirely,
  // and the members come out sorted.
  const auto entry = connection_history_entry(at, BoardMetadata{}, "0.10.2", std::nullopt);
  EXPECT_EQ(entry.dump(),
            R"({"board_configs":null,"board_logs":null,"firmware_info":null,"last_connected_at":")" +
                local_time_text(at) + R"(","software_version":"0.10.2"})");
  // The local time text has a fixed width of 19 characters.
  EXPECT_EQ(local_time_text(at).size(), 19U);
}

}  // namespace
}  // namespace devices
