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

namespace {

using namespace std::chrono_literals;

TEST(Scenarios, EveryScenarioIsSortedEvery8MillisecondsAndEndsWithAStop) {
  for (auto name : render_effects::scenario_names()) {
    SCOPED_TRACE(name);
    const auto events = render_effects::make_scenario(name, 2s);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2000u / 8 + 1);
    for (std::size_t i = 1; i < events->size(); ++i) {
      ASSERT_LE((*events)[i - 1].at, (*events)[i].at);
    }
    EXPECT_TRUE(std::holds_alternative<effects::SessionStop>(events->back().event));
    EXPECT_EQ(events->back().at, 2s);
  }
  EXPECT_FALSE(render_effects::make_scenario("nope", 2s));
}

class RenderEffectsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("render_effects_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  static int run(const std::string& arguments) {
    const std::string command = std::string(RT_RENDER_EFFECTS) + " " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path folder_;
};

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
  EXPECT_EQ(u32_at(wav, 24), 48000u);
  const std::uint32_t frames = 48000 * 5 / 4;  // one second and the silent quarter
  EXPECT_EQ(u32_at(wav, 40), frames * 2 * 2);
  // The engine plays on both headphone channels during the sweep and is silent at the end.
  std::int16_t peak = 0;
  for (std::size_t i = 44; i + 2 <= 44 + 2u * 2 * 48000; i += 2) {
    std::int16_t sample = 0;
    std::memcpy(&sample, wav.data() + i, 2);
    peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(sample)));
  }
  EXPECT_GT(peak, 20000);
  std::int16_t last = 1;
  std::memcpy(&last, wav.data() + wav.size() - 2, 2);
  EXPECT_EQ(last, 0);
}

TEST_F(RenderEffectsProgram, SameArgumentsGiveTheSameFile) {
  const std::string arguments = "--scenario drive --duration 2 --out ";
  ASSERT_EQ(run(arguments + (folder_ / "a.wav").string()), 0);
  ASSERT_EQ(run(arguments + (folder_ / "b.wav").string()), 0);
  const std::string a = read(folder_ / "a.wav");
  EXPECT_EQ(a.size(), 12u + 8 + 40 + 8 + 48000u * 9 / 4 * 8 * 4);
  EXPECT_EQ(a, read(folder_ / "b.wav"));
}

TEST_F(RenderEffectsProgram, RefusesBadArgumentsAndReportsWriteFailures) {
  EXPECT_NE(run("--scenario nope --out " + (folder_ / "x.wav").string()), 0);
  EXPECT_NE(run("--effects engine,turbo --out " + (folder_ / "x.wav").string()), 0);
  EXPECT_NE(run("--scenario drive"), 0) << "--out is required";
  EXPECT_EQ(run("--duration 0.5 --out " + (folder_ / "missing" / "x.wav").string()), 1);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "x.wav"));
}

}  // namespace
