#include "support/thread_wakeups.hpp"

namespace support {

// Windows has no per-thread wake-up preemption setting.
void set_current_thread_wakeups_non_preempting() {}

}  // namespace support
