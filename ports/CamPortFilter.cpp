// Tone table and colour matrix of the newer camera design: GBCHS computes them from the
// settings block, SetFilter sends the matrix (command 27) and the table (four commands 28),
// each only when it differs from what the camera last accepted.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "CamFilter.h"
#include "CamPortBuffers.h"
#include "CamPort.h"
#include "FltUtils.h"
#include "WTrace.h"
#include "ZrSettings.h"

namespace {

// At these four settings the tone curve is the identity and no hue matrix is needed, so GBCHS can
// take its early return.
constexpr uint32_t kNeutralHue = 180, kNeutralSaturation = 10;
constexpr uint32_t kNeutralBrightness = 25, kNeutralContrast = 10;

// Gain steps of the sensor's analogue gain modes, in 1/1024.
uint32_t GainStep(uint32_t mode) {
  switch (mode) {
    case 1: return 1474;
    case 2: return 2048;
    case 3: return 2896;
    default: return 1024;
  }
}

}  // namespace

// Turns a signed 16.16 word into a signed number with 8 fraction bits. 0x10000 (1.0) becomes 256
// and 0xFFFF8000 (-0.5) becomes -128. Truncation goes towards zero, so 0xFFFFFFFF gives 0, where
// an arithmetic right shift would give -1.
int32_t MatrixWordToCamera(uint32_t word) {
  const double v = double(int16_t(word >> 16)) + double(word & 0xFFFF) / 65536.0;
  return int32_t(std::trunc(v * 256.0));
}

