// The K family USB part of the Po* layer of libZrPortKUSB: the family object, its link
// set-up, and the test hook that puts a scripted USB bus under the plug-in.
#include "CamPort.h"
#include "KUsbPort.h"
#include "zr_export.h"

CCamPort* PortFamilyCreate() { return new CKUsbPort(); }
// The USB port has no network link: adapter and command port do not apply.
void PortFamilyLinkInit(uint32_t, uint32_t, const char*) {}
void PortFamilyLinkDeinit() {}

extern "C" {
// Test hook: the USB bus of this plug-in (a zrusb::CUsbBus*, owned by the caller; null
// gives the real bus back).
ZR_EXPORT void PoUsbSetTestBus(void* bus) { zrusb::SetUsbBus(static_cast<zrusb::CUsbBus*>(bus)); }
}
