#pragma once
// The iRacing reader. The game publishes one named mapping (a 112-byte header, an array of 144-byte
// variable headers, up to four rotating data lines and a session-information YAML text) and signals
// a named event for every new line. The shared-memory bridges that bring a game run under Proton to
// Linux carry the mapping but no event: without one the reader looks at the header's tick counts
// at the game's rate instead.
//
// Every offset and length the header gives is checked against the mapping before it is used: a
// mapping too short for its header, or whose header points outside it, is refused when the client
// opens and is an error value when a poll meets it later; nothing is ever read out of bounds. Only
// the ranges the header names are copied (header, variable headers, session text, one line), never
// the whole mapping, and a session text longer than kIracingMaxSessionText is never read.
//
// Records are immutable and shared: a sample owns its copy of one line and shares the variable table
// and the session document with the client and the other samples made from them. A client belongs
// to one thread at a time; it is not synchronised.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "gamelink/ac_wait.hpp"
#include "gamelink/shared_memory.hpp"
#include "platform/named_event.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"

namespace gamelink {

// The mapping and event names. `prefix` goes between "Local\" and the name (tests and the fake game
// keep apart with it); the shipped source uses none: "Local\IRSDKMemMapFileName" and
// "Local\IRSDKDataValidEvent".
struct IracingNames {
  std::string mapping;
  std::string event;
};
[[nodiscard]] IracingNames iracing_names(std::string_view prefix = {});

inline constexpr std::size_t kIracingHeaderSize = 112;
inline constexpr std::size_t kIracingVarHeaderSize = 144;
inline constexpr std::size_t kIracingMaxBuffers = 4;  // the header has room for four descriptors
inline constexpr std::int32_t kIracingLayoutVersion = 2;
inline constexpr std::int32_t kIracingConnectedBit = 1;  // status bit 0
inline constexpr std::size_t kIracingVarNameBytes = 32;
inline constexpr std::size_t kIracingVarDescriptionBytes = 64;
inline constexpr std::size_t kIracingVarUnitBytes = 32;

// How long one wait for the data-valid event lasts at most.
inline constexpr std::chrono::milliseconds kIracingEventWait{250};
// Without the event, how often the reader looks for a new tick: the game writes 60 lines a second.
inline constexpr std::chrono::milliseconds kIracingPollInterval{16};
// The longest session text the reader reads. A real session's text is a few hundred KiB at most; a
// longer one is refused unread (no sample is returned under it) rather than copied and parsed.
inline constexpr std::size_t kIracingMaxSessionText = std::size_t{4} << 20;
// A game whose newest line is older than this is no longer connected.
inline constexpr std::chrono::seconds kIracingStaleAfter{30};
// The pause before a refused mapping (another layout version, a header pointing outside) is tried again.
inline constexpr std::chrono::seconds kIracingRefusedRetry{1};

// Variable types as published, with their element sizes 1, 1, 4, 4, 4 and 8 bytes.
enum class IracingVarType : std::uint8_t { Char = 0, Bool = 1, Int = 2, BitField = 3, Float = 4, Double = 5 };
[[nodiscard]] std::size_t iracing_element_size(IracingVarType type);

// The header (all fields signed 32-bit little-endian at their offsets, see iracing.cpp's table).
struct IracingHeader {
  std::int32_t version = 0;
  std::int32_t status = 0;  // bit 0: the game is connected
  std::int32_t tick_rate = 0;
  std::int32_t session_info_update = 0;  // changes whenever the session text changes
  std::int32_t session_info_length = 0;
  std::int32_t session_info_offset = 0;
  std::int32_t var_count = 0;
  std::int32_t var_header_offset = 0;
  std::int32_t buffer_count = 0;
  std::int32_t line_length = 0;
  std::array<std::int32_t, kIracingMaxBuffers> tick_counts{};
  std::array<std::int32_t, kIracingMaxBuffers> line_offsets{};

  friend bool operator==(const IracingHeader&, const IracingHeader&) = default;
};

// One variable header as published (texts Windows-1252, decoded to UTF-8 on copy).
struct IracingVarHeader {
  std::int32_t type = 0;
  std::int32_t offset = 0;  // within a data line
  std::int32_t count = 0;   // elements
  bool count_as_time = false;
  std::string name;
  std::string description;
  std::string unit;

