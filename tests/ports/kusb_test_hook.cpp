// Test hook of the test build of the K family USB plug-in: puts a scripted USB bus under the
// plug-in. The delivered plug-in has no such export; only this build, made for the tests,
// links this file.
#include "zr_export.h"
#include "zrusbdrv.h"

extern "C" {
// The USB bus of this plug-in (a zrusb::CUsbBus*, owned by the caller; null gives the real
// bus back).
ZR_EXPORT void ZrTestUsbSetBus(void* bus) { zrusb::SetUsbBus(static_cast<zrusb::CUsbBus*>(bus)); }
}
