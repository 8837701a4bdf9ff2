#pragma once
// The block paths of the audio callback (an oscillator's block, the ABS block, the mixer's block) are
// compiled three times, for the x86-64 baseline, AVX2 and AVX-512, and take the widest the processor
// has. All run the same single-precision operations in the same order, without fused multiply-add,
// so they give the same bits; only the vector width differs.
namespace effects {

enum class VectorPath { Baseline, Avx2, Avx512 };

// The path the block functions take now: the widest the processor has, within the limit.
[[nodiscard]] VectorPath vector_path();
// The widest path the block functions may take (by default the widest there is); tests and benchmarks
// pin each in turn. Set it while no block path runs.
void limit_vector_path(VectorPath widest);

}  // namespace effects
