// telemetry-watch: runs the telemetry provider with every game source and prints what it broadcasts:
// session start, the car-state rate with a sample once a second, session stop.
//
//   telemetry-watch [--seconds S] [--json] [--shm-prefix P] [--log-level info]
//                   [--record DIR] [--replay FILE | --embedded NAME]
//                   [--ports FILE] [--documents DIR] [--ac-game ADDRESS:PORT]
//
// --ports FILE loads the per-game UDP endpoint file (created with its default text when missing);
// --documents DIR is where the UDP games' settings files are looked for (default: Documents);
// --ac-game is Assetto Corsa's remote-telemetry address (default 127.0.0.1:9996).
// --record DIR records the broadcast sessions into DIR (one gzip JSON-lines file per session); the
// file is completed on session stop and on exit. --replay FILE plays a recording, --embedded NAME one
// of the stored recordings ("ABS", "ACC Game", "Engine", "Gearshift", "Road Feel", "WheelSlip"); a
// recording that cannot be played ends the program with its error (exit code 1).
//
// --json prints every car state as its JSON line on standard output; the other lines (and anything
// the sources write to standard output) then go to standard error, so standard output stays JSON.
// Times are the monotonic clock in ms, comparable with fakegame's lines.
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/stdout_color_sinks.h>

#include "gamelink/ports.hpp"
#include "platform/arguments.hpp"
#include "platform/standard_streams.hpp"
#include "support/log.hpp"
#include "telemetry/provider.hpp"
#include "telemetry/recorder.hpp"
#include "telemetry/replay.hpp"
#include "telemetry/replay_embedded.hpp"
#include "telemetry/sources.hpp"

