#include "gamelink/ac_client.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "ac_page_codec.hpp"

namespace gamelink {

namespace {

AcMappingNames names(std::string_view prefix, std::string_view stem) {
  const std::string base = "Local\\" + std::string(prefix) + std::string(stem);
  return {base + "physics", base + "graphics", base + "static"};
}

template <class Graphics>
constexpr std::size_t graphics_extent() {
  if constexpr (std::is_same_v<Graphics, AccGraphics>) {
    return kAccGraphicsPageSize;
  } else {
    return kAcEvoGraphicsPageSize;
  }
}

std::int32_t counter_of(const AccGraphics& graphics) {
  return graphics.packet_id;
}
std::int32_t counter_of(const AcEvoGraphics& graphics) {
  return graphics.packet_id();
}

AccGraphics copy_graphics(AccGraphicsPage page) {
  return copy_graphics_page(page);
}
AcEvoGraphics copy_graphics(AcEvoGraphicsPage page) {
  return copy_evo_graphics_page(page);
}

bool live_status(std::int32_t status) {
  return status >= 1 && status <= 3;
}

// The ACC graphics page's status on its own: four bytes read instead of both whole pages. Nothing
// when the mapping (now) ends before it.
std::optional<std::int32_t> page_status(const Mapping& graphics) {
  std::array<std::byte, sizeof(std::int32_t)> bytes{};
  if (!graphics.copy_to(kAccStatusOffset, bytes)) {
    return std::nullopt;
  }
  return ac_detail::load<std::int32_t>(bytes, 0);
}

}  // namespace

AcMappingNames acc_mapping_names(std::string_view prefix) {
  return names(prefix, "acpmf_");
}
AcMappingNames evo_mapping_names(std::string_view prefix) {
  return names(prefix, "acevo_pmf_");
}

support::Result<Mapping, WaitEnd> open_ac_page(std::string_view name, std::size_t extent,
                                               const WaitBudget& budget) {
  while (true) {
    if (budget.stop_token().stop_requested()) {
      return support::fail(WaitEnd::Stopped);
    }
    auto view = platform::open_shared_memory_readonly(name, extent);
    if (view && view->size() >= extent) {
      return std::move(*view);
    }
    if (auto end = budget.sleep(kAcOpenRetry)) {
      return support::fail(*end);
    }
  }
}

template <class Static, class Graphics>
AcFamilyClient<Static, Graphics>::AcFamilyClient(std::shared_ptr<const Static> static_record, Mapping physics,
                                                 Mapping graphics,
                                                 std::shared_ptr<const AcPhysics> physics_copy,
                                                 std::shared_ptr<const Graphics> graphics_copy)
    : graphics_copy_(std::move(graphics_copy)),
      physics_copy_(std::move(physics_copy)),
      graphics_view_(std::move(graphics)),
      physics_view_(std::move(physics)),
      static_copy_(std::move(static_record)) {}

template <class Static, class Graphics>
std::optional<AcFamilyClient<Static, Graphics>> AcFamilyClient<Static, Graphics>::make(Static static_record,
                                                                                       Mapping physics,
                                                                                       Mapping graphics) {
  const auto physics_page = copy_page<kAcPhysicsPageSize>(physics);
  const auto graphics_page = copy_page<graphics_extent<Graphics>()>(graphics);
  if (!physics_page || !graphics_page) {
    return std::nullopt;
  }
  return AcFamilyClient(std::make_shared<const Static>(std::move(static_record)), std::move(physics),
                        std::move(graphics),
                        std::make_shared<const AcPhysics>(copy_physics_page(*physics_page)),
                        std::make_shared<const Graphics>(copy_graphics(*graphics_page)));
}

template <class Static, class Graphics>
support::Result<std::optional<typename AcFamilyClient<Static, Graphics>::Pages>, WaitEnd>
AcFamilyClient<Static, Graphics>::poll(const WaitBudget& budget, bool status_rule) {
  auto& clock = budget.clock();
  // Every look copies the pages (a truncated mapping reads as no new data, never as a fault).
  std::optional<std::array<std::byte, kAcPhysicsPageSize>> physics_page;
  std::optional<std::array<std::byte, graphics_extent<Graphics>()>> graphics_page;
  const auto look = [&] {
    physics_page = copy_page<kAcPhysicsPageSize>(physics_view_);
    graphics_page = copy_page<graphics_extent<Graphics>()>(graphics_view_);
    return physics_page && graphics_page;
  };
  const auto is_live = [&] {
    if constexpr (std::is_same_v<Graphics, AccGraphics>) {
      return graphics_page && live_status(acc_page_status(*graphics_page));
    } else {
      return true;
    }
  };

  if (status_rule) {
    const auto status = page_status(graphics_view_);
    if (!status || !live_status(*status)) {
      return std::optional<Pages>{};
    }
  }
  // Set once a wait ran into the deadline: the page gets one more look, since a page the game wrote
  // during that wait (or while this thread waited for a CPU past it) is still in time.
  bool last_look = false;
  // The first look waits for the rate cap and for the game: takes stay at least kAcMinTakeSpacing
  // apart, and the look comes no sooner than a step before the next frame is due. The cap is paid
  // before the look rather than after the copy, so the data handed out is as fresh as the page.
  const auto rate_cap_end = last_take_ ? *last_take_ + kAcMinTakeSpacing : support::Clock::SteadyTime{};
  if (const auto wait = pacer_.before_first_look(clock.steady_now(), rate_cap_end); wait > wait.zero()) {
    if (auto end = budget.sleep(wait)) {
      if (*end == WaitEnd::Stopped || clock.steady_now() < rate_cap_end) {
        return support::fail(*end);
      }
      last_look = true;
    }
  }
  while (true) {
    const bool whole = look();
    if (status_rule && !is_live()) {
      return std::optional<Pages>{};
    }
    if (whole) {
      const auto physics_id = page_packet_id(*physics_page);
      const bool physics_new = physics_copy_->packet_id != physics_id;
      const bool graphics_new = counter_of(*graphics_copy_) != page_packet_id(*graphics_page);
      if (physics_new || graphics_new) {
        // The physics counter goes up by one per page the game writes; a graphics page alone counts
        // as one frame.
        std::uint32_t frames = 1;
        if (physics_new) {
          frames =
              static_cast<std::uint32_t>(physics_id) - static_cast<std::uint32_t>(physics_copy_->packet_id);
          physics_copy_ = std::make_shared<const AcPhysics>(copy_physics_page(*physics_page));
        }
        if (graphics_new) {
          graphics_copy_ = std::make_shared<const Graphics>(copy_graphics(*graphics_page));
        }
        pacer_.on_frame(clock.steady_now(), frames);
        break;
      }
    }
    if (last_look) {
      return support::fail(WaitEnd::DeadlinePassed);
    }
    if (auto end = budget.sleep(pacer_.on_no_frame(clock.steady_now()))) {
      if (*end == WaitEnd::Stopped) {
        return support::fail(*end);
      }
      last_look = true;
    }
  }
  last_take_ = clock.steady_now();
  return std::optional<Pages>(current());
}

template class AcFamilyClient<AccStatic, AccGraphics>;
template class AcFamilyClient<AcEvoStatic, AcEvoGraphics>;

support::Result<std::optional<AcPages>, WaitEnd> read_ac_pages(AcClient& client, const WaitBudget& budget) {
  return client.poll(budget, true);
}

support::Result<AcPages, WaitEnd> read_rally_pages(AcClient& client, const WaitBudget& budget) {
  auto pages = client.poll(budget, false);
  if (!pages) {
    return support::fail(pages.error());
  }
  return std::move(**pages);
}

support::Result<AcEvoPages, WaitEnd> read_evo_pages(AcEvoClient& client, const WaitBudget& budget) {
  auto pages = client.poll(budget, false);
  if (!pages) {
    return support::fail(pages.error());
  }
  return std::move(**pages);
}

}  // namespace gamelink
