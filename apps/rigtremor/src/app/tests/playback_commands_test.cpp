// The effect-set, playback, tray, recording, replay and import/export commands through the
// dispatcher: on a headless shell before start-up, and with the Runtime set up on a scripted audio
// host, the board simulator and a temporary Documents folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/playback_commands.hpp"
#include "engine/effect_manager.hpp"
#include "profiles/builtin_sets.hpp"
#include "profiles/profile.hpp"
#include "profiles/registry.hpp"
#include "runtime_fixture.hpp"
#include "support/testing/latch.hpp"
#include "telemetry/recorder_gzip.hpp"
#include "telemetry/replay_embedded.hpp"
#include "telemetry/replay_reader.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AppFixture;
using testing::read_file;

// Gain in whole percent per zone. gain(50, 75) matches the 0.5f and 0.75f passed to the reference
// set further down.
json gain(int seat, int backrest) {
  return json{{"seat", seat}, {"backrest", backrest}};
}

// A one-effect UI list: abs on the seat's front-left zone at relative gain 1.5. It is reused as a
// profile's effect sets, as a bare legacy import file and as load_current_effect's input.
const json kAbsOnly = json::parse(R"([{"effectName":"abs","activeZones":[{"zoneName":"seatFrontLeft",
  "amplitude":1.0}],"relativeGain":1.5,"customizations":null}])");

// A version-2 profile in which only the title varies. The title decides the default file name and
// the file-name checks.
json profile_json(const std::string& name) {
  return json{{"profileName", name}, {"version", 2},        {"author", "me"},        {"game", "ACC"},
              {"tags", {"gt"}},      {"isFavourite", true}, {"effectSets", kAbsOnly}};
}

