/*
 * Builds the telemetry source for a SourceKind and, through make_sources, one source for every
 * kind. Most kinds wrap a game reader in a PollingSource that shares the caller's clock. The Ac
 * kind gets a UDP source configured from the options instead. Replay, and any kind value the
 * switch does not list, falls through to a ReplaySource. options.clock is dereferenced first and
 * must be set. make_sources relies on the SourceKind values running without gaps from 0 to
 * kSourceKindCount - 1.
 */
#include "telemetry/sources.hpp"

#include "telemetry/ac_udp.hpp"
#include "telemetry/polling_source.hpp"
#include "telemetry/replay.hpp"
#include "telemetry/source_ac_family.hpp"
#include "telemetry/source_iracing.hpp"
#include "telemetry/source_lmu.hpp"
#include "telemetry/source_shm_games.hpp"
#include "telemetry/source_udp_games.hpp"

namespace telemetry {

namespace {

// A game whose reader is not in this build: its attempts wait out their time-out.
template <SourceKind Kind>
class DormantGame {
 public:
  static constexpr SourceKind kKind = Kind;
  struct Client {};
  struct Sample {};

  support::Result<Client, gamelink::WaitEnd> connect(const gamelink::WaitBudget& budget) const {
    while (true) {
      if (auto end = budget.sleep(budget.deadline() - budget.clock().steady_now())) {
        return support::fail(*end);
      }
    }
  }
  support::Result<std::optional<Sample>, PollError> read(Client&, const gamelink::WaitBudget&) const {
    return std::optional<Sample>{};
  }
  CarState convert(const Sample&, const CarState*, double, support::Uint128) const { return {}; }
};

// Moves the game into a shared PollingSource bound to the given clock, so every polled kind is
// built the same way.
template <class G>
TelemetrySource polling(G game, support::Clock& clock) {
  return TelemetrySource(std::make_shared<PollingSource<G>>(std::move(game), clock));
}

}  // namespace

TelemetrySource make_source(SourceKind kind, const SourceOptions& options) {
  auto& clock = *options.clock;
  switch (kind) {
    case SourceKind::Acc:
      return polling(AccGame(options.mapping_prefix), clock);
    case SourceKind::Ac: {
      AcUdpOptions ac;
      // ac.game keeps the AcUdpOptions default unless the options name a game.
      if (options.ac_game) {
        ac.game = *options.ac_game;
      }
      ac.ports = options.udp.ports;
      ac.clock = &clock;
      return TelemetrySource(std::make_shared<AcUdpSource>(ac));
    }
    case SourceKind::AcEvo:
      return polling(AcEvoGame(options.mapping_prefix), clock);
    case SourceKind::AcRally:
      return polling(AcRallyGame(options.mapping_prefix), clock);
    case SourceKind::Ams2:
      return polling(Ams2Game(options.mapping_prefix), clock);
    case SourceKind::IRacing:
      return polling(IracingGame(options.mapping_prefix), clock);
    case SourceKind::F1:
      return polling(F1Game(options.udp), clock);
    case SourceKind::Lmu:
      // Lmu is the only polled game that also takes the clock itself.
      return polling(LmuGame(options.mapping_prefix, clock), clock);
    case SourceKind::Pmr:
      return polling(PmrGame(options.udp), clock);
    case SourceKind::R3e:
      return polling(R3eGame(options.mapping_prefix), clock);
    case SourceKind::Replay:
      // Leaving the switch lands on the ReplaySource return below, so Replay and any unlisted
      // value get a replay source.
      break;
  }
  return TelemetrySource(std::make_shared<ReplaySource>(clock));
}

std::vector<TelemetrySource> make_sources(const SourceOptions& options) {
  std::vector<TelemetrySource> sources;
  sources.reserve(kSourceKindCount);
  for (std::size_t i = 0; i < kSourceKindCount; ++i) {
    // Builds the sources in enumerator order, so sources[i] is the source for the kind whose value
    // is i.
    sources.push_back(make_source(static_cast<SourceKind>(i), options));
  }
  return sources;
}

}  // namespace telemetry
