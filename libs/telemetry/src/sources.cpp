#include "telemetry/sources.hpp"

#include "telemetry/polling_source.hpp"
#include "telemetry/replay.hpp"
#include "telemetry/source_ac_family.hpp"
#include "telemetry/source_iracing.hpp"
#include "telemetry/source_lmu.hpp"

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
    case SourceKind::Ac:
      return polling(DormantGame<SourceKind::Ac>{}, clock);
    case SourceKind::AcEvo:
      return polling(AcEvoGame(options.mapping_prefix), clock);
    case SourceKind::AcRally:
      return polling(AcRallyGame(options.mapping_prefix), clock);
    case SourceKind::Ams2:
      return polling(DormantGame<SourceKind::Ams2>{}, clock);
    case SourceKind::IRacing:
      return polling(IracingGame(options.mapping_prefix), clock);
    case SourceKind::F1:
      return polling(DormantGame<SourceKind::F1>{}, clock);
    case SourceKind::Lmu:
      return polling(LmuGame(options.mapping_prefix, clock), clock);
    case SourceKind::Pmr:
      return polling(DormantGame<SourceKind::Pmr>{}, clock);
    case SourceKind::R3e:
      return polling(DormantGame<SourceKind::R3e>{}, clock);
    case SourceKind::Replay:
      break;
  }
  return TelemetrySource(std::make_shared<ReplaySource>(clock));
}

std::vector<TelemetrySource> make_sources(const SourceOptions& options) {
  std::vector<TelemetrySource> sources;
  sources.reserve(kSourceKindCount);
  for (std::size_t i = 0; i < kSourceKindCount; ++i) {
    sources.push_back(make_source(static_cast<SourceKind>(i), options));
  }
  return sources;
}

}  // namespace telemetry
