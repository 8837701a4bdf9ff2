// The shipped program started headless against a private PulseAudio daemon, the board simulator
// (libhidapi-fake.so preloaded) and a fake game: the start-up task prepares everything and the seat
// sink plays the game's vibration. Also: the retry rule without the seat, and scripts/run's virtual
// seat watched with the README's command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/testing/pulse_server.hpp"
#include "audio/testing/signal.hpp"
#include "fake_backend/fake_backend.hpp"
#include "gamelink/ams2.hpp"
#include "platform/testing/child_process.hpp"
#include "platform/testing/shared_memory_leftovers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::ChildProcess;

constexpr std::string_view kSetUp = "{\"event\":\"app_state\",\"payload\":{\"setup\":true}}";
constexpr std::string_view kNoSeat = "Setup failed: NoDeviceFoundError: No matching device found";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int count(const std::string& text, std::string_view part) {
  int found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++found;
  }
  return found;
}

// Waits in real time (generously: the machine may be loaded) until `done` holds.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The largest per-channel RMS of an interleaved float32 recording.
double loudest_channel(const std::vector<float>& samples, std::size_t channels) {
  double loudest = 0.0;
  for (std::size_t c = 0; c < channels; ++c) {
    std::vector<float> channel;
    for (std::size_t i = c; i < samples.size(); i += channels) {
      channel.push_back(samples[i]);
    }
    loudest = std::max(loudest, audio::testing::rms(channel));
  }
  return loudest;
}

// A firmware image of version `major`.0.0: the 32-byte header (magic 0xDEADCAFE little-endian, flags,
// version, target board type) and a few bytes of image.
void write_firmware_image(const fs::path& path, std::uint8_t flags, std::uint8_t major, std::uint8_t target) {
  fs::create_directories(path.parent_path());
  std::string bytes(48, '\xA5');
  bytes.replace(0, 32, std::string(32, '\0'));
  bytes.replace(0, 4, "\xFE\xCA\xAD\xDE");
  bytes[8] = static_cast<char>(flags);
  bytes[12] = static_cast<char>(major);
  bytes[15] = static_cast<char>(target);
  std::ofstream(path, std::ios::binary) << bytes;
}

// The five images beside the program, one major version above the simulated board's 3.1.0.
void write_newer_firmware_images(const fs::path& folder) {
  struct Image {
    const char* file;
    std::uint8_t flags;  // 0x02 MCU main, 0x06 MCU backup, 0x01 FPGA
    std::uint8_t target;
  };
  for (const auto& image :
       {Image{"qvx/firmware_mcu.bin", 0x02, 7}, Image{"qvx/firmware_mcu_bkup.bin", 0x06, 7},
        Image{"qvx/firmware_fpga.bin", 0x01, 7}, Image{"vz/firmware_mcu.bin", 0x02, 6},
        Image{"vz/firmware_mcu_bkup.bin", 0x06, 6}}) {
    write_firmware_image(folder / image.file, image.flags, 4, image.target);
  }
}

// Runs the README's command that watches the virtual seat (parec ... | od ... | awk ...), as written;
// returns the numbers it printed: each channel's peak over a second.
std::vector<double> watch_as_the_readme_says() {
  const auto readme = read_file(fs::path(RT_SOURCE_DIR) / "README.md");
  const auto start = readme.find("`parec -d rigtremor_virtual_seat.monitor");
  if (start == std::string::npos) {
    ADD_FAILURE() << "no parec command in the README";
    return {};
  }
  const auto command = readme.substr(start + 1, readme.find('`', start + 1) - start - 1);
  const auto out = fs::temp_directory_path() / ("rigtremor-readme-parec-" + std::to_string(::getpid()));
  const auto err = fs::path(out.string() + ".err");
  // As from a terminal: this process ignores SIGPIPE (its loopback server), which its children would
  // inherit, and then `od` would go on reading after `head` has ended.
  ChildProcess shell({"/usr/bin/env", "--default-signal=PIPE", "/bin/sh", "-c", command}, out, err);
  EXPECT_EQ(shell.wait(30s), 0) << command << "\n" << read_file(out) << read_file(err);
  std::vector<double> peaks;
  std::istringstream numbers(read_file(out));
  for (double value = 0; numbers >> value;) {
    peaks.push_back(value);
  }
  fs::remove(out);
  fs::remove(err);
  return peaks;
}

class StartupEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("rigtremor-e2e-" + std::to_string(random()));
    fs::create_directories(folder_ / "home");
    prefix_ = leftovers_.prefix() + "-" + std::to_string(random() % 100000) + "-";
    std::ofstream(folder_ / "board.json")
        << "{\"board_type\": 7, \"record\": \"" << (folder_ / "board.jsonl").string() << "\"}";
  }
  void TearDown() override {
    game_.reset();
    app_.reset();
    fs::remove_all(folder_);
  }

  fs::path home() const { return folder_ / "home"; }
  fs::path app_folder() const { return home() / "Documents" / "TarvikHaptics RigTremor Zezuvoz"; }
  std::string out() const { return read_file(folder_ / "out.txt"); }
  std::string err() const { return read_file(folder_ / "err.txt"); }

  // `program` with a private home, the simulated board, and logs from level info on standard error.
  std::vector<std::string> command(std::vector<std::string> program) const {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-u",
                                     "XDG_DOCUMENTS_DIR",
                                     "-u",
                                     "DISPLAY",
                                     "-u",
                                     "WAYLAND_DISPLAY",
                                     "HOME=" + home().string(),
                                     "XDG_STATE_HOME=" + (home() / "state").string(),
                                     "XDG_CONFIG_HOME=" + (home() / "config").string(),
                                     "XDG_DATA_HOME=" + (home() / "data").string(),
                                     "XDG_CACHE_HOME=" + (home() / "cache").string(),
                                     "LD_PRELOAD=" RT_HIDAPI_FAKE,
                                     "RT_FAKE_BOARD=" + (folder_ / "board.json").string(),
                                     "RIGTREMOR_BACKEND_URL=" + backend_.url(),
                                     "RIGTREMOR_LOG=info"};
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
  }

  void start_app(std::vector<std::string> program) {
    app_ = std::make_unique<ChildProcess>(command(std::move(program)), folder_ / "out.txt",
                                          folder_ / "err.txt", ChildProcess::Input::Pipe);
    ASSERT_TRUE(app_->started());
  }

  // The program in a folder of its own `name`, so what lies beside it is the test's: with
  // `newer_images`, the five firmware images, which make the firmware check ask the backend.
  fs::path install_program(const std::string& name, bool newer_images) const {
    const auto installed = folder_ / name;
    fs::create_directories(installed);
    const auto program = installed / "rigtremor";
    std::error_code linked;
    fs::create_hard_link(RIGTREMOR_EXE, program, linked);
    if (linked) {
      fs::copy_file(RIGTREMOR_EXE, program);
    }
    if (newer_images) {
      write_newer_firmware_images(installed);
    }
    return program;
  }

  void start_game(double seconds, std::vector<std::string> game = {"acc", "--hz", "333"}) {
    std::vector<std::string> argv = {FAKEGAME_EXE};
    argv.insert(argv.end(), game.begin(), game.end());
    argv.insert(argv.end(), {"--seconds", std::to_string(seconds), "--shm-prefix", prefix_});
    game_ = std::make_unique<ChildProcess>(argv, folder_ / "game.txt");
    ASSERT_TRUE(game_->started());
  }

  // Ends the program the way a closed UI does: end of input, then exit code 0.
  void end_app() {
    app_->close_input();
    EXPECT_EQ(app_->wait(60s), std::optional<int>(0)) << err();
  }

  fake_backend::FakeBackend backend_;
  platform::testing::SharedMemoryLeftovers leftovers_{"rt-e2e-"};  // the game's pages
  fs::path folder_;
  std::string prefix_;
  std::unique_ptr<ChildProcess> app_;
  std::unique_ptr<ChildProcess> game_;
};

