// Row kernels of the multi-point sensitivity curves (CorrectRows.cpp), one form per instruction
// set, chosen at run time. The baseline form is the plain loop of CorrectRows.cpp over a row
// widened to 32 bits; the wide forms work the 8-bit or 16-bit image row in place, eight or
// sixteen samples at once, and give the same integers, sample for sample.
#pragma once

#include <cstdint>
#include <vector>

namespace correctrows {

// The three-slope curve of one row: its maps from the row's first sample, the breakpoints
// shifted down by shift, the targets L1 and L2 of even and odd columns (already shifted).
struct SlopeCurve {
  const uint16_t* T1;
  const uint16_t* T2;
  const float* s0;
  const float* s1;
  const float* s2;
  int shift;
  int32_t L1e, L1o, L2e, L2o;
  int32_t top;
};
// Type 21's three-table curve of one row: the breakpoint maps from the row's first sample and
// the targets L1, L2, L3 of even columns, then of odd ones.
struct Curve21 {
  const uint16_t* B0;
  const uint16_t* B1;
  const uint16_t* B2;
  int32_t L[6];
  int32_t top;
};

using SlopeRow8 = void (*)(uint8_t* row, const SlopeCurve& c, uint32_t n);
using SlopeRow16 = void (*)(uint16_t* row, const SlopeCurve& c, uint32_t n);
using Curve21Row8 = void (*)(uint8_t* row, const Curve21& c, uint32_t n);
using Curve21Row16 = void (*)(uint16_t* row, const Curve21& c, uint32_t n);

struct Kernels {
  const char* name;
  SlopeRow8 slope8;
  SlopeRow16 slope16;
  Curve21Row8 curve21_8;
  Curve21Row16 curve21_16;
};

const Kernels* BaselineKernels();
const Kernels* Avx2Kernels();    // nullptr where the compiler has no such form
const Kernels* Avx512Kernels();  // nullptr where the compiler has no such form

// The form in use: the widest the processor runs, unless UseKernels chose one.
const Kernels& CurrentKernels();
// Forms this processor runs, baseline first (for tests and benchmarks comparing them).
std::vector<const Kernels*> RunnableKernels();
// Forces a form (nullptr: back to the processor's choice).
void UseKernels(const Kernels* form);

}  // namespace correctrows
