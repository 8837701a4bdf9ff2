#pragma once
// SessionInfo: a running session; also the header line of a recording.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/json_reader.hpp"
#include "telemetry/game.hpp"

namespace support::json {
class RecordType;
}

namespace telemetry {

struct SessionInfo {
  Game game = Game::AssettoCorsa;
  // 0 for every live source; a replay reports its recording's version.
  std::uint8_t telemetry_version = 0;
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

// {"game":"ACC","telemetry_version":0}
void write_json(std::string& out, const SessionInfo& session);
[[nodiscard]] std::string to_json(const SessionInfo& session);
// Object or array form; a null or missing game is refused.
support::json::Result<SessionInfo> session_info_from_json(std::string_view text);

// "SessionInfo { game: AssettoCorsaCompetizione, telemetry_version: 0 }"
[[nodiscard]] std::string log_text(const SessionInfo& session);

const support::json::RecordType& json_record(std::type_identity<SessionInfo>);

}  // namespace telemetry