void write_text(const fs::path& path, const std::string& text) {
  // Binary and trunc make the file hold exactly these bytes, with no earlier content left behind.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The lines of a recording file (which must be a complete gzip member).
std::vector<std::string> recording_lines(const fs::path& path) {
  std::vector<std::string> lines;
  // If opening fails, an empty list is returned after the recorded failure, so callers fail on
  // their size checks instead of crashing.
  auto file = telemetry::ReplayFile::open(path);
  EXPECT_TRUE(file) << path;
  if (!file) {
    return lines;
  }
  auto reader = telemetry::ReplayLineReader::create(std::move(*file));
  EXPECT_TRUE(reader);
  // A reader that could not be created ends the loop at once.
  while (reader) {
    auto line = reader->next_line();
    EXPECT_TRUE(line) << path << ": " << (line ? "" : line.error().message);
    // next_line yields an error or an optional line. An error stops reading with a failure
    // recorded, and an empty optional marks the end of the member.
    if (!line || !*line) {
      break;
    }
    lines.emplace_back(**line);
  }
  return lines;
}

TEST_F(AppFixture, BeforeStartUpTheCommandsSayWhatIsMissingAndChangeNothing) {
  const json set_args{{"effectSetName", "INTERNAL:IMMERSIVE"}, {"gain", gain(80, 80)}};
  // Without the runtime, even the empty set name gets the readiness error rather than a name
  // error.
  EXPECT_EQ(call("set_current_effect_set", set_args), err("App not ready"));
  EXPECT_EQ(call("set_current_effect_set", json{{"effectSetName", ""}, {"gain", gain(80, 80)}}),
            err("App not ready"));
  EXPECT_EQ(call("load_current_effect", json{{"effects", kAbsOnly}, {"gain", gain(80, 80)}}),
            err("App not ready"));
  EXPECT_EQ(call("get_game_id"), err("App no ready"));
  ::testing::internal::CaptureStdout();
  const auto recording = call("start_telemetry_recording");
  // The recording command also prints the reason on its own line to stdout.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "App not ready\n");
  EXPECT_EQ(recording, err("App no ready"));
  // The null-error commands, and the tray's item, without an effect manager.
  EXPECT_EQ(call("pause_effects"), err(nullptr));
  EXPECT_EQ(call("play_effects"), err(nullptr));
  // The flag is set by hand, so the tray's label must come from the flag and not from any
  // playback.
  app_->state().get<IsPaused>()->value = true;
  EXPECT_EQ(call("set_tray_app_enabled", json{{"enabled", true}}), ok(nullptr));
  // The click works without an effect manager and leaves the flag as it was.
  ASSERT_TRUE(backend_.headless_tray().click_menu("pause_play"));
  EXPECT_TRUE(app_->state().get<IsPaused>()->value.load());
  // Item 1 of the menu is the pause_play entry. It shows "Play Effects" while paused.
  EXPECT_EQ(backend_.headless_tray().icons().back()->items()[1]->label(), "Play Effects");
  // Without a tray, disabling it answers null all the same.
  EXPECT_EQ(call("set_tray_app_enabled", json{{"enabled", false}}), ok(nullptr));
  // Disabling twice shows that removing a tray that is not there is still answered with null.
  EXPECT_EQ(call("set_tray_app_enabled", json{{"enabled", false}}), ok(nullptr));
  EXPECT_TRUE(backend_.headless_tray().icons().empty());
  // The built-in sets need no start-up.
  EXPECT_EQ(call("load_internal_effectsets", json{{"game", "F1 24"}, {"setType", "Sprint"}}),
            err("not yet implemented: Not used yet"));
  EXPECT_TRUE(
      call("load_internal_effectsets", json{{"game", "F1 24"}, {"setType", "Immersive"}}).contains("ok"));
}

class PlaybackCommandsTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    backend_.listen_events(app_->events());
    // Runs the start-up path, so the effect manager, the seat stream and the built-in profile
    // files exist before each test.
    start_set_up();
  }

  std::vector<std::string> playing_names() {
    std::vector<std::string> names;
    // The slot is filled by start-up. These helpers are meant only for PlaybackCommandsTest, after
    // SetUp.
    auto manager = app_->state().get<EffectManagerSlot>()->lock();
    // The names are copied inside with_effects, which hands out the list being played.
    manager->effect_list()->with_effects([&](const effects::EffectList& list) {
      for (const auto& effect : list) {
        names.push_back(effect->name());
      }
    });
    return names;
  }

  static std::vector<std::string> names_of(const effects::EffectList& list) {
    std::vector<std::string> names;
    for (const auto& effect : list) {
      names.push_back(effect->name());
    }
    return names;
  }

  // The seat device is the scripted host's first fake device. Its newest stream tells whether
  // playback runs.
  std::shared_ptr<audio::fake::FakeDevice> seat_device() { return host_->devices().at(0); }
  bool stream_playing() {
    auto stream = seat_device()->last_stream();
    // No stream yet counts as not playing.
    return stream && stream->playing();
  }
  bool paused() { return app_->state().get<IsPaused>()->value.load(); }
  // The label of the newest tray icon's pause_play item.
  std::string tray_label() {
    const auto icons = backend_.headless_tray().icons();
    // An empty string stands for no tray. at(1) throws if the icon lacks its pause_play item.
    return icons.empty() ? "" : icons.back()->items().at(1)->label();
  }

  fs::path telemetry_folder() const { return app_folder_ / "telemetry"; }
  // Sorted so that the file opened first comes first, given time-ordered names.
  std::vector<fs::path> recordings() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(telemetry_folder())) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  json game_id() { return call("get_game_id"); }
};

