#pragma once
// A private PulseAudio daemon for end-to-end audio tests, one per test (no shared state, so tests
// may run in parallel). start() makes a temporary folder (runtime dir, HOME, config dir), starts
// `pulseaudio` there with only the native protocol (anonymous auth on its own socket), loads the
// requested null sinks, keeps each sink awake (a pacat stream of zeros, then suspend/resume so the
// sink's clock starts at once) and points this process's libpulse clients at it through
// PULSE_SERVER and PULSE_COOKIE (restored on destruction). Every child process is stopped by its PID.
//
//   auto server = audio::testing::PulseServer::start({seat_sink(), debug_sink()});
//   ASSERT_TRUE(server) << server.error();
//   auto capture = (*server)->capture("seat_haptics");     // parec on the sink monitor
//   ... play through audio::default_host() ...
//   auto audio = (*capture)->stop();                       // float samples, the sink's channels
//   EXPECT_NEAR(tone_amplitude(audio->channel(2), 50.0, audio->rate), 0.5, 0.05);  // signal.hpp
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audio::testing {

template <class T>
using Expected = std::expected<T, std::string>;  // error: a text for the test's failure message

inline constexpr std::string_view kEightChannelMap =
    "front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right";

struct NullSink {
  std::string name;         // sink_name, e.g. "seat_haptics"; its monitor is name + ".monitor"
  std::string description;  // device.description = the device name our host reports (no quotes in it)
  std::string format = "float32le";
  std::uint32_t rate = 48'000;
  std::uint16_t channels = 8;
  std::string channel_map = std::string(kEightChannelMap);
  // The latency the sink's keep-alive stream asks for, which the sink then keeps (it takes its
  // streams' smallest). None: the keep-alive asks for none, so the streams under test set the sink's
  // pace, as on a machine where nothing else plays on the device (`scripts/run --virtual-seat`).
  std::optional<std::chrono::milliseconds> keep_alive_latency = std::chrono::milliseconds{10};
};

// "seat_haptics": "Tarvik! Haptic Core", float32le, 48 kHz, 8 channels (the seat).
NullSink seat_sink();
// "debug_tarvik": "Debug Tarvik (Realtek(R) Audio)", float32le, 48 kHz, 2 channels.
NullSink debug_sink();
// "seat_s32": "Tarvik! Haptic Core S32", s32le, 48 kHz, 8 channels.
NullSink s32_sink();

// What a capture recorded: interleaved float samples in the sink's channel order. The capture loses
// some frames at its start and end: check measured properties, never frame counts.
struct CapturedAudio {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::vector<float> samples;

  [[nodiscard]] std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
  // The samples of one channel.
  [[nodiscard]] std::vector<float> channel(std::size_t index) const;
};

class ChildProcess;

// `parec` on a sink's monitor (float32le, the sink's explicit channel map, --no-remap --no-remix).
class Capture {
 public:
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Stops parec (SIGINT, so it writes out what it has) and reads the recording.
  Expected<CapturedAudio> stop();
  // Bytes recorded so far (lets a test wait until data flows).
  [[nodiscard]] std::uintmax_t bytes_recorded() const;

 private:
  friend class PulseServer;
  Capture(std::unique_ptr<ChildProcess> process, std::filesystem::path file, std::uint16_t channels,
          std::uint32_t rate);
  std::unique_ptr<ChildProcess> process_;
  std::filesystem::path file_;
  std::uint16_t channels_;
  std::uint32_t rate_;
};

// How the daemon runs. Tests keep the defaults; a benchmark asks for a desktop's real-time daemon,
// whose sink keeps its pace on a loaded machine.
struct ServerOptions {
  bool realtime = false;  // --realtime and --high-priority (needs the right to them, e.g. root)
};

class PulseServer {
 public:
  static Expected<std::unique_ptr<PulseServer>> start(std::vector<NullSink> sinks = {seat_sink()},
                                                      ServerOptions options = {});
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // "unix:<folder>/run/pulse/native".
  [[nodiscard]] const std::string& server() const noexcept { return server_; }
  [[nodiscard]] const std::filesystem::path& folder() const noexcept { return folder_; }

  // Loads one more null sink (with its keep-alive); the module index.
  Expected<std::uint32_t> load_sink(const NullSink& sink);
  // Unloads the sink's module: to its streams this is an unplugged device.
  Expected<void> unload_sink(std::string_view name);
  // Kills the daemon (SIGKILL, as a crash) and starts it again on the same socket with the same
  // sinks: to its clients the sound server went away and came back.
  Expected<void> restart();
  // Starts recording the sink's monitor. Stop captures before the server goes.
  Expected<std::unique_ptr<Capture>> capture(std::string_view name);
  // Runs pactl against this daemon; its standard output.
  Expected<std::string> pactl(std::vector<std::string> args);
  // The daemon's log (for failure messages).
  [[nodiscard]] std::string log() const;
  // The daemon's process id (-1 when it is not running), e.g. to read its threads' scheduling.
  [[nodiscard]] int daemon_pid() const noexcept;

 private:
  struct LoadedSink {
    NullSink sink;
    std::uint32_t module = 0;
    std::unique_ptr<ChildProcess> keep_alive;
  };

  PulseServer() = default;
  Expected<void> launch();
  // Starts the daemon in folder_ and waits until it answers.
  Expected<void> spawn_daemon();
  [[nodiscard]] std::vector<std::string> child_env() const;
  [[nodiscard]] const LoadedSink* find(std::string_view name) const;

  std::filesystem::path folder_;
  std::string server_;
  std::unique_ptr<ChildProcess> daemon_;
  std::vector<LoadedSink> sinks_;
  ServerOptions options_;
  std::optional<std::string> saved_server_;
  std::optional<std::string> saved_cookie_;
  bool env_set_ = false;
};

}  // namespace audio::testing
