// Calibration results kept across opens: the period tables of the calibration runs, the
// saving of the dark-frame, coefficient and current-conditions sets to the calibration files,
// and the upload of the current-conditions frames into cameras that apply them themselves.
#include <algorithm>
#include <cstring>
#include <vector>

#include "CalFile.h"
#include "Geometry.h"
#include "Rates.h"
#include "WPort.h"
#include "ZrCalibrateInt.h"
#include "ZrCamera.h"

using namespace zrcal;

namespace zrcal {

// Type 21 dark-frame periods (ns) and exposures (us); entries past those listed are 0.
const uint32_t kPerKd[33] = {1666666, 1000000, 833333, 869564, 487804, 434782, 1333332, 769230, 666666,
                             952380,  526315,  476190, 1111110, 625000, 555555, 816326,  454545, 408163,
                             512820,  285714,  256410, 338982,  188679, 169491, 298506,  166666, 149253,
                             181818,  101010,  90909,  100000,  55555,  50000};
const uint32_t kPerKd2[33] = {2000000, 1000000, 869565, 1000000, 487804, 434782, 2000000, 769230, 689655,
                              1000000, 526315,  476190, 1250000, 625000, 555555, 1000000, 454545, 416666,
                              1000000, 285714,  263157, 500000,  188679, 175438, 500000,  166666, 153846,
                              500000,  101010,  100000, 500000,  55555,  50000};
const uint32_t kPerKd3Base[12] = {2000000, 1142857, 1000000, 1666666, 952380, 833333,
                                  625000,  357142,  312500,  400000,  228569, 200000};
const uint32_t kExpKd[36] = {5, 5, 5, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                             4, 4, 4, 5, 5, 5, 6, 6, 6, 5, 5, 5, 5, 5, 5, 4, 4, 4};
// Kc periods (ns) of the type-11 runs.
const uint32_t kPerKc[6] = {5000000, 3076923, 2500000, 1834862, 1666666, 1369863};
const uint32_t kPerKcP[6] = {2500000, 1538461, 1250000, 918273, 833333, 687285};
const uint32_t kPerKcD[6] = {5000000, 3076923, 2857142, 2150537, 2000000, 1562500};
const uint32_t kPerKcDP[6] = {2500000, 1538465, 1428571, 1075270, 1000000, 781250};
const uint32_t kPerKcx2N[2] = {5000000, 2000000};
const uint32_t kPerKcx2P[2] = {5000000, 1000000};
const uint32_t kPerKcx1N[2] = {5000000, 1818181};
const uint32_t kPerKcx1P[2] = {5000000, 1000000};

}  // namespace zrcal

void CKvnCamera::InitCalibrationTables() {
  std::fill(std::begin(m_anPerKd), std::end(m_anPerKd), 0u);
  std::fill(std::begin(m_anExpKd), std::end(m_anExpKd), 0u);
  std::copy(std::begin(kExpKd), std::end(kExpKd), m_anExpKd);
  if (Type() == 21 && NewDesign()) {
    for (uint32_t i = 0; i < 36; ++i) {
      m_anPerKd[i] = kPerKd3Base[i / 3];
      m_anExpKd[i] = i < 18 ? 5 : i < 27 ? 4 : 6;
    }
  } else if (Type() == 21 && CfwVersion() >= 101) {
    std::copy(std::begin(kPerKd2), std::end(kPerKd2), m_anPerKd);
  } else {
    std::copy(std::begin(kPerKd), std::end(kPerKd), m_anPerKd);
  }
  std::copy(std::begin(kPerKc), std::end(kPerKc), m_anPerKc);
  std::copy(std::begin(kPerKcP), std::end(kPerKcP), m_anPerKcP);
}

// ---------------------------------------------------------------------------
// Calibration file
// ---------------------------------------------------------------------------

namespace {

// Number of leading slots that hold a buffer, at most want.
template <typename T>
uint32_t Present(T* const* slots, uint32_t want, uint32_t cap) {
  uint32_t k = 0;
  while (k < want && k < cap && slots[k]) ++k;
  return k;
}

std::vector<uint32_t> KdSizes(const CKvnCamera& c, uint32_t n) {
  std::vector<uint32_t> kd(KdROISizeArrayLength(c.NewDesign() ? 1 : 0), 0);
  if (!KdInitROISizeArray(c.NewDesign() ? 1 : 0, kd)) return {};
  kd.resize(std::min<size_t>(kd.size(), n));
  return kd;
}

}  // namespace

