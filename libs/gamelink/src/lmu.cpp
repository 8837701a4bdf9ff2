/*
 * Reads the game's shared-memory buffers into immutable snapshots. The two 32-bit counters at the
 * start of each buffer (begin at byte 0, end at byte 4) serve as a version check: a copy counts
 * only if begin equals end before it and begin is unchanged after it. LmuReader::open waits for
 * every mapping to exist at its listed size and takes a first consistent copy of each.
 * LmuReader::read then peeks at the counters, recopies only the buffers whose version moved, paces
 * itself on telemetry steps, and recopies force feedback last on every call. copy_under_versions
 * holds the retry protocol shared by mapped views and in-memory spans. lmu_begin_update and
 * lmu_end_update work the same counters from the writer's side.
 */
#include "gamelink/lmu.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

namespace gamelink {

namespace {

using lmu::Buffer;

// The counters are read and written as 32-bit atomics in memory another process shares; the views are
// read-only, so the builtins (which accept a pointer to const for loads) stand in for atomic_ref.
std::int32_t load_counter(const std::byte* at) {
  // The acquire load keeps the data reads that follow from being ordered before the counter read.
  return __atomic_load_n(reinterpret_cast<const std::int32_t*>(at), __ATOMIC_ACQUIRE);
}

// Writable counter pointer for the writer-side helpers. Nothing checks bounds, so the span must
// reach offset + 4.
std::int32_t* counter(std::span<std::byte> buffer, std::size_t offset) {
  return reinterpret_cast<std::int32_t*>(buffer.data() + offset);
}

// The eight buffers the reader maps, with how much of each a copy takes. Of Telemetry and Scoring
// only the vehicle slots their count names are copied (the copies keep no others): `count_at` is
// where that count is, `records_at` and `record_size` where the slots are.
struct Mapped {
  // Buffer identifies the buffer, and lmu::buffer_info(buffer) gives its name and minimum mapping
  // size.
  Buffer buffer;
  // Bytes copied into the reader's image, version block included.
  std::size_t read_size;
  std::size_t count_at = 0;
  std::size_t records_at = 0;
  // Zero for buffers without vehicle slots; a zero record_size means the whole read_size is
  // copied.
  std::size_t record_size = 0;
};
// The row order must match Index, because views_, LmuReader::copy and version_of all pick a buffer
// by its position here.
constexpr std::array<Mapped, 8> kMappedBuffers = {{
    {Buffer::Telemetry, sizeof(lmu::TelemetryBuffer), offsetof(lmu::TelemetryBuffer, vehicle_count),
     offsetof(lmu::TelemetryBuffer, vehicles), sizeof(lmu::VehicleTelemetry)},
    {Buffer::Scoring, sizeof(lmu::ScoringBuffer),
     offsetof(lmu::ScoringBuffer, info) + offsetof(lmu::ScoringInfo, vehicle_count),
     offsetof(lmu::ScoringBuffer, vehicles), sizeof(lmu::VehicleScoring)},
    {Buffer::Rules, sizeof(lmu::RulesBuffer)},
    {Buffer::MultiRules, 12},
    {Buffer::ForceFeedback, sizeof(lmu::ForceFeedbackBuffer)},
    {Buffer::PitInfo, 8},
    {Buffer::Weather, 8},
    {Buffer::Extended, lmu::kExtendedReadSize},
}};
// Positions in kMappedBuffers, not Buffer values: Buffer also has entries such as Graphics and the
// control buffers, which are not mapped.
enum Index : std::size_t {
  kTelemetry,
  kScoring,
  kRules,
  kMultiRules,
  kForceFeedback,
  kPitInfo,
  kWeather,
  kExtended
};

// memcpy reads a T at any offset of a byte image, aligned or not. The caller must keep offset +
// sizeof(T) inside `bytes`.
template <class T>
T from_bytes(std::span<const std::byte> bytes, std::size_t offset = 0) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// A garbled count can never size a copy past its slots: -3 becomes 0, and anything above
// lmu::kMaxVehicles becomes kMaxVehicles.
std::size_t clamp_count(std::int32_t count) {
  return static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, lmu::kMaxVehicles));
}

