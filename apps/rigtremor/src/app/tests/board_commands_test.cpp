// The board, zone-test and device commands through the dispatcher: the board simulator behind the
// runtime's transport, the scripted audio host, a temporary Documents folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime.hpp"
#include "app_fixture.hpp"
#include "audio/fake_host.hpp"
#include "board/configs.hpp"
#include "board/testing/board_simulator.hpp"
#include "devices/connection_service.hpp"
#include "engine/device_choice.hpp"
#include "shell/kv_store.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Runs the real `Runtime` against the scripted audio host and the board simulator, and records
// every zone event it emits. The event listener may run on another thread than the test body, so
// `zone_events_` is read and reset only under `mutex_`.
class BoardCommandsTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    RuntimeOptions options;
    // The factory hands out the one shared host, so devices the test adds after start-up are seen
    // by the runtime.
    options.audio_host = [host = host_] { return host; };
    // The runtime keeps a pointer to `board_`; `TearDown` stops the runtime before the fixture's
    // members are destroyed.
    options.transport = &board_;
    runtime_ = std::make_shared<Runtime>(*app_, std::move(options));
    // Registering the runtime in the application's state is what lets the dispatched commands
    // reach it.
    app_->state().manage_or_die(runtime_);
    // Other event names are ignored, but every event returns success so the emitter never sees an
    // error from this listener.
    events_ =
        app_->events().listen([this](const shell::Event& event) -> support::Result<void, shell::EmitError> {
          if (event.name == "zone_vibration_state_changed") {
            std::lock_guard lock(mutex_);
            zone_events_.push_back(json::parse(event.payload));
          }
          return {};
        });
  }
  void TearDown() override {
    // The subscription is dropped first so no late event reaches `zone_events_` while the runtime
    // is stopping.
    events_.reset();
    runtime_->stop();
    AppFixture::TearDown();
  }

  // Returns a copy taken under the lock, so the caller compares a snapshot that a later event
  // cannot change.
  json zone_events() {
    std::lock_guard lock(mutex_);
    return zone_events_;
  }

  static json zone_event(int zone, bool on) { return json{{"zone_number", zone}, {"is_vibration", on}}; }

  // A script without a name is replaced by an 8-channel device whose name matches the device the
  // zone test looks for; a named script is added unchanged.
  std::shared_ptr<audio::fake::FakeDevice> add_board_audio(audio::fake::DeviceScript script = {}) {
    if (!script.name) {
      script = audio::fake::simple_device("Speakers (Tarvik Board)", 8);
    }
    return host_->add_device(std::move(script));
  }

  std::shared_ptr<audio::fake::FakeHost> host_ = std::make_shared<audio::fake::FakeHost>();
  board::testing::BoardSimulator board_;
  std::shared_ptr<Runtime> runtime_;
  shell::EventBus::Subscription events_;
  std::mutex mutex_;  // guards zone_events_
  json zone_events_ = json::array();
};

TEST_F(BoardCommandsTest, BoardInfoNamesTheTypeSerialAndVersions) {
  auto model = board::testing::default_board(6);
  model.board_key = {0x01, 0xAB, 0x00, 0x10, 0xFF, 0x7E, 0x22, 0x09};
  model.versions.mcu_main = {3, 1, 0};
  model.versions.mcu_backup = board::FirmwareVersion{1, 2, 3};
  // A reset FPGA version is answered as JSON null rather than as a version string.
  model.versions.fpga.reset();
  // `update` replaces the whole simulated model, so each field the answer reads is set here.
  board_.update([&](board::testing::BoardModel& m) { m = model; });
  EXPECT_EQ(call("get_board_info"), ok(json{{"board_type", "XQT"},
                                            {"board_serial", "01AB0010FF7E2209"},
                                            {"main_firmware_version", "3.1.0"},
                                            {"backup_firmware_version", "1.2.3"},
                                            {"fpga_firmware_version", nullptr}}));
  board_.update([](board::testing::BoardModel& m) {
    m.board_type = 7;
    m.versions.fpga = board::FirmwareVersion{2, 0, 1};
  });
  const auto qvx = call("get_board_info").at("ok");
  EXPECT_EQ(qvx.at("board_type"), "QVX2");
  EXPECT_EQ(qvx.at("fpga_firmware_version"), "2.0.1");
  // Type 3 has no name, so the answer falls back to "Unknown".
  board_.update([](board::testing::BoardModel& m) { m.board_type = 3; });
  EXPECT_EQ(call("get_board_info").at("ok").at("board_type"), "Unknown");

  // Once unplugged, the command fails with the HID-layer prefix and must leave no simulator
  // connection open.
  board_.unplug();
  const auto absent = call("get_board_info");
  ASSERT_TRUE(absent.contains("err")) << absent;
  EXPECT_TRUE(absent.at("err").get<std::string>().starts_with("HID Layer Error : ")) << absent;
  EXPECT_EQ(board_.open_connections(), 0);
}

