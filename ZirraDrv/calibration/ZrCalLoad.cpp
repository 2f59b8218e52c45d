// Reloading the camera's calibration buffers from its calibration file (opcode 1 of the
// noise-reduction call). Storing buffers pushed by a host tool is NOT YET BUILT: it answers
// as a camera without calibration storage.
#include <algorithm>
#include <cstring>
#include <vector>

#include "CalFile.h"
#include "Geometry.h"
#include "Rates.h"
#include "ZrCalibrateInt.h"
#include "ZrCamera.h"

ZR_ERROR CKvnCamera::LoadCalibrationBuffer(uint32_t, uint32_t, uint32_t, int, int, void*) {
  return ZR_ERROR_NOT_SUPPORTED;
}

// Reads the noise, coefficient and ADC-offset sections into the buffers made at open; frames
// the file does not hold keep their presets. Never reads more than a buffer holds: the frame
// counts and sizes are those the open allocated for this camera (a stored-data link keeps one
// frame of each set, whole-frame sized, and its Plus coefficient frames follow the normal ones).
ZR_ERROR CKvnCamera::LoadCalibrationFile() {
  if (CKvnCamera_CameraHeldCal(*this) || !m_apNoise[0]) return ZR_ERROR_NONE;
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
