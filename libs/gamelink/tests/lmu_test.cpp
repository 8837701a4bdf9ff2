// The Le Mans Ultimate reader over real shared memory, written under the version protocol by the
// contract's writer functions (names unique per test process).
#include "gamelink/lmu.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <variant>

#include "gamelink/cp1252.hpp"
#include "platform/shared_memory.hpp"

namespace gamelink {
namespace {

using namespace std::chrono_literals;
using lmu::Buffer;

// Builds a mapping-name prefix from the process id and a counter shared by every call, so parallel
// test processes and the tests within one process never share mappings; for example, the third
// call in process 42 gives "rt_lmu_42_2_". The atomic post-increment keeps two threads from
// getting the same number.
std::string unique_lmu_prefix() {
  static std::atomic<int> counter{0};
  return "rt_lmu_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_";
}

// The prefix passed to mapping_name goes in front of the buffer's own name. Each buffer_info size
// must equal its layout struct, because the reader compares a mapping's size against these numbers
// before it copies anything.
TEST(LmuContract, NamesAndSizesFollowTheBufferTable) {
  EXPECT_EQ(lmu::mapping_name(Buffer::Telemetry), "$LMU_tarvik_Telemetry$");
  EXPECT_EQ(lmu::mapping_name(Buffer::PluginControl, "x_"), "x_$LMU_tarvik_PluginControl$");
  EXPECT_EQ(lmu::buffer_info(Buffer::Telemetry).size, sizeof(lmu::TelemetryBuffer));
  EXPECT_EQ(lmu::buffer_info(Buffer::Scoring).size, sizeof(lmu::ScoringBuffer));
  EXPECT_EQ(lmu::buffer_info(Buffer::Extended).size, sizeof(lmu::ExtendedBuffer));
  EXPECT_EQ(lmu::buffer_info(Buffer::PluginControl).size, sizeof(lmu::PluginControlBuffer));
  EXPECT_EQ(lmu::buffer_info(Buffer::Weather).subscription_bit, 128);
  EXPECT_TRUE(lmu::buffer_info(Buffer::HWControl).input);
}

// Each copy function takes a span whose static extent is exactly the layout size, and it cuts the
// vehicle count the game wrote to the available slots.
TEST(LmuCopies, VehicleCountsAreCutToTheSlotsAndScoringMotionReadsZero) {
  std::vector<std::byte> image(sizeof(lmu::TelemetryBuffer));
  auto* telemetry = reinterpret_cast<lmu::TelemetryBuffer*>(image.data());
  telemetry->vehicles[0].id = 11;
  // Each pair is the count the game wrote and the number of vehicles expected in the copy: a
  // negative count gives none, and 200 is cut to the 128 slots.
  const std::pair<std::int32_t, std::size_t> counts[] = {{0, 0}, {-5, 0}, {3, 3}, {200, 128}};
  for (const auto& [count, expected] : counts) {
    telemetry->vehicle_count = count;
    const auto copy =
        lmu_telemetry_from(std::span<const std::byte>(image).first<sizeof(lmu::TelemetryBuffer)>());
    EXPECT_EQ(copy.vehicles.size(), expected) << count;
  }

  // A scoring count of 130 is cut to 128 vehicles in the list. The local velocity written into
  // motion[3] must read back as zero in the copy.
  std::vector<std::byte> scoring_image(sizeof(lmu::ScoringBuffer));
  auto* scoring = reinterpret_cast<lmu::ScoringBuffer*>(scoring_image.data());
  scoring->info.vehicle_count = 130;
  scoring->vehicles[0].motion[3] = 25.0;  // local velocity x
  // The name bytes stay raw in the copy. decode_cp1252 turns the single byte 0x80 into the
  // three-byte UTF-8 sequence the check expects, and it leaves the plain ASCII tail unchanged.
  std::memcpy(scoring->vehicles[0].vehicle_name.data(), "\x80 car", 5);
  const auto copy =
      lmu_scoring_from(std::span<const std::byte>(scoring_image).first<sizeof(lmu::ScoringBuffer)>());
  EXPECT_EQ(copy.vehicles.size(), 128U);
  EXPECT_EQ(copy.info.vehicle_count, 130) << "the header keeps what the game reported";
  EXPECT_EQ(copy.vehicles[0].motion[3], 0.0);
  EXPECT_EQ(decode_cp1252(std::span<const char>(copy.vehicles[0].vehicle_name)), "\xE2\x82\xAC car");

  // The version block is written as the consistent pair 7/7, and the copy reports it as a single
  // version of 7. The action count and the participant count are cut in the same way: -1 gives 0,
  // and 129 gives 128.
  std::vector<std::byte> rules_image(sizeof(lmu::RulesBuffer));
  auto* rules = reinterpret_cast<lmu::RulesBuffer*>(rules_image.data());
  rules->version = {7, 7};
  rules->participants[2].id = 42;
  const std::array<std::pair<std::int32_t, std::size_t>, 3> rule_counts = {{{-1, 0}, {3, 3}, {129, 128}}};
  for (const auto& [count, expected] : rule_counts) {
    rules->rules.action_count = count;
    rules->rules.participant_count = count;
    const auto rules_copy =
        lmu_rules_from(std::span<const std::byte>(rules_image).first<sizeof(lmu::RulesBuffer)>());
    EXPECT_EQ(rules_copy.version, 7);
    EXPECT_EQ(rules_copy.actions.size(), expected) << count;
    ASSERT_EQ(rules_copy.participants.size(), expected) << count;
    // Slot 2 is checked only when the count covers it, because a cut count of 0 leaves no third
    // participant in the copy.
    if (expected > 2) {
      EXPECT_EQ(rules_copy.participants[2].id, 42);
    }
  }
}

// The eight buffers the reader opens (and the other five), created at their contract sizes.
class LmuBuffers : public ::testing::Test {
 protected:
  // Creates all kBufferCount mappings in enum order, so the position in writers_ equals the Buffer
  // value, which bytes() relies on. Only Telemetry can be given a non-contract size, so a test can
  // make one buffer too small.
  void create(std::size_t telemetry_size = sizeof(lmu::TelemetryBuffer)) {
    for (std::size_t i = 0; i < lmu::kBufferCount; ++i) {
      const auto buffer = static_cast<Buffer>(i);
      const auto size = buffer == Buffer::Telemetry ? telemetry_size : lmu::buffer_info(buffer).size;
      auto writer = platform::SharedMemoryWriter::create(lmu::mapping_name(buffer, prefix_), size);
      ASSERT_TRUE(writer.has_value());
      // Zero-filling leaves every version block at begin = end = 0, which the reader treats as a
      // consistent, empty, never-written page.
      std::ranges::fill(writer->bytes(), std::byte{0});
      writers_.push_back(std::move(*writer));
    }
  }
  // Indexes writers_ by the enum value, so it is valid only after create() has pushed every
  // buffer.
  std::span<std::byte> bytes(Buffer buffer) { return writers_[static_cast<std::size_t>(buffer)].bytes(); }
  template <class T>
  T& as(Buffer buffer) {
    // Views the mapped bytes as the layout struct. The mapping is as large as T only when create()
    // used the contract size for that buffer.
    return *reinterpret_cast<T*>(bytes(buffer).data());
  }
  // A telemetry step where every checked field of every vehicle holds `k`.
  void publish_step(std::int32_t k, std::int32_t vehicles = 4) {
    // Brackets all the writes between begin and end. A reader that catches begin != end, or sees
    // the versions move during its copy, does not return that copy.
    lmu_begin_update(bytes(Buffer::Telemetry));
    auto& telemetry = as<lmu::TelemetryBuffer>(Buffer::Telemetry);
    telemetry.vehicle_count = vehicles;
    for (std::int32_t i = 0; i < vehicles; ++i) {
      auto& v = telemetry.vehicles[static_cast<std::size_t>(i)];
      v.id = k;
      v.gear = k;
      v.engine_rpm = k;
      v.wheels[3].suspension_deflection = k;
    }
    lmu_end_update(bytes(Buffer::Telemetry));
  }
  // A zero budget on the virtual clock means open either succeeds at once or fails with
  // DeadlinePassed, without ever sleeping.
  LmuReader open() {
    auto reader = LmuReader::open(prefix_, WaitBudget::from_now(clock_, 0ns));
    EXPECT_TRUE(reader.has_value());
    return std::move(*reader);
  }
  // With a zero budget, a read in which no buffer has moved on since the last one returns
  // WaitEnd::DeadlinePassed rather than the old set.
  support::Result<LmuBufferSet, LmuReadError> read_now(LmuReader& reader) {
    return reader.read(WaitBudget::from_now(clock_, 0ns));
  }

