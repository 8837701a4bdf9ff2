/*
 * Records each telemetry session into its own gzip-compressed JSON-lines file, named after the
 * local minute and the game. Recorder::start runs run_recorder on its own thread, which reads
 * broadcast messages. StartSession opens a new file whose first line is the session header, each
 * CarState appends one line, and StopSession completes the file. WritableFileForSession owns the
 * open FILE and the gzip writer that feeds it, and it completes the member on close, on
 * move-assignment or on destruction. A file that fails to open or to write is closed, and the rest
 * of that session's car states are dropped.
 */
#include "telemetry/recorder.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "support/file_open.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"
#include "support/utf8.hpp"

namespace telemetry {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogTarget = "telemetry::recorder";
// Beyond this many files of one name in one minute something is wrong; stop looking.
constexpr int kMaxCounter = 10000;

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = support::logger(kLogTarget);
  return logger;
}

std::string local_minute(const support::Clock& clock) {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock.system_now());
  // Local wall-clock time to the minute, written as year-month-day_hour-minute. Sessions started
  // within the same minute share this prefix and are told apart by the counter.
  return fmt::format("{:%Y-%m-%d_%H-%M}", fmt::localtime(now));
}

fs::path candidate_path(const fs::path& folder, const std::string& minute, const SessionInfo& session,
                        int counter) {
  std::string name = "session_" + minute + "_" + std::string(game_long_name(session.game));
  // Counter 0 adds no suffix; counter 2 gives session_<minute>_<game>_2.jsonl.gz.
  if (counter > 0) {
    name += "_" + std::to_string(counter);
  }
  name += ".jsonl.gz";
  return folder / name;
}

}  // namespace

fs::path session_file_name(const fs::path& folder, const SessionInfo& session, const support::Clock& clock) {
  const auto minute = local_minute(clock);
  for (int counter = 0;; ++counter) {
    auto path = candidate_path(folder, minute, session, counter);
    std::error_code ec;
    // Only proposes a name and creates nothing. symlink_status counts a dangling link as taken,
    // and a failed lookup gives status none, which exists treats as free. At kMaxCounter the path
    // is returned even if it is taken.
    if (!fs::exists(fs::symlink_status(path, ec)) || counter >= kMaxCounter) {
      return path;
    }
  }
}

struct WritableFileForSession::State {
  // Closes the FILE if the state is destroyed while it still owns it. complete() releases the FILE
  // before closing it, so it is never closed twice.
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file;
  std::filesystem::path path;
  std::optional<GzipMemberWriter> writer;
  // Set once the member is finished and the file closed. After that, writes fail and further
  // complete() calls succeed at once.
  bool complete = false;
};