// The version of the snapshot already held, which read() compares with the live begin counter.
// Force feedback keeps no version and falls to the default of 0, but read() never asks for it.
std::int32_t version_of(const LmuBufferSet& set, std::size_t index) {
  switch (index) {
    case kTelemetry:
      return set.telemetry->version;
    case kScoring:
      return set.scoring->version;
    case kRules:
      return set.rules->version;
    case kMultiRules:
      return set.multi_rules->version;
    case kPitInfo:
      return set.pit_info->version;
    case kWeather:
      return set.weather->version;
    case kExtended:
      return set.extended->version;
    default:
      return 0;
  }
}

}  // namespace

// Rows are indexed by Buffer's underlying value, so they must follow Buffer's order. The size
// column is the minimum length open() waits for before it uses a mapping.
const lmu::BufferInfo& lmu::buffer_info(Buffer buffer) {
  static const std::array<BufferInfo, kBufferCount> kTable = {{
      {"Telemetry", 241'680, false, 1},
      {"Scoring", 75'312, false, 2},
      {"Rules", 45'272, false, 4},
      {"MultiRules", 39'792, false, 8},
      {"ForceFeedback", 16, false, 16},
      {"Graphics", 272, false, 32},
      {"PitInfo", 340, false, 64},
      {"Weather", 632, false, 128},
      {"HWControl", 116, true, 0},
      {"WeatherControl", 628, true, 0},
      {"RulesControl", 45'272, true, 0},
      {"PluginControl", 20, true, 0},
      {"Extended", 10'152, false, 0},
  }};
  // No range check: `buffer` must be below kBufferCount.
  return kTable[static_cast<std::size_t>(buffer)];
}

// For example, prefix "" and Buffer::Telemetry give "$LMU_tarvik_Telemetry$".
std::string lmu::mapping_name(Buffer buffer, std::string_view prefix) {
  return std::string(prefix) + "$LMU_tarvik_" + std::string(buffer_info(buffer).word) + "$";
}

namespace {

// Short mappings are reported as a stuck writer rather than a WaitEnd, so open() answers them by
// reopening all views instead of giving up.
LmuReadError shorter_than_layout(std::string_view what) {
  return LmuReadError{
      LmuStuckWriter{"copy LMU " + std::string(what) + " buffer: the mapping is shorter than its layout"}};
}

// The version protocol over any byte source: `counters()` yields {begin, end} (nothing when the source
// has shrunk), `data(out)` copies bytes 8.. of the buffer into `out` (false when it has shrunk).
template <class Counters, class Data>
support::Result<void, LmuReadError> copy_under_versions(Counters counters, Data data,
                                                        std::span<std::byte> out, std::string_view what,
                                                        const WaitBudget& budget) {
  // The start of the kLmuStuckAfter deadline, shared by both kinds of stall below.
  const auto started = std::chrono::steady_clock::now();
  while (true) {
    const auto before = counters();
    if (!before) {
      return support::fail(shorter_than_layout(what));
    }
    const auto [begin, end] = *before;
    // Equal counters mean no update is in progress. Otherwise the loop waits for the writer to
    // finish before it copies anything.
    if (begin == end) {
      // Only the data after the 8-byte version block is taken from the source. The block in `out`
      // is written afterwards from begin.
      if (!data(out.subspan(8))) {
        return support::fail(shorter_than_layout(what));
      }
      // The fence keeps the second counter read after the data copy, so a writer that started
      // during the copy is seen.
      std::atomic_thread_fence(std::memory_order_acquire);
      // A writer that started meanwhile has moved begin before touching the data.
      const auto after = counters();
      if (!after) {
        return support::fail(shorter_than_layout(what));
      }
      // Comparing begin alone is enough, because a writer raises begin before it changes any data.
      if (after->first == begin) {
        // Both halves of the stored block are set to begin, so the image always carries a settled
        // version.
        std::memcpy(out.data(), &begin, 4);
        std::memcpy(out.data() + 4, &begin, 4);
        return {};
      }
    }
    // Past the deadline the error names the case: begin == end with a failed recheck means updates
    // keep landing during the copy; begin != end means one update never finishes.
    if (std::chrono::steady_clock::now() - started > kLmuStuckAfter) {
      const std::string state = begin == end ? "keeps changing during the copy" : "stays inside an update";
      return support::fail(LmuReadError{
          LmuStuckWriter{"copy LMU " + std::string(what) + " buffer: the writer " + state +
                         " (version begin " + std::to_string(begin) + ", end " + std::to_string(end) + ")"}});
    }
    // The caller's budget is checked on every retry, so a stop or deadline also ends a stalled
    // copy.
    if (auto ended = budget.ended()) {
      return support::fail(LmuReadError{*ended});
    }
    // The loop yields instead of sleeping, because a writer's update is expected to end quickly.
    std::this_thread::yield();
  }
}

using CounterPair = std::pair<std::int32_t, std::int32_t>;

// A mapping is read through copy_to, never in place: a page another process truncates meanwhile is a
// short read, not a SIGBUS.
std::optional<CounterPair> mapping_counters(const Mapping& mapping) {
  std::array<std::byte, 8> bytes;
  if (!mapping.copy_to(0, bytes)) {
    return std::nullopt;
  }
  // begin is at byte 0 and end at byte 4, both native-endian int32.
  return CounterPair{from_bytes<std::int32_t>(bytes), from_bytes<std::int32_t>(bytes, 4)};
}

// Copies `layout`'s part of the buffer into `out`: all of it, or up to the last vehicle slot in use.
// The count is read inside the same version check as the slots, so the two agree.
support::Result<void, LmuReadError> copy_mapping_consistent(const Mapping& mapping, std::span<std::byte> out,
                                                            const Mapped& layout, const WaitBudget& budget) {
  const auto what = lmu::buffer_info(layout.buffer).word;
  // `out` must hold at least the version block, and the mapping must be at least as long as `out`.
  // Otherwise nothing is copied.
  if (out.size() < sizeof(lmu::VersionBlock) || mapping.size() < out.size()) {
    return support::fail(shorter_than_layout(what));
  }
  // For vehicle buffers, the count is read first and only the bytes up to the last used slot are
  // copied. With count 3 the copy covers bytes 8 to records_at + 3 * record_size, and later bytes
  // of `out` keep what an earlier copy left there. The *_from functions read no slot past the
  // count.
  const auto data = [&mapping, &layout](std::span<std::byte> rest) {
    if (layout.record_size != 0) {
      std::array<std::byte, sizeof(std::int32_t)> count;
      if (!mapping.copy_to(layout.count_at, count)) {
        return false;
      }
      const auto used = layout.records_at + clamp_count(from_bytes<std::int32_t>(count)) * layout.record_size;
      rest = rest.first(std::min(rest.size(), used - sizeof(lmu::VersionBlock)));
    }
    return bool(mapping.copy_to(sizeof(lmu::VersionBlock), rest));
  };
  // The counters lambda is called twice per attempt, before and after the data copy.
  return copy_under_versions([&mapping] { return mapping_counters(mapping); }, data, out, what, budget);
}

}  // namespace

// The same protocol over bytes already in memory. The counters are loaded atomically and the data
// is memcpy'd, with the length checked only once, here.
support::Result<void, LmuReadError> lmu_copy_consistent(std::span<const std::byte> buffer,
                                                        std::span<std::byte> out, std::string_view what,
                                                        const WaitBudget& budget) {
  if (out.size() < sizeof(lmu::VersionBlock) || buffer.size() < out.size()) {
    return support::fail(shorter_than_layout(what));
  }
  return copy_under_versions(
      [buffer] {
        return std::optional<CounterPair>{
            CounterPair{load_counter(buffer.data()), load_counter(buffer.data() + 4)}};
      },
      [buffer](std::span<std::byte> rest) {
        std::memcpy(rest.data(), buffer.data() + 8, rest.size());
        return true;
      },
      out, what, budget);
}

// Keeps the version and only the first clamped vehicle_count telemetry slots from the image.
LmuTelemetryCopy lmu_telemetry_from(std::span<const std::byte, sizeof(lmu::TelemetryBuffer)> image) {
  LmuTelemetryCopy copy;
  copy.version = from_bytes<std::int32_t>(image, offsetof(lmu::TelemetryBuffer, version));
  const auto count =
      clamp_count(from_bytes<std::int32_t>(image, offsetof(lmu::TelemetryBuffer, vehicle_count)));
  copy.vehicles.resize(count);
  if (count > 0) {  // an empty vector's data() may be null, which memcpy must not get
    std::memcpy(copy.vehicles.data(), image.data() + offsetof(lmu::TelemetryBuffer, vehicles),
                count * sizeof(lmu::VehicleTelemetry));
  }
  return copy;
}

// Same shape as the telemetry copy, but the scoring info comes along as well. motion and rotation
// are cleared in every copied vehicle, so the copy carries no values for them.
LmuScoringCopy lmu_scoring_from(std::span<const std::byte, sizeof(lmu::ScoringBuffer)> image) {
  LmuScoringCopy copy;
  copy.version = from_bytes<std::int32_t>(image, offsetof(lmu::ScoringBuffer, version));
  copy.info = from_bytes<lmu::ScoringInfo>(image, offsetof(lmu::ScoringBuffer, info));
  const auto count = clamp_count(copy.info.vehicle_count);
  copy.vehicles.resize(count);
  if (count > 0) {
    std::memcpy(copy.vehicles.data(), image.data() + offsetof(lmu::ScoringBuffer, vehicles),
                count * sizeof(lmu::VehicleScoring));
  }
  for (auto& vehicle : copy.vehicles) {
    vehicle.motion = {};
    vehicle.rotation = {};
  }
  return copy;
}

LmuRulesCopy lmu_rules_from(std::span<const std::byte, sizeof(lmu::RulesBuffer)> image) {
  LmuRulesCopy copy;
  copy.version = from_bytes<std::int32_t>(image, offsetof(lmu::RulesBuffer, version));
  copy.rules = from_bytes<lmu::TrackRules>(image, offsetof(lmu::RulesBuffer, rules));
  // Actions and participants are clamped separately, each to kMaxVehicles.
  copy.actions.resize(clamp_count(copy.rules.action_count));
  if (!copy.actions.empty()) {
    std::memcpy(copy.actions.data(), image.data() + offsetof(lmu::RulesBuffer, actions),
                copy.actions.size() * sizeof(lmu::TrackRulesAction));
  }
  copy.participants.resize(clamp_count(copy.rules.participant_count));
  if (!copy.participants.empty()) {
    std::memcpy(copy.participants.data(), image.data() + offsetof(lmu::RulesBuffer, participants),
                copy.participants.size() * sizeof(lmu::TrackRulesParticipant));
  }
  return copy;
}

// Copies the whole extended read size as-is. Its version is the begin counter of its own embedded
// block.
LmuExtendedCopy lmu_extended_from(std::span<const std::byte, lmu::kExtendedReadSize> image) {
  LmuExtendedCopy copy;
  std::memcpy(&copy.extended, image.data(), image.size());
  copy.version = copy.extended.version.begin;
  return copy;
}

// image_ is sized to the largest read_size, so one scratch buffer serves every copy.
LmuReader::LmuReader(std::array<Mapping, kMapped> views)
    : views_(std::move(views)), image_(std::ranges::max(kMappedBuffers, {}, &Mapped::read_size).read_size) {}

// Copies buffer `index` into image_ and swaps in a freshly built const snapshot for that slot.
// Snapshots handed out earlier stay valid. On failure current_ is left as it was.
support::Result<void, LmuReadError> LmuReader::copy(std::size_t index, const WaitBudget& budget) {
  const auto& mapped = kMappedBuffers[index];
  const auto image = std::span(image_).first(mapped.read_size);
  auto copied = copy_mapping_consistent(views_[index], image, mapped, budget);
  if (!copied) {
    return copied;
  }
  const std::span<const std::byte> bytes = image;
  switch (index) {
    case kTelemetry:
      current_.telemetry = std::make_shared<const LmuTelemetryCopy>(
          lmu_telemetry_from(bytes.first<sizeof(lmu::TelemetryBuffer)>()));
      break;
    case kScoring:
      current_.scoring =
          std::make_shared<const LmuScoringCopy>(lmu_scoring_from(bytes.first<sizeof(lmu::ScoringBuffer)>()));
      break;
    case kForceFeedback:
      current_.force_feedback = std::make_shared<const LmuForceFeedbackCopy>(
          LmuForceFeedbackCopy{from_bytes<double>(bytes, offsetof(lmu::ForceFeedbackBuffer, force))});
      break;
    case kRules:
      current_.rules =
          std::make_shared<const LmuRulesCopy>(lmu_rules_from(bytes.first<sizeof(lmu::RulesBuffer)>()));
      break;
    case kExtended:
      current_.extended =
          std::make_shared<const LmuExtendedCopy>(lmu_extended_from(bytes.first<lmu::kExtendedReadSize>()));
      break;
    // MultiRules, PitInfo and Weather keep only their begin counter, the int32 at byte 0 of the
    // image.
    default: {
      auto version = std::make_shared<const LmuVersionCopy>(LmuVersionCopy{from_bytes<std::int32_t>(bytes)});
      (index == kMultiRules ? current_.multi_rules
       : index == kPitInfo  ? current_.pit_info
                            : current_.weather) = std::move(version);
    }
  }
  return {};
}

// Each mapping is opened in turn and retried every kLmuOpenRetry until it exists with at least its
// listed size, with a stop check before each attempt. If any first copy finds a stuck writer,
// every view is dropped and the whole open starts over after one more wait.
support::Result<LmuReader, WaitEnd> LmuReader::open(std::string_view prefix, const WaitBudget& budget) {
  while (true) {
    std::array<Mapping, kMapped> views;
    for (std::size_t i = 0; i < kMapped; ++i) {
      const auto needed = lmu::buffer_info(kMappedBuffers[i].buffer).size;
      while (true) {
        if (budget.stop_token().stop_requested()) {
          return support::fail(WaitEnd::Stopped);
        }
        auto view =
            platform::open_shared_memory_readonly(lmu::mapping_name(kMappedBuffers[i].buffer, prefix));
        // A mapping shorter than its listed size is discarded and looked for again.
        if (view && view->size() >= needed) {
          views[i] = std::move(*view);
          break;
        }
        if (auto end = budget.sleep(kLmuOpenRetry)) {
          return support::fail(*end);
        }
      }
    }
    LmuReader reader(std::move(views));
    bool copied = true;
    // The loop stops at the first failed copy.
    for (std::size_t i = 0; i < kMapped && copied; ++i) {
      auto result = reader.copy(i, budget);
      if (!result) {
        if (const auto* end = std::get_if<WaitEnd>(&result.error())) {
          return support::fail(*end);
        }
        // Only a WaitEnd ends open(). Any other error leads to a retry.
        copied = false;  // a writer stuck mid-update: let go and try again
      }
    }
    if (copied) {
      return reader;
    }
    if (auto end = budget.sleep(kLmuOpenRetry)) {
      return support::fail(*end);
    }
  }
}

// Blocks until at least one versioned buffer has changed, then returns the whole current set.
support::Result<LmuBufferSet, LmuReadError> LmuReader::read(const WaitBudget& budget) {
  // current_.telemetry must already be set, which open()'s first copies ensure.
  const auto telemetry_before = current_.telemetry->version;
  while (true) {
    bool changed = false;
    for (std::size_t i = 0; i < kMapped; ++i) {
      if (i == kForceFeedback) {
        continue;
      }
      // A cheap 8-byte counter peek decides whether a buffer needs a full copy.
      const auto counters = mapping_counters(views_[i]);
      if (!counters) {
        return support::fail(shorter_than_layout(lmu::buffer_info(kMappedBuffers[i].buffer).word));
      }
      const auto [begin, end] = *counters;
      // A buffer is skipped only when it is settled at the version already held. A buffer in
      // mid-update goes to copy(), which waits for the writer.
      if (begin == end && begin == version_of(current_, i)) {
        continue;
      }
      if (auto copied = copy(i, budget); !copied) {
        return support::fail(std::move(copied.error()));
      }
      changed = true;
    }
    if (changed) {
      break;
    }
    // When nothing has changed, the pacer chooses how long to sleep before looking again.
    if (auto end = budget.sleep(pacer_.on_no_frame(budget.clock().steady_now()))) {
      return support::fail(LmuReadError{*end});
    }
  }
  // Version begin goes up by one per update, one a step; a change of another buffer alone is no step.
  const auto steps =
      static_cast<std::uint32_t>(current_.telemetry->version) - static_cast<std::uint32_t>(telemetry_before);
  if (steps != 0) {
    pacer_.on_frame(budget.clock().steady_now(), steps);
  }
  // Force feedback keeps no version, so it is copied on every read, after all the others.
  if (auto copied = copy(kForceFeedback, budget); !copied) {
    return support::fail(std::move(copied.error()));
  }
  return current_;
}

// Writer side, start of an update. If the counters disagree, end is first set to begin and the old
// pair is returned for the caller to report; then begin is raised. With b = 5, e = 4 the result is
// end = 5, begin = 6, and {5, 4} is returned.
std::optional<lmu::VersionBlock> lmu_begin_update(std::span<std::byte> buffer) {
  auto* begin = counter(buffer, 0);
  auto* end = counter(buffer, 4);
  std::optional<lmu::VersionBlock> out_of_sync;
  const std::int32_t b = __atomic_load_n(begin, __ATOMIC_ACQUIRE);
  const std::int32_t e = __atomic_load_n(end, __ATOMIC_ACQUIRE);
  if (b != e) {
    out_of_sync = lmu::VersionBlock{b, e};
    __atomic_exchange_n(end, b, __ATOMIC_ACQ_REL);
  }
  __atomic_fetch_add(begin, 1, __ATOMIC_ACQ_REL);
  // The data written next must not become visible before the new begin.
  std::atomic_thread_fence(std::memory_order_release);
  return out_of_sync;
}

// Writer side, end of an update: end is raised to meet begin. If they still differ, begin is
// forced to the new end and the pair is returned. With begin 8, end 5 the result is end = 6, begin
// = 6, and {8, 6} is returned.
std::optional<lmu::VersionBlock> lmu_end_update(std::span<std::byte> buffer) {
  auto* begin = counter(buffer, 0);
  auto* end = counter(buffer, 4);
  const std::int32_t e = __atomic_add_fetch(end, 1, __ATOMIC_RELEASE);
  const std::int32_t b = __atomic_load_n(begin, __ATOMIC_ACQUIRE);
  if (b == e) {
    return std::nullopt;
  }
  __atomic_exchange_n(begin, e, __ATOMIC_ACQ_REL);
  return lmu::VersionBlock{b, e};
}

}  // namespace gamelink
