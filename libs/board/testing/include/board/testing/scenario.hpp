#pragma once
// A board scenario as data: the simulated board and its scripted faults, read from JSON. Used by
// libhidapi-fake.so (the file named by RT_FAKE_BOARD) and by tests.
//
// {
//   "board_type": 7,                        // device-information type byte; picks the defaults below
//   "present": true, "vendor_id": 8137, "product_id": 33579, "path": "/dev/hidraw-sim0",
//   "usb_serial": "",                       // hidapi's serial-number string
//   "board_uid": "00112233445566778899AABBCCDDEEFF", "board_key": "0AFF102030405060",
//   "mcu_main": "3.1.0", "bootloader": "1.0.2", "mcu_backup": "3.1.0" | null, "fpga": "2.0.1" | null,
//   "pipelines": [{"pipeline_id": "HeadsetLeft", "source_id": "UsbCh0", "intensity": 80,
//                  "min_freq": 20, "max_freq": 20000, "filter_type": "Allpass",
//                  "is_am_enable": false, "am_freq": 250, "hash_code": [0, 0, 0, 0]}],
//   "transfer_status": 0, "restart_ms": 1000,
//   "faults": [{"kind": "no_reply", "command": 5, "skip": 0, "times": 1 | "always",
//               "reply_id": 17, "bytes": [5, 1], "reads": 2, "status": 1048576, "duration_ms": 0}],
//   "record": "/tmp/board-record.jsonl"     // optional: every written report, one JSON line each
// }
// Every key is optional; an unknown key is an error (a misspelt fault must not pass silently).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/testing/board_simulator.hpp"
#include "support/result.hpp"

namespace board::testing {

struct Scenario {
  BoardModel board = default_board();
  std::vector<Fault> faults;
  std::optional<std::filesystem::path> record;
};

// Errors name the key and the cause: "key 'mcu_main': expected a version text like 1.2.3".
support::Result<Scenario, std::string> parse_scenario(std::string_view json_text);
// "read scenario (<path>): <cause>" on failure.
support::Result<Scenario, std::string> load_scenario(const std::filesystem::path& path);

}  // namespace board::testing
