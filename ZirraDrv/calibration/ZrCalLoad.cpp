// Reloading the camera's calibration buffers from its calibration file (opcode 1 of the
// noise-reduction call) and storing buffers pushed by a host calibration tool.
#include <algorithm>
#include <cstring>
#include <vector>

#include "CalFile.h"
#include "Geometry.h"
#include "Rates.h"
#include "ZrCalibrateInt.h"
#include "ZrCamera.h"

// Stores one frame a host tool pushes: kind 0 a noise frame (alternate: of the Plus set),
// 2 a multi-point reference frame, 3 a multi-point coefficient frame (floats); other kinds
// are ignored. An index without a frame or more bytes than the frame holds are refused (7);
// with save the whole set goes to the calibration file and a failed write gives 1.
ZR_ERROR CKvnCamera::LoadCalibrationBuffer(uint32_t kind, uint32_t index, uint32_t bytes, int save, int alternate,
                                           void* src) {
  if (kind != 0 && kind != 2 && kind != 3) return ZR_ERROR_NONE;
  if (!src) return ZR_ERROR_ARGUMENT;
  const uint32_t t = Type(), sub = SubModel();
  const uint32_t serial = m_EnumItem.SerialNumber, colour = ColourSensor() ? 1 : 0;
  const uint64_t N = uint64_t{SensorWidth()} * SensorHeight();
  const uint32_t n = std::min<uint32_t>(MultiPointPSCNr(t, sub, NewDesign() ? 1 : 0, CfwVersion()), 10);
  const bool replicate = CfwVersion() >= 147 && (t == 19 || t == 23 || t == 25 || t == 28 || t == 32 ||
                                                 (t == 18 && sub > 2));
  const uint32_t depth = CalibPixelDepth(t, NewDesign() ? 1 : 0);
  auto written = [](int r) { return r == 1 ? ZR_ERROR_NONE : ZR_ERROR_PORT; };
  if (kind == 3 || kind == 2) {
    if (index >= 30) return ZR_ERROR_ARGUMENT;
    if (!m_apMultiCoeff[0]) AllocAndResetMultiPSCBuffers(1, alternate, 0);
    const uint64_t room = kind == 3 ? 4 * N : 2 * N;
    void* slot = kind == 3 ? static_cast<void*>(m_apMultiCoeff[index]) : static_cast<void*>(m_apMultiRef[index]);
    if (!slot || bytes == 0 || bytes > room) return ZR_ERROR_ARGUMENT;
    SetMultiPointLoaded(true);
    std::memcpy(slot, src, bytes);
    if (!save) return ZR_ERROR_NONE;
    if (kind == 3) {
      if (replicate)
        for (uint32_t i = 6; i < 30; ++i)
          if (m_apMultiCoeff[i] && m_apMultiCoeff[i % 6]) std::memcpy(m_apMultiCoeff[i], m_apMultiCoeff[i % 6], bytes);
      return written(WriteCamCfgFile(serial, t, colour, alternate ? DIR_MULTI_COEFF_PLUS : DIR_MULTI_COEFF,
                                     reinterpret_cast<uint16_t**>(m_apMultiCoeff), 3 * n, bytes, 16, nullptr));
    }
    if (replicate)
      for (uint32_t i = 4; i < 20; ++i)
        if (m_apMultiRef[i] && m_apMultiRef[i % 4]) std::memcpy(m_apMultiRef[i], m_apMultiRef[i % 4], bytes);
    return written(WriteCamCfgFile(serial, t, colour, alternate ? DIR_MULTI_REF_PLUS : DIR_MULTI_REF, m_apMultiRef,
                                   2 * n, bytes, depth, nullptr));
  }
  // kind 0: a noise frame. Plus-set frames are half as long and go to the Plus slots.
  if (index >= 128) return ZR_ERROR_ARGUMENT;
  std::vector<uint32_t> kd;
  if (t == 21) {
    kd.assign(KdROISizeArrayLength(NewDesign() ? 1 : 0), 0);
    if (!KdInitROISizeArray(NewDesign() ? 1 : 0, kd)) kd.clear();
  }
  const uint64_t F = CalNoiseFrameBytes();
  const bool plusSet = alternate && t != 21;
  uint8_t** slots = plusSet ? m_apNoisePlus : m_apNoise;
  const uint64_t room = !kd.empty() ? (index < kd.size() ? kd[index] : 0) : plusSet ? F / 2 : F;
  if (!slots[index] || bytes == 0 || bytes > room) return ZR_ERROR_ARGUMENT;
  std::memcpy(slots[index], src, bytes);
  if (t == 21) SetMultiPointLoaded(true);
  if (!save) return ZR_ERROR_NONE;
  // The model's set as far as it has frames here.
  const uint32_t want = std::min<uint32_t>(
      NoiseFramesNr(t, 0, 0, VendorOption(), sub, NewDesign() ? 1 : 0, CfwVersion()), 128);
  uint32_t k = 0;
  while (k < want && slots[k]) ++k;
  if (!kd.empty()) k = std::min<uint32_t>(k, uint32_t(kd.size()));
  if (F > 0xFFFFFFFFu) return ZR_ERROR_PORT;
  std::vector<uint32_t> sizes(kd.begin(), kd.begin() + std::min<size_t>(kd.size(), k));
  return written(WriteCamCfgFile(serial, t, colour, plusSet ? DIR_NOISE_PLUS : DIR_NOISE,
                                 reinterpret_cast<uint16_t**>(slots), k, uint32_t(plusSet ? F / 2 : F), depth,
                                 sizes.empty() ? nullptr : sizes.data()));
}