namespace {

std::atomic<bool> g_quit{false};
extern "C" void on_signal(int) {
  g_quit.store(true);
}

double monotonic_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string sample_text(const telemetry::CarState& s) {
  char line[512];
  std::snprintf(line, sizeof line,
                "game %s, lap %u, speed %.1f km/h, rpm %d, gear %s, abs %s, steering %.2f deg (%.4f rad), "
                "throttle %.2f, brake %.2f, clutch %.2f, yaw delta %.4f, slip FL %.3f, suspension FL %.4f, "
                "%.2f ms since last",
                s.game ? std::string(telemetry::game_short_name(*s.game)).c_str() : "-", s.lap,
                static_cast<double>(s.speed_kph), s.rpm, s.gear ? std::to_string(*s.gear).c_str() : "-",
                s.abs ? "on" : "off", static_cast<double>(s.driver_input.steering_angle.degrees),
                static_cast<double>(s.driver_input.steering_angle.radians),
                static_cast<double>(s.driver_input.throttle_position),
                static_cast<double>(s.driver_input.brake_position),
                static_cast<double>(s.driver_input.clutch_position), static_cast<double>(s.yaw_delta),
                static_cast<double>(s.wheels.front_left.slip),
                static_cast<double>(s.wheels.front_left.suspension_travel), s.ms_since_last_update);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Prints the sessions and car states of the telemetry provider"};
  double seconds = 0.0;
  bool json = false;
  std::string prefix;
  std::string level = "info";
  app.add_option("--seconds", seconds, "run time in seconds (0: until interrupted)")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--json", json, "print each car state as its JSON line");
  app.add_option("--shm-prefix", prefix, "inserted into the games' mapping names after Local\\ (tests)");
  app.add_option("--log-level", level, "trace, debug, info, warn, error or off");
  std::string record_dir;
  std::string replay_file;
  std::string embedded_name;
  app.add_option("--record", record_dir, "record the sessions into this folder");
  auto* replay_option = app.add_option("--replay", replay_file, "play this recording");
  app.add_option("--embedded", embedded_name, "play this stored recording (\"ACC Game\", \"Engine\", ...)")
      ->excludes(replay_option);
  std::string ports_file;
  std::string documents;
  std::string ac_game;
  app.add_option("--ports", ports_file, "the per-game UDP endpoint file (ports.toml)");
  app.add_option("--documents", documents, "the folder the UDP games' settings files are under");
  app.add_option("--ac-game", ac_game, "Assetto Corsa's address, IPv4:port");
  // UTF-8 arguments, so folder and file names keep every character on Windows too.
  auto arguments = platform::utf8_arguments(argc, argv);
  std::vector<char*> utf8_argv;
  for (auto& argument : arguments) {
    utf8_argv.push_back(argument.data());
  }
  CLI11_PARSE(app, argc, utf8_argv.data());

  FILE* json_out = nullptr;
  FILE* status = stdout;
  if (json) {
    auto taken = platform::take_standard_output();
    if (!taken) {
      std::fprintf(stderr, "telemetry-watch: %s\n", taken.error().c_str());
      return 1;
    }
    json_out = *taken;
    status = stderr;
  }
  support::configure_logging({std::make_shared<spdlog::sinks::stderr_color_sink_mt>()}, level);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  const auto say = [&](const std::string& line) {
    std::fprintf(status, "%s (monotonic %.3f ms)\n", line.c_str(), monotonic_ms());
    std::fflush(status);
  };

  telemetry::SourceOptions options;
  options.mapping_prefix = prefix;
  if (!ports_file.empty()) {
    gamelink::init_ports_config(platform::path_from_utf8(ports_file));
  }
  if (!documents.empty()) {
    options.udp.documents = platform::path_from_utf8(documents);
  }
  if (!ac_game.empty()) {
    const auto colon = ac_game.rfind(':');
    const auto ip = platform::IpAddress::parse_v4(ac_game.substr(0, colon));
    int port = -1;
    if (colon != std::string::npos) {
      port = std::atoi(ac_game.c_str() + colon + 1);
    }
    if (!ip || port <= 0 || port > 65535) {
      say("telemetry-watch: --ac-game wants IPv4:port, got '" + ac_game + "'");
      return 2;
    }
    options.ac_game = platform::SocketAddress{*ip, static_cast<std::uint16_t>(port)};
  }
  auto sources = telemetry::make_sources(options);
  const auto replay = telemetry::replay_controller(sources);
  telemetry::TelemetryProvider provider(std::move(sources));
  auto receiver = provider.subscribe();

  // Declared after the provider: destroyed first, which completes the file being written.
  std::optional<telemetry::Recorder> recorder;
  if (!record_dir.empty()) {
    recorder.emplace([&provider] { return provider.subscribe(); }, platform::path_from_utf8(record_dir));
    if (auto started = recorder->start(provider.current_session()); !started) {
      say("telemetry-watch: cannot record: " + started.error().message);
      return 1;
    }
    say("telemetry-watch: recording into " + record_dir);
  }
  if (!replay_file.empty() || !embedded_name.empty()) {
    auto file = replay_file.empty() ? telemetry::embedded_replay_file(embedded_name)
                                    : telemetry::ReplayFile::open(platform::path_from_utf8(replay_file));
    auto started =
        file ? replay->start(std::move(*file)) : telemetry::ReplayStartResult(std::unexpected(file.error()));
    if (!started) {
      say("telemetry-watch: cannot replay: " + started.error().text());
      return 1;
    }
    say("telemetry-watch: replaying " + telemetry::log_text(*started));
  }
  say("telemetry-watch: waiting for a game");

  const auto start = std::chrono::steady_clock::now();
  auto window_start = start;
  std::uint64_t in_window = 0;
  std::uint64_t in_session = 0;
  std::optional<telemetry::CarState> last;
  std::string json_line;
  while (!g_quit.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (seconds > 0.0 && now - start >= std::chrono::duration<double>(seconds)) {
      break;
    }
    if (now - window_start >= std::chrono::seconds(1)) {
      if (in_window > 0 && last) {
        const double span = std::chrono::duration<double>(now - window_start).count();
        say("car states: " + std::to_string(static_cast<int>(static_cast<double>(in_window) / span + 0.5)) +
            "/s; sample: " + sample_text(*last));
      }
      window_start = now;
      in_window = 0;
    }
    auto received = receiver.recv(std::chrono::milliseconds(100));
    if (received.lagged > 0) {
      say("lagged: " + std::to_string(received.lagged) + " messages lost");
    }
    if (!received.message) {
      if (received.status == support::RecvStatus::Closed) {
        break;
      }
      continue;
    }
    std::visit(
        [&](const auto& message) {
          using T = std::decay_t<decltype(message)>;
          if constexpr (std::is_same_v<T, telemetry::StartSession>) {
            in_session = 0;
            say("session start: " + telemetry::log_text(message.session));
          } else if constexpr (std::is_same_v<T, telemetry::CarState>) {
            ++in_window;
            ++in_session;
            last = message;
            if (json_out != nullptr) {
              json_line.clear();
              telemetry::write_json(json_line, message);
              json_line.push_back('\n');
              std::fwrite(json_line.data(), 1, json_line.size(), json_out);
              std::fflush(json_out);
            }
          } else {
            say("session stop after " + std::to_string(in_session) + " car states");
          }
        },
        *received.message);
  }
  say("telemetry-watch: done");
  return 0;
}
