#pragma once
// Real-time scheduling for the PulseAudio main-loop thread, which renders every buffer: the way
// Linux desktop audio clients ask for it.
#include <string>

namespace audio::pulse {

// Asks real-time round-robin scheduling for the calling thread: directly (sched_setscheduler with
// SCHED_RR | SCHED_RESET_ON_FORK, at a priority within RLIMIT_RTPRIO, or any when the process may),
// else through the RealtimeKit D-Bus service on the system bus when it runs. Refusal is normal (no
// right, no service): the thread carries on at its normal priority. The first outcome in the
// process is logged at debug (target audio::pulse); blocks up to about a second for the D-Bus call.
void make_current_thread_realtime();

}  // namespace audio::pulse
