// The demosaic row kernels built for baseline (the instruction set comes from this file's compile
// options, see CMakeLists.txt).
#define PW_KERNEL_NS base
#define PW_KERNEL_NAME "baseline"
#include "DemosaicKernels.inc"

namespace picwell {
const DemosaicKernelSet* BaselineKernels() { return base::Set(); }
}  // namespace picwell
