// The plug-in's debug log: filter, line format, flushing, deletion, one file per process and the
// Windows error trace, with a scripted clock and thread id, and a golden file of a whole start-up and
// session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>

#include "plugin_test_support.hpp"

namespace lmu_plugin {
namespace {

using namespace lmu_plugin::testing;

// The fixture builds a Log over a scripted clock and thread id, writing into a fresh folder.
class PluginLogTest : public ::testing::Test {
 protected:
  std::filesystem::path folder_ = fresh_folder();
  ScriptedEnvironment env_;
  LogFilter filter_;
  LogFile file_;
  // log_ is declared after the four members it takes, so they are built before it and destroyed
  // after it.
  Log log_{env_, folder_, filter_, file_};
  std::string text() { return read_file(log_.path()); }
};

TEST_F(PluginLogTest, TheFilterNeedsTheLevelBitAndOneSourceBit) {
  struct Case {
    std::int32_t level;
    std::int32_t source;
    const char* expected;
  };
  // The expected lines follow from the level bits. Level 4 lets debug through and level 9 (1 + 8)
  // lets errors and warnings through. Source 1 is general and source 3 adds direct memory. Level 0
  // blocks everything.
  const Case cases[] = {
      {4, 1, "general debug\n"},
      {4, 3, "general debug\ndirect memory debug\n"},
      {9, 1, "ERROR: an error\nWARNING: a warning\n"},
      {0, 32'767, ""},
  };
  for (const auto& c : cases) {
    LogFilter filter;
    LogFile file;
    // Each case gets its own folder, e.g. level 4 and source 3 give "400003", so the cases never
    // share a file.
    Log log(env_, folder_ / std::to_string(c.level * 100'000 + c.source), filter, file);
    log.set_level(c.level);
    log.set_source(c.source);
    log.print(kDebug, kGeneral, {"op", 1}, "general debug");
    log.print(kDebug, kDirectMemory, {"op", 1}, "direct memory debug");
    log.print(kError, kGeneral, {"op", 1}, "an error");
    log.print(kWarning, kGeneral, {"op", 1}, "a warning");
    log.print(kInfo, kGeneral, {"op", 1}, "some information");
    log.close();
    // Strips everything up to "op(1) : " on each line, leaving only the message text to compare.
    const auto written = std::regex_replace(read_file(log.path()), std::regex(".*op\\(1\\) : "), "");
    EXPECT_EQ(written, c.expected) << "level " << c.level << " source " << c.source;
  }
}

TEST_F(PluginLogTest, ALineCarriesTimeThreadOperationAndLine) {
  log_.set_level(1);
  env_.tick = 3'723'456;  // 12:00:00 + 1 h 2 min 3.456 s
  log_.print(kError, kGeneral, {"startup", 42}, "Failed to map file");
  log_.close();
  // Each line holds the clock time, the scripted thread id, two spaces, the operation with its
  // line, the level tag and the text.
  EXPECT_EQ(text(), "13:02:03.456 TID:0x1a2b  startup(42) : ERROR: Failed to map file\n");
}

TEST_F(PluginLogTest, TheFirstLineIsFlushedAtOnceLaterOnesEveryTenSecondsAndAtClose) {
  // Level 2 lets the info messages through.
  log_.set_level(2);
  env_.tick = 20'000;
  log_.print(kInfo, kGeneral, LMU_HERE, "first");
  EXPECT_NE(text().find("first"), std::string::npos) << "the last flush was at tick 0";
  env_.tick = 23'000;
  log_.print(kInfo, kGeneral, LMU_HERE, "second");
  EXPECT_EQ(text().find("second"), std::string::npos) << "still in the 2,048-byte buffer";
  env_.tick = 30'001;
  log_.print(kInfo, kGeneral, LMU_HERE, "third");
  EXPECT_NE(text().find("third"), std::string::npos) << "more than 10 s since the last flush";
  log_.print(kInfo, kGeneral, LMU_HERE, "fourth");
  log_.close();
  EXPECT_NE(text().find("fourth"), std::string::npos) << "shut-down flushes";
}

// The game passes DebugOutputLevel at every start: a non-zero value deletes the log at once (an open
// one included), so each run with a log begins a new file; 0 leaves it.
TEST_F(PluginLogTest, ANonZeroLevelDeletesTheLogAtOnce) {
  // A PluginCore needs a host even though only its log is examined here.
  ShmHost host(unique_prefix());
  Settings settings;
  PluginCore core(host, settings, Services{&env_, folder_, nullptr});
  // Level 2 deletes any existing log first. The following print then starts a new file.
  core.access_custom_variable(variable("DebugOutputLevel", 2));
  core.log().print(kInfo, kGeneral, LMU_HERE, "last run");
  core.log().close();
  core.access_custom_variable(variable("DebugOutputLevel", 0));
  EXPECT_NE(text().find("last run"), std::string::npos) << "level 0 deletes nothing";

  core.access_custom_variable(variable("DebugOutputLevel", 2));
  EXPECT_FALSE(std::filesystem::exists(core.log().path())) << "deleted at once";
  core.log().print(kInfo, kGeneral, LMU_HERE, "open");
  core.access_custom_variable(variable("DebugOutputLevel", -5));  // kept as 0, but not zero
  EXPECT_FALSE(std::filesystem::exists(core.log().path())) << "an open log is closed and deleted too";
  EXPECT_EQ(core.log().level(), 0);
  core.access_custom_variable(variable("DebugOutputLevel", 2));
  core.log().print(kInfo, kGeneral, LMU_HERE, "this run");
  core.log().close();
  EXPECT_EQ(text().find("last run"), std::string::npos);
  EXPECT_EQ(text().find("open"), std::string::npos);
  EXPECT_NE(text().find("this run"), std::string::npos);
  // The error_code overload makes a missing folder count as zero entries instead of throwing.
  std::error_code ignored;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(log_.folder(), ignored),
                          std::filesystem::directory_iterator()),
            1)
      << "no older log is kept";
}

// Two plug-in objects of one process (the game runs one after listing the variables with another, or
// both at once) write one log: their lines in the order written, and a deletion through one object
// while the other holds the log open takes the file away for both.
TEST_F(PluginLogTest, TheObjectsOfAProcessWriteOneLog) {
  // Two hosts but one folder, so both objects resolve to the same log file.
  ShmHost host_a(unique_prefix());
  ShmHost host_b(unique_prefix());
  Settings settings;
  PluginCore a(host_a, settings, Services{&env_, folder_, nullptr});
  PluginCore b(host_b, settings, Services{&env_, folder_, nullptr});
  a.access_custom_variable(variable("DebugOutputLevel", 2));
  for (const char* line : {"a1", "b1", "a2", "b2", "a3"}) {
    // The first letter of each line picks the object that writes it, alternating between a and b.
    auto& core = line[0] == 'a' ? a : b;
    core.log().print(kInfo, kGeneral, {"op", 1}, "%s", line);  // within 10 s: kept in the buffer
  }
  a.log().close();
  const auto written = std::regex_replace(text(), std::regex(".*op\\(1\\) : "), "");
  EXPECT_EQ(written, "a1\nb1\na2\nb2\na3\n");

  a.log().print(kInfo, kGeneral, {"op", 1}, "before");  // a's stream is open
  // Deleting through b removes the file that a's open stream points to. a's next print starts a
  // new file holding only "after".
  b.access_custom_variable(variable("DebugOutputLevel", 2));
  EXPECT_FALSE(std::filesystem::exists(a.log().path()));
  a.log().print(kInfo, kGeneral, {"op", 1}, "after");
  a.log().close();
  EXPECT_EQ(std::regex_replace(text(), std::regex(".*op\\(1\\) : "), ""), "after\n");
}

TEST_F(PluginLogTest, AGameFolderNameOutsideTheAnsiCodePageKeepsItsCharacters) {
  // The u8 path carries characters outside a single-byte code page, and the log must still find
  // and write its file there.
  Log log(env_, folder_ / std::filesystem::path(u8"Spiele ü 日本"), filter_, file_);
  log.set_level(2);
  log.print(kInfo, kGeneral, {"op", 1}, "found");
  log.close();
  EXPECT_NE(read_file(log.path()).find("op(1) : found"), std::string::npos);
}

TEST_F(PluginLogTest, TheWindowsErrorTraceNeedsTheErrorLevel) {
  // No level has been set yet, so even the error trace is filtered out and the file stays empty.
  log_.system_error(LMU_HERE, 5, "Access is denied.");
  log_.close();
  EXPECT_EQ(text(), "");
  log_.set_level(1);
  log_.system_error({"map", 7}, 5, "Access is denied.");
  // An empty description writes only the code line, with no description line.
  log_.system_error({"map", 8}, 1'234, "");
  log_.close();
  // The timestamp comes from the scripted clock's starting tick, which this test never changes.
  EXPECT_EQ(text(),
            "12:00:20.000 TID:0x1a2b  map(7) : ERROR: Win32 error code: 5\n"
            "12:00:20.000 TID:0x1a2b  map(7) : ERROR: Win32 error description: Access is denied.\n"
            "12:00:20.000 TID:0x1a2b  map(8) : ERROR: Win32 error code: 1234\n");
}

TEST_F(PluginLogTest, AFileThatCannotBeOpenedIsSkipped) {
  std::filesystem::create_directories(folder_);
  // A plain file named UserData blocks the folder the log would be created in. The print is
  // dropped and no log file appears.
  std::ofstream(folder_ / "UserData") << "a file where the folder should be";
  log_.set_level(2);
  log_.print(kInfo, kGeneral, LMU_HERE, "lost");
  log_.close();
  EXPECT_FALSE(std::filesystem::exists(log_.path()));
}

// A start-up, one session with two cars, an input request and a shut-down at every level and source:
// the messages and their order. Line numbers are masked; RT_REGENERATE_GOLDEN=1 rewrites the file.
TEST_F(PluginLogTest, AWholeRunMatchesTheGoldenLog) {
  // The run sits in its own block so the core shuts down, flushing the log, before the text is
  // read.
  const std::filesystem::path golden = std::filesystem::path(RT_LMU_GOLDEN_DIR) / "whole_run.txt";
  {
    ShmHost host(unique_prefix());
    Settings settings;
    PluginCore core(host, settings, Services{&env_, folder_, nullptr});
    core.access_custom_variable(variable("DebugOutputLevel", 255));
    core.access_custom_variable(variable("DebugOutputSource", 32'767));
    core.access_custom_variable(variable("UnsubscribedBuffersMask", 160));
    core.access_custom_variable(variable("EnableHWControlInput", 1));
    ASSERT_TRUE(core.startup(1'150));
    core.thread_started(1);
    core.start_session();
    core.enter_realtime();
    lmu::ScoringInfo info{};
    info.vehicle_count = 2;
    info.current_elapsed_time = 10.0;
    std::vector<lmu::VehicleScoring> vehicles(2);
    vehicles[1].id = 1;
    core.update_scoring(info, vehicles);
    game::HWControlInput request{};
    request.layout_version = 1;
    std::memcpy(request.control_name.data(), "Horn", 4);
    request.value = 1.0;
    write_request(host.prefix(), lmu::Buffer::HWControl, request);
    // Telemetry comes for both cars at 10.0 and again at 10.02, matching the two vehicles in
    // scoring.
    for (const double elapsed : {10.0, 10.02}) {
      for (std::int32_t id = 0; id < 2; ++id) {
        lmu::VehicleTelemetry v{};
        v.id = id;
        v.elapsed_time = elapsed;
        core.update_telemetry(v);
      }
    }
    double value = 0;
    core.check_hw_control("horn", value);
    core.exit_realtime();
    core.end_session();
    core.shutdown();
  }
  // Line numbers are masked so edits to the plug-in's source do not break the comparison.
  const auto written = std::regex_replace(text(), std::regex("\\(\\d+\\) : "), "(#) : ");
  // When the variable is set, the golden file is rewritten before the comparison, so the check
  // then compares the output with itself.
  if (std::getenv("RT_REGENERATE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary) << written;
  }
  EXPECT_EQ(written, read_file(golden));
}

// The internals dumps: emptied at start-up, one block per record, markers for the game's notifications.
TEST_F(PluginLogTest, InternalsDumpsHoldEveryRecordBetweenTheMarkers) {
  ShmHost host(unique_prefix());
  Settings settings;
  PluginCore core(host, settings, Services{&env_, folder_, nullptr});
  InternalsDump files(folder_);
  std::filesystem::create_directories(files.telemetry_path().parent_path());
  // Content left from an older run must be gone after start-up empties the dump.
  std::ofstream(files.telemetry_path()) << "an older run\n";
  core.access_custom_variable(variable("DebugISIInternals", 1));
  ASSERT_TRUE(core.startup(1'150));
  core.start_session();
  lmu::ScoringInfo info{};
  std::memcpy(info.track_name.data(), "Sarthe", 6);
  // The game's results text, with its own line ends, is copied as it is.
  const char* results = "1 A. Driver\r\n2 B. Driver";
  // The pointer's address itself is copied into the field, so the dump follows it to the game's
  // text.
  std::memcpy(info.pointer_96.data(), &results, sizeof results);
  info.vehicle_count = 1;
  std::vector<lmu::VehicleScoring> vehicles(1);
  std::memcpy(vehicles[0].driver_name.data(), "A. Driver", 9);
  core.update_scoring(info, vehicles);
  lmu::VehicleTelemetry car{};
  car.elapsed_time = 3.5;
  // A speed of 50 m/s along z gives 180.0 km/h (50 × 3.6) and about 111.9 mph. Throttle 0.25 is
  // printed as 25.0%.
  car.local_velocity = {0.0, 0.0, -50.0};
  car.unfiltered_inputs[0] = 0.25;
  core.update_telemetry(car);
  core.shutdown();

  const auto telemetry = read_file(files.telemetry_path());
  EXPECT_EQ(telemetry.find("an older run"), std::string::npos);
  EXPECT_EQ(telemetry.rfind("-STARTUP- (version 1.150)\n--STARTSESSION--\nDT=0.0000  ET=3.5000\n", 0), 0U)
      << telemetry;
  EXPECT_NE(telemetry.find("UnfilteredThrottle=25.0%\n"), std::string::npos);
  EXPECT_NE(telemetry.find("Wheel=RearRight\n"), std::string::npos);
  EXPECT_NE(telemetry.find("Speed = 180.0 KPH, 111.9 MPH\n\n-SHUTDOWN-\n"), std::string::npos) << telemetry;
  const auto scoring = read_file(files.scoring_path());
  EXPECT_NE(scoring.find("TrackName=Sarthe\nSession=0 NumVehicles=1 CurET=0.000\n"), std::string::npos)
      << scoring;
  EXPECT_NE(scoring.find("START STREAM\n1 A. Driver\r\n2 B. Driver\nEND STREAM\n"), std::string::npos)
      << scoring;
  // The only carriage return is the one inside the game's results text; every line the dump writes
  // ends in a line feed alone.
  EXPECT_EQ(std::count(scoring.begin(), scoring.end(), '\r'), 1) << "lines end in a line feed alone";
  EXPECT_NE(scoring.find("Driver 0: A. Driver\n"), std::string::npos);
  // The last 11 characters are "-SHUTDOWN-" and its line feed, so the shut-down marker ends the
  // file.
  EXPECT_EQ(scoring.substr(scoring.size() - 11), "-SHUTDOWN-\n");
}

}  // namespace
}  // namespace lmu_plugin
