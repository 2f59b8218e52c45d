// The demosaic row kernels built for AVX2 (the instruction set comes from this file's compile
// options, see CMakeLists.txt).
#define PW_KERNEL_NS avx2
#define PW_KERNEL_NAME "AVX2"
#include "DemosaicKernels.inc"

namespace picwell {
const DemosaicKernelSet* Avx2Kernels() { return avx2::Set(); }
}  // namespace picwell