WritableFileForSession::WritableFileForSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
WritableFileForSession::WritableFileForSession(WritableFileForSession&&) noexcept = default;
// Assigning over a live file completes that file first. A failure is only logged, because a
// noexcept move assignment cannot report it.
WritableFileForSession& WritableFileForSession::operator=(WritableFileForSession&& other) noexcept {
  if (this != &other) {
    if (state_) {
      log()->info("flushing WritableFileForSession");
      if (auto done = complete(); !done) {
        log()->error("Failed to flush telemetry file: {}", done.error().message);
      }
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

WritableFileForSession::~WritableFileForSession() {
  if (!state_) {
    return;  // moved from
  }
  log()->info("flushing WritableFileForSession");
  if (auto done = complete(); !done) {
    log()->error("Failed to flush telemetry file: {}", done.error().message);
  }
}

support::Result<void, RecorderError> WritableFileForSession::write_line(std::string_view json) {
  auto& s = *state_;
  if (s.complete) {
    return support::fail(RecorderError{"write telemetry (" + support::lossy_path_text(s.path) +
                                       "): the file is already complete"});
  }
  // The newline is written only if the text went in. A writer that has failed refuses all later
  // writes.
  auto written = s.writer->write(json);
  if (written) {
    written = s.writer->write("\n");
  }
  if (!written) {
    return support::fail(RecorderError{"write telemetry (" + support::lossy_path_text(s.path) +
                                       "): " + written.error().message});
  }
  return {};
}

support::Result<void, RecorderError> WritableFileForSession::complete() {
  auto& s = *state_;
  if (s.complete) {
    return {};
  }
  // Marked before any step can fail, so the destructor never retries a failed completion on a file
  // that is already closed.
  s.complete = true;
  auto finished = s.writer->finish();
  const bool flushed = std::fflush(s.file.get()) == 0;
  // errno is saved right after fflush because fclose may overwrite it. Errors are reported in
  // order: gzip first, then the flush error, then the close error. The file is closed whichever
  // step failed.
  const int flush_errno = errno;
  const bool closed = std::fclose(s.file.release()) == 0;
  if (!finished) {
    return support::fail(RecorderError{"complete recording (" + support::lossy_path_text(s.path) +
                                       "): " + finished.error().message});
  }
  if (!flushed || !closed) {
    return support::fail(RecorderError{"complete recording (" + support::lossy_path_text(s.path) + "): " +
                                       std::generic_category().message(flushed ? errno : flush_errno)});
  }
  return {};
}

const std::filesystem::path& WritableFileForSession::path() const {
  return state_->path;
}

support::Result<WritableFileForSession, RecorderError> open_session_file(const fs::path& folder,
                                                                         const SessionInfo& session,
                                                                         const support::Clock& clock) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return support::fail(
        RecorderError{"create telemetry folder (" + support::lossy_path_text(folder) + "): " + ec.message()});
  }
  const auto minute = local_minute(clock);
  auto state = std::make_unique<WritableFileForSession::State>();
  for (int counter = 0;; ++counter) {
    // Counters 0 through kMaxCounter are tried, 10001 names in all. The error message names the
    // counter-0 file.
    if (counter > kMaxCounter) {
      return support::fail(RecorderError{
          "create session file (" + support::lossy_path_text(folder) + "): too many files named " +
          support::lossy_path_text(candidate_path(folder, minute, session, 0).filename())});
    }
    auto path = candidate_path(folder, minute, session, counter);
    // Exclusive create, so an existing recording is never truncated, even one created between
    // looking for a free name and opening it.
    std::FILE* file = support::create_new_file(path);
    if (file != nullptr) {
      state->file.reset(file);
      state->path = std::move(path);
      break;
    }
    // EEXIST means the name is taken, so the next counter is tried; any other error ends the
    // search.
    if (errno != EEXIST) {
      return support::fail(RecorderError{"create session file (" + support::lossy_path_text(path) +
                                         "): " + std::generic_category().message(errno)});
    }
  }
  std::FILE* raw = state->file.get();
  // The sink reports failure unless fwrite accepted every byte.
  auto writer = GzipMemberWriter::create([raw](std::span<const std::uint8_t> bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), raw) == bytes.size();
  });
  if (!writer) {
    return support::fail(RecorderError{"create session file (" + support::lossy_path_text(state->path) +
                                       "): " + writer.error().message});
  }
  state->writer.emplace(std::move(*writer));
  WritableFileForSession file(std::move(state));
  std::string header;
  write_json(header, session);
  // The session header is the file's first line. If it cannot be written, the early return leaves
  // file to its destructor, which completes and closes it.
  if (auto written = file.write_line(header); !written) {
    return support::fail(written.error());
  }
  return file;
}

void close_session_file(std::optional<WritableFileForSession>& slot) {
  if (!slot) {
    return;
  }
  // The slot is emptied before completing, so it is empty even when completion fails. Completion
  // errors are logged, not returned.
  auto file = std::move(*slot);
  slot.reset();
  if (auto done = file.complete(); done) {
    log()->info("flushed telemetry to file");
  } else {
    log()->error("error flushing telemetry to file: {}", done.error().message);
  }
}

