// NOT YET BUILT: timing registers, memory counters and address lists. Each body answers as a camera that does not
// support the operation (nothing read or written, 2 where a code is returned).
// Replaced by the real code.
#include "ZrCamera.h"

ZR_ERROR CKvnCamera::CameraSetMemoryCounters(int, int64_t, int64_t, int) { return ZR_ERROR_NOT_SUPPORTED; }
uint32_t CKvnCamera::ComputeBackgroundIndex(uint32_t, uint32_t, uint32_t& offset, uint32_t& extraWidth)
{
    offset = extraWidth = 0;
    return 0;
}
ZR_ERROR CKvnCamera::GetAddressList(uint32_t, uint32_t, uint64_t*, int) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::ReadBorderData(void*, uint32_t) { return ZR_ERROR_NOT_SUPPORTED; }
