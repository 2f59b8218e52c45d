// K family gigabit port: command port, Open, discovery record and vendor record; everything
// else (transports, keep-alive, family commands) is the P family port's.
#include "KGBitPort.h"

#include <arpa/inet.h>

#include <cstring>

#include "GEEnum.h"
#include "WTrace.h"

using namespace gbit;

// Opens a camera and describes it for discovery. The command port is one static value handed out
// by CommandPort, so LinkInit changes it for every port object at once. Open brings the link up
// before it asks for camera information, because the controller version read there decides the
// fallback capability flags. GetEnumInfo judges the type both before and after RemapType, so the
// order of its steps matters.
uint32_t CKGBitPort::m_nKPORT = CKGBitPort::kDefaultCmdPort;

void CKGBitPort::LinkInit(uint32_t adapterIp, uint32_t cmdPort, const char* folder) {
  CPGBitPort::LinkInit(adapterIp, cmdPort, folder);
  if (cmdPort == 0) return;
  if (cmdPort > 65535) {
    CWTrace::Trace(0, 1, "ERR: LinkInit command port %u out of range", cmdPort);
    return;
  }
  m_nKPORT = cmdPort;
}

int CKGBitPort::EnumMode() const { return GE_ENUM_K; }

// Sub-models are renumbered from 1 within the new type: 5-6 become type 9, 7-9 type 22, 10 and up
// type 24. Type 10 with sub-model 8 turns into type 22 with sub-model 2; sub-models below 5 stay
// as they are.
void CKGBitPort::RemapType(uint32_t& type, uint32_t& s) {
  if (type != 10) return;
  if (s >= 10) {
    type = 24;
    s -= 9;
  } else if (s >= 7) {
    type = 22;
    s -= 6;
  } else if (s >= 5) {
    type = 9;
    s -= 4;
  }
}

// Firmware below 124 gets neither flag. From 124 on, type 9 with sub-model 3 gets only cap2, as
// does type 11.
void CKGBitPort::CapabilityFallback(uint32_t cfw, uint32_t type, uint32_t s, uint32_t& cap1, uint32_t& cap2) {
  const bool recent = cfw >= 124;
  cap1 = (recent && (type == 10 || type == 22 || type == 24 || (type == 9 && (s == 1 || s == 2)))) ? 1 : 0;
  cap2 = (recent && (type == 9 || type == 10 || type == 11 || type == 22 || type == 24)) ? 1 : 0;
}

int CKGBitPort::Open(_ZR_ENUMITEMEX* item) {
  m_nErrorCode = 0;
  const size_t n = strnlen(item->CamIpText, sizeof m_szCamIP - 1);
  std::memcpy(m_szCamIP, item->CamIpText, n);
  m_szCamIP[n] = 0;
  in_addr a{};
  m_nCamIP = inet_pton(AF_INET, m_szCamIP, &a) == 1 ? ntohl(a.s_addr) : 0;
  m_bDataIdx = uint8_t(item->Item.CameraID & 0xFF);
  m_nAdIP = item->Item.AdIpAddress;
  m_nAdMask = item->Item.AdNetmask;
  m_nTraceId = item->Item.CameraID;
  // The record's versions stand until the camera tells its controller firmware (item 12).
  m_nCfwVersion = item->Item.CfwVersion;
  m_nCfw2Version = item->Item.Cfw2Version;

  // A failed attach keeps its error number, so that the caller learns why.
  if (!Attach() && m_nErrorCode != 2010) return 0;
  // Reached after a good attach or after error 2010, the one attach failure that does not end
  // Open.
  m_bAttached = true;
  if (!OpenLink()) return 0;

  uint32_t w1 = 0, w2 = 0;
  if (ReadCameraInfo(15, &w1, &w2)) m_nCamInfo15 = w1;  // bit 15: large-datagram mode
  if (ReadCameraInfo(25, &w1, &w2)) m_nWork1 = w1;
  if (ReadCameraInfo(12, &w1, &w2)) m_nCfwVersion = w1;
  m_nColor = item->Item.SensorType == 1 ? 1 : 0;
  m_nCameraType = item->Item.CameraType;
  m_nSubModel = item->Item.SubModel;

  if (ReadFwInfoStruct() && FwWord(0) != 0) {
    m_nCap1 = (FwWord(72) >> 19) & 1;
    m_nCap2 = (FwWord(76) >> 4) & 1;
  } else {
    CapabilityFallback(m_nCfwVersion, m_nCameraType, m_nSubModel, m_nCap1, m_nCap2);
  }
  return 1;
}

int CKGBitPort::GetEnumInfo(_ZR_ENUMITEMEX* record) {
  _ZR_ENUMITEM& e = record->Item;
  _VENDOR_INFO v{};
  if (!EnumInfoCommon(record, v)) return 0;
  // Must come before RemapType: a type 10 record with sub-model 8 is type 22 afterwards and would
  // no longer match.
  e.Edr = ((e.CameraType == 10 || e.CameraType == 26) && v.wEdrVariant == 1) ? 1 : 0;
  e.FeatureFlag = v.wCtrlFw2 > 121 ? 1 : 0;  // NewDesign (bit 15 of item 15) stays
  e.Light = 0;

  uint32_t w1 = 0, w2 = 0;
  if (ReadCameraInfo(52, &w1, &w2)) e.CmdPort = w1;
  if (ReadCameraInfo(53, &w1, &w2)) e.LinkWord = w1;

  RemapType(e.CameraType, e.SubModel);
  uint32_t variant = 0;
  ReadCameraInfo(25, &variant, &w2);
  e.SensorModel = DetectSensorModel(e.CameraType, e.SubModel, variant);
  e.BayerPattern = DetectBayerPattern(e.CameraType, e.SubModel);
  uint32_t item30 = 0;
  ReadCameraInfo(30, &item30, &w2);
  ReadMiscCapabilities(&e, v.wModelWord, item30);

  EnumInfoName(record);
  return 1;
}

// Only reads are adjusted: a model of 15 is returned as 9, while 14 stays. The length is checked
// first because GetVendorInfo is not told how much room the record has.
int CKGBitPort::ReadWriteEEPROM(uint32_t write, void* record, uint32_t length) {
  if (write) return CPGBitPort::ReadWriteEEPROM(write, record, length);
  if (!record || length < sizeof(_VENDOR_INFO)) return 0;
  if (!GetVendorInfo(record)) return 0;
  auto* v = static_cast<_VENDOR_INFO*>(record);
  if (v->wModel > 14) v->wModel = uint16_t(v->wModel - 6);
  return 1;
}
