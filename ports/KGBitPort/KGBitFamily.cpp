// The K family's part of the Po* layer of libZrPortKGE: the family object and its link set-up.
#include "CamPort.h"
#include "KGBitPort.h"

CCamPort* PortFamilyCreate() { return new CKGBitPort(); }
void PortFamilyLinkInit(uint32_t adapterIp, uint32_t cmdPort, const char* folder) {
  CKGBitPort::LinkInit(adapterIp, cmdPort, folder);
}
void PortFamilyLinkDeinit() { CKGBitPort::LinkDeinit(); }
