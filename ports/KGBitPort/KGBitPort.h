// CKGBitPort: the K family gigabit camera port. It is the P family port with the K family's
// differences: the camera's command port (1028, or the one given to LinkInit) on the unicast
// and broadcast paths and in discovery, Open (attach errors kept, camera information 15, 25
// and 12, capability flags from firmware and type when the camera has no firmware
// information), the discovery record, the vendor-record adjustment, and the image stream
// (data ports 1316/1317, packet counts from the settings, reads without data transfer, no
// check bytes). The stream is in KGBitStream.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "PGBitPort.h"

class CKGBitPort : public CPGBitPort {
 public:
  static constexpr uint32_t kDefaultCmdPort = 1028;
  static constexpr uint32_t kCameraIdBaseK = 0x5001;
  static constexpr uint32_t kLiveDataPortBaseK = 1316;
  static constexpr uint32_t kMemDataPortBaseK = 1317;

  // The camera command port; 1028 at load.
  static uint32_t m_nKPORT;
  // Takes the adapter to enumerate on and, when cmdPort is not 0, the command port. A port
  // outside 1-65535 cannot be a UDP port: it is ignored and the previous one kept.
  static void LinkInit(uint32_t adapterIp, uint32_t cmdPort, const char* folder);
  static void LinkDeinit() {}

  CKGBitPort() = default;

  int Open(_ZR_ENUMITEMEX* item) override;
  int GetEnumInfo(_ZR_ENUMITEMEX* record) override;
  int ReadWriteEEPROM(uint32_t write, void* record, uint32_t length) override;
  int ReadImage(uint32_t addrLow, uint32_t addrHigh, uint32_t frame, uint8_t* buffer, uint32_t size, int mode,
                uint32_t timeout, uint32_t* received) override;

  uint32_t SubModel() const { return m_nSubModel; }
  uint32_t Capability1() const { return m_nCap1; }
  uint32_t Capability2() const { return m_nCap2; }

  // ---- rules of the family, free of sockets ------------------------------------------------
  // Type remap of the discovery record by sub-model (type 10 variants).
  static void RemapType(uint32_t& type, uint32_t& subModel);
  // The two capability flags of a camera without firmware information.
  static void CapabilityFallback(uint32_t cfw, uint32_t type, uint32_t subModel, uint32_t& cap1, uint32_t& cap2);

  // What the packet count of a streamed frame depends on.
  struct FrameShape {
    uint32_t cameraType = 0;
    bool color = false;
    bool live = false;
    bool large = false;     // large-datagram mode (camera information 15, bit 15)
    bool extended = false;  // extended-size mode (large, controller firmware above 107)
    uint32_t width = 0, height = 0;  // ROI (settings bytes 24, 28)
    uint32_t format = 0;             // image format (byte 32)
    uint32_t binning = 0;            // byte 36
    uint32_t pixDepth = 0;           // byte 44
    uint32_t preview = 0;            // byte 508
    uint32_t options = 0;            // camera options (byte 724)
    uint32_t size = 0;               // the requested size
  };
  // Number of datagrams of d bytes the camera sends for the frame. A shape whose byte count
  // comes out 0 (settings never sent) counts the requested size.
  static uint32_t PacketCount(const FrameShape& s, uint32_t d);
  // The byte count behind PacketCount (0 for the colour preview, which is counted by rows).
  static uint64_t FrameBytes(const FrameShape& s);

 protected:
  uint16_t CommandPort() const override { return uint16_t(m_nKPORT); }
  int EnumMode() const override;
  uint32_t CameraIdBase() const override { return kCameraIdBaseK; }
  bool TracesBroadcastFailures() const override { return true; }
  bool DropsTrailingZero() const override { return false; }

  // The settings-dependent part of the stream, read from the settings cache.
  FrameShape ShapeFromSettings(bool live, uint32_t size) const;
  bool LargeDatagrams() const { return (m_nCamInfo15 >> 15) & 1; }
  bool ExtendedSize() const { return LargeDatagrams() && m_nCfwVersion > 107; }

  uint32_t m_nSubModel = 0;
};