TEST_F(PlaybackCommandsTest, SetCurrentEffectSetPlaysABuiltInSetOrAStoredProfileAndKeepsTheOldOneOnFailure) {
  // The reference for "my INTERNAL:set" is Assetto Corsa's Competitive set at 48 000 Hz, with
  // gain(50, 75) as 0.5 and 0.75. Equal names show that such a name plays a built-in set.
  auto reference =
      profiles::load_internal_effect_set(telemetry::Game::AssettoCorsa, profiles::EffectSetType::Competitive,
                                         48'000, 0.5f, 0.75f, runtime_->effect_env());
  ASSERT_TRUE(reference);
  EXPECT_EQ(
      call("set_current_effect_set", json{{"effectSetName", "my INTERNAL:set"}, {"gain", gain(50, 75)}}),
      ok(json{{"effect_set_name", "my INTERNAL:set"}, {"gain", gain(50, 75)}}));
  EXPECT_EQ(playing_names(), names_of(*reference));

  // A stored profile: the built-in profile files written at start-up.
  EXPECT_EQ(call("set_current_effect_set",
                 json{{"effectSetName", "Immersive AC Street Cars"}, {"gain", gain(80, 100)}}),
            ok(json{{"effect_set_name", "Immersive AC Street Cars"}, {"gain", gain(80, 100)}}));
  const auto street = playing_names();
  EXPECT_FALSE(street.empty());

  struct Case {
    const char* name;
    std::string error;
  } cases[] = {
      {"Nope", "Unable to read content of " + folders::path_text(config_ / "Nope.json")},
      {"../settings", "Invalid name: it contains a path separator"},
      {"", "Unable to read content of " + folders::path_text(config_ / ".json")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("set_current_effect_set", json{{"effectSetName", c.name}, {"gain", gain(80, 80)}}),
              err(c.error))
        << c.name;
    EXPECT_EQ(playing_names(), street) << c.name;
  }
  // Failed switches leave the stream running, not just the old list.
  EXPECT_TRUE(stream_playing());
}

TEST_F(PlaybackCommandsTest, LoadCurrentEffectPlaysTheUisListAndLoadInternalEffectSetsOnlyDescribesOne) {
  EXPECT_EQ(call("load_current_effect", json{{"effects", kAbsOnly}, {"gain", gain(80, 80)}}), ok(nullptr));
  EXPECT_EQ(playing_names(), std::vector<std::string>{"abs"});
  auto bad_zone = kAbsOnly;
  // A zone name outside the known set is refused, and the list that was playing stays.
  bad_zone[0]["activeZones"][0]["zoneName"] = "seatTop";
  EXPECT_EQ(call("load_current_effect", json{{"effects", bad_zone}, {"gain", gain(80, 80)}}),
            err("Invalid Zone Name seatTop"));
  EXPECT_EQ(playing_names(), std::vector<std::string>{"abs"});

  // iRacing's Competitive set at 0.8 / 0.8 and the device's rate, whatever plays.
  auto set =
      profiles::load_internal_effect_set(telemetry::Game::IRacing, profiles::EffectSetType::Competitive,
                                         48'000, 0.8f, 0.8f, runtime_->effect_env());
  ASSERT_TRUE(set);
  std::string expected;
  effects::serialize_ui_effects(expected, profiles::effects_to_ui_effects(*set));
  ::testing::internal::CaptureStdout();
  const auto answer = call("load_internal_effectsets", json{{"game", "iRacing"}, {"setType", "Competitive"}});
  const auto printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer, ok(json::parse(expected)));
  // Other threads may write lines of their own in between.
  EXPECT_NE(printed.find("game: IRacing, type: Competitive\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("set: [UiEffect { effect_name: "), std::string::npos) << printed;
  // Describing a set starts nothing: abs still plays alone.
  EXPECT_EQ(playing_names(), std::vector<std::string>{"abs"});
}

TEST_F(PlaybackCommandsTest, PauseAndPlayFollowTheStreamWithTheFlagAndTheTrayLabel) {
  ASSERT_TRUE(stream_playing());
  EXPECT_EQ(call("set_tray_app_enabled", json{{"enabled", true}}), ok(nullptr));
  // Enabling twice must still leave exactly one icon.
  EXPECT_EQ(call("set_tray_app_enabled", json{{"enabled", true}}), ok(nullptr));
  ASSERT_EQ(backend_.headless_tray().icons().size(), 1u);
  EXPECT_EQ(tray_label(), "Pause Effects");

  // Two rounds show that each direction works after the other.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(call("pause_effects"), ok(nullptr));
    EXPECT_TRUE(paused());
    EXPECT_FALSE(stream_playing());
    EXPECT_EQ(tray_label(), "Play Effects");
    EXPECT_EQ(call("play_effects"), ok(nullptr));
    EXPECT_FALSE(paused());
    EXPECT_TRUE(stream_playing());
    EXPECT_EQ(tray_label(), "Pause Effects");
  }
  // Playing twice keeps the one stream.
  const auto streams = seat_device()->streams().size();
  EXPECT_EQ(call("play_effects"), ok(nullptr));
  // A second play while playing must not open another stream on the device.
  EXPECT_EQ(seat_device()->streams().size(), streams);

  // The tray's item does the same.
  ASSERT_TRUE(backend_.headless_tray().click_menu("pause_play"));
  EXPECT_TRUE(paused());
  EXPECT_FALSE(stream_playing());
  EXPECT_EQ(tray_label(), "Play Effects");

  // A stream that cannot start: both ways stay paused with the label "Play Effects".
  auto script = seat_device()->script();
  // The scripted device now refuses to start streams. Both play_effects and the tray click must
  // then leave the flag set.
  script.fail_play = true;
  seat_device()->set_script(script);
  EXPECT_EQ(call("play_effects"), err(nullptr));
  EXPECT_TRUE(paused());
  ASSERT_TRUE(backend_.headless_tray().click_menu("pause_play"));
  EXPECT_TRUE(paused());
  EXPECT_FALSE(stream_playing());
  EXPECT_EQ(tray_label(), "Play Effects");
  // Across the two failed attempts, exactly one such error line is logged.
  EXPECT_EQ(count_lines("[error] Failed to play effects: PlaybackError"), 1);

  script.fail_play = false;
  seat_device()->set_script(script);
  // With starting allowed again, the same click resumes and relabels.
  ASSERT_TRUE(backend_.headless_tray().click_menu("pause_play"));
  EXPECT_FALSE(paused());
  EXPECT_TRUE(stream_playing());
  EXPECT_EQ(tray_label(), "Pause Effects");

  // Off, then on again: a fresh icon labelled by the current flag.
  EXPECT_EQ(call("pause_effects"), ok(nullptr));
  EXPECT_EQ(call("set_tray_app_enabled", json{{"enabled", false}}), ok(nullptr));
  EXPECT_TRUE(backend_.headless_tray().icons().empty());
  EXPECT_EQ(call("set_tray_app_enabled", json{{"enabled", true}}), ok(nullptr));
  EXPECT_EQ(tray_label(), "Play Effects");
  // A tray that cannot be built: its text, and the state as it was.
  EXPECT_EQ(call("set_tray_app_enabled", json{{"enabled", false}}), ok(nullptr));
  // Only the next creation fails, with this text, which the command returns as its error.
  backend_.headless_tray().fail_next_create("create tray icon (rigtremor): no host");
  EXPECT_EQ(call("set_tray_app_enabled", json{{"enabled", true}}),
            err("create tray icon (rigtremor): no host"));
  // The icon slot stays empty after the failed creation.
  EXPECT_FALSE(*app_->state().get<TrayState>()->icon.lock());
}

TEST_F(PlaybackCommandsTest, RecordingsStartStopAndASecondStartCompletesTheFirstFile) {
  // No session runs yet, so there is no game id.
  EXPECT_EQ(game_id(), err("No session info"));
  // Stopping with nothing recording is answered with null.
  EXPECT_EQ(call("stop_telemetry_recording"), ok(nullptr));
  EXPECT_EQ(call("start_telemetry_recording"),
            ok(json{{"file_path", folders::path_text(telemetry_folder())}}));
  EXPECT_TRUE(recordings().empty()) << "no session runs: the file comes with the next session";

  // Playing the stored ABS recording starts an ACC session, and the recorder opens its file for
  // that session.
  EXPECT_EQ(call("effect_profile_test", json{{"fileName", "ABS"}}), ok(nullptr));
  ASSERT_TRUE(eventually([&] { return game_id() == ok("ACC"); }));
  ASSERT_TRUE(eventually([&] { return recordings().size() == 1; }));

  // The second start completes the first file, and with a session running opens the next at once.
  EXPECT_EQ(call("start_telemetry_recording"),
            ok(json{{"file_path", folders::path_text(telemetry_folder())}}));
  // The second start closes the first file as a complete gzip member and opens another at once.
  ASSERT_EQ(recordings().size(), 2u);
  const auto first = recording_lines(recordings()[0]);
  ASSERT_GE(first.size(), 1u);
  // The first line of a recording is its header: the game and telemetry version 0.
  EXPECT_EQ(json::parse(first[0]), (json{{"game", "ACC"}, {"telemetry_version", 0}}));

  EXPECT_EQ(call("stop_telemetry_recording"), ok(nullptr));
  // A second stop with nothing recording still answers null.
  EXPECT_EQ(call("stop_telemetry_recording"), ok(nullptr));
  const auto second = recording_lines(recordings()[1]);
  ASSERT_GE(second.size(), 1u);
  // Both files come from the same ACC session, so their headers match.
  EXPECT_EQ(second[0], first[0]);

  EXPECT_EQ(call("stop_telemetry_replay"), ok(nullptr));
  // Stopping the replay ends the session, and the game id disappears.
  EXPECT_TRUE(eventually([&] { return game_id() == err("No session info"); }));
}

TEST_F(PlaybackCommandsTest, EffectProfileTestPlaysOnlyTheStoredRecordingsByTheirExactNames) {
  struct Case {
    const char* file_name;
    json answer;
  } cases[] = {
      {"abs", err("Failed to get file")},
      {"ABS.jsonl.gz", err("Failed to get file")},
      {"../ABS", err("Failed to get file")},
      {"Road Feel", ok(nullptr)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("effect_profile_test", json{{"fileName", c.file_name}}), c.answer) << c.file_name;
  }
  EXPECT_TRUE(eventually([&] { return game_id() == ok("ACC"); }));
}

TEST_F(PlaybackCommandsTest, StartTelemetryReplayOpensTheChosenFileInTheTelemetryFolder) {
  auto& dialogs = backend_.headless_dialogs();
  const auto stored = telemetry::find_embedded_recording("Engine.jsonl.gz");
  ASSERT_TRUE(stored);
  const auto good = telemetry_folder() / "session.jsonl.gz";
  write_text(good, std::string(stored->bytes.begin(), stored->bytes.end()));
  const auto huge = telemetry_folder() / "huge.jsonl.gz";
  write_text(huge, "");
  // 2^30 + 1 bytes: a sparse file one byte over 1 GiB, made without writing its content. Opening
  // it fails like the missing file and the folder.
  fs::resize_file(huge, (std::uintmax_t{1} << 30) + 1);  // sparse

  struct Case {
    std::optional<fs::path> chosen;
    json answer;
  } cases[] = {
      {std::nullopt, err("Failed to get file path")},
      {telemetry_folder() / "missing.jsonl.gz", err("Failed to open file")},
      {telemetry_folder(), err("Failed to open file")},
      {huge, err("Failed to open file")},
      {good, ok(json{{"file_path", folders::path_text(good)}})},
  };
  for (const auto& c : cases) {
    dialogs.script(c.chosen);
    EXPECT_EQ(call("start_telemetry_replay"), c.answer) << (c.chosen ? c.chosen->string() : "cancelled");
  }
  EXPECT_TRUE(eventually([&] { return game_id() == ok("ACC"); }));
  const auto asked = dialogs.asked();
  // Each case asked the dialog once, including the failing ones.
  ASSERT_EQ(asked.size(), std::size(cases));
  EXPECT_EQ(asked[0].kind, shell::headless::HeadlessDialogs::Asked::Kind::Open);
  // The dialog opens in the telemetry folder, with no title or filters.
  EXPECT_EQ(asked[0].options.directory, telemetry_folder());
  EXPECT_TRUE(asked[0].options.title.empty());
  EXPECT_TRUE(asked[0].options.filters.empty());
  EXPECT_EQ(call("stop_telemetry_replay"), ok(nullptr));
}

TEST_F(PlaybackCommandsTest, AReplayPlayedToItsEndTellsTheUiAndAStoppedOneDoesNot) {
  // Counts replay-ended events sent to the UI so far.
  const auto ended = [&] { return backend_.events_named(kReplayEndedEvent).size(); };
  // The stored Engine recording's header and first three car states.
  const auto stored = telemetry::find_embedded_recording("Engine.jsonl.gz");
  ASSERT_TRUE(stored);
  const auto engine = telemetry_folder() / "engine.jsonl.gz";
  write_text(engine, std::string(stored->bytes.begin(), stored->bytes.end()));
  const auto lines = recording_lines(engine);
  ASSERT_GE(lines.size(), 4u);
  std::string text;
  // The header plus three states are re-gzipped into a short recording, so the replay reaches its
  // end quickly.
  for (std::size_t i = 0; i < 4; ++i) {
    text += lines[i] + "\n";
  }
  const auto bytes = telemetry::gzip_bytes(text);
  ASSERT_TRUE(bytes);
  const auto short_recording = telemetry_folder() / "short.jsonl.gz";
  write_text(short_recording, std::string(bytes->begin(), bytes->end()));

  backend_.headless_dialogs().script(short_recording);
  EXPECT_EQ(call("start_telemetry_replay"), ok(json{{"file_path", folders::path_text(short_recording)}}));
  ASSERT_TRUE(eventually([&] { return ended() == 1; }));
  // The end event carries no data.
  EXPECT_EQ(backend_.events_named(kReplayEndedEvent).back().payload, "null");

  EXPECT_EQ(call("effect_profile_test", json{{"fileName", "Engine"}}), ok(nullptr));
  ASSERT_TRUE(eventually([&] { return game_id() == ok("ACC"); }));
  EXPECT_EQ(call("stop_telemetry_replay"), ok(nullptr));
  ASSERT_TRUE(eventually([&] { return game_id() == err("No session info"); }));
  // A replay stopped by hand adds no end event, so the count stays at 1.
  EXPECT_EQ(ended(), 1u);
}

TEST_F(PlaybackCommandsTest, ImportSendsTheChosenProfileOrJsonErrorAndNothingWhenNoFileIsRead) {
  auto& dialogs = backend_.headless_dialogs();
  const auto folder = dir_ / "import";
  fs::create_directories(folder);
  auto profile = profiles::deserialize_profile_v2(profile_json("Track day").dump(2));
  ASSERT_TRUE(profile);
  std::string compact;
  // The expected payload is the profile re-serialized. A file on disk indented by four comes back
  // compact.
  profiles::serialize_profile_v2(compact, *profile);
  write_text(folder / "good.json", profile_json("Track day").dump(4));
  write_text(folder / "legacy.json", kAbsOnly.dump());
  write_text(folder / "broken.json", "{\"profileName\": ");
  // "CON" and "Settings" are read as valid JSON but refused as titles, so they get the same "JSON
  // Error" as broken text.
  write_text(folder / "unsafe.json", profile_json("CON").dump());
  write_text(folder / "settings.json", profile_json("Settings").dump());
  // One byte over 1 MiB. Like a missing file or a folder, it is not read, so no event is sent.
  write_text(folder / "huge.json", std::string(1024 * 1024 + 1, ' '));

  struct Case {
    const char* what;
    std::optional<fs::path> chosen;
    std::optional<std::string> event;
  } cases[] = {
      {"a profile", folder / "good.json", compact},
      {"a bare effect list", folder / "legacy.json", "\"JSON Error\""},
      {"broken JSON", folder / "broken.json", "\"JSON Error\""},
      {"a title that cannot be a file name", folder / "unsafe.json", "\"JSON Error\""},
      {"the settings file's title", folder / "settings.json", "\"JSON Error\""},
      {"cancelled", std::nullopt, std::nullopt},
      {"a missing file", folder / "missing.json", std::nullopt},
      {"a folder", folder, std::nullopt},
      {"a file over the size limit", folder / "huge.json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = backend_.events_named("import_profile").size();
    dialogs.script(c.chosen);
    // Extra arguments are ignored, and the answer is null whatever the outcome, which comes only
    // as an event.
    EXPECT_EQ(call("import_profile", json{{"ignored", 1}}), ok(nullptr));
    drain_tasks();
    const auto events = backend_.events_named("import_profile");
    ASSERT_EQ(events.size(), before + (c.event ? 1 : 0));
    if (c.event) {
      EXPECT_EQ(events.back().payload, *c.event);
    }
  }
  const auto asked = dialogs.asked();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].kind, shell::headless::HeadlessDialogs::Asked::Kind::Open);
  EXPECT_EQ(asked[0].options.title, "Import profile");
  ASSERT_EQ(asked[0].options.filters.size(), 1u);
  EXPECT_EQ(asked[0].options.filters[0].name, "JSON Files");
  EXPECT_EQ(asked[0].options.filters[0].extensions, std::vector<std::string>{"json"});
}

TEST_F(PlaybackCommandsTest, DownloadWritesTheWholeProfileAndReportsOnlyAWrittenFile) {
  auto& dialogs = backend_.headless_dialogs();
  const auto folder = dir_ / "export";
  fs::create_directories(folder);
  auto profile = profiles::deserialize_profile_v2(profile_json("Track day").dump());
  ASSERT_TRUE(profile);
  std::string compact;
  profiles::serialize_profile_v2(compact, *profile);
  const auto target = folder / "out.json";
  // The old file is longer than the profile. Comparing afterwards shows that it was truncated
  // rather than partly overwritten.
  write_text(target, std::string(10'000, 'x'));

  struct Case {
    const char* what;
    std::optional<fs::path> chosen;
    bool event;
  } cases[] = {
      {"over an existing file", target, true},
      {"cancelled", std::nullopt, false},
      {"into a missing folder", folder / "missing" / "out.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = backend_.events_named("download_profile").size();
    dialogs.script(c.chosen);
    EXPECT_EQ(call("download_profile", json{{"profile", profile_json("Track day")}}), ok(nullptr));
    drain_tasks();
    const auto events = backend_.events_named("download_profile");
    ASSERT_EQ(events.size(), before + (c.event ? 1 : 0));
    if (c.event) {
      // The event carries the written path as a JSON string.
      EXPECT_EQ(events.back().payload, json(folders::path_text(*c.chosen)).dump());
    }
  }
  EXPECT_EQ(read_file(target), compact);
  // Writing into a missing folder fails without creating that folder.
  EXPECT_FALSE(fs::exists(folder / "missing"));
  const auto asked = dialogs.asked();
  ASSERT_EQ(asked.size(), std::size(cases));
  EXPECT_EQ(asked[0].kind, shell::headless::HeadlessDialogs::Asked::Kind::Save);
  EXPECT_EQ(asked[0].options.title, "Save File");
  // The dialog suggests the profile's title as the file name.
  EXPECT_EQ(asked[0].options.file_name, "Track day.json");
  ASSERT_EQ(asked[0].options.filters.size(), 1u);
  EXPECT_EQ(asked[0].options.filters[0].name, "JSON Files");

  // A title that cannot be a file name is refused before any dialog.
  EXPECT_EQ(call("download_profile", json{{"profile", profile_json("a:b")}}),
            err("Invalid name: it contains a character that file names cannot hold (<>:\"|?*)"));
  EXPECT_EQ(dialogs.asked().size(), std::size(cases));
}

TEST_F(PlaybackCommandsTest, FixIracingProfilesRepairsTheStoredIracingProfiles) {
  auto iracing = profile_json("Oval");
  iracing["game"] = "iRacing";
  iracing["effectSets"] = json::parse(R"([{"effectName":"wheelSlip","activeZones":[],"relativeGain":1.0,
    "customizations":{"front_left__start_slip":"3.00"}}])");
  write_text(config_ / "Oval.json", iracing.dump());
  // The command answers true after rewriting stored iRacing profiles in place.
  EXPECT_EQ(call("fix_iracing_profiles"), ok(true));
  const auto repaired = json::parse(read_file(config_ / "Oval.json"));
  // The start-slip value 3.00 becomes 0.00, and the rear-right max-slip value, absent from the
  // file, is filled in as 20.00.
  EXPECT_EQ(repaired["effectSets"][0]["customizations"]["front_left__start_slip"], "0.00");
  EXPECT_EQ(repaired["effectSets"][0]["customizations"]["rear_right__max_slip"], "20.00");
}

}  // namespace
}  // namespace app