bool CKvnCamera::SaveNoiseSet() {
  const uint32_t t = Type();
  const uint64_t F = CalNoiseFrameBytes();
  // The Plus set only where the model keeps one (the others acquire into the normal set).
  const bool plusSet = m_bPlusCal != 0 && t != 21 && m_apNoisePlus[0];
  uint8_t** slots = plusSet ? m_apNoisePlus : m_apNoise;
  const uint32_t want = NoiseFramesNr(t, Revision(), GigaEthernet() ? 1 : 0, VendorOption(), SubModel(),
                                      NewDesign() ? 1 : 0, CfwVersion());
  const uint32_t k = Present(slots, want, 128);
  if (k == 0 || F == 0 || F > 0xFFFFFFFFu || LinkType() > 2) return false;
  std::vector<uint32_t> sizes;
  if (t == 21) {
    sizes = KdSizes(*this, k);
    if (sizes.size() < k) return false;
  }
  return WriteCamCfgFile(m_EnumItem.SerialNumber, t, ColourSensor() ? 1 : 0, plusSet ? DIR_NOISE_PLUS : DIR_NOISE,
                         reinterpret_cast<uint16_t**>(slots), k, uint32_t(plusSet ? F / 2 : F),
                         CalibPixelDepth(t, NewDesign() ? 1 : 0), sizes.empty() ? nullptr : sizes.data()) == 1;
}

bool CKvnCamera::SaveCoeffSet() {
  const uint32_t t = Type();
  const uint64_t E = CalCoeffFrameElements();
  const uint32_t c = CoeffFramesNr(t, Revision(), VendorOption(), CfwVersion(), SubModel());
  if (c == 0 || E == 0 || 2 * E > 0xFFFFFFFFu || LinkType() > 2) return false;
  const uint32_t serial = m_EnumItem.SerialNumber;
  const uint32_t colour = ColourSensor() ? 1 : 0;
  if (m_bPlusCal && SupportPlusCalibration(t, NewDesign() ? 1 : 0)) {
    if (c >= 128 || Present(m_apCoeff + c, c, 128 - c) < c) return false;
    return WriteCamCfgFile(serial, t, colour, DIR_COEFF_PLUS, &m_apCoeff[c], c, uint32_t(E / 2 * 2), 16, nullptr) == 1;
  }
  if (Present(m_apCoeff, c, 128) < c) return false;
  std::vector<uint32_t> sizes;
  if (t == 21) {
    sizes = KdSizes(*this, c);
    if (sizes.size() < c) return false;
  }
  return WriteCamCfgFile(serial, t, colour, DIR_COEFF, m_apCoeff, c, uint32_t(2 * E), 16,
                         sizes.empty() ? nullptr : sizes.data()) == 1;
}

ZR_ERROR CKvnCamera::SaveCurrentSet(uint32_t section, uint32_t bytesPerSample, uint32_t frames) {
  const uint32_t serial = m_EnumItem.SerialNumber, t = Type();
  int ok;
  if (section == DIR_CUR_BKG) {
    const uint64_t F = CalNoiseFrameBytes();
    frames = Present(m_apCurBkg, frames, 6);
    if (frames == 0 || uint64_t{m_nCurBkgWidth} * m_nCurBkgRows * bytesPerSample > F) return ZR_ERROR_PORT;
    ok = WriteCurCfgFile(serial, t, DIR_CUR_BKG, m_nCurBkgWidth, m_nCurBkgRows, bytesPerSample,
                         reinterpret_cast<uint16_t**>(m_apCurBkg), frames);
  } else {
    if (!m_pCurPSC || uint64_t{m_nCurBkgWidth} * m_nCurBkgRows > CalCoeffFrameElements()) return ZR_ERROR_PORT;
    ok = WriteCurCfgFile(serial, t, DIR_CUR_PSC, m_nCurBkgWidth, m_nCurBkgRows, 2, &m_pCurPSC, 1);
  }
  if (ok != 1) return ZR_ERROR_PORT;
  if (CfwVersion() < 130 || (m_EnumItem.MiscCaps & 0x200u)) return ZR_ERROR_NONE;
  if (!UploadCurrCalibFile(serial, t, section, m_nCurBkgWidth, m_nCurBkgRows, Active()->RoiX)) return ZR_ERROR_PORT;
  return m_bAbortCal ? ZR_ERROR_ABORTED : ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Upload of the current-conditions frames
// ---------------------------------------------------------------------------

namespace {

constexpr uint32_t kChunk = 1536;

// Side pads of the camera geometry of a type (left, right; a negative right pad drops that
// many columns at the right), or false when the camera takes the frames as they are.
bool UploadPads(uint32_t t, uint32_t sub, uint32_t width, int& padL, int& padR) {
  const bool big = t == 10 || t == 19 || t == 28 || (t == 9 && (sub == 1 || sub == 2)) ||
                   ((t == 18 || t == 27) && sub > 2) || t == 22 || t == 23 || t == 24 || t == 25 || t == 32;
  if (big) {
    if (width == 1016) padL = 2, padR = 6;
    else if (t == 10 || t == 19 || t == 28) padL = 2, padR = -2;
    else padL = 0, padR = 0;
    return true;
  }
  if (t == 26 || t == 30) {
    padL = padR = 0;
    return true;
  }
  return false;
}

// One 16-bit frame of width x rows in the camera geometry: padT rows of fill on top, each
// row shifted right by padL (zeros in front) and cut or extended at the right by padR.
std::vector<uint16_t> ToCameraGeometry(const std::vector<uint16_t>& in, uint32_t width, uint32_t rows, int padL,
                                       int padR, uint32_t padT, uint16_t fill, uint32_t& outW, uint32_t& outH) {
  outW = uint32_t(int64_t(width) + padL + padR);
  outH = rows + padT;
  std::vector<uint16_t> out(uint64_t{outW} * outH, 0);
  std::fill(out.begin(), out.begin() + uint64_t{outW} * padT, fill);
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint64_t ox = uint64_t{x} + uint32_t(padL);
      if (ox < outW) out[(uint64_t{y} + padT) * outW + ox] = in[uint64_t{y} * width + x];
    }
  return out;
}

}  // namespace

