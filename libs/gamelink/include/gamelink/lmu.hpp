#pragma once
// The Le Mans Ultimate reader: attaches to eight of the buffers our game plug-in publishes
// (gamelink/lmu_contract.hpp), waits until one of them changes and hands out consistent copies.
//
// A copy is accepted only under the version protocol; a writer caught mid-update is waited for,
// yielding between tries, and a buffer that stays inside an update (a crashed or paused writer) ends
// the read with an error. Buffers smaller than their layout are never opened. Copies are immutable
// and shared: the caller may keep them as long as it likes. A reader belongs to one thread at a time.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gamelink/ac_wait.hpp"
#include "gamelink/frame_pacer.hpp"
#include "gamelink/lmu_contract.hpp"
#include "gamelink/shared_memory.hpp"
#include "support/result.hpp"

namespace gamelink {

// How long a copy keeps trying (a writer inside an update, or one that changes the buffer during every
// copy) before it gives up.
inline constexpr std::chrono::milliseconds kLmuStuckAfter{50};
// The wait between two passes that found nothing new, until the game's frame interval is known.
inline constexpr std::chrono::milliseconds kLmuNoChangeWait{1};
inline constexpr std::chrono::milliseconds kLmuOpenRetry{250};

// Why a read gave no buffer set: the caller's budget, or a buffer whose writer stays inside an update.
struct LmuStuckWriter {
  std::string message;  // "copy LMU Telemetry buffer: ..."
  friend bool operator==(const LmuStuckWriter&, const LmuStuckWriter&) = default;
};
using LmuReadError = std::variant<WaitEnd, LmuStuckWriter>;

// Copies `out.size()` bytes from the start of `buffer` under the version protocol: begin equal to end
// before the copy and begin unchanged after it. `what` names the buffer in the error.
support::Result<void, LmuReadError> lmu_copy_consistent(std::span<const std::byte> buffer,
                                                        std::span<std::byte> out, std::string_view what,
                                                        const WaitBudget& budget);

// The copies. Texts stay as published (char arrays); decode them with decode_cp1252. The game's
// records are kept whole, under the names the copies give them.
using LmuVehicleEntry = lmu::VehicleTelemetry;  // one vehicle's telemetry, with its four wheels
using LmuWheelEntry = lmu::WheelTelemetry;
using LmuScoringVehicle = lmu::VehicleScoring;

struct LmuTelemetryCopy {
  std::int32_t version = 0;
  std::vector<LmuVehicleEntry> vehicles;  // the first n slots, n = the count cut to 0..128
};
struct LmuScoringCopy {
  std::int32_t version = 0;
  lmu::ScoringInfo info{};
  // The first n slots, n = the session's vehicle count cut to 0..128. Position, velocity,
  // acceleration and rotation read 0 (the telemetry entry of the same id carries them).
  std::vector<LmuScoringVehicle> vehicles;
};
struct LmuRulesCopy {
  std::int32_t version = 0;
  lmu::TrackRules rules{};
  std::vector<lmu::TrackRulesAction> actions;            // the first n, n = the action count cut to 0..128
  std::vector<lmu::TrackRulesParticipant> participants;  // n = the participant count cut to 0..128
};
struct LmuVersionCopy {  // MultiRules, PitInfo, Weather: change detection only
  std::int32_t version = 0;
};
struct LmuForceFeedbackCopy {
  double force = 0;
};
struct LmuExtendedCopy {
  std::int32_t version = 0;
  lmu::ExtendedBuffer extended{};  // the first 10,144 bytes; the mask and input flags read 0
};

// Builds a copy from a consistent private image of the buffer.
[[nodiscard]] LmuTelemetryCopy lmu_telemetry_from(
    std::span<const std::byte, sizeof(lmu::TelemetryBuffer)> image);
[[nodiscard]] LmuScoringCopy lmu_scoring_from(std::span<const std::byte, sizeof(lmu::ScoringBuffer)> image);
[[nodiscard]] LmuRulesCopy lmu_rules_from(std::span<const std::byte, sizeof(lmu::RulesBuffer)> image);
[[nodiscard]] LmuExtendedCopy lmu_extended_from(std::span<const std::byte, lmu::kExtendedReadSize> image);

// What a read returns: the latest copy of each of the eight buffers.
struct LmuBufferSet {
  std::shared_ptr<const LmuTelemetryCopy> telemetry;
  std::shared_ptr<const LmuScoringCopy> scoring;
  std::shared_ptr<const LmuRulesCopy> rules;
  std::shared_ptr<const LmuVersionCopy> multi_rules;
  std::shared_ptr<const LmuForceFeedbackCopy> force_feedback;
  std::shared_ptr<const LmuVersionCopy> pit_info;
  std::shared_ptr<const LmuVersionCopy> weather;
  std::shared_ptr<const LmuExtendedCopy> extended;
};

class LmuReader {
 public:
  // Opens Telemetry, Scoring, Rules, MultiRules, ForceFeedback, PitInfo, Weather and Extended (names
  // with `prefix`, see lmu::mapping_name), each retried every 250 ms until it exists with at least its
  // layout's size, then takes a first copy of each. Ends only when the budget does.
  [[nodiscard]] static support::Result<LmuReader, WaitEnd> open(std::string_view prefix,
                                                                const WaitBudget& budget);

  LmuReader(LmuReader&&) noexcept = default;
  LmuReader& operator=(LmuReader&&) noexcept = default;

  // Waits until at least one buffer has a new version, copies what changed and ForceFeedback, and
  // returns the latest copies. Passes are kLmuNoChangeWait apart until the interval of the game's
  // telemetry steps is known, then as the reader's FramePacer says.
  support::Result<LmuBufferSet, LmuReadError> read(const WaitBudget& budget);

 private:
  static constexpr std::size_t kMapped = 8;
  explicit LmuReader(std::array<Mapping, kMapped> views);
  support::Result<void, LmuReadError> copy(std::size_t index, const WaitBudget& budget);

  // Declared so that the copies are released before the mappings.
  std::array<Mapping, kMapped> views_;
  LmuBufferSet current_;
  // A buffer's private image while its copy is made: one for all, made once (the telemetry image is
  // 241,680 bytes, which a fresh vector would zero on every copy). Only the part a copy took is valid.
  std::vector<std::byte> image_;
  // Paced by the Telemetry buffer: the plug-in publishes one version per physics step of the game.
  FramePacer pacer_{kLmuNoChangeWait};
};

// The writer side of the version protocol over a buffer's memory (the plug-in and the fake game).
// begin: repairs a cut-off update (end := begin), then increments begin. end: increments end, and
// when begin differs afterwards (another writer moved it) sets begin := end. Each returns the
// counters it found out of sync before repairing them, for the writer's trace; nothing when they were
// in step.
std::optional<lmu::VersionBlock> lmu_begin_update(std::span<std::byte> buffer);
std::optional<lmu::VersionBlock> lmu_end_update(std::span<std::byte> buffer);

}  // namespace gamelink