TEST_F(StartupEndToEndTest, HeadlessStartUpPreparesEverythingAndTheSeatPlaysTheGame) {
  auto server = audio::testing::PulseServer::start({audio::testing::seat_sink()});
  ASSERT_TRUE(server) << server.error();
  start_app({RIGTREMOR_EXE, "--headless", "--car-state-every", "0", "--shm-prefix", prefix_});
  ASSERT_TRUE(eventually([&] { return out().find(kSetUp) != std::string::npos; })) << out() << err();
  // The saved effect set is applied after app_state is sent.
  ASSERT_TRUE(eventually([&] { return count(err(), "Profile set: ") >= 1; })) << err();

  const auto log = err();
  EXPECT_EQ(count(log, "Found seat: Morsani 8 Channel Seat. Seat configuration: [Channels: 8]"), 1) << log;
  EXPECT_EQ(count(log, "SampleRate: SampleRate(48000)"), 1) << log;
  EXPECT_EQ(count(log, "Setup failed: "), 0) << log;
  EXPECT_EQ(count(log, "Profile set: Ok(())"), 1) << log;
  EXPECT_EQ(count(out(), kSetUp), 1);
  const auto config = app_folder() / "config";
  EXPECT_TRUE(fs::exists(config / "settings.json"));
  for (const auto* name :
       {"Immersive AC GT.json", "Competitive AC GT.json", "Immersive AC Street Cars.json"}) {
    EXPECT_TRUE(fs::exists(config / name)) << name;
  }
  EXPECT_TRUE(fs::is_directory(app_folder() / "telemetry"));
  // The board got its pipeline configuration (report 0x11).
  EXPECT_NE(read_file(folder_ / "board.jsonl").find("\"01 11 "), std::string::npos)
      << read_file(folder_ / "board.jsonl");

  // The connection service: is_connected on every pass, one "connect", the board in the history.
  ASSERT_TRUE(backend_.wait_for_requests(1, 30s));
  ASSERT_TRUE(eventually([&] { return count(out(), "{\"event\":\"is_connected\",\"payload\":true}") >= 2; }))
      << out();
  const auto connections = backend_.requests("/api/board/logs/connections");
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_NE(connections[0].body.find("connect"), std::string::npos) << connections[0].body;
  EXPECT_EQ(backend_.requests().size(), 1u);  // no firmware images here: no permission request
  const auto history = home() / "data" / "com.tarvik.rigtremor-cockpit" / "connected_boards_history.json";
  ASSERT_TRUE(eventually([&] { return read_file(history).find("0AFF102030405060") != std::string::npos; }))
      << read_file(history);

  auto capture = (*server)->capture("seat_haptics");
  ASSERT_TRUE(capture) << capture.error();
  start_game(8);
  ASSERT_TRUE(eventually([&] {
    return count(err(), "Load internal effect set for: Assetto Corsa Competizione") >= 1;
  })) << err();
  std::this_thread::sleep_for(3s);
  auto audio = (*capture)->stop();
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_GT(loudest_channel(audio->samples, audio->channels), 0.01);
  end_app();
}

