/*
 * Runs a private PulseAudio daemon for tests and drives it through the pactl, pacat and parec
 * tools, each started as a ChildProcess with an environment aimed at the daemon's own socket.
 * PulseServer::start makes a temporary folder, launches the daemon, waits until pactl info
 * answers, then loads each null sink and keeps it fed by a pacat process. capture starts parec on
 * a sink's monitor and returns a Capture that reads the raw float file once its recorder stops.
 * While a server lives, PULSE_SERVER and PULSE_COOKIE in this process point at its daemon; the
 * destructor restores them, stops the children and deletes the folder.
 */
#include "audio/testing/pulse_server.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "process.hpp"

namespace audio::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kCommandTimeout = 20s;  // pactl on a loaded machine
constexpr auto kStartTimeout = 30s;    // daemon up and answering
constexpr auto kStopTimeout = 10s;     // the daemon takes 1–2 s to exit after SIGTERM

// Keeps unset apart from set-but-empty, so restore_env can put back exactly what was there.
std::optional<std::string> getenv_copy(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// An originally unset variable is unset again rather than left as an empty string.
void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// Gives an empty string when the file cannot be opened, so messages built from logs still read.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Strips only trailing newlines, carriage returns and spaces; leading characters stay.
std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

// Fields after name and description keep NullSink's defaults; debug_sink shows the full order:
// format, rate, channels, channel map.
NullSink seat_sink() {
  return {"seat_haptics", "Tarvik! Haptic Core"};
}

NullSink debug_sink() {
  return {"debug_tarvik",          "Debug Tarvik (Realtek(R) Audio)", "float32le", 48'000, 2,
          "front-left,front-right"};
}

NullSink s32_sink() {
  return {"seat_s32", "Tarvik! Haptic Core S32", "s32le"};
}

// Accepts a sample only when its whole frame is present: with 2 channels and 5 samples, index 0
// yields samples 0 and 2, index 1 yields 1 and 3, and the lone sample 4 is dropped. Zero channels
// or an index past the last channel give an empty vector.
std::vector<float> CapturedAudio::channel(std::size_t index) const {
  std::vector<float> out;
  if (channels == 0 || index >= channels) {
    return out;
  }
  out.reserve(frames());
  for (std::size_t i = index; i + channels - index <= samples.size(); i += channels) {
    out.push_back(samples[i]);
  }
  return out;
}

Capture::Capture(std::unique_ptr<ChildProcess> process, std::filesystem::path file, std::uint16_t channels,
                 std::uint32_t rate)
    : process_(std::move(process)), file_(std::move(file)), channels_(channels), rate_(rate) {}

// Covers a capture dropped without stop(); stop() resets process_, so parec is interrupted only
// once.
Capture::~Capture() {
  if (process_) {
    process_->stop(SIGINT, kStopTimeout);
  }
}

std::uintmax_t Capture::bytes_recorded() const {
  std::error_code error;
  const auto size = std::filesystem::file_size(file_, error);
  return error ? 0 : size;
}

// parec must end before the file is read, or its tail may not be written yet; a second call finds
// process_ empty and fails.
Expected<CapturedAudio> Capture::stop() {
  if (!process_) {
    return std::unexpected("capture already stopped");
  }
  process_->stop(SIGINT, kStopTimeout);
  process_.reset();
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    return std::unexpected("capture file missing: " + file_.string());
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CapturedAudio audio;
  audio.channels = channels_;
  audio.rate = rate_;
  const std::size_t frame_bytes = sizeof(float) * channels_;
  // Drops a partly written last frame: with 8 channels a frame is 32 bytes, so 100 bytes keep 96,
  // which is 24 samples or 3 frames.
  const std::size_t whole = bytes.size() - bytes.size() % frame_bytes;
  audio.samples.resize(whole / sizeof(float));
  std::memcpy(audio.samples.data(), bytes.data(), whole);
  return audio;
}

// Sinks load in the given order; on the first failure the server is destroyed here, and its
// destructor stops the daemon and any feeders already started and removes the folder.
Expected<std::unique_ptr<PulseServer>> PulseServer::start(std::vector<NullSink> sinks,
                                                          ServerOptions options) {
  std::unique_ptr<PulseServer> server(new PulseServer());
  server->options_ = options;
  if (auto launched = server->launch(); !launched) {
    return std::unexpected(launched.error());
  }
  for (const auto& sink : sinks) {
    if (auto loaded = server->load_sink(sink); !loaded) {
      return std::unexpected(loaded.error());
    }
  }
  return server;
}

Expected<void> PulseServer::launch() {
  // mkdtemp replaces XXXXXX in place, so pattern then holds the new folder's path.
  std::string pattern = (std::filesystem::temp_directory_path() / "rt-pulse.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected("cannot create the daemon's temporary folder");
  }
  folder_ = pattern;
  for (const char* sub : {"run", "cfg", "home"}) {
    std::filesystem::create_directories(folder_ / sub);
    std::filesystem::permissions(folder_ / sub, std::filesystem::perms::owner_all);
  }
  // Same path that spawn_daemon gives the native protocol module as its socket.
  server_ = "unix:" + (folder_ / "run" / "pulse" / "native").string();
  if (auto started = spawn_daemon(); !started) {
    return started;
  }

  // The variables change only after the daemon answers, so a failed launch leaves this process's
  // environment alone and env_set_ false.
  saved_server_ = getenv_copy("PULSE_SERVER");
  saved_cookie_ = getenv_copy("PULSE_COOKIE");
  setenv("PULSE_SERVER", server_.c_str(), 1);
  // The client reads (or creates) a cookie even with anonymous auth: keep it in our folder.
  setenv("PULSE_COOKIE", (folder_ / "cookie").c_str(), 1);
  env_set_ = true;
  return {};
}

// Sink definitions are copied out first because load_sink appends to sinks_, which is cleared
// here; feeders stop before the daemon is killed. Reloaded sinks get new module indexes.
Expected<void> PulseServer::restart() {
  std::vector<NullSink> sinks;
  for (auto& sink : sinks_) {
    sinks.push_back(sink.sink);
    if (sink.keep_alive) {
      sink.keep_alive->stop(SIGTERM, kStopTimeout);
    }
  }
  sinks_.clear();
  if (daemon_) {
    daemon_->stop(SIGKILL, kStopTimeout);
    daemon_.reset();
  }
  if (auto started = spawn_daemon(); !started) {
    return started;
  }
  for (const auto& sink : sinks) {
    if (auto loaded = load_sink(sink); !loaded) {
      return std::unexpected(loaded.error());
    }
  }
  return {};
}

Expected<void> PulseServer::spawn_daemon() {
  const auto socket = folder_ / "run" / "pulse" / "native";

  std::vector<std::string> argv = {"pulseaudio",
                                   "-n",
                                   "--daemonize=no",
                                   "--exit-idle-time=-1",
                                   options_.realtime ? "--realtime=yes" : "--realtime=no",
                                   options_.realtime ? "--high-priority=yes" : "--high-priority=no",
                                   "--use-pid-file=no",
                                   "--disallow-module-loading=no",
                                   "--log-target=file:" + (folder_ / "pulse.log").string(),
                                   "-L",
                                   "module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()};
  auto daemon = ChildProcess::spawn(argv, child_env(), folder_ / "pulse.out", folder_ / "pulse.out");
  if (!daemon) {
    return std::unexpected("cannot start pulseaudio (is the package 'pulseaudio' installed?)");
  }
  daemon_ = std::make_unique<ChildProcess>(std::move(*daemon));

  // Polls every 50 ms for up to kStartTimeout; one pactl info can itself take up to
  // kCommandTimeout, so the last try may end past the deadline.
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  for (;;) {
    // Checked first so a daemon that dies at start is reported with its output at once, not after
    // the whole wait.
    if (!daemon_->running()) {
      return std::unexpected("pulseaudio exited at start:\n" + read_file(folder_ / "pulse.out") + log());
    }
    auto info = run_program({"pactl", "info"}, child_env(), folder_, folder_ / "pactl.err", kCommandTimeout);
    if (info && info->exit_code == 0) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected("pulseaudio did not answer in time:\n" + log());
    }
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

// Feeders stop before the daemon, and the folder holding socket, logs and captures is removed only
// after the children are stopped. Also runs after a failed start, when some members are still
// empty.
PulseServer::~PulseServer() {
  if (env_set_) {
    restore_env("PULSE_SERVER", saved_server_);
    restore_env("PULSE_COOKIE", saved_cookie_);
  }
  for (auto& sink : sinks_) {
    if (sink.keep_alive) {
      sink.keep_alive->stop(SIGTERM, kStopTimeout);
    }
  }
  if (daemon_) {
    daemon_->stop(SIGTERM, kStopTimeout);
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

// Children get exactly this environment: runtime, config and home folders inside the temporary
// folder, so no user configuration or socket is touched.
std::vector<std::string> PulseServer::child_env() const {
  std::vector<std::string> env = {
      "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
      "XDG_CONFIG_HOME=" + (folder_ / "cfg").string(),
      "HOME=" + (folder_ / "home").string(),
      "PULSE_SERVER=" + server_,
      "LANG=C",
  };
  // The fallback applies only when PATH is unset in this process.
  env.push_back("PATH=" + getenv_copy("PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
  return env;
}

// args.at(1) is the subcommand after the inserted "pactl". Standard error of every pactl call is
// appended to one shared pactl.err, so a failure message shows the whole file.
Expected<std::string> PulseServer::pactl(std::vector<std::string> args) {
  args.insert(args.begin(), "pactl");
  auto result = run_program(args, child_env(), folder_, folder_ / "pactl.err", kCommandTimeout);
  if (!result) {
    return std::unexpected("pactl did not run or timed out: " + args.at(1));
  }
  if (result->exit_code != 0) {
    return std::unexpected("pactl " + args.at(1) + " failed (" + std::to_string(result->exit_code) +
                           "): " + read_file(folder_ / "pactl.err"));
  }
  return result->output;
}

Expected<std::uint32_t> PulseServer::load_sink(const NullSink& sink) {
  auto loaded = pactl({"load-module", "module-null-sink", "sink_name=" + sink.name, "format=" + sink.format,
                       "rate=" + std::to_string(sink.rate), "channels=" + std::to_string(sink.channels),
                       "channel_map=" + sink.channel_map,
                       "sink_properties=\"device.description='" + sink.description + "'\""});
  if (!loaded) {
    return std::unexpected(loaded.error());
  }
  // load-module prints the new module's index; from_chars reads leading digits and reports an
  // error when there are none.
  const std::string index_text = trim(*loaded);
  std::uint32_t module = 0;
  const auto parsed = std::from_chars(index_text.data(), index_text.data() + index_text.size(), module);
  if (parsed.ec != std::errc{}) {
    return std::unexpected("pactl load-module printed no module index: " + index_text);
  }
  // A bad argument can leave the daemon without the sink: check that it is there.
  auto sinks = pactl({"list", "short", "sinks"});
  if (!sinks || sinks->find(sink.name) == std::string::npos) {
    return std::unexpected("sink " + sink.name + " missing after load-module:\n" + log());
  }

  // An idle null sink makes a new stream wait up to 2 s: keep it busy and restart its clock.
  std::vector<std::string> pacat = {"pacat",
                                    "-d",
                                    sink.name,
                                    "--raw",
                                    "--format=float32le",
                                    "--rate=" + std::to_string(sink.rate),
                                    "--channels=" + std::to_string(sink.channels),
                                    "--channel-map=" + sink.channel_map};
  if (sink.keep_alive_latency) {
    pacat.push_back("--latency-msec=" + std::to_string(sink.keep_alive_latency->count()));
  }
  // Raw /dev/zero read as float32le is an endless run of 0.0 samples, so the feeder plays silence.
  pacat.emplace_back("/dev/zero");
  auto keep_alive = ChildProcess::spawn(pacat, child_env(), folder_ / ("keep-alive-" + sink.name + ".out"),
                                        folder_ / ("keep-alive-" + sink.name + ".out"));
  if (!keep_alive) {
    return std::unexpected("cannot start pacat for " + sink.name);
  }
  // Stored before the suspend toggles, so if they fail the feeder is still owned by sinks_ and
  // stopped by the destructor.
  LoadedSink entry{sink, module, std::make_unique<ChildProcess>(std::move(*keep_alive))};
  sinks_.push_back(std::move(entry));
  // Suspending with 1 and resuming with 0 restarts the sink's clock now that the feeder plays.
  for (const char* state : {"1", "0"}) {
    if (auto suspended = pactl({"suspend-sink", sink.name, state}); !suspended) {
      return std::unexpected(suspended.error());
    }
  }
  return module;
}

// The pointer points into sinks_ and stays valid only until sinks_ changes.
const PulseServer::LoadedSink* PulseServer::find(std::string_view name) const {
  for (const auto& sink : sinks_) {
    if (sink.sink.name == name) {
      return &sink;
    }
  }
  return nullptr;
}

Expected<void> PulseServer::unload_sink(std::string_view name) {
  const LoadedSink* sink = find(name);
  if (sink == nullptr) {
    return std::unexpected("no sink named " + std::string(name));
  }
  auto unloaded = pactl({"unload-module", std::to_string(sink->module)});
  if (!unloaded) {
    return std::unexpected(unloaded.error());
  }
  // Forgotten, so a sink loaded again under the name is the one found.
  std::erase_if(sinks_, [&](LoadedSink& loaded) {
    if (&loaded != sink) {
      return false;
    }
    if (loaded.keep_alive) {
      loaded.keep_alive->stop(SIGTERM, kStopTimeout);
    }
    return true;
  });
  return {};
}

Expected<std::unique_ptr<Capture>> PulseServer::capture(std::string_view name) {
  const LoadedSink* sink = find(name);
  if (sink == nullptr) {
    return std::unexpected("no sink named " + std::string(name));
  }
  // Shared by every server in the process, so file names stay unique across servers; the first is
  // capture-0.raw.
  static std::atomic<unsigned> counter{0};
  const auto file = folder_ / ("capture-" + std::to_string(counter++) + ".raw");
  // Without the explicit map and --no-remap/--no-remix PulseAudio reshuffles the channels.
  auto process = ChildProcess::spawn(
      {"parec", "-d", sink->sink.name + ".monitor", "--raw", "--format=float32le",
       "--rate=" + std::to_string(sink->sink.rate), "--channels=" + std::to_string(sink->sink.channels),
       "--channel-map=" + sink->sink.channel_map, "--no-remap", "--no-remix", "--latency-msec=20",
       file.string()},
      child_env(), folder_ / "parec.out", folder_ / "parec.out");
  if (!process) {
    return std::unexpected("cannot start parec (is the package 'pulseaudio-utils' installed?)");
  }
  // The file lies in folder_, so it is deleted with the server.
  return std::unique_ptr<Capture>(new Capture(std::make_unique<ChildProcess>(std::move(*process)), file,
                                              sink->sink.channels, sink->sink.rate));
}

// -1 when daemon_ is empty, as after a restart whose pulseaudio could not be spawned.
int PulseServer::daemon_pid() const noexcept {
  return daemon_ ? daemon_->pid() : -1;
}

std::string PulseServer::log() const {
  return read_file(folder_ / "pulse.log");
}

}  // namespace audio::testing
