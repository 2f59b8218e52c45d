// The P family's part of the Po* layer of libZrPortPGE: the family object and its link set-up.
#include "CamPort.h"
#include "PGBitPort.h"

CCamPort* PortFamilyCreate() { return new CPGBitPort(); }
void PortFamilyLinkInit(uint32_t adapterIp, uint32_t cmdPort, const char* folder) {
  CPGBitPort::LinkInit(adapterIp, cmdPort, folder);
}
void PortFamilyLinkDeinit() { CPGBitPort::LinkDeinit(); }
