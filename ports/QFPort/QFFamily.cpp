// The QF family's part of the Po* layer of libZrPortQF: the family object and its link set-up.
#include "CamPort.h"
#include "QFPort.h"

CCamPort* PortFamilyCreate() { return new CQFPort(); }
void PortFamilyLinkInit(uint32_t adapterIp, uint32_t cmdPort, const char* folder) {
  CQFPort::LinkInit(adapterIp, cmdPort, folder);
}
void PortFamilyLinkDeinit() { CQFPort::LinkDeinit(); }