void run_recorder(std::stop_token stop, support::BroadcastReceiver<TelemetryMessage>& receiver,
                  const fs::path& folder, std::optional<WritableFileForSession>& file,
                  const support::Clock& clock, bool file_failed) {
  std::string line;
  line.reserve(2048);
  // Set when this session's file could not be created or written: its car states are dropped
  // without a warning each (one error has been logged).
  bool session_failed = file_failed;
  auto open_for = [&](const SessionInfo& session) {
    auto opened = open_session_file(folder, session, clock);
    if (opened) {
      file.emplace(std::move(*opened));
      session_failed = false;
    } else {
      log()->error("Failed to create session file: {}", opened.error().message);
      session_failed = true;
    }
  };
  for (;;) {
    if (stop.stop_requested()) {
      log()->info("stopping telemetry recording");
      close_session_file(file);
      return;
    }
    auto received = receiver.recv(std::chrono::hours(1), stop);
    // On lag the loop only warns with the skipped count and reads again.
    if (received.lagged > 0) {
      log()->warn("Telemetry channel lagging behind - skipping {} frame(s)", received.lagged);
      continue;
    }
    if (!received.has_message()) {
      if (received.status == support::RecvStatus::Closed) {
        log()->info("Telemetry channel closed - stopping telemetry recording");
        close_session_file(file);
        return;
      }
      continue;  // stopped or timed out: the top of the loop decides
    }
    auto& message = *received.message;
    if (const auto* start = std::get_if<StartSession>(&message)) {
      // A StartSession that arrives while a file is open completes that file before the next one
      // is opened.
      if (file) {
        log()->error(
            "Attempting to record session while session is already running - closing current file and "
            "starting new "
            "one");
        close_session_file(file);
      }
      open_for(start->session);
    } else if (const auto* car = std::get_if<CarState>(&message)) {
      if (!file) {
        if (!session_failed) {
          log()->warn("Attempting to write to closed file");
        }
        continue;
      }
      line.clear();
      write_json(line, *car);
      if (auto written = file->write_line(line); !written) {
        log()->error("Failed to write telemetry to file: {}", written.error().message);
        close_session_file(file);
        // A write failure completes the file with what was written so far and silently drops the
        // rest of this session's car states.
        session_failed = true;
      }
    } else {
      log()->info("StopSession received - flushing file");
      close_session_file(file);
      // The next session starts clean, so car states that arrive without a file produce a warning
      // again.
      session_failed = false;
    }
  }
}

Recorder::Recorder(Subscribe subscribe, fs::path telemetry_folder, support::Clock& clock)
    : subscribe_(std::move(subscribe)), folder_(std::move(telemetry_folder)), clock_(clock) {}

Recorder::~Recorder() {
  stop();
}

support::Result<void, RecorderError> Recorder::start(std::optional<SessionInfo> current_session) {
  std::lock_guard lock(mutex_);
  // A running recorder is stopped and joined first, so there is never more than one recorder
  // thread.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
    thread_ = std::jthread();
  }
  auto receiver = subscribe_();
  std::optional<WritableFileForSession> file;
  // When a session is given, its file is opened here, before the thread starts. If that fails, the
  // error is returned and no thread runs.
  if (current_session) {
    auto opened = open_session_file(folder_, *current_session, clock_);
    if (!opened) {
      log()->error("Failed to create session file: {}", opened.error().message);
      return support::fail(std::move(opened.error()));
    }
    file.emplace(std::move(*opened));
  }
  // The thread owns the receiver, the file and a copy of the folder. clock is held by reference
  // and must outlive the thread, which stop() and the destructor join.
  thread_ = std::jthread([receiver = std::move(receiver), file = std::move(file), folder = folder_,
                          &clock = clock_](std::stop_token stop) mutable {
    support::set_current_thread_name("rt-recorder");
    run_recorder(stop, receiver, folder, file, clock);
  });
  return {};
}

bool Recorder::stop() {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) {
    return false;
  }
  thread_.request_stop();
  thread_.join();
  // Reset after the join so that recording() reports false and a later start() sees no thread.
  thread_ = std::jthread();
  return true;
}

bool Recorder::recording() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable();
}

}  // namespace telemetry