  std::string prefix_ = unique_lmu_prefix();
  support::VirtualClock clock_;
  std::vector<platform::SharedMemoryWriter> writers_;
};

TEST_F(LmuBuffers, OnlyChangedBuffersAreCopiedAndANeverWrittenBufferIsAnEmptyPage) {
  create();
  auto reader = open();
  // No buffer has been written since open, so there is nothing new to return.
  EXPECT_EQ(std::get<WaitEnd>(read_now(reader).error()), WaitEnd::DeadlinePassed) << "nothing changed";

  publish_step(1);
  auto first = read_now(reader);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->telemetry->vehicles.size(), 4U);
  // Scoring was never written, yet it comes back as an empty copy alongside the fresh telemetry.
  EXPECT_TRUE(first->scoring->vehicles.empty()) << "begin = end = 0 is a consistent empty page";

  // An empty update moves Weather's version to 1. The next read returns only that buffer as new,
  // and the telemetry and scoring entries are the same pointers as in the first set.
  lmu_begin_update(bytes(Buffer::Weather));
  lmu_end_update(bytes(Buffer::Weather));
  auto weather = read_now(reader);
  ASSERT_TRUE(weather.has_value());
  EXPECT_EQ(weather->weather->version, 1);
  EXPECT_EQ(weather->telemetry, first->telemetry) << "the earlier copy is kept";
  EXPECT_EQ(weather->scoring, first->scoring);
}

// The reader copies the vehicle slots a count names (and none past them): as the count grows, every
// slot it names comes from the latest update.
TEST_F(LmuBuffers, EveryVehicleSlotTheCountNamesIsCopiedAsTheCountChanges) {
  create();
  auto reader = open();
  // The counts go up, down, past the 128 slots and to zero. A slot named again after a smaller
  // count must therefore come from the latest update, not from an earlier copy.
  const std::pair<std::int32_t, std::size_t> counts[] = {{2, 2},     {5, 5}, {1, 1},
                                                         {200, 128}, {0, 0}, {128, 128}};
  std::int32_t k = 0;
  for (const auto& [count, expected] : counts) {
    ++k;
    // publish_step may write at most 128 vehicles. The raw count is then written back over the one
    // it set, so the reader itself must cut 200 down to 128.
    publish_step(k, std::min(count, 128));
    as<lmu::TelemetryBuffer>(Buffer::Telemetry).vehicle_count = count;  // as published, 200 included
    lmu_begin_update(bytes(Buffer::Scoring));
    auto& scoring = as<lmu::ScoringBuffer>(Buffer::Scoring);
    scoring.info.vehicle_count = count;
    // Every scoring slot gets k, including those past the count, so a slot taken from an older
    // update would show an older k.
    for (auto& vehicle : scoring.vehicles) {
      vehicle.id = k;
    }
    lmu_end_update(bytes(Buffer::Scoring));
    auto set = read_now(reader);
    ASSERT_TRUE(set.has_value()) << count;
    ASSERT_EQ(set->telemetry->vehicles.size(), expected) << count;
    ASSERT_EQ(set->scoring->vehicles.size(), expected) << count;
    for (std::size_t i = 0; i < expected; ++i) {
      EXPECT_EQ(set->telemetry->vehicles[i].id, k) << count << ", slot " << i;
      EXPECT_EQ(set->scoring->vehicles[i].id, k) << count << ", slot " << i;
    }
  }
}

TEST_F(LmuBuffers, ACopyRacingTheWriterIsNeverTorn) {
  create();
  auto reader = open();
  // Stopped when the test ends, also by a failed assertion.
  std::jthread writer([&](const std::stop_token& stop) {
    // Paced like a fast physics step, so a copy has room between two steps even on a loaded machine.
    for (std::int32_t k = 1; !stop.stop_requested(); ++k) {
      // Each step writes 8 vehicles whose checked fields all hold k, so any mix of values in one
      // copy would mean it spanned two steps.
      publish_step(k, 8);
      std::this_thread::sleep_for(1ms);
    }
  });
  // The loop runs for at least a second and for at least 100 good copies, and give_up ends it with
  // a failure after 120 s.
  const auto budget_end = std::chrono::steady_clock::now() + 1s;
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  int copies = 0;
  int missed = 0;
  while (std::chrono::steady_clock::now() < budget_end || copies < 100) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << copies << " copies, " << missed << " missed";
    // This read uses the real clock, because the writer thread paces itself in real time.
    auto set = reader.read(WaitBudget::from_now(support::system_clock(), 10s));
    // A loaded machine can hold either thread longer than the copy's 50 ms: the reader then reports
    // the writer stuck. That is no torn copy, and the next read tries again.
    if (!set.has_value() && std::holds_alternative<LmuStuckWriter>(set.error())) {
      ++missed;
      continue;
    }
    ASSERT_TRUE(set.has_value());
    const auto& vehicles = set->telemetry->vehicles;
    // A copy with no vehicles has nothing to compare and is not counted.
    if (vehicles.empty()) {
      continue;
    }
    // Every vehicle must carry the k of the first one.
    const std::int32_t k = vehicles.front().id;
    for (const auto& v : vehicles) {
      ASSERT_EQ(v.id, k);
      ASSERT_EQ(v.gear, k);
      ASSERT_EQ(v.engine_rpm, k);
      ASSERT_EQ(v.wheels[3].suspension_deflection, k);
    }
    ++copies;
  }
  // The number of stuck-writer misses is recorded in the test report, not asserted.
  RecordProperty("missed_copies", missed);
}

