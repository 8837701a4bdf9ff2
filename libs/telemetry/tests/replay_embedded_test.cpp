/*
 * Checks the table of embedded recordings: its names, their order and sizes, and that each entry
 * starts with the gzip header. It also checks that lookup by base name is exact, that each
 * recording replays end to end through `ReplaySource` at the pace its intervals set, and that the
 * generator script reproduces the stored bytes. The replay test first decodes each entry with
 * `ReplayLineReader` to get the lines it expects. It then drives the source on a `SteppingClock`
 * and compares every polled car state and the total simulated time.
 */
#include "telemetry/replay_embedded.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "replay_test_support.hpp"
#include "telemetry/recorder_gzip.hpp"
#include "telemetry/replay.hpp"

namespace telemetry {
namespace {

using testing::SteppingClock;

// Full file names in sorted order; the replay test strips ".jsonl.gz" from each to get the key
// that lookup accepts.
const std::vector<std::string> kNames = {"ABS.jsonl.gz",       "ACC Game.jsonl.gz",  "Engine.jsonl.gz",
                                         "Gearshift.jsonl.gz", "Road Feel.jsonl.gz", "WheelSlip.jsonl.gz"};

TEST(EmbeddedRecordings, SixSortedGzipRecordingsWellUnderOneMegabyte) {
  const auto table = embedded_recordings();
  std::vector<std::string> names;
  for (const auto& entry : table) {
    names.emplace_back(entry.name);
    SCOPED_TRACE(entry.name);
    EXPECT_LT(entry.bytes.size(), 700'000u);
    // Asserting the length first keeps the `std::equal` below from reading past the end of a
    // shorter entry.
    ASSERT_GE(entry.bytes.size(), kGzipHeader.size());
    EXPECT_TRUE(std::equal(kGzipHeader.begin(), kGzipHeader.end(), entry.bytes.begin()));
  }
  // Comparing whole vectors checks both the count of six and the sorted order.
  EXPECT_EQ(names, kNames);
}

TEST(EmbeddedRecordings, EffectTestLookupIsExactAndCaseSensitive) {
  struct Case {
    const char* file_name;
    const char* found;  // nullptr: "Failed to get file"
  };
  // Only the bare base name matches. Lowercase, a trailing space, the full file name, an empty
  // string, a backslash or a relative path all fail with the same text.
  const Case cases[] = {
      {"ACC Game", "ACC Game.jsonl.gz"},
      {"Engine", "Engine.jsonl.gz"},
      {"Road Feel", "Road Feel.jsonl.gz"},
      {"WheelSlip", "WheelSlip.jsonl.gz"},
      {"engine", nullptr},
      {"acc game", nullptr},
      {"Engine.jsonl.gz", nullptr},
      {"Engine ", nullptr},
      {"Road\\Feel", nullptr},
      {"", nullptr},
      {"../ABS", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    auto file = embedded_replay_file(c.file_name);
    if (c.found == nullptr) {
      ASSERT_FALSE(file.has_value());
      EXPECT_EQ(file.error().text(), "Failed to get file");
      continue;
    }
    ASSERT_TRUE(file.has_value());
    const auto entry = find_embedded_recording(c.found);
    ASSERT_TRUE(entry.has_value());
    // `log_text` shows only the byte count, so matching it to the table entry's size ties the
    // lookup to the right recording.
    EXPECT_EQ(file->log_text(), "EmbeddedFile(<" + std::to_string(entry->bytes.size()) + " bytes>)");
  }
}

TEST(EmbeddedRecordings, EachReplaysEndToEndPacedByItsIntervals) {
  for (const auto& name : kNames) {
    SCOPED_TRACE(name);
    const auto entry = find_embedded_recording(name);
    ASSERT_TRUE(entry.has_value());
    // What the file holds, read independently of the replay source.
    std::vector<std::string> expected;
    {
      // The header line is consumed here, so `expected` holds only the car-state lines that the
      // source should emit.
      auto reader = ReplayLineReader::create(ReplayFile::embedded(std::vector<std::uint8_t>(
                                                 entry->bytes.begin(), entry->bytes.end())))
                        .value();
      ASSERT_EQ(**reader.next_line(), R"({"game":"ACC","telemetry_version":0})");
      while (auto line = reader.next_line().value()) {
        expected.emplace_back(*line);
      }
    }
    // Guards against a short recording making the loop below prove little.
    ASSERT_GT(expected.size(), 3000u);

    SteppingClock clock;
    ReplaySource source(clock);
    // For example, "Engine.jsonl.gz" minus its 9-character suffix gives "Engine".
    const auto base = std::string(name).substr(0, name.size() - std::string(".jsonl.gz").size());
    auto started = source.controller().start(embedded_replay_file(base).value());
    ASSERT_TRUE(started.has_value()) << started.error().text();
    EXPECT_EQ(*started, (SessionInfo{Game::AssettoCorsaCompetizione, 0}));

    SourceCursor cursor;
    std::stop_token never;
    support::Clock::Duration expected_time{0};
    std::string replayed;
    for (const auto& line : expected) {
      auto polled = source.get_telemetry(
          cursor, gamelink::WaitBudget::from_now(clock, std::chrono::milliseconds(100), never));
      ASSERT_TRUE(polled.has_value());
      replayed.clear();
      write_json(replayed, *polled);
      ASSERT_EQ(replayed, line);
      // Each interval is `ms_since_last_update` in microseconds, floored at `kMinCarStateSpacing`;
      // 2.5 ms becomes 2500 µs unless the floor is larger.
      expected_time += std::max<support::Clock::Duration>(
          std::chrono::microseconds(static_cast<std::int64_t>(polled->ms_since_last_update * 1000)),
          ReplaySource::kMinCarStateSpacing);
    }
    // The stepping clock must have advanced by exactly the sum of those waits, no more and no
    // less.
    EXPECT_EQ(clock.elapsed(), expected_time);
    auto end = source.get_telemetry(
        cursor, gamelink::WaitBudget::from_now(clock, std::chrono::milliseconds(100), never));
    // Once the lines run out, the next poll fails with a `SimClientError` instead of waiting.
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(std::get<gamelink::SimClientError>(end.error()).message, "End of file");
  }
}

TEST(EmbeddedRecordings, TheGeneratorIsDeterministic) {
  if (!RT_HOST_SHELL) {
    GTEST_SKIP() << "runs the generator through a POSIX shell, which Windows (Wine) lacks";
  }
  testing::TempFolder temp;
  // Single quotes keep paths with spaces intact in the shell command.
  const std::string command =
      std::string("'") + RT_MAKE_RECORDINGS + "' --out '" + temp.path().string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const auto& entry : embedded_recordings()) {
    SCOPED_TRACE(entry.name);
    const auto generated = testing::read_bytes(temp.path() / std::string(entry.name));
    // Giving both ranges makes any difference in length fail as well as any differing byte.
    EXPECT_TRUE(std::equal(generated.begin(), generated.end(), entry.bytes.begin(), entry.bytes.end()));
  }
}

}  // namespace
}  // namespace telemetry
