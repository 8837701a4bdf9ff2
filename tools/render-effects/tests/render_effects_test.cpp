// The scenarios and the render-effects program as a user runs it: real process, real files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "scenarios.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/recorder_gzip.hpp"

namespace {

using namespace std::chrono_literals;

// Two seconds at 8 ms give 2000 / 8 = 250 car-state ticks, and the session stop adds one event, so
// there are 251 events. The stop's time equals the requested duration.
TEST(Scenarios, EveryScenarioIsSortedEvery8MillisecondsAndEndsWithAStop) {
  for (auto name : render_effects::scenario_names()) {
    SCOPED_TRACE(name);
    const auto events = render_effects::make_scenario(name, 2s);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2000u / 8 + 1);
    for (std::size_t i = 1; i < events->size(); ++i) {
      // The check is less-or-equal, so events may share a time stamp; only a backward step fails.
      ASSERT_LE((*events)[i - 1].at, (*events)[i].at);
    }
    EXPECT_TRUE(std::holds_alternative<effects::SessionStop>(events->back().event));
    EXPECT_EQ(events->back().at, 2s);
  }
  // An unknown name gives an empty optional, not an empty list.
  EXPECT_FALSE(render_effects::make_scenario("nope", 2s));
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test binaries running at the same time in other processes
    // out of each other's folders.
    folder_ = std::filesystem::temp_directory_path() / ("render_effects_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A recording of car states with the given rpm and recorded intervals (the first line is the
  // check line a replay does not play).
  std::filesystem::path write_recording(
      const std::string& name, const std::vector<std::pair<int, double>>& states,
      const std::string& header = R"({"game":"ACC","telemetry_version":0})") {
    // The header line names the game and telemetry version; an unknown game makes the whole file
    // fail with a "header:" error.
    std::string text = header + "\n";
    for (const auto& [rpm, interval_ms] : states) {
      // The value-initialised state leaves every field except game, rpm and the interval at its
      // default.
      telemetry::CarState state{};
      state.game = telemetry::Game::AssettoCorsaCompetizione;
      state.rpm = rpm;
      // This is the wait the replay puts between the previous state and this one.
      state.ms_since_last_update = interval_ms;
      text += telemetry::to_json(state) + "\n";
    }
    const auto bytes = telemetry::gzip_bytes(text);
    EXPECT_TRUE(bytes);
    const auto path = folder_ / name;
    // Binary mode keeps newline translation from altering the gzip bytes. The temporary stream
    // closes at the end of the statement, so the file is complete before the path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return path;
  }

  std::filesystem::path folder_;
};

using Recordings = TempFolder;

// Trace: rpm 1 is not played. rpm 2 comes at 10 ms. rpm 3 at 14 ms is only 4 ms after rpm 2 and is
// dropped. rpm 4 at 18 ms is 8 ms after rpm 2 and plays, because the gate counts from the last
// state that played, not the last state read. rpm 5 plays at 38.5 ms. rpm 6 fails the gate, and
// the stop lands at 38.5 ms.
TEST_F(Recordings, PlayAtTheRecordedIntervalsThroughThe8MillisecondGate) {
  const auto path =
      write_recording("r.jsonl.gz", {{1, 0.0}, {2, 10.0}, {3, 4.0}, {4, 4.0}, {5, 20.5}, {6, -3.0}});
  const auto events = render_effects::recording_events(path);
  ASSERT_TRUE(events) << events.error();
  // Microseconds are used because the 20.5 ms interval needs resolution below a millisecond.
  std::vector<std::pair<std::int64_t, int>> played;  // (µs, rpm); rpm −1 for the stop
  for (const auto& event : *events) {
    const auto* state = std::get_if<telemetry::CarState>(&event.event);
    played.emplace_back(std::chrono::duration_cast<std::chrono::microseconds>(event.at).count(),
                        state ? state->rpm : -1);
  }
  // rpm 1 is the check line; rpm 3 came 4 ms after rpm 2 and is held back; rpm 6 follows at once.
  EXPECT_EQ(played,
            (std::vector<std::pair<std::int64_t, int>>{{10000, 2}, {18000, 4}, {38500, 5}, {38500, -1}}));
}

TEST_F(Recordings, ReportWhyAFileIsNoRecording) {
  const auto missing = render_effects::recording_events(folder_ / "none.jsonl.gz");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("read recording ("), std::string::npos);
  EXPECT_NE(missing.error().find("Failed to open file"), std::string::npos);

  const auto header =
      render_effects::recording_events(write_recording("h.jsonl.gz", {{1, 0.0}}, R"({"game":"nope"})"));
  ASSERT_FALSE(header);
  EXPECT_NE(header.error().find("header: unknown variant `nope`"), std::string::npos);

  const auto path = folder_ / "bad.jsonl.gz";
  const auto bytes = telemetry::gzip_bytes("{\"game\":\"AC\",\"telemetry_version\":0}\n[null]\n");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  const auto line = render_effects::recording_events(path);
  ASSERT_FALSE(line);
  EXPECT_NE(line.error().find("line 2: invalid length 1, expected struct CarState with 16 elements"),
            std::string::npos)
      << line.error();
}

