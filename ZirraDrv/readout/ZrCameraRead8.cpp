// Frame readers of the older eight-bit camera families: CameraReadDataOthers (USB and Ethernet
// types 2-5, and every type without a reader of its own), CameraReadDataJ (frame-grabber types
// 6-8) and CameraReadDataQF (text-protocol types 12-17, whose frames come with a 1024-byte
// border block). Each fetches one frame, repairs it per model, subtracts the dark frame and
// applies the pixel sensitivity, converts with ImgConvert8 and finishes into dst.
//
// The whole read runs under the frame lock and the port lock; a lock not had in time gives 11.
// Every length from the settings is computed in 64 bits and checked against the work buffers
// and against the room at dst (13, nothing written) before it sizes a read or a copy.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>

#include "ImgDenoise.h"
#include "ImgImprove.h"
#include "ImgService.h"
#include "PixelHelpers.h"
#include "Rates.h"
#include "WPort.h"
#include "ZrLegacyRead.h"
#include "libzros.h"

using namespace legacy;

namespace {

// Size of the block fetched along with each CameraReadDataQF image except a JPEG stream. A raw
// read also appends it behind the image in dst, so the room check there adds these 1024 bytes.
constexpr uint32_t kBorderBytes = 1024;
// CameraReadDataJ refuses a dark-column frame with more rows than this before it touches the port.
// Plus mode doubles the rows after the tables are filled, so later lookups test the row index
// again.
constexpr uint32_t kDarkTableRows = 2048;  // rows of the frame-grabber reader's dark tables

// Time code is taken only when the camera reports the feature and the settings ask for it; either
// one alone leaves m_abIrigBits as it was.
bool IrigOn(const CKvnCamera& cam, const _CAMERA_SETTINGS& s) {
  return cam.m_EnumItem.Irig && (s.TrigFlags & ZR_TRIG_IRIG);
}

// Spreads 14 gathered bytes into 100 bit bytes: bits 0-49 of the first seven, then of the next.
void SpreadIrig(const uint8_t gathered[14], uint8_t* out) {
  // Seven bytes hold 56 bits, so the top six bits of each half are dropped. For example half 1, b
  // = 9 reads bit 1 of gathered[8] and writes out[59].
  for (int half = 0; half < 2; ++half)
    for (int b = 0; b < 50; ++b)
      out[50 * half + b] = uint8_t((gathered[7 * half + b / 8] >> (b % 8)) & 1);
}

// Moves the last `by` bytes to the front, so 1 2 3 4 rotated by 1 becomes 4 1 2 3. The length test
// keeps the unsigned len - by from wrapping; shorter data stays unchanged.
void RotateRight(uint8_t* p, uint64_t len, uint64_t by) {
  if (len > by) std::rotate(p, p + (len - by), p + len);
}
// The reverse of RotateRight: the first `by` bytes move to the end, and data no longer than `by`
// is left alone.
void RotateLeft(uint8_t* p, uint64_t len, uint64_t by) {
  if (len > by) std::rotate(p, p + by, p + len);
}

// Eight-bit correction frames of one read.
struct Frames8 {
  // Points at the sample for the first corrected pixel, not at the start of the stored frame. Null
  // means no usable dark frame.
  const uint8_t* dark = nullptr;
  // Sensitivity factors with 1024 as unity, aligned to the same first pixel as dark.
  const uint16_t* psc = nullptr;
  // Only the request for sensitivity correction; the readers also require psc to be non-null
  // before they apply it.
  bool sens = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// Types 2-5 and the types without a reader of their own
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::CameraReadDataOthers(_CAMERA_FILE* file, uint64_t address, void* dstv, int exposureIndex,
                                          int live, int preview, uint32_t flags, uint64_t dstBytes) {
  if (!file || !dstv) return ZR_ERROR_ARGUMENT;
  std::unique_lock<std::recursive_timed_mutex> frameLock;
  // frameLock belongs to the function, so it is held until return, also during ApplyLut after the
  // port lock has gone.
  if (const ZR_ERROR e = EnterFrameRead(frameLock)) return e;
  uint8_t* const dst = static_cast<uint8_t*>(dstv);
  // Not const, unlike in the other readers: a RAW link overwrites two noise switches below, and
  // that change stays in the caller's file settings.
  _CAMERA_SETTINGS& s = file->Settings;
  const uint64_t cap = m_nWorkBufferBytes;
  const uint64_t room = Room(*this, dstBytes);
  const bool raw = flags != 0;
  const uint32_t type = Type();
  const bool rawLink = LinkType() >= ZR_LINK_RAW;
  const bool colourRepair = m_EnumItem.SensorType == 1;
  const int colour = m_EnumItem.SensorType != 0 ? 1 : 0;
  const uint32_t cfw = CfwVersion();

  const uint64_t W = file->SensorWidth;
  // At least 1, so the divisions below are defined. In Plus mode the camera delivers a fraction of
  // the rows: Plus 1, Binning 0 and RoiHeight 1024 give p = 2 and 512 rows, and the address is
  // divided likewise. BuildPlusImage later restores the height.
  const uint64_t p = uint64_t{Active()->Plus} + 1;
  uint64_t rows = uint64_t{s.Binning + 1} * s.RoiHeight / p;
  uint64_t len = W * rows;
  const int64_t a = int64_t(address) / int64_t(p);
  const bool plus = p > 1;
  // A RAW recording is read in whole blocks, so 1,000,000 bytes become 1,003,520 with 4096-byte
  // blocks. The padded length is what a raw caller receives and must have room for.
  if (rawLink) len = RoundUp(len, m_EnumItem.FwVersion ? 4096 : 512);
  const uint64_t n = uint64_t{s.RoiWidth} * s.RoiHeight * OutputPixelBytes8(s);
  // Room for the frame with one appended row, doubled in Plus mode.
  if (len > cap || (W * rows + W) * 2 > cap || n > cap || len > 0xFFFFFFFFu) return ZR_ERROR_BUFFER_SMALL;
  if (raw ? len > room : n > room) return ZR_ERROR_BUFFER_SMALL;

  uint32_t wb[9];
  MakeWhiteBalanceMatrix(wb);
  {
    // The inner scope releases the port before ApplyLut, which needs only dst.
    PortLock lock(*this, kPortLockMs);
    if (!lock.Held()) return ZR_ERROR_BUSY;

    const uint32_t t0 = raw ? OS_GetTickCount() : 0;
    if (!rawLink) {
      uint16_t t = 0;
      // The port may still hold t bytes of earlier data. They are read into work buffer A and
      // overwritten by the frame; without that read the frame would begin t bytes late.
      if (m_pPort->GetBufferTrashSize(&t) != 0) return ZR_ERROR_HARDWARE;
      const ZR_ERROR r = CameraSetMemoryCounters(0, a, -1, -1);
      if (r != ZR_ERROR_NONE) return r;
      m_pPort->PrepareForRead(0, 0);
      if (t > cap) return ZR_ERROR_BUFFER_SMALL;
      if (m_pPort->ReadData(m_pWorkA, t, 0) != 0) return ZR_ERROR_HARDWARE;
      if (m_pPort->ReadData(m_pWorkA, uint32_t(len), 0) != 0) return ZR_ERROR_HARDWARE;
    } else {
      uint32_t status = 0;
      if (m_pPort->ReadImage(uint32_t(uint64_t(a)), uint32_t(uint64_t(a) >> 32), 0, m_pWorkA, uint32_t(len),
                             live + preview, 0, &status) != 0)
        return ZR_ERROR_HARDWARE;
    }
    // A raw caller gets the bytes as transferred, before unscrambling, layout repair or
    // correction, so this branch has to stay ahead of all of those.
    if (raw) {
      m_nDownloadMs += uint32_t(OS_GetTickCount() - t0);
      m_nDownloadBytes += len;
      std::memcpy(dst, m_pWorkA, len);
      m_pPort->StopReading(0, preview);
      return ZR_ERROR_NONE;
    }
    len = W * rows;  // the frame's bytes (a RAW read may have been rounded up)

    // Unscrambling comes first because the time code and the layout repairs below pick bytes by
    // their position in the frame.
    if (cfw == 18 || (type == 2 && cfw == 24) || (type == 3 && cfw == 22))
      UnscrambleData(m_pWorkA, uint32_t(len), 0);
    // Type 3 drops its row 0 from the image, so correction starts one row in. In Plus mode img
    // itself is moved down a row and this is reset to 0.
    uint64_t first = type == 3 ? W : 0;
    uint8_t* const A = m_pWorkA;
    uint8_t* const B = m_pWorkB;
    auto row = [W](uint8_t* base, uint64_t r) { return base + r * W; };

    // Time code bytes and the per-model layout repairs.
    uint8_t gathered[14];
    bool irig = false;
    // The untouched copy in B is the source, since the rows are rebuilt in A. The time code lies
    // at bytes 1 to 13 and 512 to 524 in steps of two, hence the minimum of 525 bytes.
    if (type == 2 && cfw >= 13) {
      std::memcpy(B, A, len);
      if (IrigOn(*this, s) && len >= 525) {
        for (int i = 0; i < 7; ++i) gathered[i] = B[1 + 2 * i];
        for (int i = 0; i < 7; ++i) gathered[7 + i] = B[512 + 2 * i];
        irig = true;
      }
      // Two rows arrive interleaved byte by byte. With W = 4, bytes b0 to b7 become b0 b2 b4 b6 in
      // the even row and b1 b3 b5 b7 in the odd one. An unpaired last row stays as received.
      for (uint64_t k = 0; 2 * k + 1 < rows; ++k) {
        const uint8_t* pair = B + 2 * k * W;
        uint8_t* even = row(A, 2 * k);
        uint8_t* odd = row(A, 2 * k + 1);
        for (uint64_t i = 0; i < W; ++i) {
          even[i] = pair[2 * i];
          odd[i] = pair[2 * i + 1];
        }
      }
    }
    if (type >= 3 && type <= 5 && IrigOn(*this, s)) {
      // Odd offsets fill the first seven bytes and even offsets the next seven: with base 16,
      // gathered[0] is A[17] and gathered[7] is A[16]. This must precede the type 4 block
      // reordering, which moves these bytes.
      const uint64_t base = type == 4 ? (cfw <= 51 ? 0 : 1280) : 16;
      if (len >= base + 14) {
        for (int i = 0; i < 7; ++i) gathered[i] = A[base + 1 + 2 * i];
        for (int i = 0; i < 7; ++i) gathered[7 + i] = A[base + 2 * i];
        irig = true;
      }
    }
    // Without a time code in this frame the bits of an earlier read remain in m_abIrigBits.
    if (irig) {
      std::memset(m_abIrigBits, 0, sizeof m_abIrigBits);
      SpreadIrig(gathered, m_abIrigBits);
    }
    if (type == 4) {
      // Every row arrives as 16-byte blocks: first halves, then second halves.
      const uint64_t blocks = W / 16;
      // With W = 32 and cfw 43 or later, the output row is input bytes 0-7, 16-23, 8-15, 24-31.
      // The row is copied whole first so that bytes past the last full 16-byte block survive.
      for (uint64_t r = 0; r < rows; ++r) {
        const uint8_t* in = row(A, r);
        uint8_t* out = row(B, r);
        std::memcpy(out, in, W);
        uint64_t o = 0;
        for (uint64_t b = 0; b < blocks; ++b, o += 8) std::memcpy(out + o, in + 16 * b, 8);
        if (cfw >= 43) {
          for (uint64_t b = 0; b < blocks; ++b, o += 8) std::memcpy(out + o, in + 16 * b + 8, 8);
        } else if (blocks > 0) {
          // Earlier cfw values skip the second half of block 0, so the remaining halves move up
          // eight bytes and the last eight places are zeroed. With W = 32 the row ends with input
          // bytes 24-31 and eight zeros.
          for (uint64_t b = 1; b < blocks; ++b, o += 8) std::memcpy(out + o, in + 16 * b + 8, 8);
          std::memset(out + o, 0, 8);
        }
      }
      std::memcpy(A, B, len);
    } else {
      // On these links a byte of exactly 128 is replaced by 128 less a remainder modulo 6, so 123
      // to 128 for a non-negative draw. It happens before the dark frame is subtracted.
      if (!GigaEthernet())
        for (uint64_t i = 0; i < len; ++i)
          if (A[i] == 128) A[i] = uint8_t(128 - ReadoutRandom() % 6);
      const uint32_t serial = m_EnumItem.SerialNumber;
      // The first case shifts the frame as one run of bytes, so the last two bytes of a row move
      // into the next row. The second rotates each row within itself.
      if (LinkType() == 1 && type == 3) {
        if (cfw <= 41) RotateRight(A, len, 2);
        else if (serial == 1303060044u)
          for (uint64_t r = 0; r < rows; ++r) RotateLeft(row(A, r), W, 1);
      }
      // Variant 1 shifts from row 2 on, variant 2 shifts every row. Rows 0 and 1 are then replaced
      // by rows 2 and 3, after the shift so that the copies are already aligned, and two rows
      // apart so that the Bayer phase is kept.
      if (LinkType() == 1 && type == 2) {
        const uint32_t variant = m_CameraFile.VendorByte211;
        if ((variant == 1 || serial == 2404060155u) && rows >= 3) {
          for (uint64_t r = 2; r < rows; ++r) RotateRight(row(A, r), W, 1);
        } else if (variant == 2 || serial == 2405060164u || serial == 2405060165u) {
          for (uint64_t r = 0; r < rows; ++r) RotateRight(row(A, r), W, 1);
        }
        if (rows >= 4) {
          std::memcpy(row(A, 0), row(A, 2), W);
          std::memcpy(row(A, 1), row(A, 3), W);
        }
      }
    }
    if (type == 4 && m_bDotCorrection) CameraRemoveWcRow(A, uint32_t(W), uint32_t(rows), colourRepair, 1, 1);

    // Plus mode: rebuild the full height.
    uint32_t bayer = m_nCfaPattern;
    // Type 3 appends one row after the data: the last row for a double-exposure pair, else the first.
    auto appendRow = [&]() {
      // Writes one row past the data, which the size check at the top allows for. `rows` is
      // captured by reference, so in Plus mode the call has to come before the rows are doubled.
      const uint64_t from = (s.AcqFlags & ZR_ACQ_TWO_EXP) ? rows - 1 : 0;
      if (rows > 0) std::memcpy(row(A, rows), row(A, from), W);
    };
    uint8_t* img = A;
    if (plus) {
      // The append and the move of img must precede BuildPlusImage, which expands the image from
      // img onward. The expanded image then ends at row 2 * rows + 1 of A, within the checked
      // (rows + 1) * 2.
      if (type == 3) {
        appendRow();
        img = A + W;
        bayer = 0;
      }
      BuildPlusImage(img, m_pWorkB, m_pWorkC, int(W), int(2 * rows), 8, colourRepair ? 1 : 0, type == 2 ? 1 : 0);
      rows *= 2;
      len *= 2;
      first = 0;
    }

    // Dark subtraction and pixel sensitivity.
    bool curBkg = false;
    // A RAW link takes its correction switches from the automatic ones and does not use the
    // current background. Together with the zeroed indices below, it reads slot 0 of the noise and
    // coefficient tables.
    if (rawLink) {
      s.NoiseRed = s.NoiseAuto;
      s.NoiseSens = s.NoiseApsc;
    } else {
      // Compared after any Plus doubling, so the background has to match the full height.
      curBkg = s.NoiseAuto && m_nCurBkgRows == rows;
    }
    const bool knownType = type >= 2 && type <= 5;
    // An exposure index of -1 switches correction off altogether.
    if (exposureIndex != -1 && (s.NoiseRed || curBkg) && knownType) {
      // Readout time depends on the rows the camera really read, so Plus mode halves the doubled
      // count again.
      const uint64_t R = plus ? rows / 2 : rows;
      const bool liveRead = live == 1 && preview == 0;
      const int64_t e = exposureIndex;
      const int64_t g = s.Gain;
      int64_t ni = 0, ci = 0, bi = 0;
      uint64_t from = 0;
      if (type == 2) {
        // m is 0 for a live read, 1 when the period exceeds readout plus exposure, and 2
        // otherwise. With gain 1, m = 2 and exposure index 1, ni = 3 + 2 + 12 = 17, ci = 2 and bi
        // = 1 + 4 = 5.
        const int64_t m = liveRead ? 0 : (uint64_t{s.PeriodSteps} > ReadOutSteps(*file, R) + s.ExposureSteps ? 1 : 2);
        ni = 3 * g + m + (e == 1 ? 12 : 0);
        ci = e == 1 ? 2 : m;
        bi = e + 2 * m;
      } else if (type == 3 || type == 5) {
        // With gain 1, overlap, exposure index 1 and PixGain 1 off Gigabit Ethernet, ni = 2 + 1 +
        // 8 + 16 = 27, ci = 1 and bi = 3. A PixGain of 3 or more adds nothing.
        const int64_t o = (!liveRead && Overlap(*file, R)) ? 1 : 0;
        ni = 2 * g + o + (e == 1 ? 8 : 0) + ((s.PixGain < 3 && !GigaEthernet()) ? 16 * int64_t(s.PixGain) : 0);
        ci = (e == 1 || o == 1) ? 1 : 0;
        bi = e + 2 * o;
        from = first;
      } else {
        // The strict comparison makes a period equal to readout plus exposure count as not
        // overlapping, whereas types 3 and 5 count it as overlapping. Live reads get no exception
        // here.
        const int64_t r = (Overlap(*file, R, true) || e > 0) ? 1 : 0;
        ni = 2 * g + r;
        ci = r;
        bi = e;
      }
      if (rawLink) ni = ci = bi = 0;
      const uint64_t count = len > from ? len - from : 0;
      // Stored dark and sensitivity frames cover the sensor, so the region's offset is added: RoiY
      // 100, Binning 1 and W 1280 start at sample 256,000. inSensor keeps the loop from reading
      // past SensorPixels.
      const uint64_t region = uint64_t{s.RoiY} * (s.Binning + 1) * W;
      const uint64_t N = file->SensorPixels;
      const bool inSensor = region + count <= N;
      Frames8 f;
      // The current background is indexed from its own start, without the region offset, and is
      // accepted only if it holds at least count samples. Its sensitivity table is still addressed
      // by sensor position.
      if (curBkg) {
        const uint8_t* d = Slot(m_apCurBkg, bi);
        if (d && uint64_t{m_nCurBkgWidth} * m_nCurBkgRows >= count) f.dark = d;
        if (m_pCurPSC && inSensor) f.psc = m_pCurPSC + region;
        f.sens = s.NoiseApsc != 0;
      } else {
        const uint8_t* d = Slot(m_apNoise, ni);
        const uint16_t* k = Slot(m_apCoeff, ci);
        if (d && inSensor) f.dark = d + region;
        if (k && inSensor) f.psc = k + region;
        f.sens = s.NoiseSens != 0;
      }
      // Without a dark frame the sensitivity is not applied either, and the in-use pointers keep
      // their earlier values.
      if (f.dark) {
        m_pDarkInUse = const_cast<uint8_t*>(f.dark);
        m_pPSCInUse = const_cast<uint16_t*>(f.psc);
        const bool sens = f.sens && f.psc;
        uint8_t* px = img + from;
        for (uint64_t i = 0; i < count; ++i) px[i] = Subtract8(px[i], f.dark[i], sens ? f.psc[i] : 1024, sens);
        if (type != 4 && m_bDotCorrection && sens)
          CorrectImageDots(img, m_pWorkB, int(W), int(rows), colour, 8);
      }
    }
    // Row 0 leaves the image and the appended row takes its place at the end, so the height stays
    // at rows. Plus mode has already done this before its rebuild.
    if (type == 3 && !plus) {
      appendRow();
      img = A + W;
    }

    // BayerDenoise reads from B and writes to img, hence the copy. It has to run before Convert8,
    // which reuses B for its result.
    if (s.DynamicNr) {
      std::memcpy(m_pWorkB, img, W * rows);
      BayerDenoise(m_pWorkB, img, int(W), int(rows), int(s.DynamicNr), 8, colour);
    }
    // The rows read are already those of the region, so the vertical start is 0, but each row
    // spans the full sensor width and still needs RoiX. Finish8 expects the converted image in B.
    ImgService().Convert8(CameraId(), s.ImgFormat, s.CiThr * 256 + s.CiMode, bayer, s.Binning, uint32_t(W),
                          uint32_t(rows), s.RoiX, 0, s.RoiWidth, s.RoiHeight, img, m_pWorkB, 8, 0);
    Finish8(*this, s, dst, wb);
    m_pPort->StopReading(0, preview);
  }
  ApplyLut(*this, s, dst);
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Frame-grabber types 6-8
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::CameraReadDataJ(_CAMERA_FILE* file, uint64_t address, void* dstv, int exposureIndex, int live,
                                     int preview, uint32_t flags, uint32_t timeoutMs, uint64_t dstBytes) {
  if (!file || !dstv) return ZR_ERROR_ARGUMENT;
  std::unique_lock<std::recursive_timed_mutex> frameLock;
  if (const ZR_ERROR e = EnterFrameRead(frameLock)) return e;
  uint8_t* const dst = static_cast<uint8_t*>(dstv);
  const _CAMERA_SETTINGS& s = file->Settings;
  const uint64_t cap = m_nWorkBufferBytes;
  const uint64_t room = Room(*this, dstBytes);
  const bool raw = flags != 0;
  const uint32_t type = Type();
  const bool rawLink = LinkType() >= ZR_LINK_RAW;
  const int colour = m_EnumItem.SensorType == 1 ? 1 : 0;

  const uint64_t W = file->SensorWidth;
  const uint64_t p = uint64_t{Active()->Plus} + 1;
  const bool plus = p > 1;
  uint64_t rows = uint64_t{s.Binning + 1} * s.RoiHeight / p;
  // Type 8 may send c extra bytes ahead of each row. The first 24 are two groups of 12 reference
  // pixels, which is why a row shorter than 24 bytes is refused below.
  const uint64_t c = m_nDarkCols;
  const bool darkCols = type == 8 && c != 0;
  uint64_t length = darkCols ? (W + c) * rows : W * rows;
  if (rawLink) length = RoundUp(length, m_EnumItem.FwVersion ? 4096 : 512);
  const uint64_t n = uint64_t{s.RoiWidth} * s.RoiHeight * OutputPixelBytes8(s);
  if (length > cap || length > 0xFFFFFFFFu || 2 * W * rows > cap || n > cap) return ZR_ERROR_BUFFER_SMALL;
  // The per-row dark tables hold 2048 rows.
  if (darkCols && (rows > kDarkTableRows || W + c < 24)) return ZR_ERROR_RANGE;
  if (raw ? length > room : n > room) return ZR_ERROR_BUFFER_SMALL;

  uint32_t wb[9];
  MakeWhiteBalanceMatrix(wb);
  // Zero-filled so that a frame without dark columns adds no column reference when the correction
  // loop looks its rows up.
  std::array<int32_t, kDarkTableRows> A1{}, A2{}, B1{}, B2{};
  {
    PortLock lock(*this, kPortLockMs);
    if (!lock.Held()) return ZR_ERROR_BUSY;

    const uint32_t t0 = raw ? OS_GetTickCount() : 0;
    uint32_t status = 0, r;
    // On a RAW link the address is split into its low and high words. The frame grabber instead
    // gets it as the third argument, with the first two zero.
    if (rawLink)
      r = m_pPort->ReadImage(uint32_t(address), uint32_t(address >> 32), 0, m_pWorkA, uint32_t(length),
                             live + preview, timeoutMs, &status);
    else
      r = m_pPort->ReadImage(0, 0, uint32_t(address), m_pWorkA, uint32_t(length), live + preview, timeoutMs,
                             &status);
    if (raw) {
      m_nDownloadMs += uint32_t(OS_GetTickCount() - t0);
      m_nDownloadBytes += length;
    }
    // A timeout is kept apart from other port failures, so a caller can tell a missing frame from
    // a broken link.
    if (r != 0) return r == kPortTimeout ? ZR_ERROR_TIMEOUT : ZR_ERROR_HARDWARE;
    if (raw) {
      std::memcpy(dst, m_pWorkA, length);
      return ZR_ERROR_NONE;
    }
    uint64_t count = W * rows;
    uint8_t* const A = m_pWorkA;
    const bool curBkg = s.NoiseAuto && m_nCurBkgRows == rows;
    // Decides where the column reference is removed: in the unpacking loop, or later together with
    // the dark frame.
    const bool correct = s.NoiseRed || curBkg;
    uint32_t h = 0;

    if (darkCols) {
      const uint64_t sw = W + c;
      // Each row shrinks from W + c to W bytes in A, so the original layout is read from B.
      std::memcpy(m_pWorkB, A, sw * rows);
      for (uint64_t y = 0; y < rows; ++y) {
        const uint8_t* in = m_pWorkB + y * sw;
        uint8_t* out = A + y * W;
        if (s.NoiseDkCol) {
          // The two groups give the reference at the left and right end of the row. Each yields
          // one value for even columns and one for odd columns.
          uint16_t g0[12], g1[12];
          for (int i = 0; i < 12; ++i) g0[i] = in[i], g1[i] = in[12 + i];
          int a1, a2, b1, b2;
          ComputeDarkColumnVal(std::span<const uint16_t, 12>(g0), a1, a2);
          ComputeDarkColumnVal(std::span<const uint16_t, 12>(g1), b1, b2);
          A1[y] = a1, A2[y] = a2, B1[y] = b1, B2[y] = b2;
          // The pixels stay as they are for now; h makes the later loop add the same 48 that the
          // other branch adds at once.
          if (correct) {
            std::memcpy(out, in + c, W);
            h = 48;
          } else {
            // The reference is interpolated across the row. With W = 101, a1 = 20, b1 = 30 and a
            // pixel of 60 at column 50, dark is 25 and the result 60 + 48 - 25 = 83. A one-pixel
            // row uses span 1 to avoid dividing by zero.
            const int64_t span = W > 1 ? int64_t(W) - 1 : 1;
            for (uint64_t i = 0; i < W; ++i) {
              const int64_t F = (i & 1) ? a2 : a1, G = (i & 1) ? b2 : b1;
              const int64_t dark = F + int64_t(i) * (G - F) / span;
              const int64_t v = int64_t(in[c + i]) + 48;
              out[i] = v > dark ? uint8_t(std::min<int64_t>(v - dark, 255)) : 0;
            }
          }
        } else {
          // With the column correction off, the reference pixels are shown instead: they replace
          // the first and last 12 image pixels, or fewer in a narrower row.
          std::memcpy(out, in + c, W);
          const uint64_t k = std::min<uint64_t>(12, W);
          std::memcpy(out, in, k);
          std::memcpy(out + W - k, in + 12, k);
        }
      }
    } else if (type == 8) {
      // Row 0 is replaced by row 2, the nearest row with the same Bayer phase.
      if (rows >= 3) std::memcpy(A, A + 2 * W, W);
      if (m_bDotCorrection) {
        if (Cfw2Version() >= 11) CameraRemoveJcRow(A, uint32_t(W), uint32_t(rows), colour);
        else CameraRemoveWcRow(A, uint32_t(W), uint32_t(rows), colour, live == 0, 0);
      }
    }

    if (plus) {
      // In Plus mode this works on the rows as read, before they are doubled; the matching call
      // after the correction is therefore limited to frames without Plus.
      if (s.NoiseDkCol) CameraRemoveJcRowO2(A, uint32_t(W), uint32_t(rows), colour);
      // Either way the image grows to twice its rows inside A, which the 2 * W * rows size check
      // provides for.
      if (m_bPlusDuplicate) std::memcpy(A + count, A, count);
      else BuildPlusImage(A, m_pWorkB, m_pWorkC, int(W), int(2 * rows), 8, colour, 0);
      rows *= 2;
      count *= 2;
    }
    // Applied before the dark frame and clamped, so a negative offset cannot wrap a dark pixel
    // round to a bright one.
    if (m_nRawOffset)
      for (uint64_t i = 0; i < count; ++i) A[i] = uint8_t(std::clamp<int64_t>(int64_t(A[i]) + m_nRawOffset, 0, 255));

    // Dark subtraction and pixel sensitivity (the current background when it fits the rows).
    const bool curBkgNow = s.NoiseAuto && m_nCurBkgRows == rows && !rawLink;
    if (exposureIndex != -1 && (s.NoiseRed || curBkgNow)) {
      const uint64_t R = plus ? rows / 2 : rows;
      const int64_t e = exposureIndex, g = s.Gain;
      int64_t ni, ci, bi;
      // Type 8 has no separate overlap slots: gain 2 with PixGain 1 gives ni = 6 and ci = 2, and
      // the background slot is the exposure index.
      if (type == 8) {
        ni = g + 4 * int64_t(s.PixGain);
        ci = g;
        bi = e;
      } else {
        const int64_t o = (!(live == 1 && preview == 0) && Overlap(*file, R)) ? 1 : 0;
        ni = 2 * g + o + (e == 1 ? 8 : 0);
        ci = (e == 1 || o == 1) ? 1 : 0;
        bi = e + 2 * o;
      }
      if (rawLink) ni = ci = bi = 0;
      const uint64_t region = uint64_t{s.RoiY} * (s.Binning + 1) * W;
      const bool inSensor = region + count <= file->SensorPixels;
      Frames8 f;
      if (curBkgNow) {
        const uint8_t* d = Slot(m_apCurBkg, bi);
        if (d && uint64_t{m_nCurBkgWidth} * m_nCurBkgRows >= count) f.dark = d;
        if (m_pCurPSC && inSensor) f.psc = m_pCurPSC + region;
        f.sens = s.NoiseApsc != 0;
      } else {
        const uint8_t* d = Slot(m_apNoise, ni);
        const uint16_t* k = Slot(m_apCoeff, ci);
        if (d && inSensor) f.dark = d + region;
        if (k && inSensor) f.psc = k + region;
        f.sens = s.NoiseSens != 0;
      }
      const bool sens = f.sens && f.psc;
      m_pDarkInUse = const_cast<uint8_t*>(f.dark);
      m_pPSCInUse = const_cast<uint16_t*>(f.psc);
      // Without column correction a missing dark frame leaves the pixels unchanged. The other
      // branch still runs then and subtracts the column reference alone.
      if (!s.NoiseDkCol) {
        if (f.dark)
          for (uint64_t i = 0; i < count; ++i)
            A[i] = Subtract8(A[i], f.dark[i], sens ? f.psc[i] : 1024, sens, m_nBkgGain);
      } else {
        const int64_t span = W > 1 ? int64_t(W) - 1 : 1;
        const uint64_t x0 = uint64_t{s.RoiX} * (s.Binning + 1);
        for (uint64_t i = 0; i < count; ++i) {
          const uint64_t r = i / W;
          const int64_t x = int64_t(i % W + x0);
          const bool odd = x & 1;
          // Rows beyond the tables, possible after Plus doubling, use a reference of 0.
          const int64_t F = r < kDarkTableRows ? (odd ? A2[r] : A1[r]) : 0;
          const int64_t G = r < kDarkTableRows ? (odd ? B2[r] : B1[r]) : 0;
          // Both references are removed in one step, so clipping happens once. Pixel 60 with h =
          // 48, dark 10 and F = G = 40 gives v = 108, ref = 50 and u = 58; a psc of 1536 raises
          // that to 87.
          const int64_t ref = (f.dark ? f.dark[i] : 0) + F + (G - F) * x / span;
          const int64_t v = int64_t(A[i]) + h;
          // Testing before the subtraction keeps the unsigned difference from wrapping; a pixel at
          // or below its reference becomes 0. A background gain of 1024 or less has no effect.
          if (ref < v) {
            uint64_t u = uint64_t(v - ref);
            if (m_nBkgGain > 1024) u = (u * m_nBkgGain) >> 10;
            if (sens) u = (u * f.psc[i]) >> 10;
            A[i] = uint8_t(std::min<uint64_t>(u, 255));
          } else {
            A[i] = 0;
          }
        }
      }
      // Dot correction needs the sensitivity to have been applied, while the row repair depends
      // only on the column correction and is skipped in Plus mode, where it has already run.
      if (m_bDotCorrection && (f.dark || s.NoiseDkCol)) {
        if (sens) CorrectImageDots(A, m_pWorkB, int(W), int(rows), colour, 8);
        if (s.NoiseDkCol && !plus) CameraRemoveJcRowO2(A, uint32_t(W), uint32_t(rows), colour);
      }
    }

    if (s.DynamicNr) {
      std::memcpy(m_pWorkB, A, W * rows);
      BayerDenoise(m_pWorkB, A, int(W), int(rows), int(s.DynamicNr), 8, colour);
    }
    ImgService().Convert8(CameraId(), s.ImgFormat, s.CiThr * 256 + s.CiMode, m_nCfaPattern, s.Binning,
                          uint32_t(W), uint32_t(rows), s.RoiX, 0, s.RoiWidth, s.RoiHeight, A, m_pWorkB, 8, 0);
    Finish8(*this, s, dst, wb);
  }
  ApplyLut(*this, s, dst);
  return ZR_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Text-protocol types 12-17
// ---------------------------------------------------------------------------

namespace {

// Request header written at the start of a receive buffer: live, frame index, request word.
void PutRequest(uint8_t* at, uint32_t live, uint32_t index, uint32_t word) {
  // The reply is received into the same buffer and overwrites this header, so it must be written
  // anew before each ReadData. Copying bytes avoids any alignment demand on the buffer.
  const uint32_t h[3] = {live, index, word};
  std::memcpy(at, h, sizeof h);
}

// Block sums of a w x h image of ch channels into an ow x oh image from the buffer start.
template <typename Fn>
void BinBlocks(uint8_t* img, uint64_t w, uint64_t ch, uint64_t k, uint64_t ow, uint64_t oh, Fn value) {
  // Works in place: a block is summed completely before its result is stored, and the result's
  // position is not beyond the block's first pixel, so later blocks still find their input intact.
  for (uint64_t y = 0; y < oh; ++y)
    for (uint64_t x = 0; x < ow; ++x)
      for (uint64_t c = 0; c < ch; ++c) {
        uint32_t sum = 0;
        for (uint64_t dy = 0; dy < k; ++dy)
          for (uint64_t dx = 0; dx < k; ++dx) sum += img[((k * y + dy) * w + k * x + dx) * ch + c];
        img[(y * ow + x) * ch + c] = uint8_t(value(sum));
      }
}

}  // namespace

// Takes one of two paths that share the finishing at the end. A full frame holds one byte per
// pixel and is converted straight into dst; otherwise the camera sends a JPEG stream, returned as
// it is, or a finished grey or colour image that is scaled and binned here in B. The border block
// tells how to interpret the image. No dark frame or sensitivity is applied in this reader.
ZR_ERROR CKvnCamera::CameraReadDataQF(_CAMERA_FILE* file, uint64_t address, void* dstv, int live, uint32_t flags,
                                      uint64_t dstBytes) {
  if (!file || !dstv) return ZR_ERROR_ARGUMENT;
  std::unique_lock<std::recursive_timed_mutex> frameLock;
  if (const ZR_ERROR e = EnterFrameRead(frameLock)) return e;
  uint8_t* const dst = static_cast<uint8_t*>(dstv);
  const _CAMERA_SETTINGS& s = file->Settings;
  const uint64_t cap = m_nWorkBufferBytes;
  const uint64_t room = Room(*this, dstBytes);
  const bool raw = flags != 0;
  const uint32_t type = Type();
  const bool rawLink = LinkType() >= ZR_LINK_RAW;
  const uint32_t q = s.RecOption;
  // The request header carries the address as a 32-bit frame index; only the RAW link uses all 64
  // bits of it.
  const uint32_t index = uint32_t(address);

  const uint64_t X = uint64_t{s.RoiWidth} * (s.Binning + 1);
  const uint64_t Y = uint64_t{s.RoiHeight} * (s.Binning + 1);
  const uint64_t bytes = X * Y;
  const bool hostType = type >= 12 && type <= 14;
  // The host path reserves four bytes per pixel for the reply: a 1000 x 1000 region gives L =
  // 4,000,000, against 1,000,000 for a single-byte frame.
  uint64_t L = (raw || (q & 1)) ? bytes : (hostType && !rawLink ? 4 * bytes : bytes);
  const bool fullFrame = (live == 0 && (q & 1)) || rawLink || !hostType;
  const uint64_t frameBytes = L;
  // A RAW recording keeps the border directly behind the image, so one read fetches both.
  // frameBytes still holds the unpadded image size, which is where the border starts.
  if (rawLink) L = RoundUp(L + kBorderBytes, m_EnumItem.FwVersion ? 4096 : 512);
  const uint64_t n = uint64_t{s.RoiWidth} * s.RoiHeight * OutputPixelBytes(s);
  // The host path may hold three bytes a pixel at full size.
  if (L > cap || L > 0xFFFFFFFFu || 3 * bytes > cap || n > cap) return ZR_ERROR_BUFFER_SMALL;

  uint8_t* const B = m_pWorkB;
  {
    PortLock lock(*this, kPortLockMs);
    if (!lock.Held()) return ZR_ERROR_BUSY;

    if (fullFrame) {
      if (raw ? L + kBorderBytes > room : n > room) return ZR_ERROR_BUFFER_SMALL;
      const uint32_t t0 = raw ? OS_GetTickCount() : 0;
      if (rawLink) {
        uint32_t status = 0;
        if (m_pPort->ReadImage(uint32_t(address), uint32_t(address >> 32), 0, B, uint32_t(L), live, 0, &status) != 0)
          return ZR_ERROR_HARDWARE;
        std::memcpy(m_abBorder, B + frameBytes, kBorderBytes);
      } else {
        // Bit 1 of the request word selects the border block: cleared for the image, set for the
        // second request.
        PutRequest(B, uint32_t(live), index, q & ~2u);
        if (m_pPort->ReadData(B, uint32_t(L), 0) != 0) return ZR_ERROR_HARDWARE;
        PutRequest(m_abBorder, uint32_t(live), index, q | 2u);
        if (m_pPort->ReadData(m_abBorder, kBorderBytes, 0) != 0) return ZR_ERROR_HARDWARE;
      }
      if (raw) {
        m_nDownloadMs += uint32_t(OS_GetTickCount() - t0);
        m_nDownloadBytes += L;
        std::memcpy(dst, B, L);
        std::memcpy(dst + L, m_abBorder, kBorderBytes);
        return ZR_ERROR_NONE;
      }
      // Byte 230 of the border gives the Bayer phase, turned back by one modulo 4: 1 becomes 0, 2
      // becomes 1 and 0 becomes 3.
      const uint32_t bayer = type >= 15 ? 0 : (m_abBorder[230] + 3u) % 4;
      ImgService().Convert8(CameraId(), s.ImgFormat, s.CiThr * 256 + s.CiMode, bayer, s.Binning, uint32_t(X),
                            uint32_t(Y), 0, 0, s.RoiWidth, s.RoiHeight, B, dst, 8, 0);
    } else {
      PutRequest(B, uint32_t(live), index, (q & ~2u) | (s.Jpeg == 2 ? 4u : 0u));
      if (m_pPort->ReadData(B, uint32_t(L), 0) != 0) return ZR_ERROR_HARDWARE;
      if (s.Jpeg == 2) {
        // The camera announces the stream's length; it must lie within the reply and dst.
        uint32_t b = 0;
        std::memcpy(&b, B, 4);
        // The sum is formed in 64 bits so that a huge announced length cannot wrap past the
        // checks. The four length bytes are copied too: an announced 50,000 puts 50,004 bytes in
        // dst. Finishing and lookup table are skipped, as the data is still compressed.
        const uint64_t total = uint64_t{b} + 4;
        if (total > L) return ZR_ERROR_HARDWARE;
        if (total > room) return ZR_ERROR_BUFFER_SMALL;
        std::memcpy(dst, B, total);
        return ZR_ERROR_NONE;
      }
      PutRequest(m_abBorder, uint32_t(live), index, q | 2u);
      if (m_pPort->ReadData(m_abBorder, kBorderBytes, 0) != 0) return ZR_ERROR_HARDWARE;
      const bool colour = m_abBorder[8] == 1;
      const uint64_t ch = colour ? 3 : 1;
      uint16_t bw = 0;
      // The width field starts at an odd offset, so it is copied instead of read through a 16-bit
      // pointer. Twice this width equal to X means the camera sent a half-size image.
      std::memcpy(&bw, m_abBorder + 289, 2);
      const bool half = 2 * uint64_t{bw} == X;
      const uint64_t hx = X / 2, hy = Y / 2;
      const uint64_t pb = ch;  // bytes per pixel
      uint64_t w = half ? hx : X;

      // Half-width frames of binning 0 and 2 are brought back to full size.
      if (half && (s.Binning == 0 || s.Binning == 2)) {
        // Expanding in B would overwrite rows not yet read, so the small image is moved to C
        // first.
        uint8_t* const src = m_pWorkC;
        std::memcpy(src, B, hx * hy * pb);
        auto out = [&](uint64_t y) { return B + y * X * pb; };
        // Each source row fills odd output row 2k + 1. A row 100, 120 becomes 100, 110, 120, 120
        // for Binning 0, and 100, 100, 120, 120 for Binning 2, which also duplicates the row
        // upwards.
        for (uint64_t k = hy; k-- > 0;) {
          const uint8_t* in = src + k * hx * pb;
          uint8_t* o = out(2 * k + 1);
          for (uint64_t j = 0; j < hx; ++j)
            for (uint64_t c = 0; c < ch; ++c) {
              const uint8_t v = in[j * pb + c];
              o[2 * j * pb + c] = v;
              if (s.Binning == 2) o[(2 * j + 1) * pb + c] = v;
              else o[(2 * j + 1) * pb + c] = j + 1 < hx ? uint8_t((v + in[(j + 1) * pb + c]) >> 1) : v;
            }
          if (s.Binning == 2) std::memcpy(out(2 * k), o, X * pb);
        }
        if (s.Binning == 0) {
          // Even rows become the mean of the odd rows around them, so those must all be filled
          // already. With Y = 5 the last row has no row below and repeats row 3; row 0 repeats row
          // 1.
          for (uint64_t y = 2; y < Y; y += 2) {
            uint8_t* o = out(y);
            const uint8_t* up = out(y - 1);
            if (y + 1 < 2 * hy) {
              const uint8_t* down = out(y + 1);
              for (uint64_t i = 0; i < X * pb; ++i) o[i] = uint8_t((up[i] + down[i]) >> 1);
            } else {
              std::memcpy(o, up, X * pb);
            }
          }
          if (Y >= 2) std::memcpy(out(0), out(1), X * pb);
        }
        w = X;
      }

      // Host binning to RoiWidth x RoiHeight.
      const uint64_t ow = s.RoiWidth, oh = s.RoiHeight;
      // These frames were not enlarged above, so their blocks are half as wide as for a full-size
      // frame.
      const bool halfBinned = half && (s.Binning == 1 || s.Binning == 3);
      // Brightness rises with binning and saturates at 255: a uniform 30 gives 60 for Binning 1,
      // 90 for Binning 2 and 120 for Binning 3. The half-size cases scale their smaller sums to
      // the same results. Binning 0 is left as it is.
      switch (s.Binning) {
        case 3:
          if (halfBinned) BinBlocks(B, w, ch, 2, ow, oh, [](uint32_t v) { return std::min<uint32_t>(v, 255); });
          else BinBlocks(B, w, ch, 4, ow, oh, [](uint32_t v) { return v < 1020 ? v >> 2 : 255; });
          break;
        case 2:
          BinBlocks(B, w, ch, 3, ow, oh, [](uint32_t v) { return v < 765 ? v / 3 : 255; });
          break;
        case 1:
          if (halfBinned) BinBlocks(B, w, ch, 1, ow, oh, [](uint32_t v) { return std::min<uint32_t>(2 * v, 255); });
          else BinBlocks(B, w, ch, 2, ow, oh, [](uint32_t v) { return v < 510 ? v >> 1 : 255; });
          break;
        default:
          break;
      }
      uint64_t outPb = ch;
      // Colour pixels are stored blue, green, red and reduced to one weighted grey byte unless
      // ImgFormat is 2. Writing in place works because pixel i is read from 3 * i, at or beyond
      // the byte written.
      if (colour && s.ImgFormat != 2) {
        for (uint64_t i = 0; i < ow * oh; ++i) {
          const uint8_t* px = B + 3 * i;
          B[i] = uint8_t(double(px[1]) * 0.587 + double(px[2]) * 0.299 + double(px[0]) * 0.114);
        }
        outPb = 1;
      }
      const uint64_t image = ow * oh * outPb;
      // The image size depends on the border reply, so this path can check the room only now. n
      // counts as well, because the finishing steps write that many bytes even if the image is
      // smaller.
      if (std::max(image, n) > room) return ZR_ERROR_BUFFER_SMALL;
      std::memcpy(dst, B, image);
    }

    // Finishing: denoising, sharpening, tone (neutral colour matrix), rotation and flip.
    const int w = int(s.RoiWidth), h = int(s.RoiHeight), bits = int(s.PixDepth);
    // Whichever branch runs, B holds the image afterwards. Sharpening or the plain copy then
    // brings it back to dst, so both pairs of branches must stay complete.
    if (s.DynamicNr) Denoise(dst, B, w, h, 2, int(s.DynamicNr), bits);
    else std::memcpy(B, dst, n);
    if (s.Sharpen) Sharpen(w, h, bits, int(s.Sharpen), int(s.SharpenThr), B, dst, 2);
    else std::memcpy(dst, B, n);
    const uint32_t unit[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000};
    GBCHS(dst, w, h, bits, unit, s.GammaWord, s.KneeWord, int(s.Brightness), int(s.Contrast), int(s.Hue),
          int(s.Saturation));
    // B is free again at this point and serves as the source copy for the rotation.
    RotateAndFlip(s, dst, B, n);
  }
  ApplyLut(*this, s, dst);
  return ZR_ERROR_NONE;
}
