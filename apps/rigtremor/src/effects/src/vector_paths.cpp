/*
 * Chooses which instruction-set path the block renderers use. The processor's widest path is
 * detected once. The result is the smaller of that path and a limit that limit_vector_path can
 * change at any time, compared by the enum's ordering.
 */
#include "effects/vector_paths.hpp"

#include <algorithm>
#include <atomic>

namespace effects {
namespace {

VectorPath processor_path() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") != 0) {
    return VectorPath::Avx512;
  }
  return __builtin_cpu_supports("avx2") != 0 ? VectorPath::Avx2 : VectorPath::Baseline;
}

// A single value read on each call, so relaxed ordering is enough.
std::atomic<VectorPath> limit{VectorPath::Avx512};

}  // namespace

VectorPath vector_path() {
  static const VectorPath widest = processor_path();
  return std::min(widest, limit.load(std::memory_order_relaxed));
}

void limit_vector_path(VectorPath widest) {
  limit.store(widest, std::memory_order_relaxed);
}

}  // namespace effects
