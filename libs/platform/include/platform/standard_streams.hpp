#pragma once
// The process's standard streams for line protocols (the headless JSON lines, the tools' control
// input): reading input with a time-out, so a reader thread can notice a stop request, and moving
// standard output aside for the protocol.
//
// Backends: posix (poll, dup) and win32 (pipes peeked, other handles waited on; a pipe that cannot
// be peeked, as Wine gives for a Unix pipe, read by a thread of its own; _dup).
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <span>
#include <stop_token>
#include <string>

#include "support/result.hpp"

namespace platform {

enum class InputKind { Data, Nothing, End, Failed };

struct InputRead {
  InputKind kind = InputKind::Nothing;
  std::size_t count = 0;  // Data: bytes stored
  std::string error;      // Failed: the system's text
};

// Waits up to `timeout` for input on C descriptor `fd` (0: standard input), then reads what is there
// into `buffer` (at most its size). Nothing: none came in time; End: the writer closed the input.
[[nodiscard]] InputRead read_input(int fd, std::span<char> buffer, std::chrono::milliseconds timeout);
// The same, waiting until input comes or `stop` is requested (Nothing then). On POSIX the wait
// wakes for nothing else; on Windows it looks at `stop` every 100 ms.
[[nodiscard]] InputRead read_input(int fd, std::span<char> buffer, std::stop_token stop);

// Returns a stream on a duplicate of standard output, then points standard output at standard error,
// so whatever the process writes to standard output later lands on standard error. The stream writes
// bytes unchanged ("\n" stays "\n"). Errors: "take standard output for the protocol: ...", "point
// standard output at standard error: ...", "open the protocol stream: ...".
[[nodiscard]] support::Result<std::FILE*, std::string> take_standard_output();

// Makes a write to a pipe whose reader has gone fail instead of ending the process (SIGPIPE ignored
// on POSIX; Windows fails such writes already).
void ignore_broken_pipes();

}  // namespace platform