int CKvnCamera::UploadCurrCalibFile(uint32_t serial, uint32_t, uint32_t section, uint32_t, uint32_t, uint32_t) {
  if (!m_pPort || (section != DIR_CUR_BKG && section != DIR_CUR_PSC)) return 0;
  // Both frames of the file as stored (the background is sent along with the PSC).
  uint32_t fileType = 0;
  {
    char path[kCalPathBytes];
    if (CreateCurFileName(serial, path) != 0) return 0;
    FILE* f = nullptr;
    x_fopen(&f, path, "rb");
    if (!f) return 0;
    uint8_t h[16];
    const bool ok = fread(h, 1, 16, f) == 16;
    fclose(f);
    if (!ok) return 0;
    fileType = h[8] | (h[9] << 8) | (h[10] << 16) | (uint32_t(h[11]) << 24);
  }
  const uint32_t t = Type();
  const uint64_t cap = std::max<uint64_t>(CalNoiseFrameBytes(), 2 * CalCoeffFrameElements());
  if (cap == 0 || cap > kMaxCalFrameBytes) return 0;
  std::vector<uint16_t> psc, bkg(cap / 2, 0);
  uint32_t w = 0, r = 0, bw = 0, br = 0;
  uint16_t* p = bkg.data();
  const bool haveBkg = ReadCurCfgFile(serial, fileType, DIR_CUR_BKG, &bw, &br, &p, 1, cap) == 1 &&
                       uint64_t{bw} * br * 2 <= cap;
  if (section == DIR_CUR_BKG) {
    if (!haveBkg) return 0;
    w = bw, r = br;
  } else {
    psc.assign(cap / 2, 0);
    uint16_t* q = psc.data();
    if (ReadCurCfgFile(serial, fileType, DIR_CUR_PSC, &w, &r, &q, 1, cap) != 1 || uint64_t{w} * r * 2 > cap) return 0;
    // A background of another geometry than the PSC frame is not sent with it: zeros instead.
    if (!haveBkg || bw != w || br != r) std::fill(bkg.begin(), bkg.end(), uint16_t{0});
  }
  bkg.resize(uint64_t{w} * r);
  if (!psc.empty()) psc.resize(uint64_t{w} * r);
  // The camera geometry of the type.
  int padL = 0, padR = 0;
  if (UploadPads(t, SubModel(), w, padL, padR) && int64_t(w) + padL + padR > 0) {
    const uint32_t padT = 8 / (Active()->Plus + 1);
    uint32_t ow = 0, oh = 0;
    bkg = ToCameraGeometry(bkg, w, r, padL, padR, padT, 0, ow, oh);
    if (!psc.empty()) psc = ToCameraGeometry(psc, w, r, padL, padR, padT, 1024, ow, oh);
    w = ow, r = oh;
  }
  const uint64_t s = section == DIR_CUR_BKG ? 2 : 4;
  const uint64_t bytes = s * w * r;
  const uint64_t chunks = bytes / kChunk + 1;
  if (chunks * kChunk > 2 * kMaxCalFrameBytes || chunks > 0xFFFFFFFFu) return 0;
  std::vector<uint8_t> buf(chunks * kChunk, 0);
  uint16_t* out = reinterpret_cast<uint16_t*>(buf.data());
  for (uint64_t i = 0; i < uint64_t{w} * r; ++i) {
    if (section == DIR_CUR_BKG) {
      out[i] = bkg[i];
    } else {
      out[2 * i] = bkg[i];
      out[2 * i + 1] = psc[i];
    }
  }
  const uint32_t L = fileType == 21 ? 128 : 384;
  const uint32_t A = section == DIR_CUR_BKG ? kChunk / (L * 2) : kChunk / (L * 4);
  const uint32_t flag = section == DIR_CUR_BKG ? 0 : 1;
  m_nCalStep = 1;
  m_nCalSteps = chunks > 99 ? uint32_t(chunks / 50) : 1;
  for (uint32_t i = 0; i < chunks; ++i) {
    // A chunk the camera refuses leaves it with a partial set: reported as a failed upload.
    if (m_pPort->WriteCurrCalib(i, uint32_t(chunks), A, flag, buf.data() + uint64_t{kChunk} * i) != 0) return 0;
    if (i % 50 == 0) CallbackProgress();
    if (m_bAbortCal) break;
  }
  return 1;
}
