// render-effects playing built-in effect sets and profile files from a recording: real process, real
// files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "effects/render.hpp"
#include "profiles/builtin_sets.hpp"
#include "profiles/profile.hpp"
#include "profiles/registry.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/recorder_gzip.hpp"

namespace {

namespace fs = std::filesystem;

// SetUp writes one shared lap recording per process folder, so every test renders the same car
// states.
class RenderSets : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("render_sets_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    recording_ = write_recording();
  }
  void TearDown() override { fs::remove_all(folder_); }

  static int run(const std::string& arguments) {
    const std::string command = std::string(RT_RENDER_EFFECTS) + " " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  void write(const fs::path& path, const std::string& text) const {
    std::ofstream(path, std::ios::binary) << text;
  }

  // Two seconds of an iRacing lap every 8 ms: revs, gear changes, ABS, cornering, a rough road.
  fs::path write_recording() const {
    std::string text = R"({"game":"iRacing","telemetry_version":0})"
                       "\n";
    for (int i = 0; i < 250; ++i) {
      telemetry::CarState state{};
      state.game = telemetry::Game::IRacing;
      state.ms_since_last_update = 8.0;
      state.speed_kph = 60.0f + static_cast<float>(i) * 0.4f;
      state.rpm = 3000 + (i % 60) * 80;
      state.gear = 2 + i / 60;
      state.abs = i > 200 && i < 230;
      state.yaw_rate = 0.4f;
      state.velocity_vector.x = state.speed_kph / 3.6f;
      state.velocity_vector.y = i > 120 ? 4.0f : 0.0f;
      state.driver_input.steering_angle.radians = 0.6f;
      state.acceleration_vector.lateral.m_s_2 = 6.0f;
      // The two wheels' travel repeats every 3 and every 5 states, which gives the rough-road
      // input.
      state.wheels.front_left.suspension_travel = (i % 3) * 0.01f;
      state.wheels.rear_right.suspension_travel = (i % 5) * 0.01f;
      text += telemetry::to_json(state) + "\n";
    }
    const auto bytes = telemetry::gzip_bytes(text);
    EXPECT_TRUE(bytes);
    const auto path = folder_ / "lap.jsonl.gz";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return path;
  }

  // A failed run is reported but still read, giving an empty string when no file was written.
  std::string render(const std::string& what, const std::string& out_name) const {
    const auto out = folder_ / out_name;
    EXPECT_EQ(run("--recording " + recording_.string() + " " + what + " --out " + out.string()), 0) << what;
    return read(out);
  }

  fs::path folder_;
  fs::path recording_;
};

bool has_sound(const std::string& wav) {
  constexpr std::size_t kHeader = 68;  // RIFF, extensible fmt chunk, data chunk header
  // Any non-zero byte after the 68-byte header counts as sound; a file no longer than the header
  // has none.
  return wav.size() > kHeader && wav.find_first_not_of('\0', kHeader) != std::string::npos;
}

TEST_F(RenderSets, ABuiltInSetAndAProfileOfItPlayTheSame) {
  // The iRacing immersive set gives both wheel pairs one gain and uncrossed zones, so its UI view
  // rebuilds into the very same effects.
  effects::OfflineEnv env;
  auto set = profiles::load_internal_effect_set(telemetry::Game::IRacing, profiles::EffectSetType::Immersive,
                                                48000, 0.8f, 0.8f, env.env());
  ASSERT_TRUE(set);
  auto profile = profiles::default_profile();
  profile.profile_name = "Lap";
  profile.effect_sets = profiles::effects_to_ui_effects(*set);
  write(folder_ / "Lap.json", profiles::profile_to_pretty_json(profile).second);

  const auto from_set = render("--game iRacing --set Immersive", "set.wav");
  const auto from_profile = render("--profile " + (folder_ / "Lap.json").string(), "profile.wav");
  EXPECT_TRUE(has_sound(from_set));
  // Byte equality of the two WAV files shows the profile path rebuilds exactly the set's effects.
  EXPECT_EQ(from_set, from_profile);

  // An effect-set file (the bare list) plays too.
  std::string list;
  effects::serialize_ui_effects(list, profile.effect_sets);
  write(folder_ / "List.json", list);
  EXPECT_EQ(render("--profile " + (folder_ / "List.json").string(), "list.wav"), from_set);

  // Another set of the same game must render differently, so the equality above is not trivial.
  EXPECT_NE(render("--game iRacing --set Competitive", "competitive.wav"), from_set);
}

TEST_F(RenderSets, RefusesBadSetsAndProfiles) {
  const auto out = folder_ / "x.wav";
  const auto base = "--recording " + recording_.string() + " --out " + out.string() + " ";
  EXPECT_NE(run(base + "--set Immersive"), 0) << "--set needs --game";
  EXPECT_NE(run(base + "--game AC"), 0) << "--game needs --set";
  EXPECT_NE(run(base + "--game Nope --set Immersive"), 0);
  // A misspelt set name is refused, not matched loosely.
  EXPECT_NE(run(base + "--game AC --set Custome"), 0);
  // A built-in set and an --effects list exclude each other.
  EXPECT_NE(run(base + "--game AC --set Immersive --effects engine"), 0);

  write(folder_ / "broken.json", "{\"profileName\":");
  // A profile that parses badly is a load error, exit code 1, as is the unknown zone below.
  EXPECT_EQ(run(base + "--profile " + (folder_ / "broken.json").string()), 1);
  write(folder_ / "zone.json", R"([{"effectName":"abs","activeZones":[{"zoneName":"roof","amplitude":1}]}])");
  EXPECT_EQ(run(base + "--profile " + (folder_ / "zone.json").string()), 1);
  // A missing profile file only has to fail, with no particular code.
  EXPECT_NE(run(base + "--profile " + (folder_ / "none.json").string()), 0);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
