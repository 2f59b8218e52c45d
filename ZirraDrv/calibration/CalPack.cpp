// Bit-level packings of calibration data (fields least significant bit first, the value
// packings of storage codes 8, 10 and 12, Q10 gains), the CRC the K-family cameras check
// their calibration memory with, and the conversion of a calibration file between the host
// layout (noise, coefficient and multi-point sections) and the combined layout the camera
// loads: one packed record per frame index (sections 14-17), per-frame CRC values
// (section 21) and the reference-level targets (section 18).
//
// Every plane is read through its stored length: a frame shorter than its pixel count
// asks for, a missing partner item or a section larger than the file refuses the
// conversion (0) instead of reading past a buffer.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "CalFile.h"

// ---------------------------------------------------------------------------
// Fields and value packings
// ---------------------------------------------------------------------------

void SetBits(uint8_t* data, uint32_t pos, uint32_t value, uint32_t bits)
{
  uint32_t done = 0;
  while (done < bits) {
    const uint32_t p = pos + done;
    const uint32_t shift = p & 7;
    const uint32_t take = std::min(8 - shift, bits - done);
    const uint32_t mask = ((1u << take) - 1) << shift;
    const uint32_t v = (value >> done) & ((1u << take) - 1);
    data[p >> 3] = uint8_t((data[p >> 3] & ~mask) | (v << shift));
    done += take;
  }
}

uint32_t GetBits(const uint8_t* data, uint32_t pos, uint32_t bits)
{
  uint32_t out = 0, done = 0;
  while (done < bits) {
    const uint32_t p = pos + done;
    const uint32_t shift = p & 7;
    const uint32_t take = std::min(8 - shift, bits - done);
    out |= ((uint32_t(data[p >> 3]) >> shift) & ((1u << take) - 1)) << done;
    done += take;
  }
  return out;
}

uint32_t PackedBytes(uint32_t values, uint32_t code)
{
  switch (code) {
  case 10: return values / 4 * 5;
  case 12: return values / 2 * 3;
  case 8: return values;
  default: return 0;
  }
}

void CompressShortParamBuff(const uint16_t* in, uint16_t* out, int values, int code)
{
  uint8_t* o = reinterpret_cast<uint8_t*>(out);
  if (values <= 0) return;
  if (code == 8) {
    for (int i = 0; i < values; ++i) o[i] = uint8_t(in[i]);
    return;
  }
  const int group = code == 10 ? 4 : code == 12 ? 2 : 0;
  if (!group) return;
  const int groups = values / group;
  // Whole groups at a time: four 10-bit values in 5 bytes, two 12-bit values in 3 bytes, least
  // significant bits first (the layout SetBits gives value by value).
  const uint32_t mask = (1u << code) - 1;
  const int bytes = code * group / 8;
  for (int g = 0; g < groups; ++g) {
    uint64_t x = 0;
    for (int k = 0; k < group; ++k) x |= uint64_t(in[g * group + k] & mask) << (k * code);
    uint8_t* d = o + size_t(g) * size_t(bytes);
    for (int b = 0; b < bytes; ++b) d[b] = uint8_t(x >> (8 * b));
  }
}

void DecompressShortParamBuff(const uint16_t* in, uint16_t* out, int values, int code)
{
  const uint8_t* b = reinterpret_cast<const uint8_t*>(in);
  if (values <= 0) return;
  if (code == 8) {
    for (int i = 0; i < values; ++i) out[i] = b[i];
    return;
  }
  const int group = code == 10 ? 4 : code == 12 ? 2 : 0;
  if (!group) return;
  const int groups = values / group;
  const uint32_t mask = (1u << code) - 1;
  const int bytes = code * group / 8;
  for (int g = 0; g < groups; ++g) {
    const uint8_t* s = b + size_t(g) * size_t(bytes);
    uint64_t x = 0;
    for (int k = 0; k < bytes; ++k) x |= uint64_t(s[k]) << (8 * k);
    for (int k = 0; k < group; ++k) out[g * group + k] = uint16_t((x >> (k * code)) & mask);
  }
}

