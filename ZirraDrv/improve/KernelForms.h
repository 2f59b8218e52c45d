// The instruction-set forms of a table of row kernels and the one in use: the AVX-512 form
// where the processor runs it (F, BW, VL, DQ), else the AVX2 form (with FMA where the form
// needs it), else the baseline. A form not built here is null. Tests and benchmarks may force
// any form the processor runs.
#pragma once

#include <atomic>
#include <vector>

namespace kernelforms {

inline bool RunsAvx512() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
#else
  return false;
#endif
}

inline bool RunsAvx2(bool fma) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && (!fma || __builtin_cpu_supports("fma"));
#else
  return false;
#endif
}

template <class Kernels>
class Forms {
 public:
  Forms(const Kernels* baseline, const Kernels* avx2, bool avx2Fma, const Kernels* avx512)
      : m_baseline(baseline),
        m_avx2(avx2 && RunsAvx2(avx2Fma) ? avx2 : nullptr),
        m_avx512(avx512 && RunsAvx512() ? avx512 : nullptr) {}

  const Kernels& Current() const {
    const Kernels* f = m_forced.load(std::memory_order_relaxed);
    if (f) return *f;
    return *(m_avx512 ? m_avx512 : m_avx2 ? m_avx2 : m_baseline);
  }
  // Every form the processor runs, the baseline first.
  std::vector<const Kernels*> Runnable() const {
    std::vector<const Kernels*> forms = {m_baseline};
    if (m_avx2) forms.push_back(m_avx2);
    if (m_avx512) forms.push_back(m_avx512);
    return forms;
  }
  // null: the widest form again.
  void Use(const Kernels* form) { m_forced.store(form, std::memory_order_relaxed); }

 private:
  const Kernels* const m_baseline;
  const Kernels* const m_avx2;
  const Kernels* const m_avx512;
  std::atomic<const Kernels*> m_forced{nullptr};
};

}  // namespace kernelforms
