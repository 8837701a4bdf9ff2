#pragma once
// Scheduling hint for a thread that another thread wakes many times a second with a message and
// that has nothing urgent to do with it (a consumer of a producer that goes back to sleep right
// after sending).

namespace support {

// Once woken, the calling thread waits for the thread running on its CPU to block or use up its
// time slice, instead of preempting it at once: when both share a CPU, each message then costs one
// context switch instead of three. Priority and share of the CPU stay as they were. Linux:
// SCHED_BATCH at the thread's nice value; elsewhere, or when refused, nothing changes.
void set_current_thread_wakeups_non_preempting();

}  // namespace support