TEST_F(StartupEndToEndTest, WithoutTheSeatOneFailureLineUntilTheSinkIsLoaded) {
  auto server = audio::testing::PulseServer::start({});
  ASSERT_TRUE(server) << server.error();
  // Newer images beside the program: the firmware check asks the backend, which refuses.
  const auto program = install_program("with images", true);
  start_app({program.string(), "--headless", "--car-state-every", "0", "--shm-prefix", prefix_});
  ASSERT_TRUE(eventually([&] { return count(err(), "Setting Seat") >= 4; })) << err();
  EXPECT_EQ(count(err(), "Setup failed: "), 1) << err();
  EXPECT_EQ(count(err(), kNoSeat), 1) << err();
  // Every pass runs the firmware check, but only the first asks the backend.
  EXPECT_EQ(backend_.requests("/api/board/update/permission").size(), 1u);
  app_->write_input("{\"id\":1,\"cmd\":\"get_app_state\",\"args\":{}}\n");
  ASSERT_TRUE(eventually([&] {
    return out().find("{\"id\":1,\"ok\":{\"setup\":false}}") != std::string::npos;
  })) << out();

  ASSERT_TRUE((*server)->load_sink(audio::testing::seat_sink()));
  ASSERT_TRUE(eventually([&] { return out().find(kSetUp) != std::string::npos; })) << out() << err();
  EXPECT_EQ(count(err(), "Setup failed: "), 1) << err();
  EXPECT_EQ(count(err(), "Setup complete"), 1) << err();
  end_app();
}

TEST_F(StartupEndToEndTest, ScriptsRunAddsAVirtualSeatThatPlaysAndRemovesItOnExit) {
  auto server = audio::testing::PulseServer::start({});
  ASSERT_TRUE(server) << server.error();
  auto program =
      command({RT_SCRIPTS_RUN, "--virtual-seat", "--car-state-every", "0", "--shm-prefix", prefix_});
  // The script brings the seat's board itself.
  std::erase_if(program, [](const std::string& word) {
    return word.starts_with("LD_PRELOAD=") || word.starts_with("RT_FAKE_BOARD=");
  });
  program.insert(program.begin() + 7,  // after the -u options
                 {"RT_RUN_BINARY=" RIGTREMOR_EXE, "RT_RUN_HIDAPI_FAKE=" RT_HIDAPI_FAKE});
  app_ = std::make_unique<ChildProcess>(program, folder_ / "out.txt", folder_ / "err.txt",
                                        ChildProcess::Input::Pipe);
  ASSERT_TRUE(app_->started());
  ASSERT_TRUE(eventually([&] { return out().find(kSetUp) != std::string::npos; })) << out() << err();
  EXPECT_NE(err().find("run: no display: starting rigtremor --headless"), std::string::npos) << err();
  auto sinks = (*server)->pactl({"list", "short", "sinks"});
  ASSERT_TRUE(sinks) << sinks.error();
  EXPECT_NE(sinks->find("rigtremor_virtual_seat"), std::string::npos) << *sinks;

  // The README's command to watch the virtual seat, as written, shows each zone on its own channel:
  // zone 7 (the backrest's middle left, the sink's side-left) as the seventh number.
  app_->write_input("{\"id\":2,\"cmd\":\"play_on\",\"args\":{\"zone\":7,\"duration\":6}}\n");
  ASSERT_TRUE(eventually([&] {
    return out().find(
               R"({"event":"zone_vibration_state_changed","payload":{"is_vibration":true,"zone_number":7}})") !=
           std::string::npos;
  })) << out();
  std::this_thread::sleep_for(500ms);
  const auto peaks = watch_as_the_readme_says();
  ASSERT_EQ(peaks.size(), 8u);
  for (std::size_t c = 0; c < 8; ++c) {
    if (c == 6) {
      EXPECT_GT(peaks[c], 0.3) << "zone 7 is channel 7";
    } else {
      EXPECT_LT(peaks[c], 0.001) << "channel " << c + 1 << " (zone 7 plays alone)";
    }
  }
  // The tone has ended before the game's vibration is recorded.
  ASSERT_TRUE(eventually([&] {
    return out().find(
               R"({"event":"zone_vibration_state_changed","payload":{"is_vibration":false,"zone_number":7}})") !=
           std::string::npos;
  })) << out();

  const auto raw = folder_ / "virtual-seat.raw";
  auto capture = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/parec", "-d", "rigtremor_virtual_seat.monitor", "--raw",
                               "--format=float32le", "--rate=48000", "--channels=8",
                               "--channel-map=" + std::string(audio::testing::kEightChannelMap), "--no-remap",
                               "--no-remix", "--latency-msec=20", raw.string()},
      folder_ / "parec.txt");
  start_game(8);
  ASSERT_TRUE(eventually([&] {
    return count(err(), "Load internal effect set for: Assetto Corsa Competizione") >= 1;
  })) << err();
  std::this_thread::sleep_for(3s);
  capture->signal(SIGINT);
  (void)capture->wait(30s);
  const auto bytes = read_file(raw);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  EXPECT_GT(loudest_channel(samples, 8), 0.01) << samples.size() << " samples";

  // The sink looks like the seat to the application: its name, eight channels of 32-bit integers
  // at 48 kHz; so the onboarding's connection test qualifies it and plays on it.
  auto described = (*server)->pactl({"list", "sinks"});
  ASSERT_TRUE(described) << described.error();
  const auto block = described->substr(described->find("Name: rigtremor_virtual_seat"));
  EXPECT_NE(block.find("Sample Specification: s32le 8ch 48000Hz"), std::string::npos) << block;
  EXPECT_NE(block.find("Description: Tarvik! Haptic Core"), std::string::npos) << block;
  ASSERT_TRUE(eventually([&] {
    return out().find("{\"event\":\"is_connected\",\"payload\":true}") != std::string::npos;
  })) << out();
  app_->write_input("{\"id\":1,\"cmd\":\"demo_actuators\",\"args\":{}}\n");
  ASSERT_TRUE(eventually([&] { return out().find("{\"id\":1,") != std::string::npos; })) << out();
  EXPECT_NE(out().find("{\"id\":1,\"ok\":null}"), std::string::npos) << out();

  end_app();
  sinks = (*server)->pactl({"list", "short", "sinks"});
  ASSERT_TRUE(sinks) << sinks.error();
  EXPECT_EQ(sinks->find("rigtremor_virtual_seat"), std::string::npos) << *sinks;
}