void Cvt_10_to_16_bit(const uint8_t* in, uint16_t* out, uint32_t inBytes)
{
  DecompressShortParamBuff(reinterpret_cast<const uint16_t*>(in), out, int(inBytes / 5 * 4), 10);
}

void Cvt_16_to_10_bit(const uint16_t* in, uint8_t* out, uint32_t inBytes)
{
  CompressShortParamBuff(in, reinterpret_cast<uint16_t*>(out), int(inBytes / 8 * 4), 10);
}

uint16_t FloatToQ10(float v)
{
  const double q = double(v) * 1024.0;
  if (!(q > 0)) return 0;
  if (q >= 65536.0) return 65535;
  return uint16_t(q);
}

void CompressFloatParamBuffer(const float* in, uint16_t* out, int n)
{
  for (int i = 0; i < n; ++i) out[i] = FloatToQ10(in[i]);
}

void DecompressFloatParamBuffer(const uint16_t* in, float* out, int n)
{
  for (int i = 0; i < n; ++i) out[i] = float(in[i]) / 1024.0f;
}

// ---------------------------------------------------------------------------
// CRC-32/MPEG-2 (polynomial 0x04C11DB7, not reflected, no final inversion)
// ---------------------------------------------------------------------------

namespace {
struct CrcTable {
  uint32_t t[256];
  constexpr CrcTable() : t()
  {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
  }
};
constexpr CrcTable kCrc; // a constant table: nothing to build at run time
} // namespace

uint32_t ComputeCRC32(uint32_t crc, const uint32_t* words, uint32_t count)
{
  for (uint32_t w = 0; w < count; ++w)
    for (int s = 24; s >= 0; s -= 8) {
      const uint8_t byte = uint8_t(words[w] >> s);
      crc = (crc << 8) ^ kCrc.t[((crc >> 24) ^ byte) & 0xFF];
    }
  return crc;
}

