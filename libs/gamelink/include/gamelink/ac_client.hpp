#pragma once
// The Assetto Corsa family's reader client: the static record made at connection, the latest physics
// and graphics records, and the physics and graphics mappings it copies its pages from (never read in
// place: another process may truncate them).
//
// A poll copies a page only when its packet counter changed, waits while neither did (in 2 ms steps
// until the game's frame interval is known, then as the client's FramePacer says), and takes data at
// most about 120 times a second (kAcMinTakeSpacing between two takes). Records are immutable and
// shared: a poll hands out references the caller may keep as long as it likes.
// A client belongs to one thread at a time; it is not synchronised.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gamelink/ac_pages.hpp"
#include "gamelink/ac_wait.hpp"
#include "gamelink/frame_pacer.hpp"
#include "gamelink/shared_memory.hpp"
#include "support/result.hpp"

namespace gamelink {

// The three mapping names of one game. `prefix` goes between "Local\" and the page name (tests and
// fake games use it to stay apart); the shipped sources use no prefix.
struct AcMappingNames {
  std::string physics;
  std::string graphics;
  std::string static_page;
};
// "Local\acpmf_physics", "Local\acpmf_graphics", "Local\acpmf_static" (ACC and AC Rally).
[[nodiscard]] AcMappingNames acc_mapping_names(std::string_view prefix = {});
// "Local\acevo_pmf_physics", "Local\acevo_pmf_graphics", "Local\acevo_pmf_static".
[[nodiscard]] AcMappingNames evo_mapping_names(std::string_view prefix = {});

// The interval at which an absent page is opened again.
inline constexpr std::chrono::milliseconds kAcOpenRetry{250};
// The wait between two looks at unchanged counters, until the game's frame interval is known.
inline constexpr std::chrono::milliseconds kAcNoDataWait{2};
// The least time between two takes of data (about 120 per second).
inline constexpr std::chrono::nanoseconds kAcMinTakeSpacing{8'333'000};

// Opens `name` read-only once it exists and holds at least `extent` bytes, retrying every 250 ms within
// `budget`. A mapping shorter than its page is treated like a missing one (never read past its end).
[[nodiscard]] support::Result<Mapping, WaitEnd> open_ac_page(std::string_view name, std::size_t extent,
                                                             const WaitBudget& budget);

template <class Static, class Graphics>
struct AcFamilyPages {
  std::shared_ptr<const Static> static_page;
  std::shared_ptr<const AcPhysics> physics;
  std::shared_ptr<const Graphics> graphics;
};
using AcPages = AcFamilyPages<AccStatic, AccGraphics>;         // ACC and AC Rally
using AcEvoPages = AcFamilyPages<AcEvoStatic, AcEvoGraphics>;  // AC Evo

template <class Static, class Graphics>
class AcFamilyClient {
 public:
  using Pages = AcFamilyPages<Static, Graphics>;
  // Takes the accepted static record and the two mappings and makes the first physics and graphics
  // records. Nothing when a mapping is (now) shorter than its page.
  static std::optional<AcFamilyClient> make(Static static_record, Mapping physics, Mapping graphics);

  AcFamilyClient(AcFamilyClient&&) noexcept = default;
  AcFamilyClient& operator=(AcFamilyClient&&) noexcept = default;

  // One poll. `status_rule` (ACC): nothing while the graphics status is not 1, 2 or 3 (replay, live,
  // pause), without waiting. Otherwise waits for a counter change, within `budget`; the pages get a
  // last look once the deadline has passed, so a change up to then is taken, not timed out.
  support::Result<std::optional<Pages>, WaitEnd> poll(const WaitBudget& budget, bool status_rule);

  // References to the current records.
  [[nodiscard]] Pages current() const { return {static_copy_, physics_copy_, graphics_copy_}; }

 private:
  AcFamilyClient(std::shared_ptr<const Static> static_record, Mapping physics, Mapping graphics,
                 std::shared_ptr<const AcPhysics> physics_copy,
                 std::shared_ptr<const Graphics> graphics_copy);

  // Declared so that release runs: static copy, physics mapping, graphics mapping, then the copies.
  std::shared_ptr<const Graphics> graphics_copy_;
  std::shared_ptr<const AcPhysics> physics_copy_;
  Mapping graphics_view_;
  Mapping physics_view_;
  std::shared_ptr<const Static> static_copy_;
  std::optional<support::Clock::SteadyTime> last_take_;
  FramePacer pacer_{kAcNoDataWait};
};

using AcClient = AcFamilyClient<AccStatic, AccGraphics>;         // ACC and AC Rally
using AcEvoClient = AcFamilyClient<AcEvoStatic, AcEvoGraphics>;  // AC Evo

// ACC's poll: nothing while the game is not in a replay, live or paused state.
support::Result<std::optional<AcPages>, WaitEnd> read_ac_pages(AcClient& client, const WaitBudget& budget);
// AC Rally's poll: ACC's without the status rule.
support::Result<AcPages, WaitEnd> read_rally_pages(AcClient& client, const WaitBudget& budget);
// AC Evo's poll.
support::Result<AcEvoPages, WaitEnd> read_evo_pages(AcEvoClient& client, const WaitBudget& budget);

}  // namespace gamelink
