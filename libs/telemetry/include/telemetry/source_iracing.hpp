#pragma once
// The iRacing source: connects to the game's mapping and data-valid event, hands each new data line
// to the conversion, which reads the variables by name.
//
// A sample without a "Speed" or "RPM" variable of float or double type cannot be converted and is
// treated as no sample. A session whose WeekendInfo.SimMode is a text other than "full" (the player
// watches a replay) gives empty car states.
#include <optional>
#include <string>

#include "gamelink/iracing.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/source.hpp"

namespace telemetry {

// The conversion of one sample.
[[nodiscard]] CarState car_state_from_iracing(const gamelink::IracingSample& sample,
                                              double ms_since_last_update, support::Uint128 ms_since_epoch);

// Typed reads of the conversion (first element, nothing for another type or a missing variable).
// Gear: an integer, or a character (0 to 255); a value only within -128..127.
[[nodiscard]] std::optional<std::int32_t> read_iracing_gear(const gamelink::IracingSample& sample,
                                                            std::string_view name);
// Flag: a character or boolean, true when its byte is not 0.
[[nodiscard]] std::optional<bool> read_iracing_flag(const gamelink::IracingSample& sample,
                                                    std::string_view name);
// Unsigned: a bit field only (the game publishes "Lap" as an integer, which reads as nothing: lap 0).
[[nodiscard]] std::optional<std::uint32_t> read_iracing_unsigned(const gamelink::IracingSample& sample,
                                                                 std::string_view name);
// The car state's rpm of the game's "RPM": as radians a second truncated, times 10 (6000 gives 6280,
// 95 gives 90); a product beyond 32 bits wraps; no finite number gives 0.
[[nodiscard]] std::int32_t iracing_rpm(double rpm);

// The game policy for PollingSource. `mapping_prefix` selects the mapping and event names (empty:
// the game's own).
class IracingGame
    : public GamePolicyTypes<SourceKind::IRacing, gamelink::IracingClient, gamelink::IracingSample> {
 public:
  explicit IracingGame(const std::string& mapping_prefix = {})
      : names_(gamelink::iracing_names(mapping_prefix)) {}
  Connected connect(const gamelink::WaitBudget& budget) const;
  Polled read(Client& client, const gamelink::WaitBudget& budget) const;
  CarState convert(const Sample& sample, const CarState* previous, double ms,
                   support::Uint128 epoch_ms) const;

 private:
  gamelink::IracingNames names_;
};

}  // namespace telemetry