// ---------------------------------------------------------------------------
// Sections in memory
// ---------------------------------------------------------------------------

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void PutLe32(uint8_t* p, uint32_t v)
{
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

struct Closer {
  FILE* f = nullptr;
  ~Closer()
  {
    if (f) fclose(f);
  }
};

bool WriteAll(FILE* f, const void* p, size_t n) { return n == 0 || fwrite(p, 1, n, f) == n; }

bool WriteEntry(FILE* f, uint32_t id, uint32_t data, uint32_t count, uint32_t item, uint32_t p1)
{
  uint8_t e[kCcfEntryBytes] = {};
  PutLe32(e, id);
  PutLe32(e + 4, data);
  PutLe32(e + 8, count);
  PutLe32(e + 12, item);
  PutLe32(e + 16, p1);
  return WriteAll(f, e, sizeof e);
}

// One consumed section.
struct CalFrms {
  uint32_t Count = 0, ItemBytes = 0, Bits = 16;
  std::vector<uint32_t> Table; // stored lengths (empty without a size table)
  std::vector<uint8_t> Data;

  // Item index (and its length), or null when it is not wholly inside the data.
  const uint8_t* Item(uint32_t index, uint32_t extra, uint64_t* length) const
  {
    if (index >= Count) return nullptr;
    uint64_t off, len;
    if (!Table.empty()) {
      if (index >= Table.size()) return nullptr;
      off = extra;
      for (uint32_t k = 0; k < index; ++k) off += Table[k];
      len = Table[index];
    } else {
      off = uint64_t(index) * ItemBytes;
      len = ItemBytes;
    }
    if (off + len > Data.size()) return nullptr;
    if (length) *length = len;
    return Data.data() + off;
  }
};
using CalFrmsPtr = std::unique_ptr<CalFrms>;

// Host-layout set: noise, coefficients, references, parameters.
struct UnpkdSects {
  CalFrmsPtr Noise, Coeff, Ref, Param;
  bool Multi() const { return Noise && Ref && Param; }
};
// Combined-layout set: noise-and-coefficient and noise-reference-parameter records.
struct PkdSects {
  CalFrmsPtr Coeff, Multi;
};

struct BitWidth {
  uint32_t Noise, Ref, Param;
};

// Six planes of one frame index; null where absent.
struct FramePlanes {
  const uint8_t* P[6] = {};
};

enum class Sieve { Consume, Skip, Copy };

// The section pass shared by both conversions: header copied, each section handed to
// decide(entry with table) which consumes it (into *slot), drops it or has it copied.
bool SiftSections(FILE* out, FILE* in, uint32_t* colourWord,
                  const std::function<Sieve(const _CCF_DIRX&, CalFrmsPtr*&)>& decide)
{
  struct stat st;
  if (fstat(fileno(in), &st) != 0) return false;
  const int64_t size = st.st_size;
  uint8_t h[kCcfHeaderBytes];
  if (fread(h, 1, sizeof h, in) != sizeof h || !WriteAll(out, h, sizeof h)) return false;
  if (colourWord) *colourWord = Le32(h + 12);
  for (;;) {
    uint8_t e[kCcfEntryBytes];
    const size_t got = fread(e, 1, sizeof e, in);
    if (got != sizeof e) return got == 0 && feof(in);
    _CCF_DIRX x{};
    uint32_t* w = &x.Dir.Id;
    for (int i = 0; i < 8; ++i) w[i] = Le32(e + 4 * i);
    uint8_t t[kCcfTableBytes];
    if (x.Dir.P2) {
      if (x.Dir.P2 > kCcfTableWords || fread(t, 1, sizeof t, in) != sizeof t) return false;
      for (uint32_t i = 0; i < kCcfTableWords; ++i) x.Table[i] = Le32(t + 4 * i);
    }
    if (ftello(in) + int64_t(x.Dir.DataBytes) > size) return false; // section past the end
    CalFrmsPtr* slot = nullptr;
    const Sieve d = decide(x, slot);
    if (d == Sieve::Consume && slot) {
      auto r = std::make_unique<CalFrms>();
      r->Count = x.Dir.Count;
      r->ItemBytes = x.Dir.ItemBytes;
      r->Bits = x.Dir.P1 ? x.Dir.P1 : 16;
      r->Table.assign(x.Table, x.Table + x.Dir.P2);
      r->Data.resize(x.Dir.DataBytes);
      if (!r->Data.empty() && fread(r->Data.data(), 1, r->Data.size(), in) != r->Data.size()) return false;
      *slot = std::move(r);
      continue;
    }
    if (d == Sieve::Skip || d == Sieve::Consume || x.Dir.Id == DIR_YPOINTS) {
      if (fseeko(in, x.Dir.DataBytes, SEEK_CUR) != 0) return false;
      continue;
    }
    if (!WriteAll(out, e, sizeof e) || (x.Dir.P2 && !WriteAll(out, t, sizeof t))) return false;
    uint8_t buf[1024];
    for (uint32_t left = x.Dir.DataBytes; left;) {
      const uint32_t n = std::min<uint32_t>(left, sizeof buf);
      if (fread(buf, 1, n, in) != n || !WriteAll(out, buf, n)) return false;
      left -= n;
    }
  }
}

// Planes of frame index i and their unpacked widths; false when an item is missing or
// shorter than pixels values at its width.
bool AddressCalFrames(FramePlanes& p, const UnpkdSects& s, uint32_t i, uint32_t pixels, const BitWidth& u)
{
  auto fits = [&](const CalFrms& f, uint32_t idx, uint32_t extra, uint32_t bits, const uint8_t*& out) {
    uint64_t len = 0;
    out = f.Item(idx, extra, &len);
    return out && uint64_t(pixels) * bits <= len * 8;
  };
  p = FramePlanes{};
  if (!fits(*s.Noise, i, 0, u.Noise, p.P[0])) return false;
  if (s.Multi()) {
    return fits(*s.Ref, 2 * i, 4 * u.Ref, u.Ref, p.P[1]) && fits(*s.Ref, 2 * i + 1, 4, u.Ref, p.P[2]) &&
           fits(*s.Param, 3 * i, 0, u.Param, p.P[3]) && fits(*s.Param, 3 * i + 1, 0, u.Param, p.P[4]) &&
           fits(*s.Param, 3 * i + 2, 0, u.Param, p.P[5]);
  }
  return fits(*s.Coeff, i, 0, u.Param, p.P[3]);
}

uint32_t PlaneWidth(int plane, const BitWidth& w) { return plane == 0 ? w.Noise : plane < 3 ? w.Ref : w.Param; }

uint32_t PackFrame(uint8_t* out, const FramePlanes& p, uint32_t pixels, const BitWidth& W, const BitWidth& U)
{
  uint32_t pos = 0;
  for (uint32_t k = 0; k < pixels; ++k)
    for (int j = 0; j < 6; ++j) {
      if (!p.P[j]) continue;
      const uint32_t u = PlaneWidth(j, U), w = PlaneWidth(j, W);
      SetBits(out, pos, GetBits(p.P[j], u * k, u), w);
      pos += w;
    }
  return (pos + 7) / 8;
}

// CRC of one frame index over the camera's memory layout of the frame.
uint32_t CalcDdrCalFrameCrc(_DDR_CAL_FMT format, const FramePlanes& p, uint32_t pixels, const BitWidth& U)
{
  static constexpr uint32_t kDefault[6] = {0, 1023, 1023, 1024, 1024, 1024};
  uint32_t crc = kDdrCrcInit;
  const uint32_t per = format == DDR_CAL_FMT_1 ? 2 : 3;
  const uint32_t step = format == DDR_CAL_FMT_1 ? 80 : 84;
  const uint32_t words = format == DDR_CAL_FMT_1 ? 5 : 8;
  static constexpr uint32_t kOff1[6] = {0, 12, 22, 32, 48, 64}, kW1[6] = {12, 10, 10, 16, 16, 16};
  static constexpr uint32_t kOff0[6] = {0, 12, 24, 36, 52, 68}, kW0[6] = {12, 12, 12, 16, 16, 16};
  if (format != DDR_CAL_FMT_0 && format != DDR_CAL_FMT_1) return crc;
  uint32_t group[8] = {};
  uint32_t inGroup = 0;
  for (uint32_t k = 0; k < pixels; ++k) {
    const uint32_t o = inGroup * step;
    for (int j = 0; j < 6; ++j) {
      const uint32_t u = PlaneWidth(j, U);
      const uint32_t v = p.P[j] ? GetBits(p.P[j], u * k, u) : kDefault[j];
      const uint32_t off = format == DDR_CAL_FMT_1 ? kOff1[j] : kOff0[j];
      const uint32_t w = format == DDR_CAL_FMT_1 ? kW1[j] : kW0[j];
      SetBits(reinterpret_cast<uint8_t*>(group), o + off, v, w);
    }
    if (++inGroup == per) {
      crc = ComputeCRC32(crc, group, words);
      std::memset(group, 0, sizeof group);
      inGroup = 0;
    }
  }
  return crc;
}

BitWidth FetchUnpkdBitWidth(const UnpkdSects& s)
{
  if (s.Multi()) return {s.Noise->Bits, s.Ref->Bits, s.Param->Bits};
  return {s.Noise->Bits, 0, s.Coeff ? s.Coeff->Bits : 16};
}

// Packed section id of a set with its CRC values; false on a missing plane or write failure.
bool CreatePackedCalSection(FILE* out, uint32_t id, const UnpkdSects& s, const BitWidth& W, _DDR_CAL_FMT format,
                            std::vector<uint32_t>& crcs)
{
  const BitWidth U = FetchUnpkdBitWidth(s);
  if (!U.Noise || U.Noise > 16 || U.Ref > 16 || U.Param > 16) return false;
  const uint64_t pixels = uint64_t(s.Noise->ItemBytes) * 8 / U.Noise;
  const uint32_t B = s.Multi() ? W.Noise + 2 * W.Ref + 3 * W.Param : W.Noise + W.Param;
  const uint64_t R = (B * pixels + 7) / 8;
  const uint64_t data = R * s.Noise->Count;
  if (data > 0xFFFFFFFFu || pixels > 0xFFFFFFFFu || (pixels == 0 && s.Noise->Count)) return false;
  // Every frame's planes must lie in the sections read before anything is sized from the
  // headers: a count or item size the file does not hold allocates and packs nothing.
  for (uint32_t i = 0; i < s.Noise->Count; ++i) {
    FramePlanes p;
    if (!AddressCalFrames(p, s, i, uint32_t(pixels), U)) return false;
  }
  if (!WriteEntry(out, id, uint32_t(data), s.Noise->Count, uint32_t(R), B)) return false;
  if (s.Noise->Count == 0) return true;  // an empty set: no record to pack
  std::vector<uint8_t> rec(size_t(R) + 8);
  for (uint32_t i = 0; i < s.Noise->Count; ++i) {
    FramePlanes p;
    AddressCalFrames(p, s, i, uint32_t(pixels), U);
    std::fill(rec.begin(), rec.end(), 0);
    PackFrame(rec.data(), p, uint32_t(pixels), W, U);
    if (!WriteAll(out, rec.data(), size_t(R))) return false;
    crcs.push_back(CalcDdrCalFrameCrc(format, p, uint32_t(pixels), U));
  }
  return true;
}

// Section 18 items of one set: per reference pair the target values in the stored order.
bool CollectYPts(const CalFrms& ref, bool colour, std::vector<uint16_t>& out)
{
  if (ref.Count % 2) return false; // a reference frame without its partner
  for (uint32_t m = 0; m < ref.Count / 2; ++m) {
    uint64_t l0 = 0, l1 = 0;
    const uint8_t* r0 = ref.Item(2 * m, 0, &l0);
    const uint8_t* r1 = ref.Item(2 * m + 1, 0, &l1);
    if (!r0 || !r1 || l0 * 8 < 4ull * ref.Bits || l1 * 8 < 4ull * ref.Bits || ref.Bits > 16) return false;
    uint16_t pairs[4][2];
    for (int q = 0; q < 4; ++q) {
      pairs[q][0] = uint16_t(GetBits(r0, ref.Bits * q, ref.Bits));
      pairs[q][1] = uint16_t(GetBits(r1, ref.Bits * q, ref.Bits));
    }
    static constexpr int kColour[4] = {0, 3, 1, 2}, kMono[4] = {0, 0, 0, 0};
    const int* order = colour ? kColour : kMono;
    for (int j = 0; j < 4; ++j) {
      out.push_back(pairs[order[j]][0]);
      out.push_back(pairs[order[j]][1]);
    }
  }
  return true;
}

} // namespace