TEST_F(LmuBuffers, AWriterStuckInsideAnUpdateEndsTheReadWithAnError) {
  create();
  auto reader = open();
  lmu_begin_update(bytes(Buffer::Telemetry));  // and never ends it
  // The begin was never followed by an end, so the read ends with LmuStuckWriter and reports the
  // versions it saw, begin 1 and end 0, instead of a copy.
  auto result = reader.read(WaitBudget::from_now(support::system_clock(), 10s));
  ASSERT_FALSE(result.has_value());
  const auto* stuck = std::get_if<LmuStuckWriter>(&result.error());
  ASSERT_NE(stuck, nullptr);
  EXPECT_EQ(stuck->message,
            "copy LMU Telemetry buffer: the writer stays inside an update (version begin 1, end 0)");
}

TEST_F(LmuBuffers, ABufferSmallerThanItsLayoutIsNeverOpened) {
  // Telemetry gets only 1000 bytes, less than its layout. open refuses it as if it were not there
  // yet, so the zero budget ends with DeadlinePassed.
  create(1'000);
  auto reader = LmuReader::open(prefix_, WaitBudget::from_now(clock_, 0ns));
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error(), WaitEnd::DeadlinePassed);
}

TEST_F(LmuBuffers, ABufferTruncatedUnderTheReaderIsAnErrorNotAFault) {
  create();
  auto reader = open();
  publish_step(1);
  // Another process shrinks the file below its layout; reading it in place would raise SIGBUS.
  auto shrunk = platform::SharedMemoryWriter::create(lmu::mapping_name(Buffer::Telemetry, prefix_), 100);
  ASSERT_TRUE(shrunk.has_value());
  // If a fresh view still shows the old size, shrinking does not reach the mappings already held,
  // so there is nothing to test here.
  if (auto view = platform::open_shared_memory_readonly(lmu::mapping_name(Buffer::Telemetry, prefix_));
      view && view->size() > shrunk->size()) {
    GTEST_SKIP() << "this platform keeps a mapping's size while readers hold it";
  }
  auto result = read_now(reader);
  ASSERT_FALSE(result.has_value());
  const auto* error = std::get_if<LmuStuckWriter>(&result.error());
  ASSERT_NE(error, nullptr);
  // The reader checks the mapping's current size before it copies, and it reports a short mapping
  // with this message instead of touching the missing pages.
  EXPECT_EQ(error->message, "copy LMU Telemetry buffer: the mapping is shorter than its layout");
}

