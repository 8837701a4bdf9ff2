#pragma once
// One process-wide lock for talking to the board. Every handle on the board sees every input
// report (hidraw and Windows HID both copy reports to each open handle), so an exchange made on
// one handle must not overlap one made on another: the lock is held from the write of a request
// until its reply has been read. The connection service, UI commands and the start-up apply all
// go through it; it is never held while waiting between exchanges.
#include <mutex>

namespace board {

// Held for one exchange; not recursive. Never take it while holding a transport-internal lock.
[[nodiscard]] std::unique_lock<std::mutex> lock_board();

}  // namespace board
