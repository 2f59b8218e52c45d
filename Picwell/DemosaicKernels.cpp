// Choice of the demosaic row kernels for this processor (see DemosaicKernels.h).
#include "DemosaicKernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace picwell {
namespace {

bool RunsAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // The pointer is tested too, because a build whose compiler cannot make this form returns null
  // here.
  return __builtin_cpu_supports("avx2") && Avx2Kernels();
#else
  return false;
#endif
}
bool RunsAvx512() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // All three feature sets must be present; a processor with avx512f alone falls back to the AVX2
  // test in Choose.
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && Avx512Kernels();
#else
  return false;
#endif
}

const DemosaicKernelSet* Choose() {
  // PW_DEMOSAIC_ISA=baseline|avx2 caps the choice (for comparing the forms).
  const char* cap = std::getenv("PW_DEMOSAIC_ISA");
  const bool noWide = cap && std::strcmp(cap, "baseline") == 0;
  // "baseline" rules out both wide forms, "avx2" only this one; any other value caps nothing.
  const bool no512 = noWide || (cap && std::strcmp(cap, "avx2") == 0);
  if (!no512 && RunsAvx512()) return Avx512Kernels();
  if (!noWide && RunsAvx2()) return Avx2Kernels();
  return BaselineKernels();
}

}  // namespace

std::atomic<const DemosaicKernelSet*> g_forced{nullptr};

const DemosaicKernelSet& Kernels() {
  // Chosen once, on the first call, so later changes to the environment variable have no effect.
  static const DemosaicKernelSet* k = Choose();
  const DemosaicKernelSet* f = g_forced.load(std::memory_order_relaxed);
  return f ? *f : *k;
}

// Ignores both the environment cap and a forced set, so comparisons still reach each runnable
// form.
std::vector<const DemosaicKernelSet*> RunnableKernels() {
  std::vector<const DemosaicKernelSet*> forms = {BaselineKernels()};
  if (RunsAvx2()) forms.push_back(Avx2Kernels());
  if (RunsAvx512()) forms.push_back(Avx512Kernels());
  return forms;
}

void UseKernels(const DemosaicKernelSet* set) { g_forced.store(set, std::memory_order_relaxed); }

}  // namespace picwell
