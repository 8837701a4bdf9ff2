// The plug-in core driven like the game drives it, with synthetic records, over real shared memory
// that the application's reader then reads.
#include "lmu_plugin/plugin_core.hpp"
#include "lmu_plugin/mapping.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <vector>

#include "gamelink/lmu.hpp"
#include "platform/shared_memory.hpp"
#include "plugin_test_support.hpp"
#include "support/clock.hpp"

namespace lmu_plugin {
namespace {

using namespace std::chrono_literals;
using lmu::Buffer;

using testing::ShmHost;
using testing::unique_prefix;

// Each fixture gets its own mapping prefix, so its named shared memory cannot meet another test's;
// `host_` creates the buffers as real mappings under that prefix.
class PluginCoreTest : public ::testing::Test {
 protected:
  // The settings are kept in the fixture and the core is built from that member. ASSERT_TRUE only
  // ends this helper, so a failed start-up still lets the test body run.
  void start(Settings settings = {}) {
    settings_ = settings;
    core_.emplace(host_, settings_, Services{nullptr, folder_, nullptr});
    ASSERT_TRUE(core_->startup());
  }
  // The gear is set to the id, so a reader can tell which car ended up in a slot: slot 7 must show
  // gear 7.
  lmu::VehicleTelemetry car(std::int32_t id, double elapsed) {
    lmu::VehicleTelemetry v{};
    v.id = id;
    v.elapsed_time = elapsed;
    v.gear = id;
    return v;
  }
  // Vehicles get ids 0 to count-1. The count given here is what telemetry chains are closed at.
  void scoring(std::int32_t count) {
    lmu::ScoringInfo info{};
    info.vehicle_count = count;
    std::vector<lmu::VehicleScoring> vehicles(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
      vehicles[static_cast<std::size_t>(i)].id = i;
    }
    core_->update_scoring(info, vehicles);
  }
  // Copies the live mapping into `snapshot_` and returns a reference into that copy. The mapping
  // view is released on return, but the copy stays. The next call overwrites it, so a reference
  // kept from an earlier call changes too.
  const lmu::TelemetryBuffer& telemetry() {
    auto view = platform::open_shared_memory_readonly(lmu::mapping_name(Buffer::Telemetry, prefix_));
    EXPECT_TRUE(view.has_value());
    snapshot_.resize(sizeof(lmu::TelemetryBuffer));
    std::memcpy(snapshot_.data(), view->bytes().data(), snapshot_.size());
    return *reinterpret_cast<const lmu::TelemetryBuffer*>(snapshot_.data());
  }