// Both outputs start as identity and are overwritten only where a setting asks for it. The table
// comes either from the user table or from the brightness, contrast and gamma formula, never from
// both. The matrix is independent of that choice.
void GBCHS(int tableBits, uint32_t pixDepth, const uint32_t wb[9], uint32_t gammaWord, uint32_t kneeWord,
           uint32_t brightness, uint32_t contrast, uint32_t hue, uint32_t saturation, uint32_t gainMode,
           uint32_t pixGainMode, uint32_t userTableMode, const uint16_t* userTable, uint32_t matrixOut[9],
           uint16_t tableOut[4096]) {
  // Gamma is in tenths, with the upper-range value in the low half and the lower-range value in
  // the high half. A zero half means 1.0, which also keeps the later division by gamma finite.
  const uint32_t lo = gammaWord & 0xFFFF;
  const double g1 = (lo ? lo : 10) * 0.1;
  const double g2 = (gammaWord < 65536 ? 10 : (gammaWord >> 16)) * 0.1;
  const double c = contrast * 0.05 + 0.5;
  const double b = (double(brightness) - 25) * 0.01;
  const bool toneNeutral = g1 == 1.0 && g2 == 1.0 && brightness == kNeutralBrightness && contrast == kNeutralContrast;

  bool neutral = toneNeutral;
  bool hueNeeded = false;
  bool customWb = false;
  int channelBits = int(pixDepth);
  LNG_MATRIX h{};
  // Depths from 17 up are colour with three equal channels, so 24 gives 8 bits each. Below that,
  // hue, saturation and white balance are ignored and the matrix stays identity.
  if (pixDepth >= 17) {
    channelBits = int(pixDepth / 3);
    bool identity = true, zero = true;
    for (int i = 0; i < 9; ++i) {
      const uint32_t want = (i % 4 == 0) ? 0x10000u : 0;
      identity &= wb[i] == want;
      zero &= wb[i] == 0;
    }
    // An all-zero white balance counts as not set. Multiplying by it would turn the whole matrix
    // to zero.
    customWb = !identity && !zero;
    neutral = toneNeutral && hue == kNeutralHue && saturation == kNeutralSaturation && !customWb;
    hueNeeded = hue != kNeutralHue || saturation != kNeutralSaturation || customWb;
    if (hueNeeded) InitHueMatrix(h, float(double(hue) - 180), float(saturation) / 10.0f);
  }

  for (int i = 0; i < 9; ++i) matrixOut[i] = (i % 4 == 0) ? 0x10000u : 0;
  // All 4096 entries are filled here because a 10-bit table rewrites just the first 1024 below;
  // the rest keep their own index.
  for (uint32_t i = 0; i < 4096; ++i) tableOut[i] = uint16_t(i);
  if (neutral && gainMode == 0 && userTableMode == 0 && pixGainMode == 0) return;

  const int n = tableBits == 12 ? 12 : 10;
  const uint32_t top = (1u << n) - 1;
  // The knee points are in 1/1024 of the input range and are scaled to the table size: 256 stays
  // 256 with 10 bits and becomes 1024 with 12.
  const uint32_t low = uint32_t((uint64_t(kneeWord >> 16) << n) / 1024);
  const uint32_t high = uint32_t((uint64_t(kneeWord & 0xFFFF) << n) / 1024);
  const uint32_t gain = GainStep(gainMode);
  if (userTableMode && userTable) {
    // Aligns the user table's channel depth with the table output. An 8-bit channel in a 10-bit
    // table shifts left by 2, and pixGainMode 1 makes that 3, so 100 becomes 800 and 200 is
    // clipped to 1023.
    const int shift = int(pixGainMode == 1 || pixGainMode == 2 ? pixGainMode : 0) + n - channelBits;
    for (uint32_t i = 0; i <= top; ++i) {
      // Gain acts on the index here, before the lookup, whereas the formula branch applies it to
      // the result. With gain 2048, entry 300 reads userTable[600]; the limit keeps the read
      // within the first top + 1 entries.
      const uint32_t src = std::min<uint32_t>(uint32_t((uint64_t(i) * gain) / 1024), top);
      const uint64_t u = userTable[src];
      // A channel deeper than the table shifts right rather than by a negative count.
      const uint64_t v = shift >= 0 ? u << shift : u >> -shift;
      tableOut[i] = uint16_t(std::min<uint64_t>(v, top));
    }
  } else {
    const double mid = (top + 1) / 2;
    for (uint32_t i = 0; i <= top; ++i) {
      // Contrast pivots on the middle of the range and brightness shifts the input first. With 10
      // bits, contrast 20 (c = 1.5) and neutral brightness, input 612 gives 100 * 1.5 + 512 = 662.
      double y = (double(i) - mid + b * (top + 1)) * c + mid;
      // A negative base with a fractional exponent would make pow return NaN, so such values skip
      // gamma and are clamped to 0 below.
      if (y > 0) {
        double gamma;
        if (i < low) {
          gamma = g2;
        } else if (i >= high) {
          gamma = g1;
        } else {
          // Blends linearly from g2 at low to g1 at high, by input index and not by y. With low
          // 256, high 768, g2 1.0 and g1 2.0, index 512 gets 1.5. This branch is reached only when
          // low < high, so the divisor is positive.
          gamma = (double(i) - low) * (g1 - g2) / (double(high) - low) + g2;
        }
        if (gamma != 1.0) y = top * std::pow(y / top, 1.0 / gamma);
      }
      uint64_t v = y < 0 ? 0 : (y > top ? top : uint64_t(y));
      // The value is limited after each gain step, so it stays within the table range whatever
      // gains are combined.
      if (gainMode >= 1 && gainMode <= 3) v = std::min<uint64_t>((v * gain) >> 10, top);
      if (pixGainMode == 1) v = std::min<uint64_t>(v * 2, top);
      if (pixGainMode == 2) v = std::min<uint64_t>(v * 4, top);
      tableOut[i] = uint16_t(v);
    }
  }

  if (neutral || !hueNeeded) return;
  if (!customWb) {
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) matrixOut[3 * r + col] = uint32_t(h[col][r]);
    return;
  }
  // transpose(H) x WB, WB[i][j] the settings field Wbij (the input is column by column).
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) {
        const double hk = double(h[k][r]) / 65536.0;
        // The signed cast matters: 0xFFFF0000 must read as -1.0, not as 65535.
        const double w = double(int32_t(wb[3 * col + k])) / 65536.0;
        sum += hk * w;
      }
      // Goes through int32_t because converting a negative double straight to an unsigned type is
      // undefined.
      matrixOut[3 * r + col] = uint32_t(int32_t(sum * 65536.0));
    }
}