// The seat's loudness while a fake Automobilista 2 plays (its session's seconds 1 to 3.5), per channel.
std::vector<double> channel_levels(audio::testing::PulseServer& server,
                                   const std::function<bool()>& started) {
  std::vector<double> levels;
  if (!eventually(started)) {
    ADD_FAILURE() << "no session";
    return levels;
  }
  std::this_thread::sleep_for(1s);
  auto capture = server.capture("seat_haptics");
  if (!capture) {
    ADD_FAILURE() << capture.error();
    return levels;
  }
  std::this_thread::sleep_for(2500ms);
  auto audio = (*capture)->stop();
  if (!audio) {
    ADD_FAILURE() << audio.error();
    return levels;
  }
  for (std::size_t c = 0; c < audio->channels; ++c) {
    levels.push_back(audio::testing::rms(audio->channel(c)));
  }
  return levels;
}

TEST_F(StartupEndToEndTest, AGameSendingNanShakesTheSeatNoMoreThanWithItsFiniteValues) {
  namespace o = gamelink::ams2_offsets;
  auto server = audio::testing::PulseServer::start({audio::testing::seat_sink()});
  ASSERT_TRUE(server) << server.error();
  start_app({RIGTREMOR_EXE, "--headless", "--car-state-every", "0", "--shm-prefix", prefix_});
  ASSERT_TRUE(eventually([&] { return out().find(kSetUp) != std::string::npos; })) << out() << err();
  const auto sessions = [&](int n) {
    return [this, n] { return count(err(), "Starting session: SessionInfo { game: Automobilista2") >= n; };
  };

  start_game(8, {"ams2", "--hz", "120"});
  const auto finite = channel_levels(**server, sessions(1));
  game_.reset();  // the pages go: the session ends
  // The suspension travels and the velocity the slip estimate takes, all NaN.
  std::vector<std::string> nan_game = {"ams2", "--hz", "120"};
  for (std::size_t i = 0; i < 4; ++i) {
    nan_game.insert(nan_game.end(), {"--page-float", std::to_string(o::kSuspension + 4 * i) + "=nan"});
  }
  for (const std::size_t offset : {o::kVelocity, o::kVelocity + 8}) {
    nan_game.insert(nan_game.end(), {"--page-float", std::to_string(offset) + "=nan"});
  }
  start_game(8, nan_game);
  const auto with_nan = channel_levels(**server, sessions(2));
  ASSERT_EQ(finite.size(), 8u);
  ASSERT_EQ(with_nan.size(), 8u);
  double loudest = 0.0;
  for (std::size_t c = 0; c < 8; ++c) {
    EXPECT_LE(with_nan[c], finite[c] * 1.2 + 0.03)
        << "channel " << c << " (finite values: " << finite[c] << ")";
    loudest = std::max(loudest, finite[c]);
  }
  EXPECT_GT(loudest, 0.005) << "the finite game never reached the seat";
  end_app();
}