// Reads the noise, coefficient and ADC-offset sections into the buffers made at open; frames
// the file does not hold keep their presets. Never reads more than a buffer holds: the frame
// counts and sizes are those the open allocated for this camera (a stored-data link keeps one
// frame of each set, whole-frame sized, and its Plus coefficient frames follow the normal ones).
ZR_ERROR CKvnCamera::LoadCalibrationFile() {
  // A recording's calibration comes with the recording, never from this host's file.
  if (CKvnCamera_CameraHeldCal(*this) || !m_apNoise[0] || LinkType() > 2) return ZR_ERROR_NONE;
  m_bAbortCal = 0;
  const uint32_t t = Type();
  const uint32_t serial = m_EnumItem.SerialNumber;
  const uint64_t F = CalNoiseFrameBytes();
  const uint64_t N = CalCoeffFrameElements();
  const bool stored = LinkType() > 2;
  std::vector<uint32_t> kd;
  if (t == 21 && !stored) {
    kd.assign(KdROISizeArrayLength(NewDesign() ? 1 : 0), 0);
    if (!KdInitROISizeArray(NewDesign() ? 1 : 0, kd)) return ZR_ERROR_NONE;
  }
  if (F > 0xFFFFFFFFu || 2 * N > 0xFFFFFFFFu) return ZR_ERROR_NONE;
  // Only slots that hold a buffer take part: a slot without one ends the list.
  auto present = [](auto* const* slots, uint32_t want) {
    uint32_t k = 0;
    while (k < want && slots[k]) ++k;
    return k;
  };
  const uint32_t noiseFrames =
      stored ? 1
             : NoiseFramesNr(t, Revision(), GigaEthernet() ? 1 : 0, VendorOption(), SubModel(), NewDesign() ? 1 : 0,
                             CfwVersion());
  uint32_t k = std::min<uint32_t>(noiseFrames, kd.empty() ? 128u : std::min<uint32_t>(128u, uint32_t(kd.size())));
  k = present(m_apNoise, k);
  std::vector<uint32_t> sizes(kd.begin(), kd.begin() + std::min<size_t>(kd.size(), k));
  for (uint32_t i = 0; i < k; ++i) {
    std::memset(m_apNoise[i], 0, kd.empty() ? size_t(F) : kd[i]);
    if (m_apNoisePlus[i]) std::memset(m_apNoisePlus[i], 0, kd.empty() ? size_t(F / 2) : kd[i] / 2);
  }
  ReadCamCfgFile(serial, t, DIR_NOISE, reinterpret_cast<uint16_t**>(m_apNoise), k, uint32_t(F),
                 kd.empty() ? nullptr : sizes.data());
  if (m_apNoisePlus[0] && kd.empty())
    ReadCamCfgFile(serial, t, DIR_NOISE_PLUS, reinterpret_cast<uint16_t**>(m_apNoisePlus),
                   present(m_apNoisePlus, k), uint32_t(F / 2), nullptr);

  // h: the normal coefficient frames the open made; the Plus set starts at slot h.
  uint32_t h = LinkType() == 3 ? 1 : CoeffFramesNr(t, Revision(), VendorOption(), CfwVersion(), SubModel());
  if (stored && h) h = 1;
  h = std::min<uint32_t>(h, 64);
  uint32_t c = present(m_apCoeff, h);
  if (!kd.empty()) c = std::min<uint32_t>(c, uint32_t(kd.size()));
  std::vector<uint32_t> csizes(kd.begin(), kd.begin() + std::min<size_t>(kd.size(), c));
  for (uint32_t i = 0; i < c; ++i) std::fill_n(m_apCoeff[i], kd.empty() ? size_t(N) : kd[i] / 2, uint16_t(1024));
  ReadCamCfgFile(serial, t, DIR_COEFF, m_apCoeff, c, uint32_t(2 * N), kd.empty() ? nullptr : csizes.data());
  if (m_apNoisePlus[0] && c > 0 && kd.empty()) {
    const uint32_t pc = present(m_apCoeff + h, c);
    if (N >= 2)
      for (uint32_t i = 0; i < pc; ++i) std::fill_n(m_apCoeff[h + i], size_t(N / 2), uint16_t(1024));
    ReadCamCfgFile(serial, t, DIR_COEFF_PLUS, &m_apCoeff[h], pc, uint32_t(N / 2 * 2), nullptr);
  }

  SetMultiPointLoaded(t == 21 ? FindDirectoryID(serial, DIR_NOISE) != 0
                              : (FindDirectoryID(serial, DIR_MULTI_COEFF) || FindDirectoryID(serial, DIR_MULTI_COEFF_PLUS)));
  if (m_bMultiPSC)
    AllocAndResetMultiPSCBuffers(m_apMultiCoeff[0] ? 0 : 1, (Active()->Plus && m_apNoisePlus[0]) ? 1 : 0, 0);

  m_bNoADCOffsets = 1;
  const uint32_t a = present(m_apADCOffset, std::min<uint32_t>(ADCOffsetsNr(t), 16));
  if (a > 0) {
    const uint32_t setBytes = SensorWidth() * (t == 2 ? 2 : 1);
    for (uint32_t i = 0; i < a; ++i) std::memset(m_apADCOffset[i], 0, setBytes);
    if (ReadCamCfgADCOffset(serial, t, m_apADCOffset, a, setBytes) == 1) {
      m_bNoADCOffsets = 0;
      m_nADCSetWritten = -1;
    }
    if ((t == 18 || t == 27) && NewDesign())
      for (uint32_t i = 1; i < a; ++i) std::memcpy(m_apADCOffset[i], m_apADCOffset[0], setBytes);
  }
  return ZR_ERROR_NONE;
}
