// The K family USB part of the Po* layer of libZrPortKUSB: the family object and its link
// set-up.
#include "CamPort.h"
#include "KUsbPort.h"

CCamPort* PortFamilyCreate() { return new CKUsbPort(); }
// The USB port has no network link: adapter and command port do not apply.
void PortFamilyLinkInit(uint32_t, uint32_t, const char*) {}
void PortFamilyLinkDeinit() {}
