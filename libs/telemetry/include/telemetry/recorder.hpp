#pragma once
// Session recorder (log target `telemetry::recorder`): writes what the provider broadcasts into one
// gzip JSON-lines file per session in the telemetry folder. Line 1 is the session's SessionInfo,
// every further line one CarState, each ended by a line feed. See recorder_gzip.hpp for the
// container bytes.
//
// Threads: Recorder's methods may be called from any thread. Each recording runs on its own thread
// that owns its broadcast receiver and its file; start() and stop() join the previous recording
// thread, so when they return its file is a complete gzip member.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "support/broadcast.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"
#include "telemetry/recorder_gzip.hpp"
#include "telemetry/session.hpp"
#include "telemetry/telemetry_message.hpp"

namespace telemetry {

// Why a recording file could not be created, written or completed ("operation (context): cause").
struct RecorderError {
  std::string message;
};

// "session_" + local time "%Y-%m-%d_%H-%M" + "_" + the game's long name + counter part +
// ".jsonl.gz" in `folder`; the counter part is empty when nothing exists at that path, else "_N"
// for the smallest N from 1 up that is free.
std::filesystem::path session_file_name(const std::filesystem::path& folder, const SessionInfo& session,
                                        const support::Clock& clock = support::system_clock());

// One open recording file: 8 KiB write buffer -> gzip level 6 (32 KiB output buffer) -> the file.
class WritableFileForSession {
 public:
  WritableFileForSession(WritableFileForSession&&) noexcept;
  WritableFileForSession& operator=(WritableFileForSession&&) noexcept;
  WritableFileForSession(const WritableFileForSession&) = delete;
  WritableFileForSession& operator=(const WritableFileForSession&) = delete;
  // Logs "flushing WritableFileForSession" and completes the file if complete() has not run.
  ~WritableFileForSession();

  // Appends `json` and a line feed.
  support::Result<void, RecorderError> write_line(std::string_view json);
  // Empties the write buffer, completes the gzip member and closes the file. Once only; later
  // calls do nothing.
  support::Result<void, RecorderError> complete();

  [[nodiscard]] const std::filesystem::path& path() const;

 private:
  friend support::Result<WritableFileForSession, RecorderError> open_session_file(
      const std::filesystem::path&, const SessionInfo&, const support::Clock&);
  struct State;
  explicit WritableFileForSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Creates the folder when missing, then the session file under the name rule above. The file is
// created exclusively: an existing recording is never truncated; a name taken in between moves on
// to the next counter. Writes the gzip header and the header line into the writer.
support::Result<WritableFileForSession, RecorderError> open_session_file(
    const std::filesystem::path& folder, const SessionInfo& session,
    const support::Clock& clock = support::system_clock());

// Completes and releases the file in `slot`, if any ("flushed telemetry to file" or
// "error flushing telemetry to file" in the log); the slot is empty afterwards.
void close_session_file(std::optional<WritableFileForSession>& slot);

// The recording service. Recordings start with start() and end with stop(), with the Recorder's
// destruction (process exit) or when the broadcast closes; every way completes the file.
class Recorder {
 public:
  using Subscribe = std::function<support::BroadcastReceiver<TelemetryMessage>()>;

  // `subscribe` gives a fresh receiver of the provider's broadcast (messages from now on).
  Recorder(Subscribe subscribe, std::filesystem::path telemetry_folder,
           support::Clock& clock = support::system_clock());
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  // Stops a running recording and waits until its file is complete.
  ~Recorder();

  // Starts a recording thread. A recording that is already running is stopped first (its file
  // completed), so at most one recording runs. With `current_session` (a session is running) the
  // session file is created before this returns and the first car state broadcast from now on
  // is its first car-state line; when it cannot be created, no recording starts and the error
  // says why.
  support::Result<void, RecorderError> start(std::optional<SessionInfo> current_session);

  // Stops the running recording at once (no further broadcast message is needed) and returns when
  // its file is complete. Returns whether a recording was running.
  bool stop();

  // A recording was started and not stopped since (its thread may have ended by itself when the
  // broadcast closed).
  [[nodiscard]] bool recording() const;
  [[nodiscard]] const std::filesystem::path& telemetry_folder() const { return folder_; }

 private:
  Subscribe subscribe_;
  std::filesystem::path folder_;
  support::Clock& clock_;
  mutable std::mutex mutex_;  // guards thread_
  std::jthread thread_;
};

// The recording loop of one recording thread: handles broadcast messages until `stop` is requested
// or the broadcast closes, then completes the open file. `file` holds the file of a session that
// was running when the recording started; `file_failed` says that file could not be created (its
// car states are then dropped quietly).
void run_recorder(std::stop_token stop, support::BroadcastReceiver<TelemetryMessage>& receiver,
                  const std::filesystem::path& folder, std::optional<WritableFileForSession>& file,
                  const support::Clock& clock, bool file_failed = false);

}  // namespace telemetry