TEST(LmuWriterProtocol, ACutOffUpdateIsRepairedBeforeTheNextOne) {
  // Only the first 8 bytes are used: begin and end, as two int32 values.
  std::array<std::byte, 16> buffer{};
  // memcpy reads the two counters without needing the byte array to be aligned for int32.
  const auto counters = [&] {
    std::array<std::int32_t, 2> out{};
    std::memcpy(out.data(), buffer.data(), 8);
    return out;
  };
  // Converts the optional VersionBlock into an optional array, so EXPECT_EQ can compare it with
  // brace-written pairs.
  const auto pair = [](std::optional<lmu::VersionBlock> block) {
    return block ? std::optional(std::array<std::int32_t, 2>{block->begin, block->end}) : std::nullopt;
  };
  // Counters that are in step give no report; begin goes from 0 to 1.
  EXPECT_EQ(pair(lmu_begin_update(buffer)), std::nullopt);
  EXPECT_EQ(counters(), (std::array<std::int32_t, 2>{1, 0}));
  // The first update never ended: found out of sync and repaired.
  EXPECT_EQ(pair(lmu_begin_update(buffer)), (std::array<std::int32_t, 2>{1, 0}));
  EXPECT_EQ(counters(), (std::array<std::int32_t, 2>{2, 1}));
  EXPECT_EQ(pair(lmu_end_update(buffer)), std::nullopt);
  EXPECT_EQ(counters(), (std::array<std::int32_t, 2>{2, 2}));
  // Another writer moved begin meanwhile: end brings it back in step.
  lmu_begin_update(buffer);
  std::int32_t moved = 9;
  std::memcpy(buffer.data(), &moved, 4);
  // end raises end to 3, finds begin at 9, and reports that pair. It then sets begin back to 3 so
  // the counters agree again.
  EXPECT_EQ(pair(lmu_end_update(buffer)), (std::array<std::int32_t, 2>{9, 3}));
  EXPECT_EQ(counters(), (std::array<std::int32_t, 2>{3, 3}));
}

}  // namespace
}  // namespace gamelink
