// NOT YET BUILT: flash, user data and ADC memory of the older families. Each body answers as a camera that does not
// support the operation (nothing read or written, 2 where a code is returned).
// Replaced by the real code.
#include "ZrCamera.h"

ZR_ERROR CKvnCamera::WriteUserDataToFlash(uint32_t, uint32_t, uint32_t, void*) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::ReadUserDataFromFlash(uint32_t, uint32_t, uint32_t*, void*) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::FlashMemoryOperation(uint32_t, uintptr_t, uintptr_t, uintptr_t, uint32_t) {
  return ZR_ERROR_NOT_SUPPORTED;
}
ZR_ERROR CKvnCamera::ReadWriteADCMemory(int, void*, uint32_t, int) { return ZR_ERROR_NOT_SUPPORTED; }
ZR_ERROR CKvnCamera::ResetADCMemory() { return ZR_ERROR_NOT_SUPPORTED; }
