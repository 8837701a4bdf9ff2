#pragma once
// The process's peak working set so far.
#include <windows.h>
// windows.h first: psapi.h needs its types.
#include <psapi.h>

namespace telemetry::testing {

inline long peak_memory_kib() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

}  // namespace telemetry::testing
