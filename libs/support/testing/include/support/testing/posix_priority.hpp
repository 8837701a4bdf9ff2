#pragma once
// POSIX tests of priority inheritance: a real-time caller, and the priority the kernel runs a
// thread at right now (a lock's holder shows its waiter's priority while the waiter waits).
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

namespace support::testing {

// Makes the calling thread SCHED_FIFO at `priority`; false when refused (no right to it).
inline bool make_current_thread_fifo(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// Whether this process may make a thread real-time (tried on a thread of its own).
inline bool real_time_allowed() {
  return std::async(std::launch::async, [] { return make_current_thread_fifo(1); }).get();
}

// The calling thread's effective priority as /proc reports it (field 18 of stat): 20 + nice for a
// normal thread, -1 - priority for a real-time one (boosts included); 1000 when unreadable.
inline int effective_priority() {
  std::ifstream file("/proc/thread-self/stat");
  std::string line;
  std::getline(file, line);
  const auto end_of_name = line.rfind(')');
  if (end_of_name == std::string::npos) {
    return 1000;
  }
  std::istringstream fields(line.substr(end_of_name + 2));
  std::string field;
  // Fields from 3 (state) on; priority is field 18.
  for (int index = 3; index <= 18 && fields >> field; ++index) {
    if (index == 18) {
      return std::stoi(field);
    }
  }
  return 1000;
}

// Spins until the calling thread runs at a real-time priority (a waiter's boost) or `limit` passes;
// returns the last effective priority seen.
inline int wait_for_real_time_boost(std::chrono::steady_clock::duration limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  int priority = effective_priority();
  while (priority >= 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
    priority = effective_priority();
  }
  return priority;
}

}  // namespace support::testing
