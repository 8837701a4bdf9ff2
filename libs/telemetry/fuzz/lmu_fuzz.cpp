// Fuzzes the Le Mans Ultimate copies and conversion: the input is laid over the start of a Scoring
// image, the rest over a Telemetry image (both otherwise zero); the copies run under the version
// guard and the conversion takes the player from them, twice (the second with a moved ABS clock).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gamelink/lmu.hpp"
#include "support/clock.hpp"
#include "telemetry/source_lmu.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace lmu = gamelink::lmu;
  std::vector<std::byte> scoring(sizeof(lmu::ScoringBuffer));
  std::vector<std::byte> telemetry(sizeof(lmu::TelemetryBuffer));
  const std::size_t split = std::min<std::size_t>(size / 2, scoring.size());
  std::memcpy(scoring.data(), data, split);
  std::memcpy(telemetry.data(), data + split, std::min(size - split, telemetry.size()));

  support::VirtualClock clock;
  const auto budget = gamelink::WaitBudget::from_now(clock, std::chrono::nanoseconds{0});
  std::vector<std::byte> scoring_copy(scoring.size());
  std::vector<std::byte> telemetry_copy(telemetry.size());
  if (!gamelink::lmu_copy_consistent(scoring, scoring_copy, "Scoring", budget) ||
      !gamelink::lmu_copy_consistent(telemetry, telemetry_copy, "Telemetry", budget)) {
    return 0;
  }
  gamelink::LmuBufferSet set;
  set.scoring = std::make_shared<const gamelink::LmuScoringCopy>(gamelink::lmu_scoring_from(
      std::span<const std::byte>(scoring_copy).first<sizeof(lmu::ScoringBuffer)>()));
  set.telemetry = std::make_shared<const gamelink::LmuTelemetryCopy>(gamelink::lmu_telemetry_from(
      std::span<const std::byte>(telemetry_copy).first<sizeof(lmu::TelemetryBuffer)>()));
  telemetry::LmuAbsState abs;
  (void)telemetry::car_state_from_lmu(set, 1.0, 0, abs, clock.steady_now());
  clock.advance(std::chrono::milliseconds{10});
  (void)telemetry::car_state_from_lmu(set, 1.0, 0, abs, clock.steady_now());
  return 0;
}
