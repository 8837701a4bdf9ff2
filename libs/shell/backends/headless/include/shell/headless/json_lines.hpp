#pragma once
// The JSON-lines driver of `--headless` runs: every input line {"id":N,"cmd":"name","args":{...}}
// becomes a call of the window `main` from the application's own origin and gets exactly one
// answer line {"id":N,"ok":<value>} or {"id":N,"err":<error value>}; every event becomes a line
// {"event":"name","payload":<payload>}. "bytes":[...] instead of "args" sends a raw byte body. A
// line that is not such an object is answered {"id":<id or null>,"err":"<reason>"}. End of input
// asks the application to exit with code 0 once every earlier line has been dispatched.
//
// Output lines are written whole under one lock and flushed, from whatever thread answers. When the
// output can no longer be written (its reader has gone), the application is asked to exit with 0.
//
// Outside input is bounded: a line longer than kMaxLineBytes is answered {"id":null,"err":...} and
// skipped up to its end; a request nested deeper than support::json::kMaxNestingDepth is refused.
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "shell/app.hpp"
#include "shell/headless/headless_backend.hpp"
#include "support/result.hpp"

namespace shell::headless {

inline constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;

// Makes the protocol stream the driver's own: returns a stream on a duplicate of descriptor 1, then
// points descriptor 1 at standard error, so whatever the process writes to standard output later
// (diagnostic lines of libraries) lands on standard error instead of in the protocol. Also ignores
// SIGPIPE, so a closed output is a failed write. Call once, before any thread starts.
support::Result<std::FILE*, std::string> claim_protocol_output();

struct JsonLinesOptions {
  // Print every n-th `car_state` event (1: all, 0: none); other events are always printed.
  std::size_t car_state_every = 1;
  std::string window = "main";
  std::string origin = "app://localhost";
};

class JsonLinesDriver {
 public:
  // Reads `input_fd` (not closed here) and writes to `output`.
  JsonLinesDriver(App& app, Backend& backend, int input_fd, std::FILE* output, JsonLinesOptions options);
  JsonLinesDriver(const JsonLinesDriver&) = delete;
  JsonLinesDriver& operator=(const JsonLinesDriver&) = delete;
  ~JsonLinesDriver();

  // Subscribes to events (call before the application's setup, so its events are printed).
  void start();
  // Starts answering input lines; call once the setup has run, as a page can only call commands
  // once its window is shown.
  void read_input();
  // Handles one input line (exposed for tests).
  void handle_line(std::string_view line);

 private:
  void read_loop(std::stop_token stop);
  void write_line(const std::string& line);

  App& app_;
  Backend& backend_;
  const int input_fd_;
  std::FILE* const output_;
  const JsonLinesOptions options_;
  std::mutex output_mutex_;  // guards writes to output_, output_closed_ and car_state_count_
  bool output_closed_ = false;
  std::size_t car_state_count_ = 0;
  EventBus::Subscription subscription_;
  std::jthread reader_;
};

}  // namespace shell::headless
