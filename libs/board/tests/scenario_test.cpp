/*
 * Tests parse_scenario and load_scenario, which turn a JSON text into a simulator board model, a
 * fault list and an optional record path. The full scenario sets each key once and checks how
 * names, hex texts, version texts and numbers land in the model. The defaults test shows that
 * board_type decides the pipeline count and that absent keys give a present board with no faults.
 * The error cases fix the exact messages, which name the offending key path, such as
 * faults[0].kind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board/testing/scenario.hpp"

namespace board::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

TEST(ScenarioTest, FullScenario) {
  // Pipeline fields use enum names, board_key may be lower-case hex, null leaves a version absent,
  // and "always" is accepted as a fault's times.
  const auto scenario = parse_scenario(R"({
    "board_type": 6, "present": false, "product_id": 153, "path": "/dev/hidraw7", "usb_serial": "SN1",
    "board_uid": "000102030405060708090A0B0C0D0E0F", "board_key": "0aff000000000001",
    "mcu_main": "3.2.1", "bootloader": "1.0.0", "mcu_backup": null, "fpga": "0.0.9",
    "pipelines": [{"pipeline_id": "Actuator9", "source_id": "RightAnalogInput", "intensity": 7,
                   "min_freq": 11, "max_freq": 12, "filter_type": "Headset", "is_am_enable": true,
                   "am_freq": 13, "hash_code": [1, 2, 3, 4]}],
    "transfer_status": 5, "restart_ms": 1500,
    "faults": [{"kind": "wrong_reply_id", "command": 5, "reply_id": 17, "skip": 1, "times": "always"},
               {"kind": "ack_status", "status": 1048576},
               {"kind": "reply_bytes", "command": 16, "bytes": [16, 14]},
               {"kind": "unplug", "command": 15, "duration_ms": 250},
               {"kind": "delayed_reply", "command": 9, "reads": 2}],
    "record": "/tmp/record.jsonl"
  })");
  ASSERT_TRUE(scenario.has_value()) << scenario.error();
  const auto& b = scenario->board;
  EXPECT_EQ(b.board_type, 6);
  EXPECT_FALSE(b.present);
  EXPECT_EQ(b.product_id, 153);
  // vendor_id is not given in the JSON, so it keeps its default.
  EXPECT_EQ(b.vendor_id, 0x1FC9);
  EXPECT_EQ(b.path, "/dev/hidraw7");
  // usb_serial is stored as a wide string.
  EXPECT_EQ(b.usb_serial, L"SN1");
  EXPECT_EQ(b.board_uid[15], 0x0F);
  EXPECT_EQ(b.board_key, (std::array<std::uint8_t, 8>{0x0A, 0xFF, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(b.versions, (FirmwareInfo{{3, 2, 1}, {1, 0, 0}, std::nullopt, FirmwareVersion{0, 0, 9}}));
  ASSERT_EQ(b.pipelines.size(), 1u);
  EXPECT_EQ(b.pipelines[0], (PipelineConfig{PipelineId::Actuator9,
                                            SourceId::RightAnalogInput,
                                            7,
                                            11,
                                            12,
                                            FilterType::Headset,
                                            true,
                                            13,
                                            {1, 2, 3, 4}}));
  EXPECT_EQ(b.transfer_status, 5u);
  // restart_ms becomes a duration, as duration_ms does for faults.
  EXPECT_EQ(b.restart_duration, 1500ms);
  ASSERT_EQ(scenario->faults.size(), 5u);
  EXPECT_EQ(scenario->faults[0].kind, FaultKind::WrongReplyId);
  EXPECT_EQ(scenario->faults[0].command, 5);
  EXPECT_EQ(scenario->faults[0].reply_id, 17);
  EXPECT_EQ(scenario->faults[0].skip, 1);
  EXPECT_EQ(scenario->faults[0].times, kAlways);
  EXPECT_EQ(scenario->faults[1].status, 0x00100000u);
  // A fault without "command" keeps it unset rather than zero.
  EXPECT_FALSE(scenario->faults[1].command.has_value());
  EXPECT_EQ(scenario->faults[2].bytes, (std::vector<std::uint8_t>{16, 14}));
  EXPECT_EQ(scenario->faults[3].duration, 250ms);
  EXPECT_EQ(scenario->faults[4].reads, 2);
  EXPECT_EQ(scenario->record, std::filesystem::path("/tmp/record.jsonl"));
}

TEST(ScenarioTest, DefaultsFollowTheBoardType) {
  for (const auto& [type, pipelines] : {std::pair{7, 12u}, std::pair{6, 14u}}) {
    const auto scenario = parse_scenario(R"({"board_type": )" + std::to_string(type) + "}");
    ASSERT_TRUE(scenario.has_value());
    EXPECT_EQ(scenario->board.pipelines.size(), pipelines);
    EXPECT_TRUE(scenario->board.present);
    EXPECT_TRUE(scenario->faults.empty());
  }
  // An empty object defaults to board type 7.
  EXPECT_EQ(parse_scenario("{}")->board.board_type, 7);
}

TEST(ScenarioTest, MistakesAreNamed) {
  struct Case {
    const char* json;
    const char* error;
  };
  // A text that is not an object, even one that fails to parse, gets the same message; unknown
  // keys are reported at any depth rather than ignored, and each version part must be within 0 to
  // 255.
  const Case cases[] = {
      {"[]", "expected a JSON object"},
      {"{", "expected a JSON object"},
      {R"({"mcu_mian": "1.0.0"})", "key 'mcu_mian' is unknown"},
      {R"({"mcu_main": "1.0"})", "key 'mcu_main': expected a version text like 1.2.3"},
      {R"({"mcu_main": "1.0.256"})", "key 'mcu_main': expected a version text like 1.2.3"},
      {R"({"board_key": "0AFF"})", "key 'board_key': expected 16 hexadecimal digits"},
      {R"({"board_type": 300})", "key 'board_type': expected a whole number from 0 to 255"},
      {R"({"faults": [{"kind": "no_replies"}]})", "key 'faults[0].kind': unknown fault kind"},
      {R"({"faults": [{"command": 5}]})", "key 'faults[0]': expected an object with a 'kind'"},
      {R"({"faults": [{"kind": "no_reply", "comand": 5}]})", "key 'faults[0].comand' is unknown"},
      {R"({"pipelines": [{"source_id": "UsbCh8"}]})", "key 'pipelines[0].source_id': unknown name"},
  };
  for (const auto& c : cases) {
    const auto scenario = parse_scenario(c.json);
    ASSERT_FALSE(scenario.has_value()) << c.json;
    EXPECT_EQ(scenario.error(), c.error);
  }
}

TEST(ScenarioTest, LoadNamesTheFile) {
  const auto missing = load_scenario("/nonexistent/scenario.json");
  ASSERT_FALSE(missing.has_value());
  // The error gives the path in parentheses before the reason.
  EXPECT_EQ(missing.error(), "read scenario (/nonexistent/scenario.json): cannot open the file");
}

}  // namespace
}  // namespace board::testing
