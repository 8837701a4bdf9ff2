#include "support/thread_wakeups.hpp"

#include <pthread.h>
#include <sched.h>

namespace support {

void set_current_thread_wakeups_non_preempting() {
#ifdef SCHED_BATCH
  // A normal thread may switch itself between the normal policies; the nice value is kept.
  sched_param param{};
  param.sched_priority = 0;
  (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
#endif
}

}  // namespace support