// Returns 1 without sending when both the table and the channel bits match the cache. Otherwise it
// sends 1024 entries at a time and updates the cache only after all four commands succeeded.
int CCamPort::SendLookupTable(uint32_t cameraType, uint32_t pixDepth, const uint16_t* table, uint32_t mask) {
  if (!table) return 0;
  // The mask picks the channels that take the table, so a new mask sends an unchanged table.
  const uint32_t channels = mask & 7u;
  if (channels == m_nLutCacheMask && std::equal(table, table + kLutEntries, m_awLutCache)) return 1;
  // The flags are inverted: a clear mask bit sets its flag. Mask 7 gives 0 and mask 1 gives
  // 0x6000. They lie above the 12-bit entry index, so adding the chunk offset leaves them intact,
  // and the 0xFFF below strips them for the lookup.
  const uint32_t start = ((mask & 1) ? 0 : 0x8000u) + ((mask & 2) ? 0 : 0x4000u) + ((mask & 4) ? 0 : 0x2000u);
  for (uint32_t chunk = 0; chunk < 4; ++chunk) {
    const uint32_t word = start + chunk * 1024;
    CmdBuffer cmd(28, 2064);
    cmd.Put32(8, word);
    cmd.Put32(12, 1024);
    for (uint32_t k = 0; k < 1024; ++k) {
      const uint16_t v = table[(word + k) & 0xFFF];
      cmd.PutBytes(16 + 2 * k, &v, 2);
    }
    RspBuffer rsp(8);
    if (!SendCmdAndGetRsp(cmd.Header(), rsp.Header(), rsp.Size(), kDefaultTimeout, 0, 0)) {
      CWTrace::Trace(m_nTraceId, 1, "ERR: Send LUT cmd");
      return 0;  // the cache keeps what the camera last accepted, so the next transfer resends
    }
  }
  std::copy(table, table + kLutEntries, m_awLutCache);
  m_nLutCacheMask = channels;
  return 1;
}

// The matrix goes first, and if it fails the table is not sent. Otherwise the result is that of
// the table transfer.
int CCamPort::SendToneAndColour(const _ZR_SETTINGS* s) {
  // Listed column by column, the order GBCHS relies on when it indexes wb[3 * col + k].
  const uint32_t wb[9] = {s->Wb11, s->Wb21, s->Wb31, s->Wb12, s->Wb22, s->Wb32, s->Wb13, s->Wb23, s->Wb33};
  const uint32_t gainMode = (m_nCameraType == 11 && m_nWork2 == 0) ? 0 : s->Gain;
  // Pixel gain counts only at 8 bits per channel; at other depths it is passed as 0 so that it
  // neither scales the table nor blocks the early return.
  const uint32_t pixGain = (s->PixDepth == 8 || s->PixDepth == 24) ? s->PixGain : 0;
  const uint32_t userMode = (s->ExpMode == 0 || s->ExpMode == 1) ? s->Lut : 0;
  const int bits = (m_nCameraType == 21 || m_nCap1 || (m_nCap2 && s->ExpMode == 3)) ? 12 : 10;
  uint32_t matrix[9];
  std::vector<uint16_t> table(kLutEntries);
  GBCHS(bits, s->PixDepth, wb, s->GammaWord, s->KneeWord, s->Brightness, s->Contrast, s->Hue, s->Saturation,
        gainMode, pixGain, userMode, m_awLut, matrix, table.data());

  uint8_t words[kFilterCacheSize];
  for (int i = 0; i < 9; ++i) {
    const int32_t v = MatrixWordToCamera(matrix[i]);
    std::memcpy(words + 4 * i, &v, 4);
  }
  // Compares the converted words, so a matrix change too small to alter any of them causes no
  // transfer.
  if (std::memcmp(words, m_abFilterCache, kFilterCacheSize) != 0) {
    CmdBuffer cmd(27, 48);
    cmd.PutBytes(8, words, kFilterCacheSize);
    cmd.Put32(44, s->WbTblTemp);
    RspBuffer rsp(8);
    if (!SendCmdAndGetRsp(cmd.Header(), rsp.Header(), rsp.Size(), kDefaultTimeout, 0, 0)) {
      CWTrace::Trace(m_nTraceId, 1, "ERR: Send CCMC cmd");
      return 0;  // the cache keeps the matrix the camera holds, so the next transfer resends
    }
    std::memcpy(m_abFilterCache, words, kFilterCacheSize);
  }
  return SendLookupTable(m_nCameraType, s->PixDepth, table.data(), s->LutChnMask);
}
