#pragma once
// The RaceRoom and Automobilista 2 sources: PollingSource game policies over their shared-memory
// readers, with the conversions that run the slip estimators on every page.
//
// RaceRoom: an attempt opens "$R3E" and accepts it only with a supported API version. Automobilista 2:
// an attempt opens "$pcars2$" once the game is in a session; each poll takes one new game frame.
#include <string>

#include "gamelink/ams2.hpp"
#include "gamelink/r3e.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/source.hpp"

namespace telemetry {

[[nodiscard]] CarState car_state_from_r3e(const gamelink::R3ePage& page, double ms_since_last_update);
[[nodiscard]] CarState car_state_from_ams2(const gamelink::Ams2Page& page, double ms_since_last_update,
                                           support::Uint128 ms_since_epoch);

class R3eGame : public GamePolicyTypes<SourceKind::R3e, gamelink::R3eClient, gamelink::R3ePage> {
 public:
  explicit R3eGame(const std::string& mapping_prefix = {})
      : name_(gamelink::r3e_mapping_name(mapping_prefix)) {}
  Connected connect(const gamelink::WaitBudget& budget) const;
  Polled read(Client& client, const gamelink::WaitBudget& budget) const;
  CarState convert(const Sample& sample, const CarState* previous, double ms,
                   support::Uint128 epoch_ms) const;

 private:
  std::string name_;
};

class Ams2Game : public GamePolicyTypes<SourceKind::Ams2, gamelink::Ams2Client, gamelink::Ams2Page> {
 public:
  explicit Ams2Game(const std::string& mapping_prefix = {})
      : name_(gamelink::ams2_mapping_name(mapping_prefix)) {}
  Connected connect(const gamelink::WaitBudget& budget) const;
  Polled read(Client& client, const gamelink::WaitBudget& budget) const;
  CarState convert(const Sample& sample, const CarState* previous, double ms,
                   support::Uint128 epoch_ms) const;

 private:
  std::string name_;
};

}  // namespace telemetry