class RenderEffectsProgram : public TempFolder {
 protected:
  static int run(const std::string& arguments) {
    // Output is discarded, so these tests judge the program only by its exit status and the files
    // it writes.
    const std::string command = std::string(RT_RENDER_EFFECTS) + " " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // A run killed by a signal, or one that could not start, maps to -1, which matches neither 0
    // nor 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// This copies 4 bytes in host order, so it matches the WAV's little-endian fields only on a
// little-endian host; offset + 4 must lie within the string.
std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

TEST_F(RenderEffectsProgram, WritesTheSeatChannelsOfAScenario) {
  const auto path = folder_ / "sweep.wav";
  ASSERT_EQ(run("--scenario rpm-sweep --duration 1 --effects engine --layout headphones --format s16 --out " +
                path.string()),
            0);
  const std::string wav = read(path);
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // In the plain 44-byte header, offset 24 holds the sample rate and offset 40 the data size.
  EXPECT_EQ(u32_at(wav, 24), 48000u);
  // 48000 × 5 / 4 = 60000 frames; two channels of 2-byte samples make 240000 data bytes.
  const std::uint32_t frames = 48000 * 5 / 4;  // one second and the silent quarter
  EXPECT_EQ(u32_at(wav, 40), frames * 2 * 2);
  // The engine plays on both headphone channels during the sweep and is silent at the end.
  std::int16_t peak = 0;
  // Only the first second is scanned: 2 bytes × 2 channels × 48000 frames after the header.
  for (std::size_t i = 44; i + 2 <= 44 + 2u * 2 * 48000; i += 2) {
    std::int16_t sample = 0;
    std::memcpy(&sample, wav.data() + i, 2);
    peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(sample)));
  }
  EXPECT_GT(peak, 20000);
  std::int16_t last = 1;
  // The final sample lies in the silent quarter second, so it must be exactly zero.
  std::memcpy(&last, wav.data() + wav.size() - 2, 2);
  EXPECT_EQ(last, 0);
}

TEST_F(RenderEffectsProgram, SameArgumentsGiveTheSameFile) {
  const std::string arguments = "--scenario drive --duration 2 --out ";
  ASSERT_EQ(run(arguments + (folder_ / "a.wav").string()), 0);
  ASSERT_EQ(run(arguments + (folder_ / "b.wav").string()), 0);
  const std::string a = read(folder_ / "a.wav");
  // 12 (RIFF) + 8 + 40 (extensible fmt) + 8 (data header) = 68 header bytes. The data is 108000
  // frames (2.25 s) × 8 channels × 4 bytes, so the default layout has eight channels and the
  // default format four-byte samples.
  EXPECT_EQ(a.size(), 12u + 8 + 40 + 8 + 48000u * 9 / 4 * 8 * 4);
  EXPECT_EQ(a, read(folder_ / "b.wav"));
}

// Of the 126 states, the first is the check line, so 125 play at 8 ms each, which is exactly one
// second.
TEST_F(RenderEffectsProgram, PlaysARecording) {
  std::vector<std::pair<int, double>> states;
  for (int i = 0; i < 126; ++i) {
    states.emplace_back(3000, 8.0);  // one second at 50 Hz
  }
  const auto path = write_recording("engine.jsonl.gz", states);
  const auto out = folder_ / "engine.wav";
  ASSERT_EQ(
      run("--recording " + path.string() + " --effects engine --layout headphones --out " + out.string()), 0);
  const std::string wav = read(out);
  ASSERT_GE(wav.size(), 68u);
  const std::uint32_t frames = (48000 + 48000 / 4);  // 125 intervals of 8 ms, then the silent quarter
  // Offset 64 is the data size in the 68-byte extensible header; headphones give 2 channels of
  // 4-byte samples.
  EXPECT_EQ(u32_at(wav, 64), frames * 2 * 4);
  EXPECT_NE(run("--recording " + path.string() + " --scenario drive --out " + out.string()), 0)
      << "a recording and a scenario exclude each other";
  EXPECT_NE(run("--recording " + (folder_ / "none.jsonl.gz").string() + " --out " + out.string()), 0);
}

TEST_F(RenderEffectsProgram, RefusesBadArgumentsAndReportsWriteFailures) {
  EXPECT_NE(run("--scenario nope --out " + (folder_ / "x.wav").string()), 0);
  EXPECT_NE(run("--effects engine,turbo --out " + (folder_ / "x.wav").string()), 0);
  EXPECT_NE(run("--scenario drive"), 0) << "--out is required";
  // The arguments are valid but the output folder does not exist, so this write failure must give
  // exit code 1 exactly.
  EXPECT_EQ(run("--duration 0.5 --out " + (folder_ / "missing" / "x.wav").string()), 1);
  // None of the refused runs may leave an output file behind.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "x.wav"));
}

}  // namespace