  friend bool operator==(const IracingVarHeader&, const IracingVarHeader&) = default;
};

using IracingHeaderBytes = std::span<const std::byte, kIracingHeaderSize>;
using IracingVarHeaderBytes = std::span<const std::byte, kIracingVarHeaderSize>;

[[nodiscard]] IracingHeader copy_iracing_header(IracingHeaderBytes bytes);
[[nodiscard]] IracingVarHeader copy_iracing_var_header(IracingVarHeaderBytes bytes);
// Writers (the fake game and tests), over the same tables. Texts are written as their bytes, cut to
// leave a terminating zero.
void write_iracing_header(const IracingHeader& header, std::span<std::byte, kIracingHeaderSize> bytes);
void write_iracing_var_header(const IracingVarHeader& header,
                              std::span<std::byte, kIracingVarHeaderSize> bytes);

// A variable of the table.
struct IracingVar {
  IracingVarType type = IracingVarType::Char;
  std::int64_t offset = 0;  // within a data line
  std::int64_t count = 0;   // elements
  bool count_as_time = false;
  std::string name;
  std::string description;
  std::string unit;

  friend bool operator==(const IracingVar&, const IracingVar&) = default;
};
using IracingVarTable = std::map<std::string, IracingVar, std::less<>>;

// Why a mapping cannot be read: its header points outside it. "read iRacing <what> (<range>): outside
// the <n>-byte mapping".
struct IracingLayoutError {
  std::string message;
  friend bool operator==(const IracingLayoutError&, const IracingLayoutError&) = default;
};

// Checks every range the header names against a mapping of `mapping_size` bytes: the variable-header
// array, the session text and the data line of each buffer a poll may choose.
[[nodiscard]] std::optional<IracingLayoutError> check_iracing_layout(const IracingHeader& header,
                                                                     std::size_t mapping_size);
// The variable table of `rows`, an array of whole 144-byte variable headers: types 6 and above are
// skipped, a later header of the same name replaces an earlier one.
[[nodiscard]] IracingVarTable iracing_var_table(std::span<const std::byte> rows);
// The variable table of `mapping` (whose header is `header`). An error when the array lies outside
// the mapping.
[[nodiscard]] support::Result<IracingVarTable, IracingLayoutError> build_iracing_var_table(
    std::span<const std::byte> mapping, const IracingHeader& header);
// The index of the newest buffer: the largest tick count among the first buffer_count descriptors
// (at most four; the lower index wins ties), or 0 when fewer than two are published.
[[nodiscard]] std::size_t newest_iracing_buffer(const IracingHeader& header);
// The session text of `mapping`, decoded from Windows-1252, or an error when it lies outside.
[[nodiscard]] support::Result<std::string, IracingLayoutError> iracing_session_text(
    std::span<const std::byte> mapping, const IracingHeader& header);

// A parsed session-information document: the last document of the YAML stream. Immutable; lookups
// may run on any thread.
class IracingSession {
 public:
  // Parses `text` (UTF-8). Control characters other than tab and line ends are read as spaces (they
  // appear in driver names). Errors: the stream holds no document, the parser's message, or "stopped"
  // when `stop` was requested: the parse looks at it as it goes and ends within milliseconds.
  [[nodiscard]] static support::Result<std::shared_ptr<const IracingSession>, std::string> parse(
      std::string_view text, const std::stop_token& stop = {});
  // A document with nothing in it.
  [[nodiscard]] static std::shared_ptr<const IracingSession> empty();

  // The text of the scalar at the key path (for example {"WeekendInfo", "SimMode"}); nothing when a
  // key is missing or the node is a mapping, a sequence or null.
  [[nodiscard]] std::optional<std::string> text_at(std::initializer_list<std::string_view> path) const;

  struct Impl;
  explicit IracingSession(std::unique_ptr<Impl> impl);
  ~IracingSession();
  IracingSession(const IracingSession&) = delete;
  IracingSession& operator=(const IracingSession&) = delete;