TEST_F(BoardCommandsTest, InitialConfigWritesThePipelinesAndAnswersTheBoardsError) {
  EXPECT_EQ(call("inital_config_for_test"), ok(nullptr));
  auto pipelines = board_.model().pipelines;
  // Success is judged by the simulator's stored pipelines matching the current board
  // configuration, not only by the null reply.
  ASSERT_TRUE(board::board_config_up_to_date(pipelines, board::current_board_config()));
  board_.unplug();
  const auto absent = call("inital_config_for_test");
  ASSERT_TRUE(absent.contains("err")) << absent;
  EXPECT_TRUE(absent.at("err").get<std::string>().starts_with("HID Layer Error : ")) << absent;
}

TEST_F(BoardCommandsTest, ConnectedBoardsAreOneJsonTextWithSortedKeys) {
  // An empty history is still answered as the text "{}". Stored entries come back as one
  // pretty-printed string with two-space indentation and keys sorted, so A1 precedes B2 even
  // though it was stored second.
  EXPECT_EQ(call("get_all_connected_boards"), ok("{}"));
  auto store = devices::connection_history_store(*app_);
  ASSERT_TRUE(store);
  (*store)->set("B2", json{{"software_version", "1.0.0"}});
  (*store)->set("A1", json{{"software_version", "0.9.0"}});
  EXPECT_EQ(
      call("get_all_connected_boards"),
      ok("{\n  \"A1\": {\n    \"software_version\": \"0.9.0\"\n  },\n  \"B2\": {\n    \"software_version\": "
         "\"1.0.0\"\n  }\n}"));
}

