// The TW family's part of the Po* layer of libZrPortTW: the family object and its link set-up.
#include "CamPort.h"
#include "TWPort.h"

CCamPort* PortFamilyCreate() { return new CTWPort(); }
void PortFamilyLinkInit(uint32_t adapterIp, uint32_t cmdPort, const char* folder) {
  CTWPort::LinkInit(adapterIp, cmdPort, folder);
}
void PortFamilyLinkDeinit() { CTWPort::LinkDeinit(); }
