/*
 * Connects to the ACC, AC Rally and AC Evo page sets (physics, graphics, static) and turns their
 * physics and graphics pages into CarState values. Each game's connect loops: it opens the pages,
 * copies and closes the static page, checks the record, and builds a client from the record and
 * the open physics and graphics pages. On refusal it closes the pages and pauses before retrying,
 * until the wait budget ends. read maps a failed page read to a PollError. convert fills the
 * fields the family shares through common_fields and adds driver input only for ACC.
 */
#include "telemetry/source_ac_family.hpp"

#include <array>
#include <cmath>
#include <cstdio>

#include "support/log.hpp"
#include "units.hpp"

namespace telemetry {

namespace {

using namespace std::chrono_literals;
using gamelink::WaitEnd;

constexpr float kDegreesToRadians = 0.017453292F;
using detail::kStandardGravity;
// ac_yaw_delta subtracts this once from a difference larger than it.
constexpr float kYawWrap = 180.0F;
// Used for car ids outside the table and for its zero entries.
constexpr float kDefaultSteeringLock = 360.0F;
// How often ACC's connect rereads the graphics page status while waiting for a live session.
constexpr auto kStatusPollInterval = 100ms;
// Pause after a failed copy, a refused static check or a failed client build, before the pages are
// opened again.
constexpr auto kRefusedRetryDelay = 1s;

// Steering lock by ACC car id 0..61; 0 marks ids without a car model (360 then).
constexpr std::array<float, 62> kSteeringLocks = {
    400, 320, 240, 360, 310, 240, 320, 283, 320, 400,  // 0-9
    320, 320, 320, 360, 360, 320, 310, 310, 310, 360,  // 10-19
    320, 310, 240, 400, 240, 320, 240, 320, 270, 310,  // 20-29
    270, 360, 0,   0,   0,   0,   0,   0,   0,   0,    // 30-39
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 40-49
    360, 320, 360, 246, 0,   360, 360, 290, 450, 240,  // 50-59
    246, 400,                                          // 60-61
};

// Standard output, not the log: the AC Evo attempt's one-word progress lines.
void progress(const char* word) {
  // Flushed at once so each word shows up even when stdout is buffered, for example when piped.
  std::fputs(word, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool live_status(std::int32_t status) {
  // Only statuses 1 to 3 count as live; any other value, 0 included, keeps ACC's connect waiting.
  return status >= 1 && status <= 3;
}

Acceleration acceleration_from_g(float g) {
  // Keeps the page's g value next to its product with kStandardGravity; for example, 2 g gives 2 *
  // kStandardGravity.
  return {g * kStandardGravity, g};
}

CarState common_fields(Game game, const gamelink::AcPhysics& physics, std::int32_t lap,
                       const CarState* previous, double ms, support::Uint128 epoch_ms) {
  CarState state;
  state.game = game;
  state.lap = static_cast<std::uint32_t>(lap);
  state.ms_since_last_update = ms;
  state.ms_since_epoch = epoch_ms;
  state.speed_kph = physics.speed_kmh;
  state.rpm = physics.rpms;
  // Published 0 reverse, 1 neutral, 2 first gear; wraps like the game's 32-bit arithmetic.
  state.gear = static_cast<std::int32_t>(static_cast<std::uint32_t>(physics.gear) - 1U);
  // A value that is no finite number is missing, not an acting ABS.
  state.abs = std::isfinite(physics.abs) && physics.abs > 0.0F;
  // Heading in both radians and the degrees the page gives.
  state.heading = {physics.heading * kDegreesToRadians, physics.heading};
  // Without a previous state the prior heading counts as 0, so the first delta is the absolute
  // heading, reduced by 180 if above it. For example, -90 gives 90.
  state.yaw_delta = ac_yaw_delta(physics.heading, previous != nullptr ? previous->heading.degrees : 0.0F);
  state.velocity_vector = {physics.velocity[0], physics.velocity[1], physics.velocity[2]};
  state.acceleration_vector = {acceleration_from_g(physics.acc_g[0]), acceleration_from_g(physics.acc_g[1]),
                               acceleration_from_g(physics.acc_g[2])};
  const auto wheel = [&](std::size_t w) {
    const auto& page = physics.wheels[w];
    // Slip, slip angle and suspension travel come from each wheel's page entry; the fourth field
    // stays empty for this family.
    return WheelState{page.wheel_slip, page.slip_angle, page.suspension_travel, std::nullopt};
  };
  // Wheels keep the page's order 0 to 3.
  state.wheels = {wheel(0), wheel(1), wheel(2), wheel(3)};
  return state;
}

// Opens physics, graphics and static of an ACC-layout game (AC Rally).
template <class CheckStatic>
support::Result<gamelink::AcClient, WaitEnd> connect_acc_layout(const gamelink::AcMappingNames& names,
                                                                const gamelink::WaitBudget& budget,
                                                                CheckStatic accept) {
  using gamelink::open_ac_page;
  while (true) {
    auto physics = open_ac_page(names.physics, gamelink::kAcPhysicsPageSize, budget);
    if (!physics) {
      return support::fail(physics.error());
    }
    auto graphics = open_ac_page(names.graphics, gamelink::kAccGraphicsPageSize, budget);
    if (!graphics) {
      return support::fail(graphics.error());
    }
    auto static_page = open_ac_page(names.static_page, gamelink::kAccStaticPageSize, budget);
    if (!static_page) {
      return support::fail(static_page.error());
    }
    // The static page is copied and closed at once; only the copy is checked. A failed copy falls
    // through to the pause.
    const auto static_bytes = gamelink::copy_page<gamelink::kAccStaticPageSize>(*static_page);
    static_page->reset();
    if (static_bytes) {
      auto record = gamelink::copy_acc_static_page(*static_bytes);
      // accept sees only the record; refusing it leads to the pause and a full reopen.
      if (accept(record)) {
        // Nothing when a page shrank meanwhile: opened again after the pause below.
        if (auto client =
                gamelink::AcClient::make(std::move(record), std::move(*physics), std::move(*graphics))) {
          return std::move(*client);
        }
      }
    }
    // Physics and graphics are closed before the pause, so the next attempt opens all three
    // afresh.
    physics->reset();
    graphics->reset();
    // A non-empty result from budget.sleep means the wait was cut short, and connect fails with
    // that WaitEnd.
    if (auto end = budget.sleep(kRefusedRetryDelay)) {
      return support::fail(*end);
    }
  }
}

}  // namespace

float acc_steering_lock(std::int32_t car_id) {
  // Negative ids and ids of 62 or more get the default; so does a table entry of 0. For example,
  // id 32 holds 0 and gives 360, and id 70 gives 360.
  if (car_id < 0 || static_cast<std::size_t>(car_id) >= kSteeringLocks.size()) {
    return kDefaultSteeringLock;
  }
  const float lock = kSteeringLocks[static_cast<std::size_t>(car_id)];
  return lock == 0.0F ? kDefaultSteeringLock : lock;
}

float ac_yaw_delta(float heading_degrees, float previous_heading_degrees) {
  // Compares absolute headings, so sign is ignored. For example, 350 after 100 gives 250, which is
  // above 180 and becomes 70; 10 after 30 gives -20, which is kept.
  const float d = std::fabs(heading_degrees) - std::fabs(previous_heading_degrees);
  return d > kYawWrap ? d - kYawWrap : d;
}

CarState car_state_from_ac_family(Game game, const gamelink::AcPhysics& physics,
                                  const gamelink::AccGraphics& graphics, const CarState* previous, double ms,
                                  support::Uint128 epoch_ms) {
  // The lap comes from the graphics page's completed_laps.
  CarState state = common_fields(game, physics, graphics.completed_laps, previous, ms, epoch_ms);
  // Only ACC gets driver input; AC Rally, which also calls this overload, leaves it at its
  // default.
  if (game == Game::AssettoCorsaCompetizione) {
    // The page's steer_angle is scaled by the lock for the player's car id. For example, 0.5 with
    // a lock of 360 gives 180 degrees, stored in radians and degrees.
    const float degrees = acc_steering_lock(graphics.player_car_id) * physics.steer_angle;
    state.driver_input = {physics.gas, physics.brake, Angle{degrees * kDegreesToRadians, degrees},
                          physics.clutch};
  }
  return state;
}

CarState car_state_from_ac_family(const gamelink::AcPhysics& physics, const gamelink::AcEvoGraphics& graphics,
                                  const CarState* previous, double ms, support::Uint128 epoch_ms) {
  // AC Evo reads its lap as a 32-bit integer at kAcEvoLapOffset in the graphics page and gets no
  // driver input.
  return common_fields(Game::AssettoCorsaEvo, physics,
                       graphics.value_at<std::int32_t>(gamelink::kAcEvoLapOffset), previous, ms, epoch_ms);
}

// ---- ACC

AccGame::Connected AccGame::connect(const gamelink::WaitBudget& budget) const {
  using gamelink::open_ac_page;
  // ACC opens graphics first and waits there for a live status before opening physics and static.
  while (true) {
    auto graphics = open_ac_page(names_.graphics, gamelink::kAccGraphicsPageSize, budget);
    if (!graphics) {
      return support::fail(graphics.error());
    }
    // Each check copies the whole graphics page; a failed copy counts as not live.
    const auto is_live = [&] {
      const auto page = gamelink::copy_page<gamelink::kAccGraphicsPageSize>(*graphics);
      return page && live_status(gamelink::acc_page_status(*page));
    };
    // Rechecked every kStatusPollInterval until live or until the budget ends the wait.
    while (!is_live()) {
      if (auto end = budget.sleep(kStatusPollInterval)) {
        return support::fail(*end);
      }
    }
    auto physics = open_ac_page(names_.physics, gamelink::kAcPhysicsPageSize, budget);
    if (!physics) {
      return support::fail(physics.error());
    }
    auto static_page = open_ac_page(names_.static_page, gamelink::kAccStaticPageSize, budget);
    if (!static_page) {
      return support::fail(static_page.error());
    }
    const auto static_bytes = gamelink::copy_page<gamelink::kAccStaticPageSize>(*static_page);
    static_page->reset();
    if (static_bytes) {
      auto record = gamelink::copy_acc_static_page(*static_bytes);
      // ACC checks the record's sm_version; AC Rally and AC Evo use check_evo_static instead.
      if (gamelink::check_acc_static(record.sm_version)) {
        if (auto client = Client::make(std::move(record), std::move(*physics), std::move(*graphics))) {
          return std::move(*client);
        }
      }
    }
    // Graphics is closed as well, so the next attempt waits for a live status again.
    physics->reset();
    graphics->reset();
    if (auto end = budget.sleep(kRefusedRetryDelay)) {
      return support::fail(*end);
    }
  }
}

AccGame::Polled AccGame::read(Client& client, const gamelink::WaitBudget& budget) const {
  auto pages = gamelink::read_ac_pages(client, budget);
  if (!pages) {
    // A failed read becomes a Stopped or TimedOut PollError through to_poll_abort.
    return support::fail(PollError{to_poll_abort(pages.error())});
  }
  return std::move(*pages);
}

CarState AccGame::convert(const Sample& sample, const CarState* previous, double ms,
                          support::Uint128 epoch_ms) const {
  return car_state_from_ac_family(Game::AssettoCorsaCompetizione, *sample.physics, *sample.graphics, previous,
                                  ms, epoch_ms);
}

// ---- AC Rally

AcRallyGame::Connected AcRallyGame::connect(const gamelink::WaitBudget& budget) const {
  // AC Rally uses the ACC page layout but checks ac_version with the Evo static check. An accepted
  // empty version is logged at info under the Rally target; only Refused causes a retry.
  return connect_acc_layout(names_, budget, [](const gamelink::AccStatic& record) {
    const auto check = gamelink::check_evo_static(record.ac_version);
    if (check == gamelink::EvoStaticCheck::AcceptedEmpty) {
      support::logger(gamelink::kAcRallyUtilTarget)->info("{}", gamelink::kEvoStaticEmptyText);
    }
    return check != gamelink::EvoStaticCheck::Refused;
  });
}

AcRallyGame::Polled AcRallyGame::read(Client& client, const gamelink::WaitBudget& budget) const {
  // Rally pages are read with read_rally_pages, and a failure is mapped as for ACC.
  auto pages = gamelink::read_rally_pages(client, budget);
  if (!pages) {
    return support::fail(PollError{to_poll_abort(pages.error())});
  }
  return std::optional<Sample>(std::move(*pages));
}

CarState AcRallyGame::convert(const Sample& sample, const CarState* previous, double ms,
                              support::Uint128 epoch_ms) const {
  return car_state_from_ac_family(Game::AssettoCorsaRally, *sample.physics, *sample.graphics, previous, ms,
                                  epoch_ms);
}

// ---- AC Evo

AcEvoGame::Connected AcEvoGame::connect(const gamelink::WaitBudget& budget) const {
  using gamelink::open_ac_page;
  // AC Evo opens all three pages with no status wait. It prints progress words on stdout in the
  // order check, pre, phy, gra, stat, then ver succ and got on success.
  while (true) {
    progress("check");
    progress("pre");
    auto physics = open_ac_page(names_.physics, gamelink::kAcPhysicsPageSize, budget);
    if (!physics) {
      return support::fail(physics.error());
    }
    progress("phy");
    auto graphics = open_ac_page(names_.graphics, gamelink::kAcEvoGraphicsPageSize, budget);
    if (!graphics) {
      return support::fail(graphics.error());
    }
    progress("gra");
    auto static_page = open_ac_page(names_.static_page, gamelink::kAcEvoStaticPageSize, budget);
    if (!static_page) {
      return support::fail(static_page.error());
    }
    progress("stat");
    const auto static_bytes = gamelink::copy_page<gamelink::kAcEvoStaticPageSize>(*static_page);
    static_page->reset();
    if (static_bytes) {
      auto record = gamelink::copy_evo_static_page(*static_bytes);
      // The Evo record's game_version is checked. An accepted empty version is logged; anything
      // but Refused goes on to build the client.
      const auto check = gamelink::check_evo_static(record.game_version);
      if (check == gamelink::EvoStaticCheck::AcceptedEmpty) {
        support::logger(gamelink::kAcEvoUtilTarget)->info("{}", gamelink::kEvoStaticEmptyText);
      }
      if (check != gamelink::EvoStaticCheck::Refused) {
        progress("ver succ");
        // Nothing when a page shrank meanwhile: opened again after the pause below.
        if (auto client = Client::make(std::move(record), std::move(*physics), std::move(*graphics))) {
          progress("got");
          return std::move(*client);
        }
      }
    }
    // Reached after a failed copy, a refusal or a failed client build; both open pages are closed
    // before the pause.
    physics->reset();
    graphics->reset();
    if (auto end = budget.sleep(kRefusedRetryDelay)) {
      return support::fail(*end);
    }
  }
}

AcEvoGame::Polled AcEvoGame::read(Client& client, const gamelink::WaitBudget& budget) const {
  // Evo pages are read with read_evo_pages; a failure becomes a PollError as for the other games.
  auto pages = gamelink::read_evo_pages(client, budget);
  if (!pages) {
    return support::fail(PollError{to_poll_abort(pages.error())});
  }
  return std::optional<Sample>(std::move(*pages));
}

CarState AcEvoGame::convert(const Sample& sample, const CarState* previous, double ms,
                            support::Uint128 epoch_ms) const {
  // The Evo overload of car_state_from_ac_family takes the Evo graphics page and adds no driver
  // input.
  return car_state_from_ac_family(*sample.physics, *sample.graphics, previous, ms, epoch_ms);
}

}  // namespace telemetry
