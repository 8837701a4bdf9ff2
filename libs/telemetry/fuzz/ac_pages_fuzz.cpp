// The Assetto Corsa family's pages as a game (or anything else) leaves them in shared memory: every
// page decoder, the static-version checks and the conversion into a car state, from arbitrary bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "gamelink/ac_pages.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/source_ac_family.hpp"

namespace {

// The input repeated (or cut) to N bytes: one page's worth.
template <std::size_t N>
std::array<std::byte, N> page_of(std::span<const std::uint8_t> data, std::size_t offset) {
  // Zero-filled first, so empty input gives an all-zero page instead of indexing into nothing.
  std::array<std::byte, N> page{};
  if (!data.empty()) {
    for (std::size_t i = 0; i < N; ++i) {
      // The input wraps around from `offset`: with 3 input bytes, offset 1 and N = 4, the page
      // takes input bytes 1, 2, 0, 1.
      page[i] = static_cast<std::byte>(data[(offset + i) % data.size()]);
    }
  }
  return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  // Each page starts at its own offset (0 to 4), so with input longer than one byte the pages
  // differ from one another.
  const auto physics_page = page_of<gamelink::kAcPhysicsPageSize>(input, 0);
  // This one physics copy is shared by the ACC page set and the Evo page set below.
  const auto physics = std::make_shared<const gamelink::AcPhysics>(gamelink::copy_physics_page(physics_page));
  (void)gamelink::page_packet_id(physics_page);

  const auto acc_graphics_page = page_of<gamelink::kAccGraphicsPageSize>(input, 1);
  (void)gamelink::acc_page_status(acc_graphics_page);
  const auto acc_static = gamelink::copy_acc_static_page(page_of<gamelink::kAccStaticPageSize>(input, 2));
  (void)gamelink::check_acc_static(acc_static.sm_version);
  const gamelink::AcPages acc{
      std::make_shared<const gamelink::AccStatic>(acc_static), physics,
      std::make_shared<const gamelink::AccGraphics>(gamelink::copy_graphics_page(acc_graphics_page))};
  const telemetry::AccGame acc_game;
  // The first conversion has no previous state and 0 ms; the calls after it pass its result as the
  // previous state, with 8 ms and epoch 1.
  const auto first = acc_game.convert(acc, nullptr, 0.0, 0);
  (void)acc_game.convert(acc, &first, 8.0, 1);
  (void)telemetry::AcRallyGame().convert(acc, &first, 8.0, 1);

  const auto evo_static = gamelink::copy_evo_static_page(page_of<gamelink::kAcEvoStaticPageSize>(input, 3));
  (void)gamelink::check_evo_static(evo_static.game_version);
  const gamelink::AcEvoPages evo{
      std::make_shared<const gamelink::AcEvoStatic>(evo_static), physics,
      std::make_shared<const gamelink::AcEvoGraphics>(
          gamelink::copy_evo_graphics_page(page_of<gamelink::kAcEvoGraphicsPageSize>(input, 4)))};
  const telemetry::AcEvoGame evo_game;
  // The Evo pages go through the same two steps, first without and then with a previous state.
  const auto evo_first = evo_game.convert(evo, nullptr, 0.0, 0);
  (void)evo_game.convert(evo, &evo_first, 8.0, 1);
  (void)telemetry::to_json(evo_first);
  return 0;
}