TEST_F(StartupEndToEndTest, ClosingTheProgramEndsAZoneTestsToneAtOnce) {
  auto server = audio::testing::PulseServer::start({audio::testing::seat_sink()});
  ASSERT_TRUE(server) << server.error();
  start_app({RIGTREMOR_EXE, "--headless", "--car-state-every", "0", "--shm-prefix", prefix_});
  ASSERT_TRUE(eventually([&] { return out().find(kSetUp) != std::string::npos; })) << out() << err();
  auto capture = (*server)->capture("seat_haptics");
  ASSERT_TRUE(capture) << capture.error();
  // The longest tone the command takes: 65,535 s.
  app_->write_input("{\"id\":1,\"cmd\":\"play_on\",\"args\":{\"zone\":3,\"duration\":65535}}\n");
  ASSERT_TRUE(eventually([&] {
    return out().find(
               R"({"event":"zone_vibration_state_changed","payload":{"is_vibration":true,"zone_number":3}})") !=
           std::string::npos;
  })) << out()
      << err();
  std::this_thread::sleep_for(1s);
  auto audio = (*capture)->stop();
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_GT(audio::testing::rms(audio->channel(4)), 0.3) << "zone 3 is board channel 4";

  // Ended as a closed UI ends it: the tone ends with the program, which does not wait for it.
  end_app();
  EXPECT_NE(
      out().find(
          R"({"event":"zone_vibration_state_changed","payload":{"is_vibration":false,"zone_number":3}})"),
      std::string::npos)
      << out();
  EXPECT_NE(out().find(R"({"id":1,"ok":null})"), std::string::npos) << out();
}

struct PendingRequestCase {
  const char* name;
  bool newer_images;  // beside the program: the firmware check asks the backend for permission
  const char* pending_path;
};

TEST_F(StartupEndToEndTest, EndOfInputEndsTheProcessAtOnceWhileABackendRequestIsPending) {
  auto server = audio::testing::PulseServer::start({audio::testing::seat_sink()});
  ASSERT_TRUE(server) << server.error();
  const PendingRequestCase cases[] = {
      {"the firmware check's permission request", true, "/api/board/update/permission"},
      {"the connection service's report", false, "/api/board/logs/connections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto program = install_program(c.name, c.newer_images);
    backend_.clear_requests();
    backend_.set_fallback(fake_backend::Reply{200, "{}", 60s});  // answers after a minute
    start_app({program.string(), "--headless", "--car-state-every", "0", "--shm-prefix", prefix_});
    ASSERT_TRUE(backend_.wait_for_requests(1, 60s)) << err();
    EXPECT_EQ(backend_.requests()[0].path, c.pending_path);

    const auto closed = std::chrono::steady_clock::now();
    app_->close_input();
    EXPECT_EQ(app_->wait(60s), std::optional<int>(0)) << err();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
    EXPECT_LE(took, 2s) << "the process ended " << took.count() << " ms after its input closed";
    app_.reset();
  }
}

}  // namespace
