#pragma once
// Short names for the threads the project starts, so `top -H`, debuggers and profilers can tell
// them apart ("rt-audio", "rt-effects", "rt-acc", ...).
#include <string>
#include <string_view>

namespace support {

// The longest name every platform keeps whole (Linux: 15 bytes plus the terminator).
inline constexpr std::size_t kMaxThreadNameLength = 15;

// Names the calling thread. Longer names are cut to kMaxThreadNameLength bytes. Best effort: a
// platform that refuses (or lacks the call) leaves the thread unnamed; nothing is reported.
void set_current_thread_name(std::string_view name);

// The calling thread's name as the platform reports it; empty when it cannot tell.
[[nodiscard]] std::string current_thread_name();

}  // namespace support
