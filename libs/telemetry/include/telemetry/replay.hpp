#pragma once
// Session replay (log target `telemetry::source::replay`): plays a recording (a file of the session
// recorder or a stored one) into the pipeline as if a game were running.
//
//  - The replay thread receives commands (ReplayController), opens recordings, checks their header
//    line and first car state, and stops playback.
//  - ReplaySource, the provider's last candidate, reports the recording's session in sim_state and
//    hands out the recorded car states one per poll, each after its recorded interval.
//
// Playback rules:
//  - every car state of the file is played, the first one included, exactly as recorded;
//  - each car state is handed out its recorded ms_since_last_update (at most kMaxRecordedPause) after
//    the previous one, but never
//    sooner than kMinCarStateSpacing after its poll began (recorded lines were broadcast at least that
//    far apart; a shorter recorded interval is the game's own, with the samples in between dropped
//    by the provider, which would drop the replayed one too);
//  - the pacing wait is not bound by the provider's read time-out (only the read of a line is), so a
//    recorded pause of 100 ms or more does not end the replay; a Stop or Start command or the
//    provider's shutdown ends the wait at once;
//  - a line that is not a valid car state (for example one written with null for a non-finite
//    value) is skipped with a warning; more than kMaxSkippedLines in a row end the replay;
//  - at the end of the recording, or on a read error, the replay gives up its session;
//  - a Start while a recording plays switches to the new recording: the running session ends and a
//    new one begins with the new recording's header;
//  - a Stop ends the current replay; a Stop sent while nothing plays does not affect a later Start;
//  - a replay that ends by itself (its recording ran out or could not be read on, and no newer Start
//    replaced it) tells the listener set with ReplayController::on_ended.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "support/channel.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"
#include "telemetry/replay_error.hpp"
#include "telemetry/replay_reader.hpp"
#include "telemetry/session.hpp"
#include "telemetry/source.hpp"

namespace telemetry {

using ReplayStartResult = support::Result<SessionInfo, ReplayError>;

// Play a recording. When `reply` is set, the replay thread answers on it with the recording's session
// or why the recording cannot be played.
struct StartReplayCommand {
  ReplayFile fd;
  std::shared_ptr<support::Channel<ReplayStartResult>> reply;
};

// End the playback.
struct StopReplayCommand {};

using ReplayCommand = std::variant<StartReplayCommand, StopReplayCommand>;

// "StartReplayCommand { fd: File(\"/path\") }" or "StartReplayCommand { fd: EmbeddedFile(<N bytes>) }".
[[nodiscard]] std::string log_text(const StartReplayCommand& command);

// Told that a playback ended by itself (see above); not after a Stop. Called on the provider's
// polling thread, which it must not hold up.
using ReplayEndedListener = std::function<void()>;

// The listener a ReplaySource and its controllers share.
struct ReplayEndedSlot {
  std::mutex mutex;  // guards listener
  ReplayEndedListener listener;
};

// The sending side of the replay command channel. Copies send into the same channel; any thread.
class ReplayController {
 public:
  // send_replay_command: false when the replay thread has ended (the command is dropped).
  bool send(ReplayCommand command) const;

  // Sends Start and waits up to `timeout` (real time) for the replay thread's answer: the
  // recording's session, or why it cannot be played (open, header or first car state). A failed
  // Start leaves a recording that is already playing untouched.
  ReplayStartResult start(ReplayFile file,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Sends Stop; false when the replay thread has ended.
  bool stop() const;

  // Sets the listener of playbacks that end by themselves, replacing an earlier one (an empty one
  // removes it). Once this returns, an earlier listener is no longer called.
  void on_ended(ReplayEndedListener listener) const;

 private:
  friend class ReplaySource;
  ReplayController(std::shared_ptr<support::Channel<ReplayCommand>> channel,
                   std::shared_ptr<ReplayEndedSlot> ended)
      : channel_(std::move(channel)), ended_(std::move(ended)) {}
  std::shared_ptr<support::Channel<ReplayCommand>> channel_;
  std::shared_ptr<ReplayEndedSlot> ended_;
};

class ReplaySource final : public SourceDriver {
 public:
  static constexpr std::chrono::milliseconds kMinCarStateSpacing{8};
  static constexpr int kMaxSkippedLines = 1000;
  // The longest recorded interval played as recorded; longer ones are played as this.
  static constexpr std::chrono::seconds kMaxRecordedPause{1};

  // Starts the replay thread; it runs until the source is destroyed.
  explicit ReplaySource(support::Clock& clock = support::system_clock());
  ReplaySource(const ReplaySource&) = delete;
  ReplaySource& operator=(const ReplaySource&) = delete;
  // Ends the replay thread (commands still queued are answered "Replay is not running") and joins it.
  ~ReplaySource() override;

  [[nodiscard]] SourceKind kind() const override { return SourceKind::Replay; }
  [[nodiscard]] std::optional<SessionInfo> sim_state() const override;
  // The replay has no polling thread.
  void start_polling() override {}
  void stop_polling() override {}
  // One poll: the next recorded car state after its recorded interval. Errors (kind ClientGoneAway):
  // "Replay stopped", "No file", "End of file", "Error reading line: ...", "Replay switched to another
  // recording"; PollAbort::Stopped when the budget's stop token ends the wait.
  support::Result<CarState, PollError> get_telemetry(SourceCursor& cursor,
                                                     const gamelink::WaitBudget& budget) override;

  [[nodiscard]] ReplayController controller() const { return ReplayController(commands_, ended_); }

 private:
  struct Shared;
  void run_replay(const std::stop_token& stop);
  void handle(StartReplayCommand& command);
  void handle(const StopReplayCommand& command);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<support::Channel<ReplayCommand>> commands_;
  std::shared_ptr<ReplayEndedSlot> ended_ = std::make_shared<ReplayEndedSlot>();
  std::jthread thread_;  // last member: joined before the state above goes
};

// The controller of the replay source in a candidate list (make_sources()), if it has one.
std::optional<ReplayController> replay_controller(const std::vector<TelemetrySource>& sources);

}  // namespace telemetry
