// The RAW family's part of the Po* layer of libZrPortRAW: the family object and its link
// set-up (the root folder of the recordings).
#include "CamPort.h"
#include "RawPort.h"

CCamPort* PortFamilyCreate() { return new CRawPort(); }
void PortFamilyLinkInit(uint32_t adapterIp, uint32_t cmdPort, const char* folder) {
  CRawPort::LinkInit(adapterIp, cmdPort, folder);
}
void PortFamilyLinkDeinit() { CRawPort::LinkDeinit(); }