int PackPipeCalibration(const char* src, const char* dst, uint32_t bits, _DDR_CAL_FMT format)
{
  Closer in, out;
  x_fopen(&in.f, src, "rb");
  x_fopen(&out.f, dst, "wb");
  if (!in.f || !out.f || bits == 0 || bits > 16) return 0;
  const BitWidth W{bits, bits, 16};
  UnpkdSects normal, plus;
  uint32_t errors = 0, colour = 0;
  auto decide = [&](const _CCF_DIRX& x, CalFrmsPtr*& slot) {
    switch (x.Dir.Id) {
    case DIR_CRC: return Sieve::Skip;
    case DIR_NOISE: slot = &normal.Noise; break;
    case DIR_COEFF: slot = &normal.Coeff; break;
    case DIR_MULTI_REF: slot = &normal.Ref; break;
    case DIR_MULTI_COEFF: slot = &normal.Param; break;
    case DIR_NOISE_PLUS: slot = &plus.Noise; break;
    case DIR_COEFF_PLUS: slot = &plus.Coeff; break;
    case DIR_MULTI_REF_PLUS: slot = &plus.Ref; break;
    case DIR_MULTI_COEFF_PLUS: slot = &plus.Param; break;
    default: return Sieve::Copy;
    }
    if (*slot) {
      ++errors;
      slot = nullptr;
      return Sieve::Skip;
    }
    return Sieve::Consume;
  };
  if (!SiftSections(out.f, in.f, &colour, decide) || errors) return 0;
  std::vector<uint32_t> crcs;
  bool ok = true;
  auto packSet = [&](UnpkdSects& s, uint32_t multiId, uint32_t coeffId) {
    if (!s.Noise) return;
    if (s.Multi())
      ok = CreatePackedCalSection(out.f, multiId, s, W, format, crcs);
    else if (s.Coeff)
      ok = CreatePackedCalSection(out.f, coeffId, s, W, format, crcs);
  };
  packSet(normal, DIR_PIPE_MULTI, DIR_PIPE_COEFF);
  if (ok) packSet(plus, DIR_PIPE_MULTI_PLUS, DIR_PIPE_COEFF_PLUS);
  if (!ok) return 0;
  // Section 21: CRC of every packed frame, normal set first.
  const uint64_t crcBytes = uint64_t(crcs.size()) * 4;
  if (!WriteEntry(out.f, DIR_CRC, uint32_t(crcBytes), uint32_t(crcs.size()), 4, 0)) return 0;
  for (uint32_t c : crcs) {
    uint8_t b[4];
    PutLe32(b, c);
    if (!WriteAll(out.f, b, 4)) return 0;
  }
  if (normal.Multi() || plus.Multi()) {
    std::vector<uint16_t> y;
    if (normal.Multi() && !CollectYPts(*normal.Ref, colour != 0, y)) return 0;
    if (plus.Multi() && !CollectYPts(*plus.Ref, colour != 0, y)) return 0;
    const uint32_t L = uint32_t(y.size() * 2);
    if (L == 0) return 0;
    if (!WriteEntry(out.f, DIR_YPOINTS, L, L / 16, 16, 16)) return 0;
    std::vector<uint8_t> b(L);
    for (size_t i = 0; i < y.size(); ++i) {
      b[2 * i] = uint8_t(y[i]);
      b[2 * i + 1] = uint8_t(y[i] >> 8);
    }
    if (!WriteAll(out.f, b.data(), L)) return 0;
  }
  const int closed = fclose(out.f);
  out.f = nullptr;
  return closed == 0 ? 1 : 0;
}

