// The demosaic row kernels built for AVX-512 (the instruction set comes from this file's compile
// options, see CMakeLists.txt).
#define PW_KERNEL_NS avx512
#define PW_KERNEL_NAME "AVX-512"
#include "DemosaicKernels.inc"

namespace picwell {
const DemosaicKernelSet* Avx512Kernels() { return avx512::Set(); }
}  // namespace picwell
