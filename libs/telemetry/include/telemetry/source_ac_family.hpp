#pragma once
// The Assetto Corsa family sources: ACC, AC Evo and AC Rally over their shared-memory pages.
//
// Connection attempts (each under the source's 1 s attempt time-out, pages retried every 250 ms):
//  - ACC opens graphics, waits in 100 ms steps until its status is replay, live or pause, opens
//    physics and static, and accepts the static page when its shared-memory version is 1.8 or later;
//  - AC Rally opens physics, graphics, static (the ACC layouts) and refuses game versions "1.*";
//  - AC Evo does the same on its own pages, printing one-word progress lines to standard output.
// A refused page set is released (static, physics, graphics), and the attempt tries again after 1 s.
// ACC and AC Rally read the same mappings and tell their games apart only by these checks.
#include <cstdint>
#include <optional>
#include <string>

#include "gamelink/ac_client.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/source.hpp"

namespace telemetry {

// Steering lock of an ACC car model, in degrees of wheel rotation, by the graphics page's player car
// id; 360 for every id the table does not list.
[[nodiscard]] float acc_steering_lock(std::int32_t car_id);

// The conversion of one page set. `previous` is the copy's last car state (its heading gives the yaw
// change): the empty car state (heading 0) before a session's first sample, as nullptr also reads.
[[nodiscard]] CarState car_state_from_ac_family(Game game, const gamelink::AcPhysics& physics,
                                                const gamelink::AccGraphics& graphics,
                                                const CarState* previous, double ms_since_last_update,
                                                support::Uint128 ms_since_epoch);
[[nodiscard]] CarState car_state_from_ac_family(const gamelink::AcPhysics& physics,
                                                const gamelink::AcEvoGraphics& graphics,
                                                const CarState* previous, double ms_since_last_update,
                                                support::Uint128 ms_since_epoch);

// The yaw rule: d = |heading| - |previous heading|; d - 180 when d > 180, else d.
[[nodiscard]] float ac_yaw_delta(float heading_degrees, float previous_heading_degrees);

// Game policies for PollingSource. `mapping_prefix` selects the mapping names (empty: the games' own).
class AccGame : public GamePolicyTypes<SourceKind::Acc, gamelink::AcClient, gamelink::AcPages> {
 public:
  explicit AccGame(const std::string& mapping_prefix = {})
      : names_(gamelink::acc_mapping_names(mapping_prefix)) {}
  Connected connect(const gamelink::WaitBudget& budget) const;
  Polled read(Client& client, const gamelink::WaitBudget& budget) const;
  CarState convert(const Sample& sample, const CarState* previous, double ms,
                   support::Uint128 epoch_ms) const;

 private:
  gamelink::AcMappingNames names_;
};

class AcRallyGame : public GamePolicyTypes<SourceKind::AcRally, gamelink::AcClient, gamelink::AcPages> {
 public:
  explicit AcRallyGame(const std::string& mapping_prefix = {})
      : names_(gamelink::acc_mapping_names(mapping_prefix)) {}
  Connected connect(const gamelink::WaitBudget& budget) const;
  Polled read(Client& client, const gamelink::WaitBudget& budget) const;
  CarState convert(const Sample& sample, const CarState* previous, double ms,
                   support::Uint128 epoch_ms) const;

 private:
  gamelink::AcMappingNames names_;
};

class AcEvoGame : public GamePolicyTypes<SourceKind::AcEvo, gamelink::AcEvoClient, gamelink::AcEvoPages> {
 public:
  explicit AcEvoGame(const std::string& mapping_prefix = {})
      : names_(gamelink::evo_mapping_names(mapping_prefix)) {}
  Connected connect(const gamelink::WaitBudget& budget) const;
  Polled read(Client& client, const gamelink::WaitBudget& budget) const;
  CarState convert(const Sample& sample, const CarState* previous, double ms,
                   support::Uint128 epoch_ms) const;

 private:
  gamelink::AcMappingNames names_;
};

}  // namespace telemetry