namespace {

// Host sections of one combined set; false when a record cannot be unpacked (the
// sections are written all the same) or a write fails.
bool CreateUnpackedCalSection(FILE* out, bool multi, bool plus, const PkdSects& set)
{
  const CalFrms& S = multi ? *set.Multi : *set.Coeff;
  const uint32_t bpp = S.Bits;
  const uint32_t d = multi ? (bpp >= 79 ? 12 : 10) : (bpp >= 27 ? 12 : 10);
  // The record's field widths follow from its bits per pixel: d for noise and references,
  // 16 for parameters. A record of any other width is not a layout we can read.
  const BitWidth W{d, multi ? d : 0, 16};
  const uint32_t expect = multi ? d + 2 * d + 48 : d + 16;
  if (bpp != expect) return false;
  const uint64_t pixels = uint64_t(S.ItemBytes) * 8 / bpp;
  const uint64_t nb = (d * pixels + 7) / 8, pb = 2 * pixels;
  const uint32_t n = S.Count;
  if (pixels > 0xFFFFFFFFu || nb * n * 3 > 0xFFFFFFFFu || pb * n * 3 > 0xFFFFFFFFu) return false;
  // Every record must be in the section's data before the counts size the planes: a
  // directory's count and record size alone would make a small file unpack to gigabytes.
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t len = 0;
    if (!S.Item(i, 0, &len) || len * 8 < pixels * bpp) return false;
  }
  std::vector<uint8_t> noise(size_t(nb * n)), r1, r2, p1(size_t(pb * n)), p2, p3;
  if (multi) {
    r1.resize(size_t(nb * n));
    r2.resize(size_t(nb * n));
    p2.resize(size_t(pb * n));
    p3.resize(size_t(pb * n));
  }
  bool ok = true;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t len = 0;
    const uint8_t* rec = S.Item(i, 0, &len);
    if (!rec || len * 8 < pixels * bpp) {
      ok = false;
      continue;
    }
    uint8_t* planes[6] = {noise.data() + nb * i, multi ? r1.data() + nb * i : nullptr,
                          multi ? r2.data() + nb * i : nullptr, p1.data() + pb * i,
                          multi ? p2.data() + pb * i : nullptr, multi ? p3.data() + pb * i : nullptr};
    uint32_t pos = 0;
    for (uint32_t k = 0; k < pixels; ++k)
      for (int j = 0; j < 6; ++j) {
        if (!planes[j]) continue;
        const uint32_t w = PlaneWidth(j, W);
        SetBits(planes[j], w * k, GetBits(rec, pos, w), w);
        pos += w;
      }
  }
  auto writeSect = [&](uint32_t id, uint64_t itemBytes, uint32_t code, std::initializer_list<const uint8_t*> srcs) {
    const uint32_t k = uint32_t(srcs.size());
    if (!WriteEntry(out, id, uint32_t(itemBytes * n * k), n * k, uint32_t(itemBytes), code)) return false;
    for (uint32_t i = 0; i < n; ++i)
      for (const uint8_t* s : srcs)
        if (!WriteAll(out, s + itemBytes * i, size_t(itemBytes))) return false;
    return true;
  };
  if (!writeSect(plus ? DIR_NOISE_PLUS : DIR_NOISE, nb, d, {noise.data()})) return false;
  if (multi) {
    if (!writeSect(plus ? DIR_MULTI_REF_PLUS : DIR_MULTI_REF, nb, d, {r1.data(), r2.data()})) return false;
    if (!writeSect(plus ? DIR_MULTI_COEFF_PLUS : DIR_MULTI_COEFF, pb, 16, {p1.data(), p2.data(), p3.data()}))
      return false;
  } else if (!writeSect(plus ? DIR_COEFF_PLUS : DIR_COEFF, pb, 16, {p1.data()})) {
    return false;
  }
  return ok;
}

} // namespace

