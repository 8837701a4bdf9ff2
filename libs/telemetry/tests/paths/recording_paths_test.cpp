// A session recorded into and replayed from a folder whose name no ANSI code page holds (a user's
// Documents folder may be one): run in both stages, so the Windows build shows it keeps the name.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/broadcast.hpp"
#include "support/clock.hpp"
#include "support/file_open.hpp"
#include "telemetry/recorder.hpp"
#include "telemetry/replay_reader.hpp"

namespace telemetry {
namespace {

namespace fs = std::filesystem;

TEST(RecordingPathsTest, ASessionInAFolderOutsideTheAnsiCodePageIsRecordedReplayedAndNeverTruncated) {
  const auto root =
      fs::temp_directory_path() / ("rt-recording-paths-" + std::to_string(std::random_device{}()));
  const auto folder = root / fs::path(u8"Dokumente \u00fc \u65e5\u672c \u2713") / "telemetry";
  support::VirtualClock clock{support::Clock::SystemTime{std::chrono::milliseconds{1'700'000'000'000}}};
  support::Broadcast<TelemetryMessage> broadcast{64};
  auto receiver = broadcast.subscribe();
  CarState state;
  state.game = Game::AssettoCorsaCompetizione;
  state.speed_kph = 123.5F;
  broadcast.send(StartSession{SessionInfo{Game::AssettoCorsaCompetizione, 0}});
  broadcast.send(state);
  broadcast.send(StopSession{});
  broadcast.close();
  std::optional<WritableFileForSession> file;
  run_recorder(std::stop_token{}, receiver, folder, file, clock);

  std::vector<fs::path> recordings;
  for (const auto& entry : fs::directory_iterator(folder)) {
    recordings.push_back(entry.path());
  }
  ASSERT_EQ(recordings.size(), 1u);
  const auto& path = recordings.front();
  EXPECT_EQ(path.extension(), ".gz");

  const auto read_lines = [&] {
    std::vector<std::string> lines;
    auto opened = ReplayFile::open(path);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().text());
    if (!opened) {
      return lines;
    }
    auto reader = ReplayLineReader::create(std::move(*opened)).value();
    for (;;) {
      auto line = reader.next_line();
      EXPECT_TRUE(line.has_value()) << (line ? "" : line.error().message);
      if (!line || !*line) {
        return lines;
      }
      lines.emplace_back(**line);
    }
  };
  const auto lines = read_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"game":"ACC","telemetry_version":0})");
  EXPECT_NE(lines[1].find(R"("speed_kph":123.5)"), std::string::npos) << lines[1];

  // The recorder's exclusive create refuses the existing file and leaves it whole.
  const auto size = fs::file_size(path);
  errno = 0;
  EXPECT_EQ(support::create_new_file(path), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(fs::file_size(path), size);
  EXPECT_EQ(read_lines().size(), 2u);
  fs::remove_all(root);
}

}  // namespace
}  // namespace telemetry
