#pragma once
// Whether a process id names a process that runs now (per operating system, in src/os/).
#include <cstdint>

namespace support::detail {

// True while a process with id `pid` exists (also one of another user), false once none does. An id
// the system cannot hold is no process.
bool process_alive(std::uint64_t pid);

}  // namespace support::detail
