#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gamelink/cp1252.hpp"
#include "gamelink/iracing.hpp"
#include "support/log.hpp"

namespace gamelink {

namespace {

using namespace std::chrono_literals;

// The event wait is cut into slices so that a stop requested on the budget ends it promptly.
constexpr auto kEventWaitSlice = 20ms;
constexpr auto kOpenRetry = 250ms;
// A session text that could not be used is copied again at the next line: the game may have been caught
// writing it, and a line held back longer than the provider's 100 ms poll ends the session. Only a
// text this long (several times a real one) is copied at most every kLargeSessionRetry, which still
// lets a line through within one poll.
constexpr std::size_t kLargeSessionText = std::size_t{1} << 20;
constexpr auto kLargeSessionRetry = 50ms;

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

// `count` bytes from `offset`, a range check_iracing_layout has accepted.
support::Result<std::vector<std::byte>, IracingLayoutError> copy_range(const Mapping& mapping,
                                                                       std::int64_t offset,
                                                                       std::int64_t count) {
  std::vector<std::byte> copy(static_cast<std::size_t>(count));
  if (auto copied = mapping.copy_to(static_cast<std::size_t>(offset), copy); !copied) {
    return support::fail(shrunk(copied.error()));
  }
  return copy;
}

// A text's length and hash: what tells a text that failed to parse from one that may not.
using Fingerprint = std::pair<std::size_t, std::size_t>;

Fingerprint fingerprint_of(std::span<const std::byte> text) {
  const std::string_view chars(reinterpret_cast<const char*>(text.data()), text.size());
  return {text.size(), std::hash<std::string_view>{}(chars)};
}

// What the reader remembers for the whole process. A source makes a new client on each connection
// attempt (every 2 s while no line comes through): a client's own memory would parse a long text
// that never parses, and log it, again on every attempt.
struct ProcessMemory {
  std::mutex mutex;                        // guards failed_text and last_warning
  std::optional<Fingerprint> failed_text;  // the last session text that did not parse
  std::string last_warning;
};

ProcessMemory& memory() {
  static ProcessMemory instance;
  return instance;
}

bool failed_before(const Fingerprint& fingerprint) {
  std::lock_guard lock(memory().mutex);
  return memory().failed_text == fingerprint;
}

void remember_failure(const Fingerprint& fingerprint) {
  std::lock_guard lock(memory().mutex);
  memory().failed_text = fingerprint;
}

// Logs `message` at warn level unless it was the last one logged.
void warn_once(const std::string& message) {
  {
    std::lock_guard lock(memory().mutex);
    if (memory().last_warning == message) {
      return;
    }
    memory().last_warning = message;
  }
  log().warn("{}", message);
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
  return connected(header(), clock);
}

bool IracingClient::connected(const IracingHeader& header, const support::Clock& clock) const {
  if (!status_connected(header)) {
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

support::Result<bool, IracingReadError> IracingClient::refresh_session(const IracingHeader& header,
                                                                       const WaitBudget& budget) {
  const auto counter = header.session_info_update;
  if (session_ && session_counter_ == counter) {
    return true;
  }
  const auto report = [&](const std::string& why) {
    warn_once("session text " + std::to_string(counter) + " not read, no data until it is: " + why);
  };
  const auto length = static_cast<std::size_t>(header.session_info_length);  // checked by the layout
  if (length > kIracingMaxSessionText) {
    report("its " + std::to_string(length) + " bytes exceed " + std::to_string(kIracingMaxSessionText));
    return false;
  }
  const auto now = budget.clock().steady_now();
  const bool large = length >= kLargeSessionText;
  if (large && large_retry_at_ && large_retry_counter_ == counter && now < *large_retry_at_) {
    return false;
  }
  const auto refused = [&] {
    if (large) {
      large_retry_at_ = now + kLargeSessionRetry;
      large_retry_counter_ = counter;
    }
    return false;
  };
  auto text = copy_range(mapping_, header.session_info_offset, header.session_info_length);
  if (!text) {
    return support::fail(IracingReadError{std::move(text.error())});
  }
  // The parse is the same for the same bytes: a text that failed is parsed again only once it has
  // changed (the game rewrote it, or it was caught half-written), not on every try of every client.
  const auto fingerprint = fingerprint_of(*text);
  if (failed_before(fingerprint)) {
    return refused();
  }
  auto parsed = IracingSession::parse(decode_cp1252(*text), budget.stop_token());
  if (!parsed) {
    if (budget.stop_token().stop_requested()) {
      return support::fail(IracingReadError{WaitEnd::Stopped});
    }
    remember_failure(fingerprint);
    report(parsed.error());
    return refused();
  }
  session_ = std::move(*parsed);
  session_counter_ = counter;
  large_retry_at_.reset();
  return true;
}

support::Result<std::optional<IracingSample>, IracingReadError> IracingClient::next_sample(
    const WaitBudget& budget) {
  while (true) {
    const auto header = this->header();
    if (!connected(header, budget.clock())) {
      if (!status_connected(header)) {
        last_tick_ = 0x7FFFFFFF;  // once the game is back, the first line seen is the baseline
      }
      return std::optional<IracingSample>{};
    }
    if (auto refused = check_iracing_layout(header, mapping_.size())) {
      return support::fail(IracingReadError{std::move(*refused)});
    }
    const TableStamp stamp{header.var_count, header.var_header_offset, header.line_length};
    if (stamp != table_stamp_) {
      auto rows = copy_range(mapping_, header.var_header_offset,
                             std::int64_t{header.var_count} * std::int64_t{kIracingVarHeaderSize});
      if (!rows) {
        return support::fail(IracingReadError{std::move(rows.error())});
      }
      variables_ = std::make_shared<const IracingVarTable>(iracing_var_table(*rows));
      table_stamp_ = stamp;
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
    auto session = refresh_session(header, budget);
    if (!session) {
      return support::fail(std::move(session.error()));
    }
    if (!*session) {
      // This line is not returned without its session; the next one tries again.
      if (auto end = wait(budget)) {
        return support::fail(IracingReadError{*end});
      }
      continue;
    }
    IracingSample sample;
    sample.header = std::make_shared<const IracingHeader>(header);
    sample.variables = variables_;
    sample.session = session_;
    auto line = copy_range(mapping_, header.line_offsets[newest], header.line_length);
    if (!line) {
      return support::fail(IracingReadError{std::move(line.error())});
    }
    sample.line = std::move(*line);
    return std::optional<IracingSample>(std::move(sample));
  }
}

}  // namespace gamelink
