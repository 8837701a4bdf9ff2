// The shipped board-probe binary, run unchanged: against the simulated board through
// LD_PRELOAD=libhidapi-fake.so, and against the real hidapi on a machine without a board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// exit_code stays -1 when the child did not end through exit, for example when a signal killed it.
struct ProbeRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class BoardProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keyed by process id and test name, so parallel test processes and the tests in one process
    // never share scenario, record or output files.
    folder_ = std::filesystem::temp_directory_path() /
              ("board-probe-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path write_scenario(const std::string& json) {
    const auto path = folder_ / "scenario.json";
    // The temporary stream is flushed and closed at the end of this statement, before any probe
    // reads the file.
    std::ofstream(path) << json;
    return path;
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // `environment` is a list of NAME=value words for env(1); -i keeps the run independent of the caller.
  ProbeRun run(const std::string& environment) {
    const auto out = folder_ / "out.txt";
    const auto err = folder_ / "err.txt";
    // RT_BOARD_PROBE is a string literal pasted in at build time. The verify_asan_link_order=0
    // setting stops a sanitizer build from refusing to start when LD_PRELOAD puts another library
    // ahead of its runtime.
    const std::string command = "env -i PATH=/usr/bin:/bin ASAN_OPTIONS=verify_asan_link_order=0 " +
                                environment + " '" RT_BOARD_PROBE "' >'" + out.string() + "' 2>'" +
                                err.string() + "'";
    // std::system returns a wait status, not the exit code. WIFEXITED and WEXITSTATUS take it
    // apart.
    const int status = std::system(command.c_str());
    ProbeRun result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read(out);
    result.err = read(err);
    return result;
  }

  ProbeRun run_simulated(const std::string& scenario_json, const std::string& more_environment = "") {
    const auto scenario = write_scenario(scenario_json);
    // RT_FAKE_BOARD tells the preloaded fake library which scenario file to act out. Extra
    // variables such as TARVIK_LEGACY_BOARD follow it.
    return run("LD_PRELOAD='" RT_HIDAPI_FAKE "' RT_FAKE_BOARD='" + scenario.string() + "' " +
               more_environment);
  }

  std::filesystem::path folder_;
};

TEST_F(BoardProbeTest, PrintsTheSimulatedBoardsIdentityAndVersions) {
  // The scenario's "record" key makes the fake board write each report it receives to this file,
  // one JSON line per write.
  const auto record = folder_ / "record.jsonl";
  const auto result = run_simulated(R"({"board_type": 7, "board_key": "0AFF102030405060",
      "mcu_main": "3.1.0", "bootloader": "1.0.2", "mcu_backup": "3.0.5", "fpga": null,
      "record": ")" + record.string() +
                                    R"("})");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // "%-12s %s" pads "type" to 12 columns and adds one space, which is why 9 blanks separate the
  // label from the value.
  EXPECT_THAT(result.out, HasSubstr("type         QVX2 (7)\n"));
  EXPECT_THAT(result.out, HasSubstr("serial       0AFF102030405060\n"));
  EXPECT_THAT(result.out, HasSubstr("usb ids      1FC9:832B\n"));
  EXPECT_THAT(result.out, HasSubstr("main         3.1.0\n"));
  EXPECT_THAT(result.out, HasSubstr("bootloader   1.0.2\n"));
  EXPECT_THAT(result.out, HasSubstr("backup       3.0.5\n"));
  // "fpga": null in the scenario becomes an empty optional, which print_version shows as "none".
  EXPECT_THAT(result.out, HasSubstr("fpga         none\n"));
  EXPECT_THAT(result.out, HasSubstr("Pipelines (12)\n"));
  EXPECT_THAT(result.out, HasSubstr("  HeadsetLeft  UsbCh0"));
  // The board's uid is half of the backend credential: it is not printed.
  EXPECT_THAT(result.out, Not(HasSubstr("00112233445566778899AABBCCDDEEFF")));
  const auto written = read(record);
  // Commands 0x09, 0x05, 0x10 in this order. The fault tests tie 9 to opening the board, 5 to the
  // firmware read and 16 (0x10) to the pipeline read, matching the order in main.
  EXPECT_THAT(
      written,
      StartsWith("{\"write\":\"01 09 00\"}\n{\"write\":\"01 05 00\"}\n{\"write\":\"01 10 00 00\"}\n"));
}

TEST_F(BoardProbeTest, LegacyProductIdFindsTheLegacyBoard) {
  const std::string scenario = R"({"board_type": 6, "product_id": 153})";
  // The scenario's product id 153 is 0x0099. Without the variable the probe looks for 832B, does
  // not find it and exits 1.
  const auto modern = run_simulated(scenario);
  EXPECT_EQ(modern.exit_code, 1);
  EXPECT_THAT(modern.err, HasSubstr("open board (1FC9:832B): HID Layer Error : Error on HIDAPI.open: "));
  const auto legacy = run_simulated(scenario, "TARVIK_LEGACY_BOARD=1");
  EXPECT_EQ(legacy.exit_code, 0) << legacy.err;
  EXPECT_THAT(legacy.out, HasSubstr("type         XQT1 (6)\n"));
  EXPECT_THAT(legacy.out, HasSubstr("usb ids      1FC9:0099\n"));
  EXPECT_THAT(legacy.out, HasSubstr("Pipelines (14)\n"));
}

TEST_F(BoardProbeTest, BoardFaultsAreReportedAsTheirErrorTexts) {
  // Both reads fail, yet both errors appear on stdout. This shows main keeps going after the
  // firmware failure and still exits 1.
  const auto result = run_simulated(R"({"faults": [{"kind": "no_reply", "command": 5},
      {"kind": "reply_bytes", "command": 16, "skip": 2, "bytes": [16, 2, 8]}]})");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.out, HasSubstr("  error: Error in decoding response: Recived ReportID : 0\n"));
  EXPECT_THAT(result.out, HasSubstr("  error: Error in decoding response: unsupport source id 8\n"));
}

TEST_F(BoardProbeTest, SilentBoardAndBrokenScenarioAreExplained) {
  // No reply to command 9 makes the open itself fail, so the message is on stderr rather than in a
  // section.
  const auto silent = run_simulated(R"({"faults": [{"kind": "no_reply", "command": 9}]})");
  EXPECT_EQ(silent.exit_code, 1);
  EXPECT_THAT(silent.err, HasSubstr("Initialize Error: Error on get device info\n"));
  // A number where version text is expected breaks the scenario. The fake library reports that as
  // a HID layer error when the board is opened.
  const auto broken = run_simulated(R"({"mcu_main": 3})");
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_THAT(broken.err, HasSubstr("HID Layer Error : fake hidapi: read scenario ("));
  EXPECT_THAT(broken.err, HasSubstr("key 'mcu_main': expected a version text like 1.2.3"));
}

TEST_F(BoardProbeTest, WithoutThePreloadTheHidapiErrorIsReportedCleanly) {
  // No preload, so the real hidapi is used and no board is expected. An attached board would open
  // and exit 0, and the test is skipped then.
  const auto result = run("");
  if (result.exit_code == 0) {
    GTEST_SKIP() << "a real board is attached to this machine";
  }
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err,
              StartsWith("board-probe: open board (1FC9:832B): HID Layer Error : Error on HIDAPI.open: "));
  // An open failure returns before the first printf, so stdout must be empty.
  EXPECT_EQ(result.out, "");
}

}  // namespace