 private:
  std::unique_ptr<Impl> impl_;
};

// What a poll returns.
struct IracingSample {
  std::vector<std::byte> line;                  // the newest line, exactly line_length bytes
  std::shared_ptr<const IracingHeader> header;  // as it was when the line was taken
  std::shared_ptr<const IracingVarTable> variables;
  std::shared_ptr<const IracingSession> session;  // never null
};

// The variable `name` of the sample's table, or nullptr.
[[nodiscard]] const IracingVar* find_iracing_var(const IracingSample& sample, std::string_view name);
// The bytes of the variable's first element in the sample's line; nothing when it has no element or
// any of its elements (count x element size bytes from its offset) would lie outside the line.
[[nodiscard]] std::optional<std::span<const std::byte>> iracing_first_element(const IracingSample& sample,
                                                                              const IracingVar& var);
// A float variable widened, or a double variable as stored.
[[nodiscard]] std::optional<double> read_var_f64(const IracingSample& sample, std::string_view name);
// A float variable only.
[[nodiscard]] std::optional<float> read_var_float(const IracingSample& sample, std::string_view name);

// Why a poll ended without a sample: the caller's budget, or a mapping whose header points outside it.
using IracingReadError = std::variant<WaitEnd, IracingLayoutError>;

// Waits up to `timeout` (cut to the budget) for the data-valid event. Nothing when it was signalled or
// the time-out passed (both mean "look again"); why the budget ended otherwise. The wait holds its own
// share of the event's handle and ends within a few milliseconds of the budget's stop.
std::optional<WaitEnd> wait_for_data_event(platform::NamedEvent event, std::chrono::milliseconds timeout,
                                           const WaitBudget& budget);

class IracingClient {
 public:
  // Opens the mapping (retried every 250 ms), waits in steps of 250 ms until status bit 0 is set, and
  // accepts the mapping when its layout version is 2 and its header points only inside it; otherwise
  // releases it and starts over after 1 s. Ends only when the budget does. The event is opened on the
  // way when it exists (every step looks for it); without it the client works from the mapping alone.
  [[nodiscard]] static support::Result<IracingClient, WaitEnd> open(const IracingNames& names,
                                                                    const WaitBudget& budget);

  IracingClient(IracingClient&&) noexcept = default;
  IracingClient& operator=(IracingClient&&) noexcept = default;

  // Status bit 0 set, and no line seen yet or the newest line less than 30 s old on `clock`'s system
  // time (a clock set back before that line also means not connected).
  [[nodiscard]] bool connected(const support::Clock& clock) const;

  // The newest line once it is newer than the last one taken (a tick count that went backwards is the
  // new baseline), waiting for the data-valid event in steps of 250 ms, or without an event looking
  // again every 16 ms. Nothing at once when the game is not connected.
  // A line is returned only with a parsed session text. The text is parsed when its update counter
  // changes; one that does not parse (or is too long) is logged once, its line is not returned, and
  // the next line tries again (a text whose bytes have not changed since it failed is not parsed
  // again; one of a MiB or more is copied for a try at most every 50 ms).
  support::Result<std::optional<IracingSample>, IracingReadError> next_sample(const WaitBudget& budget);

 private:
  IracingClient(Mapping mapping, platform::NamedEvent event);
  [[nodiscard]] IracingHeader header() const;
  [[nodiscard]] bool connected(const IracingHeader& header, const support::Clock& clock) const;
  std::optional<WaitEnd> wait(const WaitBudget& budget);
  // Makes session_ the document of the header's text. False when the text cannot be used yet.
  support::Result<bool, IracingReadError> refresh_session(const IracingHeader& header,
                                                          const WaitBudget& budget);

  // What the variable table was built from; a change of any rebuilds it.
  using TableStamp = std::tuple<std::int32_t, std::int32_t, std::int32_t>;

  // Declared so that release runs: variable table, session document, mapping, event.
  platform::NamedEvent event_;
  Mapping mapping_;
  std::optional<std::int32_t> session_counter_;
  std::shared_ptr<const IracingSession> session_;
  std::optional<std::int32_t> large_retry_counter_;           // the counter whose long text failed,
  std::optional<support::Clock::SteadyTime> large_retry_at_;  // and when to copy it again
  std::optional<TableStamp> table_stamp_;
  std::shared_ptr<const IracingVarTable> variables_;
  std::int32_t last_tick_ = 0x7FFFFFFF;
  std::optional<support::Clock::SystemTime> last_line_time_;
  std::optional<support::Clock::SteadyTime> next_look_;  // without the event: when to look next
};

}  // namespace gamelink
