// The input buffers and the plug-in's own state, driven like the game drives the plug-in while an
// outside program writes requests into real shared memory.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "plugin_test_support.hpp"

namespace lmu_plugin {
namespace {

using lmu::Buffer;
using namespace lmu_plugin::testing;

// Each test builds its own PluginCore over a ShmHost with a fresh prefix and a fresh folder, so no
// shared memory or log file carries over from one test to the next.
class PluginInputsTest : public ::testing::Test {
 protected:
  // The settings are copied into settings_ before core_ is built, and that member outlives core_.
  // Level 255 and source 32'767 set every low level bit and source bit, so every message reaches
  // the log. ASSERT_TRUE in a void helper only returns from the helper, not from the calling test.
  void start(Settings settings) {
    settings_ = settings;
    core_.emplace(*host_, settings_, Services{&env_, folder_, nullptr});
    core_->log().set_level(255);
    core_->log().set_source(32'767);
    ASSERT_TRUE(core_->startup(1'000));
  }
  // One physics step of a single car; its scoring says one vehicle, so every call closes a chain.
  void step() {
    // Elapsed time starts at 1.0 and rises by 0.02 per call (1.02, 1.04, ...), so no two steps
    // carry the same time.
    elapsed_ += 0.02;
    lmu::VehicleTelemetry v{};
    v.id = 1;
    v.elapsed_time = elapsed_;
    core_->update_telemetry(v);
  }
  // count must not be negative, because it is cast to a size. The vehicles are value-initialised,
  // so only the count says anything.
  void scoring(std::int32_t count = 1) {
    lmu::ScoringInfo info{};
    info.vehicle_count = count;
    std::vector<lmu::VehicleScoring> vehicles(static_cast<std::size_t>(count));
    core_->update_scoring(info, vehicles);
  }
  // Reads a copy of the Extended buffer the plug-in publishes under this host's prefix.
  lmu::ExtendedBuffer extended() {
    return read_buffer<lmu::ExtendedBuffer>(host_->prefix(), Buffer::Extended);
  }
  // Closing first pushes the buffered lines out to the file. The log buffers lines for up to 10 s,
  // so a line could otherwise be missing from the text.
  std::string log_text() {
    core_->log().close();
    return read_file(core_->log().path());
  }
  // An outside program's weather to impose, every byte of it `fill`.
  void weather_request(std::byte fill) {
    game::WeatherControlInput request{};
    request.layout_version = 1;
    request.weather.bytes.fill(fill);
    write_request(host_->prefix(), Buffer::WeatherControl, request);
  }
  // strncpy copies at most size - 1 characters. The request is value-initialised, so the name
  // always ends in a zero byte, and a longer name is cut short. A layout other than 1 tests how a
  // rejected version is handled.
  void hw_request(const char* name, double value, std::int32_t layout = 1) {
    game::HWControlInput request{};
    request.layout_version = layout;
    std::strncpy(request.control_name.data(), name, request.control_name.size() - 1);
    request.value = value;
    write_request(host_->prefix(), Buffer::HWControl, request);
  }

  // Members are destroyed in reverse order, so core_ goes first and the host and folder are still
  // alive while it shuts down.
  std::filesystem::path folder_ = fresh_folder();
  ScriptedEnvironment env_;
  // Held through a pointer so a test can swap in a host with a new prefix between runs.
  std::unique_ptr<ShmHost> host_ = std::make_unique<ShmHost>(unique_prefix());
  Settings settings_;
  std::optional<PluginCore> core_;  // after the host and the settings: released first
  double elapsed_ = 1.0;
};

// The request is read only when a chain closes, the control name matches without regard to case,
// and a read value is handed out once.
TEST_F(PluginInputsTest, AHardwareRequestIsHandedToTheGameOnceIgnoringCase) {
  start({.enable_hw_control_input = true});
  scoring();
  hw_request("Headlights", 1.0);
  // Writing into shared memory alone does nothing; nothing has been read yet.
  EXPECT_FALSE(core_->has_hardware_inputs());
  step();  // the chain close reads the input
  EXPECT_TRUE(core_->has_hardware_inputs());
  double value = 0;
  EXPECT_FALSE(core_->check_hw_control("Horn", value));
  EXPECT_TRUE(core_->check_hw_control("HEADLIGHTS", value));
  EXPECT_EQ(value, 1.0);
  EXPECT_FALSE(core_->check_hw_control("Headlights", value)) << "taken once";
  step();
  EXPECT_FALSE(core_->has_hardware_inputs()) << "the same version is not taken again";
}

TEST_F(PluginInputsTest, AHardwareRequestTheGameNeverAsksForIsDroppedAfter25Chains) {
  start({.enable_hw_control_input = true});
  scoring();
  hw_request("NoSuchControl", 2.0);
  step();
  ASSERT_TRUE(core_->has_hardware_inputs());
  for (int i = 0; i < 24; ++i) {
    step();
  }
  EXPECT_TRUE(core_->has_hardware_inputs()) << "24 chains later it still waits";
  step();
  EXPECT_FALSE(core_->has_hardware_inputs());
  EXPECT_NE(
      log_text().find("ERROR: Resetting mHWControlInputRequestReceived for input value: 'NoSuchControl'.  "
                      "Bad input value?"),
      std::string::npos);
}

// Thirty steps with no request pass first. Afterwards a new request is read only at a chain count
// that is a multiple of ten, unlike the first test, where the first chain read it.
TEST_F(PluginInputsTest, AfterIdleChainsTheHardwareInputIsReadEveryTenthChain) {
  start({.enable_hw_control_input = true});
  scoring();
  for (int i = 0; i < 30; ++i) {
    step();  // chains 1..30: idle since start
  }
  hw_request("Wipers", 1.0);
  // The chain count is 31 here, so the request is not read yet. Nine more steps reach chain 40,
  // where it is read.
  step();  // chain 31: not a multiple of 10
  EXPECT_FALSE(core_->has_hardware_inputs());
  for (int i = 0; i < 9; ++i) {
    step();
  }
  EXPECT_TRUE(core_->has_hardware_inputs()) << "read at chain 40";
}

TEST_F(PluginInputsTest, AWrongLayoutVersionTurnsTheInputOff) {
  start({.enable_hw_control_input = true});
  scoring();
  // With the setting on at start-up, the Extended buffer reports the hardware input as active.
  ASSERT_EQ(extended().hw_control_input, 1);
  hw_request("Headlights", 1.0, 2);
  step();
  EXPECT_FALSE(core_->has_hardware_inputs());
  // The flag drops to 0 in the Extended buffer during the same chain that read the bad layout.
  EXPECT_EQ(extended().hw_control_input, 0) << "published at once";
  EXPECT_NE(log_text().find("ERROR: HWControl: unsupported input buffer layout version: 2.  Disabling."),
            std::string::npos);
}

// A request subscribes buffers and turns on an input whose setting is off (also as the game passed
// it), once the buffers it needs are subscribed; it leaves an input whose setting is on as it is.
TEST_F(PluginInputsTest, PluginControlSubscribesBuffersAndTurnsOnOnlyInputsWhoseSettingIsOff) {
  // One scenario. enable_weather and subscriptions go into the PluginControl request.
  // weather_active, setting_after and mask_after are the expected Extended flag, the setting and
  // the Extended mask after one scoring call.
  struct Case {
    const char* what;
    Settings settings;
    std::optional<std::int32_t> passed;  // the value the game passed for EnableWeatherControlInput
    bool wrong_layout_first;             // a WeatherControl request of layout version 2 comes first
    std::uint8_t enable_weather;
    std::int32_t subscriptions;
    std::uint8_t weather_active;
    bool setting_after;
    std::int32_t mask_after;
  };
  // Mask 160 is bits 128 and 32. The first case subscribes bit 128 (Weather), so 160 becomes 32
  // and the input turns on. When 0 is requested the mask stays at 160 and the input stays off.
  const Case cases[] = {
      {"off at load, Weather subscribed by the same request: turned on",
       {.unsubscribed_mask = 160},
       std::nullopt,
       false,
       1,
       128,
       1,
       true,
       32},
      {"off at load, Weather still unsubscribed: stays off",
       {.unsubscribed_mask = 160},
       std::nullopt,
       false,
       1,
       0,
       0,
       false,
       160},
      {"passed off by the game: turned on", {.unsubscribed_mask = 160}, 0, false, 1, 128, 1, true, 32},
      {"passed off by the game, Weather still unsubscribed: stays off",
       {.unsubscribed_mask = 160},
       0,
       false,
       1,
       0,
       0,
       false,
       160},
      {"on, but inactive for want of Weather: left as it is",
       {.unsubscribed_mask = 160, .enable_weather_control_input = true},
       std::nullopt,
       false,
       1,
       128,
       0,
       true,
       32},
      {"on, turned off for a wrong layout version: off for the rest of the run",
       {.enable_weather_control_input = true},
       std::nullopt,
       true,
       1,
       0,
       0,
       true,
       0},
      {"a request never unsubscribes or turns off",
       {.enable_weather_control_input = true},
       std::nullopt,
       false,
       0,
       0,
       1,
       true,
       0},
  };
  // The old core is destroyed before its host is replaced, and every case gets a new prefix, so
  // one case's requests never reach the next.
  for (const auto& c : cases) {
    core_.reset();
    host_ = std::make_unique<ShmHost>(unique_prefix());
    settings_ = c.settings;
    core_.emplace(*host_, settings_, Services{&env_, folder_, nullptr});
    // The game's value is passed in before start-up, in the order the game uses.
    if (c.passed) {
      core_->access_custom_variable(variable("EnableWeatherControlInput", *c.passed));
    }
    ASSERT_TRUE(core_->startup(1'000));
    // The bad-layout weather request is written before the PluginControl request, so the input is
    // already off when the control request asks for it.
    if (c.wrong_layout_first) {
      game::WeatherControlInput wrong{};
      wrong.layout_version = 2;
      write_request(host_->prefix(), Buffer::WeatherControl, wrong);
    }
    lmu::PluginControlBuffer request{};
    request.layout_version = 1;
    request.requested_subscriptions = c.subscriptions | 2;  // Scoring is never subscribed by request
    request.enable_weather_control = c.enable_weather;
    write_request(host_->prefix(), Buffer::PluginControl, request);
    // One scoring call is enough for the plug-in to take the requests and republish the Extended
    // buffer.
    scoring();
    const auto e = extended();
    EXPECT_EQ(e.weather_control_input, c.weather_active) << c.what;
    EXPECT_EQ(core_->settings().enable_weather_control_input, c.setting_after) << c.what;
    EXPECT_EQ(e.unsubscribed_mask, c.mask_after) << c.what;
  }
}

// The game lists the custom variables and passes back the values it stored, at first their defaults
// (weather and rules inputs off, the hardware input on, Graphics and Weather unsubscribed). A request
// that subscribes Weather and asks for the three inputs turns on the weather and rules inputs.
TEST_F(PluginInputsTest, PluginControlTurnsOnTheInputsAGamePassingTheDefaultsLeavesOff) {
  core_.emplace(*host_, settings_, Services{&env_, folder_, nullptr});
  // Lists every custom variable until get_custom_variable fails and passes each one straight back,
  // the way the game hands back stored defaults.
  for (std::int32_t index = 0;; ++index) {
    game::CustomVariable listed{};
    if (!core_->get_custom_variable(index, listed)) {
      break;
    }
    core_->access_custom_variable(listed);
  }
  // Set after the loop, so the DebugOutputLevel default passed back inside the loop cannot
  // override it.
  core_->log().set_level(255);
  ASSERT_TRUE(core_->startup(1'000));
  ASSERT_EQ(extended().unsubscribed_mask, 160);
  ASSERT_EQ(extended().weather_control_input, 0);
  ASSERT_EQ(extended().rules_control_input, 0);
  ASSERT_EQ(extended().hw_control_input, 1);

  lmu::PluginControlBuffer request{};
  request.layout_version = 1;
  // Only bit 128 (Weather) is requested here, so the default mask of 160 becomes 32.
  request.requested_subscriptions = 128;
  request.enable_hw_control = 1;
  request.enable_weather_control = 1;
  request.enable_rules_control = 1;
  write_request(host_->prefix(), Buffer::PluginControl, request);
  scoring();
  const auto e = extended();
  EXPECT_EQ(e.unsubscribed_mask, 32);
  EXPECT_EQ(e.weather_control_input, 1);
  EXPECT_EQ(e.rules_control_input, 1);
  EXPECT_EQ(e.hw_control_input, 1);
  EXPECT_TRUE(core_->settings().enable_weather_control_input);
  EXPECT_TRUE(core_->settings().enable_rules_control_input);
  const auto text = log_text();
  EXPECT_NE(text.find("Enabling Weather control input updates based on the dynamic request."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Enabling Rules control input updates based on the dynamic request."),
            std::string::npos);
  // The hardware input was already on by its default, so the request produces no enabling message
  // for it.
  EXPECT_EQ(text.find("Enabling HWControl input"), std::string::npos) << "its setting was on already";

  // Once on, a weather request is taken.
  weather_request(std::byte{0x5a});
  // The weather request is read during this scoring call and handed over at the next
  // access_weather.
  scoring();
  game::WeatherRecord record{};
  EXPECT_TRUE(core_->access_weather(4.0, record));
  EXPECT_EQ(record.bytes[0], std::byte{0x5a});
}

// access_weather returns the requested bytes once. The Weather buffer still holds the record as
// the game passed it in.
TEST_F(PluginInputsTest, AWeatherRequestIsAppliedAtTheNextWeatherAccess) {
  start({.enable_weather_control_input = true});
  weather_request(std::byte{0x5a});
  scoring();
  game::WeatherRecord weather{};
  EXPECT_TRUE(core_->access_weather(4.0, weather));
  EXPECT_EQ(weather.bytes[600], std::byte{0x5a});
  const auto published = read_buffer<game::WeatherBuffer>(host_->prefix(), Buffer::Weather);
  EXPECT_EQ(published.track_node_size, 4.0);
  EXPECT_EQ(published.weather.bytes[600], std::byte{0}) << "the game's own weather is published";
  EXPECT_FALSE(core_->access_weather(4.0, weather)) << "applied once";
}

TEST_F(PluginInputsTest, ARulesRequestKeepsTheGamesCountsArraysAndParticipantIds) {
  start({.enable_rules_control_input = true});
  // Allocated on the heap, which keeps the whole buffer off the stack.
  auto request = std::make_unique<game::RulesBuffer>();
  request->bytes_updated = 1;  // the layout version
  request->rules.head.fill(std::byte{0x11});
  request->rules.action_count = 5;
  request->rules.participant_count = 1;
  request->rules.tail.fill(std::byte{0x22});
  request->participants[0].id = 99;
  request->participants[0].rest.fill(std::byte{0x33});
  write_request(host_->prefix(), Buffer::RulesControl, *request);
  scoring();

  game::TrackRulesRecord rules{};
  // The game's own counts (0 actions, 2 participants) differ from the request's (5 and 1). Both
  // must survive, and each mismatch logs a warning.
  rules.action_count = 0;
  rules.participant_count = 2;
  std::array<game::TrackRulesParticipant, 2> participants{};
  participants[0].id = 4;
  participants[1].id = 5;
  // An empty span stands for the game's action list.
  EXPECT_TRUE(core_->access_track_rules(rules, {}, participants));
  EXPECT_EQ(rules.action_count, 0);
  EXPECT_EQ(rules.participant_count, 2);
  EXPECT_EQ(rules.head[0], std::byte{0}) << "bytes 0 to 7 stay the game's";
  EXPECT_EQ(rules.head[8], std::byte{0x11});
  EXPECT_EQ(rules.tail[0], std::byte{0x22});
  EXPECT_EQ(participants[0].id, 4);
  EXPECT_EQ(participants[0].rest[0], std::byte{0}) << "participant bytes 0 to 19 stay the game's";
  EXPECT_EQ(participants[0].rest[20], std::byte{0x33});
  // The request holds one participant, so the game's second participant gets none of the request's
  // bytes.
  EXPECT_EQ(participants[1].rest[20], std::byte{0}) << "only as many as the request holds";
  const auto text = log_text();
  EXPECT_NE(text.find("WARNING: Rules control input: mNumActions mismatch."), std::string::npos);
  EXPECT_NE(text.find("WARNING: Rules control input: participant mID mismatch at index: 0"),
            std::string::npos);
  const auto published = read_buffer<game::RulesBuffer>(host_->prefix(), Buffer::Rules);
  // The published size grows by 332 per participant. With the game's 2 participants it comes to
  // 2'768 + 664 = 3'432.
  EXPECT_EQ(published.bytes_updated, 2'768 + 332 * 2);
  EXPECT_EQ(published.participants[1].id, 5);
}

TEST_F(PluginInputsTest, TheExtendedBufferFollowsSessionsRealtimeThreadsAndPhysicsOptions) {
  start({});
  env_.tick = 50'000;
  // Thread 0 is started and then stopped, while thread 1 stays started. The checks below read
  // these as the multimedia flag (0) and the simulation flag (1).
  core_->thread_started(0);
  core_->thread_started(1);
  core_->thread_stopping(0);
  core_->enter_realtime();
  lmu::ScoringInfo info{};
  info.vehicle_count = 2;
  info.session = 10;
  info.game_phase = 5;
  std::vector<lmu::VehicleScoring> vehicles(2);
  vehicles[0].id = 3;
  vehicles[0].place = 2;
  vehicles[1].id = 7;
  vehicles[1].place = 1;
  vehicles[1].is_player = 1;
  // The vehicles are given in reverse place order; the capture keeps the given order, so index 1
  // is still id 7.
  core_->update_scoring(info, vehicles);
  game::PhysicsOptionsRecord options{};
  options.bytes[0] = std::byte{9};
  core_->set_physics_options(options);
  env_.tick = 60'000;
  // Ending the session records the end tick (60'000) and captures the last scoring: session, phase
  // and vehicles.
  core_->end_session();
  auto e = extended();
  // After all the writes the begin and end version counters match.
  EXPECT_EQ(e.version.begin, e.version.end);
  EXPECT_EQ(e.multimedia_thread_started, 0);
  EXPECT_EQ(e.simulation_thread_started, 1);
  EXPECT_EQ(e.in_realtime, 1);
  EXPECT_EQ(e.physics_options[0], std::byte{9});
  EXPECT_EQ(e.session_started, 0);
  EXPECT_EQ(e.session_end_tick, 60'000U);
  EXPECT_EQ(e.captured_session, 10);
  EXPECT_EQ(e.captured_game_phase, 5);
  ASSERT_EQ(e.captured_vehicle_count, 2);
  EXPECT_EQ(e.captured_vehicles[1].id, 7);
  EXPECT_EQ(e.captured_vehicles[1].is_player, 1);
  EXPECT_EQ(e.double_file_type, -1);
  env_.tick = 70'000;
  // Starting a new session sets the start flag and tick; the end values captured before are left
  // alone.
  core_->start_session();
  core_->exit_realtime();
  e = extended();
  EXPECT_EQ(e.session_started, 1);
  EXPECT_EQ(e.session_start_tick, 70'000U);
  EXPECT_EQ(e.in_realtime, 0);
}

// A changed pit menu is published and logged, and a repeated identical menu leaves the PitInfo
// version unchanged. Graphics and force feedback are copied into their own buffers.
TEST_F(PluginInputsTest, PitMenuGraphicsAndForceFeedbackArePublished) {
  start({});
  game::PitMenuRecord menu{};
  menu.category_index = 2;
  std::memcpy(menu.category_name.data(), "FUEL", 4);
  menu.choice_count = 10;
  core_->access_pit_menu(menu);
  const auto first = read_buffer<game::PitInfoBuffer>(host_->prefix(), Buffer::PitInfo);
  EXPECT_EQ(first.menu.category_index, 2);
  core_->access_pit_menu(menu);
  EXPECT_EQ(read_buffer<game::PitInfoBuffer>(host_->prefix(), Buffer::PitInfo).version.begin,
            first.version.begin)
      << "an unchanged menu is not published again";
  game::GraphicsRecord graphics{};
  graphics.bytes[10] = std::byte{7};
  core_->update_graphics(graphics);
  core_->force_feedback(0.25);
  const auto g = read_buffer<game::GraphicsBuffer>(host_->prefix(), Buffer::Graphics);
  EXPECT_EQ(g.graphics.bytes[10], std::byte{7});
  EXPECT_EQ(read_buffer<lmu::ForceFeedbackBuffer>(host_->prefix(), Buffer::ForceFeedback).force, 0.25);
  // No choice name was set, so the logged value is empty.
  EXPECT_NE(log_text().find("PIT MENU - Updated.  Category: 'FUEL'  Value: ''"), std::string::npos);
}

TEST_F(PluginInputsTest, CustomVariablesAreListedAndKeptInRange) {
  core_.emplace(*host_, settings_, Services{&env_, folder_, nullptr});
  game::CustomVariable v{};
  // Index 5 is the mask variable. It has a single setting, and its current value is reported as
  // 160.
  ASSERT_TRUE(core_->get_custom_variable(5, v));
  EXPECT_STREQ(v.caption.data(), "UnsubscribedBuffersMask");
  EXPECT_EQ(v.setting_count, 1);
  EXPECT_EQ(v.current_setting, 160);
  ASSERT_TRUE(core_->get_custom_variable(0, v));
  EXPECT_STREQ(v.caption.data(), " Enabled");
  // Index 10 is past the end of the list, so the lookup fails.
  EXPECT_FALSE(core_->get_custom_variable(10, v));
  game::CustomSetting setting{};
  // The variable name matches without regard to case, and setting 1 of this variable is named
  // True.
  ASSERT_TRUE(core_->get_custom_variable_setting(variable("enablehwcontrolinput", 0), 1, setting));
  EXPECT_STREQ(setting.name.data(), "True");
  EXPECT_FALSE(core_->get_custom_variable_setting(variable("DebugOutputLevel", 0), 0, setting));

  // The values outside their ranges are clamped: level 300 becomes 255, source 0 becomes 1 and
  // mask 999 becomes 255. Any non-zero value turns EnableDirectMemoryAccess on.
  core_->access_custom_variable(variable("DebugOutputLevel", 300));
  core_->access_custom_variable(variable("DEBUGOUTPUTSOURCE", 0));
  core_->access_custom_variable(variable("UnsubscribedBuffersMask", 999));
  core_->access_custom_variable(variable("EnableDirectMemoryAccess", 1));
  EXPECT_EQ(core_->log().level(), 255);
  EXPECT_EQ(core_->log().source(), 1);
  EXPECT_EQ(core_->settings().unsubscribed_mask, 255);
  EXPECT_TRUE(core_->settings().enable_direct_memory_access);
}

}  // namespace
}  // namespace lmu_plugin
