#pragma once
// The provider's candidate list: one source per supported game plus the replay, in candidate order.
#include <optional>
#include <string>
#include <vector>

#include "gamelink/udp_settings.hpp"
#include "platform/udp_socket.hpp"
#include "support/clock.hpp"
#include "telemetry/source.hpp"

namespace telemetry {

struct SourceOptions {
  support::Clock* clock = &support::system_clock();
  // Inserted into the games' mapping and event names after "Local\" (tests and fake games keep
  // apart with it); empty for the games' own names.
  std::string mapping_prefix;
  // The UDP games' settings folder and endpoint file (defaults: Documents, the process-wide file).
  gamelink::UdpReaderOptions udp;
  // Assetto Corsa's address (default 127.0.0.1:9996).
  std::optional<platform::SocketAddress> ac_game;
};

// The eleven candidates: ACC, AC, ACEVO, ACRally, AMS2, iRacing, F1, LMU, PMR, R3E, Replay. Sources
// whose readers are not part of this build run their polling loops (texts, time-outs) but never
// connect; the replay plays what its controller starts (replay_controller(), telemetry/replay.hpp).
[[nodiscard]] std::vector<TelemetrySource> make_sources(const SourceOptions& options = {});

// One source by kind (the same as make_sources builds).
[[nodiscard]] TelemetrySource make_source(SourceKind kind, const SourceOptions& options = {});

}  // namespace telemetry