  std::string prefix_ = unique_prefix();
  ShmHost host_{prefix_};
  std::filesystem::path folder_ = testing::fresh_folder();  // the game's: logs
  Settings settings_;
  // Optional, so `start` can build the core with settings chosen per test, and a test can destroy
  // it early with `reset`.
  std::optional<PluginCore> core_;
  std::vector<std::byte> snapshot_;
};

// The expected byte count is 8 plus 1,888 per vehicle: 8 + 37,760 = 37,768 for twenty. Equal begin
// and end counters mean no write is in progress.
TEST_F(PluginCoreTest, AStepOfTwentyVehiclesIsOnePublicationClosedAtTheScoringCount) {
  start();
  scoring(20);
  for (std::int32_t id = 0; id < 20; ++id) {
    core_->update_telemetry(car(id, 10.0 + 0.001 * id));
  }
  const auto& t = telemetry();
  EXPECT_EQ(t.vehicle_count, 20);
  EXPECT_EQ(t.bytes_updated, 8 + 1'888 * 20);
  EXPECT_EQ(t.version.begin, t.version.end);
  EXPECT_EQ(t.vehicles[19].id, 19);
  EXPECT_EQ(core_->chains_closed(), 1);

  // The application's reader sees the same step.
  support::VirtualClock clock;
  // A zero wait budget on a virtual clock: the open and the read below must succeed without
  // waiting.
  auto reader = gamelink::LmuReader::open(prefix_, gamelink::WaitBudget::from_now(clock, 0ns));
  ASSERT_TRUE(reader.has_value());
  // A second step, written after the reader opened, is the one the reader's first read must
  // return.
  scoring(20);
  for (std::int32_t id = 0; id < 20; ++id) {
    core_->update_telemetry(car(id, 10.02));
  }
  auto set = reader->read(gamelink::WaitBudget::from_now(clock, 0ns));
  ASSERT_TRUE(set.has_value());
  ASSERT_EQ(set->telemetry->vehicles.size(), 20U);
  EXPECT_EQ(set->telemetry->vehicles[7].gear, 7);
  EXPECT_EQ(set->scoring->vehicles.size(), 20U);
}

// Each case builds its own host and core under a fresh prefix, so the cases share no mapping. `t`
// points into the live mapping rather than a copy, so the check after the late repeat sees what
// that call wrote.
TEST_F(PluginCoreTest, ARepeatedIdClosesTheChainWithoutBeingAddedTwice) {
  struct Case {
    const char* what;
    std::int32_t first;
    std::int32_t second;
  };
  for (const auto& c : {Case{"same id", 4, 4}, Case{"ids 5 and 517 share a slot", 5, 517}}) {
    prefix_ = unique_prefix();
    ShmHost host(prefix_);
    Settings settings;
    PluginCore core(host, settings);
    ASSERT_TRUE(core.startup());
    core.update_telemetry(car(1, 3.0));
    core.update_telemetry(car(c.first, 3.0));
    // The second of the two cars, at a later time, ends the chain begun by car 1 and the first
    // car, and is not added as a third vehicle.
    core.update_telemetry(car(c.second, 3.001));
    auto view = platform::open_shared_memory_readonly(lmu::mapping_name(Buffer::Telemetry, prefix_));
    ASSERT_TRUE(view.has_value());
    const auto* t = reinterpret_cast<const lmu::TelemetryBuffer*>(view->bytes().data());
    EXPECT_EQ(t->vehicle_count, 2) << c.what;
    EXPECT_EQ(t->version.begin, t->version.end) << c.what;
    core.update_telemetry(car(9, 3.002));  // a late repeat of the published step
    EXPECT_EQ(t->vehicle_count, 2) << c.what;
  }
}

// Scoring promises 21 cars but only 20 arrive, so the chain cannot close at the count. The
// counters stay apart until car 0 comes back with a later time, which closes the old step with the
// 20 it has.
TEST_F(PluginCoreTest, AMissingVehicleLeavesTheChainOpenUntilTheNextStep) {
  start();
  scoring(21);
  for (std::int32_t id = 0; id < 20; ++id) {
    core_->update_telemetry(car(id, 5.0));
  }
  EXPECT_NE(telemetry().version.begin, telemetry().version.end) << "still being written";
  core_->update_telemetry(car(0, 5.0199));
  EXPECT_EQ(core_->chains_closed(), 1);
  EXPECT_EQ(telemetry().vehicle_count, 20) << "closed with the twenty that came";
}

// Scoring lists 200 cars, but one chain holds at most 128: car 128 closes the first chain and
// begins a second one, which stays open with two cars.
TEST_F(PluginCoreTest, MoreThan128VehiclesStartANewChain) {
  start();
  scoring(200);
  for (std::int32_t id = 0; id < 130; ++id) {
    core_->update_telemetry(car(id, 1.0));
  }
  EXPECT_EQ(core_->chains_closed(), 1) << "the first 128; the other two are in a new chain";
}

// Three of ten cars are pending when the session starts. The reset must close that chain, leaving
// begin equal to end, and then clear the slots, leaving a count of 0.
TEST_F(PluginCoreTest, TheResetClosesThePendingChainBeforeClearingIt) {
  start();
  scoring(10);
  for (std::int32_t id = 0; id < 3; ++id) {
    core_->update_telemetry(car(id, 2.0));
  }
  core_->start_session();
  const auto& t = telemetry();
  EXPECT_EQ(t.version.begin, t.version.end);
  EXPECT_EQ(t.vehicle_count, 0) << "no count over the cleared slots";
  EXPECT_EQ(t.vehicles[0].id, 0);
}

TEST_F(PluginCoreTest, AnImpactIsCountedOnce) {
  start();
  scoring(1);
  // The impact's time and magnitude are placed 100 and 108 bytes into `middle`, given as offsets
  // 552 and 560 minus 452. The second update repeats the same impact, so an accumulated 300 rather
  // than 600 shows it was counted once.
  auto v = car(0, 1.0);
  const double at = 0.5;
  const double magnitude = 300.0;
  std::memcpy(v.middle.data() + (552 - 452), &at, 8);
  std::memcpy(v.middle.data() + (560 - 452), &magnitude, 8);
  core_->update_telemetry(v);
  v.elapsed_time = 1.02;
  core_->update_telemetry(v);  // the same impact reported again
  scoring(1);                  // publishes Extended
  auto view = platform::open_shared_memory_readonly(lmu::mapping_name(Buffer::Extended, prefix_));
  ASSERT_TRUE(view.has_value());
  const auto* extended = reinterpret_cast<const lmu::ExtendedBuffer*>(view->bytes().data());
  EXPECT_EQ(extended->impacts[0].accumulated_magnitude, 300.0);
  EXPECT_EQ(extended->impacts[0].max_magnitude, 300.0);
  EXPECT_EQ(std::string(extended->plugin_version.data()), "1.0.0.0");
}

// Scoring already exists with a size of 64, so start-up must fail. Scoring ends up unmapped, and
// Rules is never mapped at all, so start-up stops at the size mismatch.
TEST_F(PluginCoreTest, AMappingOfAnotherSizeIsNeverWritten) {
  host_.sizes[Buffer::Scoring] = 64;
  PluginCore core(host_, settings_);
  EXPECT_FALSE(core.startup());
  EXPECT_FALSE(core.initialized());
  EXPECT_FALSE(host_.mapped(Buffer::Scoring));
  EXPECT_FALSE(host_.mapped(Buffer::Rules)) << "no further buffer is created";
  core.update_telemetry(car(1, 1.0));  // does nothing
}

// A start-up that failed left buffers unmapped: the shut-down clears only the mapped ones and names
// every output buffer it could not clear.
TEST_F(PluginCoreTest, AShutDownAfterAFailedStartUpWritesNoUnmappedBuffer) {
  host_.sizes[Buffer::Rules] = 64;
  PluginCore core(host_, settings_, Services{nullptr, folder_, nullptr});
  // Error level only, so the log holds just the error lines counted below.
  core.log().set_level(kError);
  ASSERT_FALSE(core.startup());
  core.shutdown();
  core.log().close();
  const auto text = testing::read_file(core.log().path());
  // Each search resumes one byte past the last match, so every occurrence is counted once.
  std::size_t unmapped = 0;
  for (auto at = text.find("ERROR: Accessing unmapped buffer.\n"); at != std::string::npos;
       at = text.find("ERROR: Accessing unmapped buffer.\n", at + 1)) {
    ++unmapped;
  }
  // Seven messages, one for each output buffer that was never mapped. Telemetry is released
  // exactly once, so shut-down does not release again a buffer that start-up already gave back.
  EXPECT_EQ(unmapped, 7U) << "Extended, Rules, MultiRules, ForceFeedback, Graphics, PitInfo, Weather\n"
                          << text;
  EXPECT_FALSE(host_.mapped(Buffer::Telemetry));
  EXPECT_FALSE(host_.mapped(Buffer::Scoring));
  const auto telemetry_released = std::ranges::count(host_.released, Buffer::Telemetry);
  EXPECT_EQ(telemetry_released, 1);
}

TEST_F(PluginCoreTest, TheDestructorReleasesTheInputsFirstAndTelemetryLast) {
  start();
  core_.reset();
  // The order in which the destructor hands buffers to `release`: the four control inputs first,
  // Telemetry last.
  EXPECT_EQ(host_.released,
            (std::vector<Buffer>{Buffer::PluginControl, Buffer::RulesControl, Buffer::WeatherControl,
                                 Buffer::HWControl, Buffer::Weather, Buffer::PitInfo, Buffer::Extended,
                                 Buffer::Graphics, Buffer::ForceFeedback, Buffer::MultiRules, Buffer::Rules,
                                 Buffer::Scoring, Buffer::Telemetry}));
}

// The game may pass the custom variables to one plug-in object and start another: the game's objects
// (made as the DLL makes them, without settings of their own) share the process's.
TEST_F(PluginCoreTest, SettingsPassedToOneObjectHoldForAnother) {
  // Resets the process-wide settings when the test leaves scope, even through a failed ASSERT, so
  // later tests start from defaults.
  struct Restore {
    ~Restore() { process_settings() = Settings{}; }
  } restore;
  // Built without a Settings argument, so the variables it receives go to the process's settings,
  // which `run` then reads.
  PluginCore listed(host_, Services{nullptr, folder_, nullptr});
  // Info is enabled alongside errors so the mask line is written to the log.
  listed.access_custom_variable(testing::variable("DebugOutputLevel", kError | kInfo));
  // A mask of 255 turns off Scoring and Telemetry updates, so enabling HWControl input is refused
  // with an error. The setting itself still reads true.
  listed.access_custom_variable(testing::variable("UnsubscribedBuffersMask", 255));
  listed.access_custom_variable(testing::variable("EnableHWControlInput", 1));

  ShmHost other_host(unique_prefix());
  PluginCore run(other_host, Services{nullptr, folder_, nullptr});
  ASSERT_TRUE(run.startup());
  EXPECT_FALSE(run.wants_scoring());
  EXPECT_TRUE(run.settings().enable_hw_control_input);
  run.shutdown();
  const auto text = testing::read_file(run.log().path());
  EXPECT_NE(text.find("UnsubscribedBuffersMask: 255"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR: HWControl input cannot be enabled because Telemetry updates are turned off."),
            std::string::npos);
}

// A writer that was cut off, or a second writer, leaves the counters out of step: repaired and traced.
TEST_F(PluginCoreTest, CountersFoundOutOfStepAreRepairedAndTraced) {
  start();
  // Sync-level tracing for Telemetry and Scoring, where the out-of-step messages are written.
  core_->log().set_level(kSync);
  core_->log().set_source(kTelemetry | kScoring);
  scoring(2);
  core_->update_telemetry(car(0, 1.0));  // the chain stays open until the second car
  auto writer = platform::SharedMemoryWriter::create(lmu::mapping_name(Buffer::Telemetry, prefix_),
                                                     sizeof(lmu::TelemetryBuffer));
  ASSERT_TRUE(writer.has_value());
  auto* counters = reinterpret_cast<lmu::VersionBlock*>(writer->bytes().data());
  const auto end_before = counters->end;
  // With end_before = E, the open chain has begin at E+1; adding 5 gives E+6. Closing writes end
  // E+1, the counters disagree, this is logged, and the buffer is left with begin equal to end.
  counters->begin += 5;                  // another writer moved begin meanwhile
  core_->update_telemetry(car(1, 1.0));  // closes the chain
  EXPECT_EQ(telemetry().version.begin, telemetry().version.end);

  auto scoring_writer = platform::SharedMemoryWriter::create(lmu::mapping_name(Buffer::Scoring, prefix_),
                                                             sizeof(lmu::ScoringBuffer));
  ASSERT_TRUE(scoring_writer.has_value());
  *reinterpret_cast<lmu::VersionBlock*>(scoring_writer->bytes().data()) = {7, 3};  // an update cut off
  // Scoring starts its update with begin 7 and end 3 and must log them as found.
  scoring(2);
  core_->log().close();
  const auto text = testing::read_file(core_->log().path());
  EXPECT_NE(text.find("EndUpdate: versions out of sync.  Version Begin:" + std::to_string(end_before + 6) +
                      "  End:" + std::to_string(end_before + 1)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("BeginUpdate: versions out of sync.  Version Begin:7  End:3"), std::string::npos)
      << text;
}

TEST_F(PluginCoreTest, UnsubscribedBuffersExistZeroFilledAndAreNotUpdated) {
  // Mask 255: Telemetry is still created, since `telemetry()` reads it as zeros, but the core
  // wants no telemetry and ignores the update. Shut-down unmaps it.
  start({.unsubscribed_mask = 255});
  EXPECT_FALSE(core_->wants_scoring());
  EXPECT_EQ(core_->wants_telemetry(), 0);
  core_->update_telemetry(car(1, 1.0));
  EXPECT_EQ(telemetry().vehicle_count, 0);
  core_->shutdown();
  EXPECT_FALSE(host_.mapped(Buffer::Telemetry));
}

TEST(PluginMapping, NamesKeepDedicatedServersApartAndGlobalMappingsAreReadOnlyForEveryone) {
  EXPECT_EQ(plugin_mapping_name(Buffer::Telemetry, false, 4711, true), "$LMU_tarvik_Telemetry$");
  EXPECT_EQ(plugin_mapping_name(Buffer::Telemetry, true, 4711, false), "$LMU_tarvik_Telemetry$4711");
  EXPECT_EQ(plugin_mapping_name(Buffer::HWControl, true, 4711, true), "Global\\$LMU_tarvik_HWControl$4711");
  EXPECT_TRUE(is_dedicated_server("C:\\Games\\LMU\\Bin64\\LMU Dedicated.exe"));
  EXPECT_FALSE(is_dedicated_server("C:\\Games\\LMU\\Le Mans Ultimate.exe"));
  // A lower-case name with an upper-case extension is not recognized.
  EXPECT_FALSE(is_dedicated_server("C:\\lmu dedicated.EXE"));
  // SDDL with a protected DACL: full access for SYSTEM, for built-in administrators and for the
  // given SID; read access for Everyone.
  EXPECT_EQ(global_mapping_security("S-1-5-21-1-2-3-1001"),
            "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;S-1-5-21-1-2-3-1001)(A;;GR;;;WD)");
}

}  // namespace
}  // namespace lmu_plugin
