#pragma once
// The process's peak resident memory so far.
#include <sys/resource.h>

namespace telemetry::testing {

inline long peak_memory_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace telemetry::testing