int UnpackPipeCalibration(const char* src, const char* dst, uint32_t)
{
  Closer in, out;
  x_fopen(&in.f, src, "rb");
  x_fopen(&out.f, dst, "wb");
  if (!in.f || !out.f) return 0;
  PkdSects normal, plus;
  uint32_t errors = 0;
  auto decide = [&](const _CCF_DIRX& x, CalFrmsPtr*& slot) {
    switch (x.Dir.Id) {
    case DIR_CRC: return Sieve::Skip;
    case DIR_PIPE_COEFF: slot = &normal.Coeff; break;
    case DIR_PIPE_MULTI: slot = &normal.Multi; break;
    case DIR_PIPE_COEFF_PLUS: slot = &plus.Coeff; break;
    case DIR_PIPE_MULTI_PLUS: slot = &plus.Multi; break;
    default: return Sieve::Copy;
    }
    if (*slot) {
      ++errors;
      slot = nullptr;
      return Sieve::Skip;
    }
    return Sieve::Consume;
  };
  if (!SiftSections(out.f, in.f, nullptr, decide) || errors) return 0;
  bool ok = true;
  if (normal.Multi)
    ok = CreateUnpackedCalSection(out.f, true, false, normal);
  else if (normal.Coeff)
    ok = CreateUnpackedCalSection(out.f, false, false, normal);
  if (ok && plus.Multi)
    ok = CreateUnpackedCalSection(out.f, true, true, plus);
  else if (ok && plus.Coeff)
    ok = CreateUnpackedCalSection(out.f, false, true, plus);
  const int closed = fclose(out.f);
  out.f = nullptr;
  return ok && closed == 0 ? 1 : 0;
}

int IsCombinedCalibFormat(const char* path)
{
  Closer in;
  x_fopen(&in.f, path, "rb");
  uint8_t h[kCcfHeaderBytes];
  if (!in.f || fread(h, 1, sizeof h, in.f) != sizeof h || std::memcmp(h, "KVN-CCF", 7) != 0) return 0;
  for (int n = 0; n < 32; ++n) {
    uint8_t e[kCcfEntryBytes];
    if (fread(e, 1, sizeof e, in.f) != sizeof e) return 0;
    const uint32_t id = Le32(e), data = Le32(e + 4), p2 = Le32(e + 20);
    if ((id >= 14 && id <= 17) || id == 19) return 1;
    if (fseeko(in.f, int64_t(data) + (p2 ? kCcfTableBytes : 0), SEEK_CUR) != 0) return 0;
  }
  return 0;
}