TEST_F(BoardCommandsTest, ActuatorTestAnswersTheDeviceChoiceTextsAndPlaysHalfASecond) {
  EXPECT_EQ(call("demo_actuators"), err("No output device available"));
  host_->fail_enumeration(true);
  // A failing enumeration gives a different text from an empty device list.
  EXPECT_EQ(call("demo_actuators"), err("No Device"));
  host_->fail_enumeration(false);
  auto core = host_->add_device(
      audio::fake::simple_device("Tarvik! Haptic Core", 8, 48'000, audio::SampleFormat::F32));
  ::testing::internal::CaptureStdout();
  // An F32 device is refused, and the command prints its sample format to stdout, which the
  // capture checks.
  EXPECT_EQ(call("demo_actuators"), err("Unsupported sample format"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "samplfmt: F32\n");

  // `set_script` changes the already-added device in place, so `core` keeps referring to it.
  core->set_script(audio::fake::simple_device("Tarvik! Haptic Core", 8, 48'000, audio::SampleFormat::I32));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(call("demo_actuators"), ok(nullptr));
  ::testing::internal::GetCapturedStdout();
  const auto stream = core->last_stream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->config().channels, 8);
  // A successful half-second test opens an 8-channel stream and closes it before answering.
  EXPECT_TRUE(stream->closed());

  auto failing = audio::fake::simple_device("Tarvik! Haptic Core", 8, 48'000, audio::SampleFormat::I32);
  failing.fail_play = true;
  core->set_script(failing);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(call("demo_actuators"), err("Can't play stream"));
  ::testing::internal::GetCapturedStdout();
}

TEST_F(BoardCommandsTest, ZoneTestWithoutTheBoardsAudioGivesUpAfterABoundedWait) {
  // No device name matches, so the command waits its bounded five seconds, fails, and emits no
  // event.
  host_->add_device(audio::fake::simple_device("Speakers", 2));
  EXPECT_EQ(call("play_on", json{{"zone", 3}, {"duration", 1}}),
            err("open board audio (a device named \"Tarvik\"): no such device within 5 s"));
  EXPECT_EQ(zone_events(), json::array());
}

TEST_F(BoardCommandsTest, AZoneTestWhoseStreamDoesNotStartSendsNoEvent) {
  auto script = audio::fake::simple_device("Speakers (Tarvik Board)", 8);
  script.fail_play = true;
  add_board_audio(script);
  // A stream that never starts yields an error naming the device, and no "on" event is sent before
  // the failure.
  const auto answer = call("play_on", json{{"zone", 2}, {"duration", 1}});
  ASSERT_TRUE(answer.contains("err")) << answer;
  EXPECT_EQ(answer.at("err"), "play board audio (Speakers (Tarvik Board)): the stream did not start");
  EXPECT_EQ(zone_events(), json::array());
}

TEST_F(BoardCommandsTest, ZoneTestsSoundTheirChannelBetweenTheirEventsAndLeaveNoStreamBehind) {
  const auto device = add_board_audio();
  // zone -> board channel; 9 and 259 (low byte 3) included.
  const std::vector<std::pair<int, int>> cases = {{3, 4}, {5, 2}, {8, 7}, {9, 0}, {259, 4}};
  for (const auto& [zone, channel] : cases) {
    // Counting the streams first means only a stream opened by this call is pulled, never one left
    // from the previous case.
    const auto streams = device->streams().size();
    auto reply = std::async(std::launch::async, [&, zone = zone] {
      return call("play_on", json{{"zone", zone}, {"duration", 1}});
    });
    // Pull buffers as the device would while the test runs.
    std::vector<float> peaks(8, 0.0f);
    while (reply.wait_for(5ms) != std::future_status::ready) {
      const auto stream = device->streams().size() > streams ? device->last_stream() : nullptr;
      if (!stream) {
        continue;
      }
      // Pulled samples are interleaved, so sample `i` belongs to channel `i % 8`.
      const auto samples = stream->pull<float>(480);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        peaks[i % 8] = std::max(peaks[i % 8], std::abs(samples[i]));
      }
    }
    EXPECT_EQ(reply.get(), ok(nullptr)) << zone;
    for (int c = 0; c < 8; ++c) {
      if (c == channel) {
        // The zone's channel must peak above 0.5 while every other channel stays exactly silent.
        EXPECT_GT(peaks[c], 0.5f) << "zone " << zone << " channel " << c;
      } else {
        EXPECT_EQ(peaks[c], 0.0f) << "zone " << zone << " channel " << c;
      }
    }
    // Each case must produce exactly one "on" event followed by one "off" event, and the list is
    // then cleared under the lock for the next zone.
    EXPECT_EQ(zone_events(), json::array({zone_event(zone, true), zone_event(zone, false)})) << zone;
    {
      std::lock_guard lock(mutex_);
      zone_events_ = json::array();
    }
  }
  for (const auto& stream : device->streams()) {
    EXPECT_TRUE(stream->closed());
  }
  // A zero-second test: both events at once.
  EXPECT_EQ(call("play_on", json{{"zone", 6}, {"duration", 0}}), ok(nullptr));
  EXPECT_EQ(zone_events(), json::array({zone_event(6, true), zone_event(6, false)}));
}

}  // namespace
}  // namespace app
