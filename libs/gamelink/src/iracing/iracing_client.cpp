#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "gamelink/iracing.hpp"
#include "support/log.hpp"

namespace gamelink {

namespace {

using namespace std::chrono_literals;

// The event wait is cut into slices so that a stop requested on the budget ends it promptly.
constexpr auto kEventWaitSlice = 20ms;
constexpr auto kOpenRetry = 250ms;

spdlog::logger& log() {
  static const auto logger = support::logger("gamelink::iracing");
  return *logger;
}

bool status_connected(const IracingHeader& header) {
  return (header.status & kIracingConnectedBit) != 0;
}

// The mapping is read through copy_to, never in place: a mapping another process truncates meanwhile
// is a short read, not a SIGBUS. A header that cannot be read reads as "not connected".
IracingHeader header_of(const Mapping& mapping) {
  std::array<std::byte, kIracingHeaderSize> bytes;
  if (!mapping.copy_to(0, bytes)) {
    return IracingHeader{};
  }
  return copy_iracing_header(bytes);
}

IracingLayoutError shrunk(const platform::Error& error) {
  return IracingLayoutError{error.message};
}

// A copy of the whole mapping, for the rare reads of the variable table and the session text.
support::Result<std::vector<std::byte>, IracingLayoutError> copy_mapping(const Mapping& mapping) {
  std::vector<std::byte> copy(mapping.size());
  if (auto copied = mapping.copy_to(0, copy); !copied) {
    return support::fail(shrunk(copied.error()));
  }
  return copy;
}

// The event when it exists; an empty handle otherwise (a bridge without events).
platform::NamedEvent open_event(const std::string& name) {
  auto opened = platform::NamedEvent::open(name);
  return opened ? std::move(*opened) : platform::NamedEvent{};
}

}  // namespace

std::optional<WaitEnd> wait_for_data_event(platform::NamedEvent event, std::chrono::milliseconds timeout,
                                           const WaitBudget& budget) {
  if (auto end = budget.ended()) {
    return end;
  }
  const auto remaining = budget.deadline() - budget.clock().steady_now();
  auto left = std::min<std::chrono::nanoseconds>(timeout, remaining);
  while (left > 0ns) {
    const auto slice = std::chrono::ceil<std::chrono::milliseconds>(
        std::min<std::chrono::nanoseconds>(left, kEventWaitSlice));
    const auto started = std::chrono::steady_clock::now();
    auto outcome = event.wait(slice);
    if (!outcome) {
      // The wait itself failed: pass the time on the clock instead, so the caller does not spin.
      return budget.sleep(left);
    }
    if (*outcome == platform::WaitOutcome::Signalled) {
      return std::nullopt;
    }
    if (auto end = budget.ended()) {
      return end;
    }
    left -= std::chrono::steady_clock::now() - started;
  }
  return budget.ended();
}

IracingClient::IracingClient(Mapping mapping, platform::NamedEvent event)
    : event_(std::move(event)), mapping_(std::move(mapping)) {}

support::Result<IracingClient, WaitEnd> IracingClient::open(const IracingNames& names,
                                                            const WaitBudget& budget) {
  while (true) {
    // The mapping, once it holds at least a header (a shorter one is treated as not there yet).
    Mapping mapping;
    while (true) {
      if (budget.stop_token().stop_requested()) {
        return support::fail(WaitEnd::Stopped);
      }
      auto view = platform::open_shared_memory_readonly(names.mapping);
      if (view && view->size() >= kIracingHeaderSize) {
        mapping = std::move(*view);
        break;
      }
      if (auto end = budget.sleep(kOpenRetry)) {
        return support::fail(*end);
      }
    }
    // The game creates its event with the mapping; a bridge has none, so its absence is no reason to
    // wait. Each look at the status tries again, in case the game is still setting up.
    auto event = open_event(names.event);
    while (!status_connected(header_of(mapping))) {
      const auto end = event.valid() ? wait_for_data_event(event, kIracingEventWait, budget)
                                     : budget.sleep(kIracingEventWait);
      if (end) {
        return support::fail(*end);
      }
      if (!event.valid()) {
        event = open_event(names.event);
      }
    }
    const auto header = header_of(mapping);
    if (header.version == kIracingLayoutVersion) {
      const auto refused = check_iracing_layout(header, mapping.size());
      if (!refused) {
        if (!event.valid()) {
          log().debug("no iRacing data-valid event: looking for new lines every {} ms",
                      kIracingPollInterval.count());
        }
        return IracingClient(std::move(mapping), std::move(event));
      }
      log().debug("iRacing mapping refused: {}", refused->message);
    }
    event.reset();
    mapping.reset();
    if (auto end = budget.sleep(kIracingRefusedRetry)) {
      return support::fail(*end);
    }
  }
}

IracingHeader IracingClient::header() const {
  return header_of(mapping_);
}

bool IracingClient::connected(const support::Clock& clock) const {
  if (!status_connected(header())) {
    return false;
  }
  if (!last_line_time_) {
    return true;
  }
  const auto now = clock.system_now();
  return now >= *last_line_time_ && now - *last_line_time_ < kIracingStaleAfter;
}

std::optional<WaitEnd> IracingClient::wait(const WaitBudget& budget) {
  if (event_.valid()) {
    return wait_for_data_event(event_, kIracingEventWait, budget);
  }
  // Looks on a fixed grid: 16 ms after the previous look rather than 16 ms after the work of this
  // pass, so the looks stay more frequent than the game's lines and none is passed over.
  const auto now = budget.clock().steady_now();
  if (!next_look_ || *next_look_ <= now) {
    next_look_ = next_look_ ? *next_look_ + kIracingPollInterval : now + kIracingPollInterval;
    if (*next_look_ <= now) {
      next_look_ = now + kIracingPollInterval;  // the caller was away: a new grid from here
    }
  }
  return budget.sleep(*next_look_ - now);
}

support::Result<std::optional<IracingSample>, IracingReadError> IracingClient::next_sample(
    const WaitBudget& budget) {
  while (true) {
    if (!connected(budget.clock())) {
      if (!status_connected(this->header())) {
        last_tick_ = 0x7FFFFFFF;  // once the game is back, the first line seen is the baseline
      }
      return std::optional<IracingSample>{};
    }
    const auto header = this->header();
    const TableStamp stamp{header.var_count, header.var_header_offset, header.line_length};
    if (stamp != table_stamp_) {
      auto bytes = copy_mapping(mapping_);
      if (!bytes) {
        return support::fail(IracingReadError{std::move(bytes.error())});
      }
      auto table = build_iracing_var_table(*bytes, header);
      if (!table) {
        return support::fail(IracingReadError{std::move(table.error())});
      }
      variables_ = std::make_shared<const IracingVarTable>(std::move(*table));
      table_stamp_ = stamp;
    }
    if (!status_connected(header)) {
      last_tick_ = 0x7FFFFFFF;
      if (auto end = wait(budget)) {
        return support::fail(IracingReadError{*end});
      }
      continue;
    }
    const auto newest = newest_iracing_buffer(header);
    const auto tick = header.tick_counts[newest];
    if (tick <= last_tick_) {
      last_tick_ = tick;  // a counter that went backwards (the game restarted) is the new baseline
      if (auto end = wait(budget)) {
        return support::fail(IracingReadError{*end});
      }
      continue;
    }
    last_tick_ = tick;
    last_line_time_ = budget.clock().system_now();
    if (!connected(budget.clock())) {
      if (auto end = wait(budget)) {
        return support::fail(IracingReadError{*end});
      }
      continue;
    }
    if (auto refused = check_iracing_layout(header, mapping_.size())) {
      return support::fail(IracingReadError{std::move(*refused)});
    }
    if (!session_ || session_counter_ != header.session_info_update) {
      auto bytes = copy_mapping(mapping_);
      if (!bytes) {
        return support::fail(IracingReadError{std::move(bytes.error())});
      }
      auto text = iracing_session_text(*bytes, header);
      if (!text) {
        return support::fail(IracingReadError{std::move(text.error())});
      }
      auto parsed = IracingSession::parse(*text);
      if (parsed) {
        session_ = std::move(*parsed);
      } else {
        // Kept going on the last good document: a name the parser rejects must not end the session.
        log().warn("session text {} not read, keeping the last one: {}", header.session_info_update,
                   parsed.error());
        if (!session_) {
          session_ = IracingSession::empty();
        }
      }
      session_counter_ = header.session_info_update;
    }
    IracingSample sample;
    sample.header = std::make_shared<const IracingHeader>(header);
    sample.variables = variables_;
    sample.session = session_;
    sample.line.resize(static_cast<std::size_t>(header.line_length));
    if (auto copied = mapping_.copy_to(static_cast<std::size_t>(header.line_offsets[newest]), sample.line);
        !copied) {
      return support::fail(IracingReadError{shrunk(copied.error())});
    }
    return std::optional<IracingSample>(std::move(sample));
  }
}

}  // namespace gamelink
