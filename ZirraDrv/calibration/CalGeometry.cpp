// Converters of calibration and current-conditions files between the host frame geometry
// and the larger geometry some K-family cameras hold their calibration frames in (pad
// columns left and right, pad rows top and bottom), and the type 21 converters between the
// per-ROI frames of the host file and the camera's per-pixel 160-bit records.
//
// Every frame is read whole at the size its section announces; a section whose item size
// is not the one the geometry gives, or whose data do not lie in the file, ends the
// conversion with 0.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "CalFile.h"

namespace {

// The top byte is widened to unsigned before its shift, so a byte of 0x80 or more does not run
// into the sign bit of int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void PutLe32(uint8_t* p, uint32_t v)
{
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Owns one FILE and closes it on every early return. A converter that wants to know whether the
// last buffered bytes reached the disk closes the file itself and nulls f, so that it is not
// closed twice.
struct Closer {
  FILE* f = nullptr;
  ~Closer()
  {
    if (f) fclose(f);
  }
};

// A zero length succeeds without touching p, which may then be the null data pointer of an empty
// vector.
bool WriteAll(FILE* f, const void* p, size_t n) { return n == 0 || fwrite(p, 1, n, f) == n; }
bool ReadAll(FILE* f, void* p, size_t n) { return n == 0 || fread(p, 1, n, f) == n; }

// Writes one entry and, when table is given, the whole fixed-size table after it. A caller passing
// a table must have a nonzero w[5], because NextEntry looks for a table by that word alone.
bool WriteDir(FILE* f, const uint32_t* w, const uint32_t* table)
{
  uint8_t e[kCcfEntryBytes];
  for (int i = 0; i < 8; ++i) PutLe32(e + 4 * i, w[i]);
  if (!WriteAll(f, e, sizeof e)) return false;
  if (!table) return true;
  uint8_t t[kCcfTableBytes];
  for (uint32_t i = 0; i < kCcfTableWords; ++i) PutLe32(t + 4 * i, table[i]);
  return WriteAll(f, t, sizeof t);
}

bool CopyData(FILE* in, FILE* out, uint32_t bytes)
{
  uint8_t buf[1024];
  while (bytes) {
    const uint32_t n = std::min<uint32_t>(bytes, sizeof buf);
    if (!ReadAll(in, buf, n) || !WriteAll(out, buf, n)) return false;
    bytes -= n;
  }
  return true;
}

// Gives -1 when fstat fails, so the callers' test of section end against file size then refuses
// the section.
int64_t SizeOf(FILE* f)
{
  struct stat st;
  return fstat(fileno(f), &st) == 0 ? st.st_size : -1;
}

// Common start: both files open, header copied; colour word returned. false on failure
// or a wrong magic (dst then holds the header only).
bool Begin(const char* src, const char* dst, Closer& in, Closer& out, uint32_t& colour)
{
  // src and dst must be different files: opening dst for writing empties it, and this happens
  // before a byte of src is read.
  x_fopen(&in.f, src, "rb");
  x_fopen(&out.f, dst, "wb");
  if (!in.f || !out.f) return false;
  uint8_t h[kCcfHeaderBytes];
  if (!ReadAll(in.f, h, sizeof h) || !WriteAll(out.f, h, sizeof h)) return false;
  colour = Le32(h + 12);
  return std::memcmp(h, "KVN-CCF", 7) == 0;
}

// Next entry (and its table when p2 is not 0); false at a short entry.
bool NextEntry(FILE* in, uint32_t* w, uint32_t* table, bool& hasTable, bool tables)
{
  uint8_t e[kCcfEntryBytes];
  if (!ReadAll(in, e, sizeof e)) return false;
  // Word order in an entry: id, data bytes, item count, item bytes, p1, p2, then two more words.
  for (int i = 0; i < 8; ++i) w[i] = Le32(e + 4 * i);
  std::fill(table, table + kCcfTableWords, 0u);
  // Sections 4 and 5 (current-conditions file) carry the frame rows in p2, never a table.
  hasTable = tables && w[5] != 0 && w[0] != DIR_CUR_BKG && w[0] != DIR_CUR_PSC;
  // On disk the table has its full size whatever p2 says; p2 tells how many words count. Reading
  // it whole leaves the file at the section's first data byte.
  if (hasTable) {
    if (w[5] > kCcfTableWords) return false;
    uint8_t t[kCcfTableBytes];
    if (!ReadAll(in, t, sizeof t)) return false;
    for (uint32_t i = 0; i < kCcfTableWords; ++i) table[i] = Le32(t + 4 * i);
  }
  return true;
}

// These sections do not depend on the frame geometry or the record layout, so the converters copy
// them with their table byte for byte.
bool IsFactory(uint32_t id) { return id == DIR_FACTORY_12 || id == DIR_FACTORY_13 || id == DIR_FACTORY_20; }

// In is the host frame and Out the padded camera frame, whichever way the conversion runs. With
// inW 1600 and 8 pad columns on both sides, OutW is 1616, a packed 10-bit host row is 2000 bytes
// and a camera row 2020.
struct Geo {
  int inW, inH, padL, padR, padT, padB;
  uint32_t OutW() const { return uint32_t(padL + inW + padR); }
  uint32_t OutH() const { return uint32_t(padT + inH + padB); }
  uint32_t Row10In() const { return uint32_t(inW) * 10 / 8; }
  uint32_t Row10Out() const { return OutW() * 10 / 8; }
  uint32_t T10in() const { return uint32_t(inH) * Row10In(); }
  uint32_t T10out() const { return Row10Out() * OutH(); }
  uint32_t T16in() const { return uint32_t(inW) * uint32_t(inH) * 2; }
  uint32_t T16out() const { return OutW() * OutH() * 2; }
  bool Valid() const
  {
    // Widths must be multiples of 4 because four 10-bit values fill exactly 5 bytes; otherwise a
    // row would not end on a byte and the packers would drop its last values. The size limit is
    // put on the 16-bit camera frame, the largest of the four frame sizes.
    return inW > 0 && inH > 0 && padL >= 0 && padR >= 0 && padT >= 0 && padB >= 0 && inW % 4 == 0 &&
           OutW() % 4 == 0 && uint64_t(OutW()) * OutH() * 2 < 0xFFFFFFFFull;
  }
};

// One 10-bit frame of rows host rows to the camera geometry.
bool Frame10Out(FILE* in, FILE* out, const Geo& g, int padT, int rows, int padB, uint32_t id, bool colour)
{
  const uint32_t outW = g.OutW();
  std::vector<uint8_t> src(g.Row10In()), packed(g.Row10Out() + 8, 0), zero(g.Row10Out(), 0);
  std::vector<uint16_t> vals(g.inW), row(outW);
  const bool ref = id == DIR_MULTI_REF || id == DIR_MULTI_REF_PLUS;
  // A reference frame gets no zero rows on top. Its top pad repeats its first row, which has to be
  // converted first, so those rows are written after row 0 below; being identical, they give the
  // same file as if written before it.
  if (!ref)
    for (int r = 0; r < padT; ++r)
      if (!WriteAll(out, zero.data(), zero.size())) return false;
  for (int r = 0; r < rows; ++r) {
    if (!ReadAll(in, src.data(), src.size())) return false;
    Cvt_10_to_16_bit(src.data(), vals.data(), uint32_t(src.size()));
    std::fill(row.begin(), row.end(), 0);
    std::copy(vals.begin(), vals.end(), row.begin() + g.padL);
    // The first values of a reference frame hold its target levels, which are looked up at the
    // start of the frame. They are therefore copied to column 0 onward, and with the repeated row
    // they also stand at the very start of the camera frame. Going upward in j keeps this right
    // when padL is smaller than n, since the source lies ahead of the target.
    if (ref && r == 0) {
      const int n = colour ? 4 : 2;
      for (int j = 0; j < n && j < g.inW; ++j) row[j] = row[g.padL + j];
    }
    std::fill(packed.begin(), packed.end(), 0);
    Cvt_16_to_10_bit(row.data(), packed.data(), outW * 2);
    if (!WriteAll(out, packed.data(), g.Row10Out())) return false;
    if (ref && r == 0)
      for (int k = 0; k < padT; ++k)
        if (!WriteAll(out, packed.data(), g.Row10Out())) return false;
  }
  for (int r = 0; r < padB; ++r)
    if (!WriteAll(out, zero.data(), zero.size())) return false;
  return true;
}

// Undoes Frame10Out. Pad rows are read and dropped rather than left alone, so that the next frame
// of the section starts at the right place.
bool Frame10In(FILE* in, FILE* out, const Geo& g, int padT, int rows, int padB, uint32_t id, bool colour)
{
  const uint32_t outW = g.OutW();
  std::vector<uint8_t> src(g.Row10Out()), packed(g.Row10In() + 8, 0);
  std::vector<uint16_t> row(outW);
  const bool ref = id == DIR_MULTI_REF || id == DIR_MULTI_REF_PLUS;
  for (int r = 0; r < padT; ++r)
    if (!ReadAll(in, src.data(), src.size())) return false;
  for (int r = 0; r < rows; ++r) {
    if (!ReadAll(in, src.data(), src.size())) return false;
    Cvt_10_to_16_bit(src.data(), row.data(), uint32_t(src.size()));
    // Brings the target levels back from column 0 to the first host columns. The loop runs
    // downward because the ranges overlap when padL is small: with padL 2, going upward would
    // overwrite row[2] with row[0] before row[2] is moved to row[4].
    if (ref && r == 0)
      for (int j = (colour ? 3 : 1); j >= 0; --j)
        if (j < g.inW) row[g.padL + j] = row[j];
    std::fill(packed.begin(), packed.end(), 0);
    Cvt_16_to_10_bit(row.data() + g.padL, packed.data(), uint32_t(g.inW) * 2);
    if (!WriteAll(out, packed.data(), g.Row10In())) return false;
  }
  for (int r = 0; r < padB; ++r)
    if (!ReadAll(in, src.data(), src.size())) return false;
  return true;
}

// Pad rows hold fill across their full width, while the pad columns beside host rows hold 0.
bool Frame16Out(FILE* in, FILE* out, const Geo& g, int padT, int rows, int padB, uint16_t fill)
{
  std::vector<uint16_t> row(g.OutW()), fillRow(g.OutW(), fill);
  for (int r = 0; r < padT; ++r)
    if (!WriteAll(out, fillRow.data(), fillRow.size() * 2)) return false;
  for (int r = 0; r < rows; ++r) {
    std::fill(row.begin(), row.end(), 0);
    if (!ReadAll(in, row.data() + g.padL, size_t(g.inW) * 2) || !WriteAll(out, row.data(), row.size() * 2))
      return false;
  }
  for (int r = 0; r < padB; ++r)
    if (!WriteAll(out, fillRow.data(), fillRow.size() * 2)) return false;
  return true;
}

// Reads padT + rows + padB full camera rows, so the file moves on by a whole frame, and writes
// just the host window of the middle ones.
bool Frame16In(FILE* in, FILE* out, const Geo& g, int padT, int rows, int padB)
{
  std::vector<uint16_t> row(g.OutW());
  for (int r = 0; r < padT + rows + padB; ++r) {
    if (!ReadAll(in, row.data(), row.size() * 2)) return false;
    if (r >= padT && r < padT + rows && !WriteAll(out, row.data() + g.padL, size_t(g.inW) * 2)) return false;
  }
  return true;
}

int ConvertGeometry(const char* src, const char* dst, const Geo& g, bool toCamera)
{
  Closer in, out;
  uint32_t colour = 0;
  // The geometry is tested before Begin, so a bad one returns without creating or emptying dst.
  if (!g.Valid() || !Begin(src, dst, in, out, colour)) return 0;
  const int64_t size = SizeOf(in.f);
  uint32_t w[8], table[kCcfTableWords];
  bool hasTable;
  // A short entry ends the loop and counts as the normal end of the file, not as a failure.
  for (int n = 0; n < 9 && NextEntry(in.f, w, table, hasTable, true); ++n) {
    const uint32_t id = w[0], count = w[2], item = w[3];
    // The position is already past the entry and its table here, so this is where the section's
    // data would end.
    if (ftello(in.f) + int64_t(w[1]) > size) return 0;
    if (IsFactory(id)) {
      if (!WriteDir(out.f, w, hasTable ? table : nullptr) || !CopyData(in.f, out.f, w[1])) return 0;
      continue;
    }
    // The stored CRC values belong to the frames before conversion and would not match the new
    // ones, so the section is dropped.
    if (id == DIR_CRC) {
      if (fseeko(in.f, w[1], SEEK_CUR) != 0) return 0;
      continue;
    }
    // A size table would list item lengths of the old geometry, and the frame sections here are
    // written without one.
    if (hasTable) return 0;
    const bool plus = id == DIR_NOISE_PLUS || id == DIR_MULTI_REF_PLUS || id == DIR_MULTI_COEFF_PLUS;
    const bool ten = id == DIR_NOISE || id == DIR_MULTI_REF || id == DIR_NOISE_PLUS || id == DIR_MULTI_REF_PLUS;
    // The two current-conditions sections are converted toward the camera only; in the other
    // direction they fall through to the refusal below.
    const bool sixteen = id == DIR_MULTI_COEFF || id == DIR_MULTI_COEFF_PLUS ||
                         (toCamera && (id == DIR_CUR_BKG || id == DIR_CUR_PSC));
    if (!ten && !sixteen) return 0;
    // Frames of the plus sections have half the rows at full width, so sizes, row counts and pad
    // rows are all halved. A 1600 x 1200 host frame takes 2400000 bytes at 10 bits, and 1200000 in
    // a plus section.
    const uint32_t div = plus ? 2 : 1;
    uint32_t need, made;
    if (ten) {
      need = (toCamera ? g.T10in() : g.T10out()) / div;
      made = (toCamera ? g.T10out() : g.T10in()) / div;
    } else {
      need = (toCamera ? g.T16in() : g.T16out()) / div;
      made = (toCamera ? g.T16out() : g.T16in()) / div;
    }
    if (item != need) return 0;
    // Both products are formed in 64 bits. The first must fit the 32-bit data size written to the
    // new entry; the second keeps the frame loop from reading beyond this section into the next
    // one.
    if (uint64_t(made) * count > 0xFFFFFFFFu || uint64_t(item) * count > w[1]) return 0;
    w[3] = made;
    w[1] = made * count;
    // These sections carry the frame width in p1 and the rows in p2, which must follow the new
    // geometry.
    if (id == DIR_CUR_BKG || id == DIR_CUR_PSC) {
      w[4] = g.OutW();
      w[5] = g.OutH();
    }
    if (!WriteDir(out.f, w, nullptr)) return 0;
    const int rows = g.inH / int(div), pt = g.padT / int(div), pb = g.padB / int(div);
    for (uint32_t k = 0; k < count; ++k) {
      bool ok;
      // For 16-bit pad rows, 1024 is a gain of 1.0 in Q10, which leaves a pixel unchanged; the
      // background section is padded with 0 instead.
      if (ten)
        ok = toCamera ? Frame10Out(in.f, out.f, g, pt, rows, pb, id, colour != 0)
                      : Frame10In(in.f, out.f, g, pt, rows, pb, id, colour != 0);
      else
        ok = toCamera ? Frame16Out(in.f, out.f, g, pt, rows, pb, id == DIR_CUR_BKG ? 0 : 1024)
                      : Frame16In(in.f, out.f, g, pt, rows, pb);
      if (!ok) return 0;
    }
  }
  // Buffered data may fail to reach the disk as late as the close, so its result decides the
  // return value.
  const int closed = fclose(out.f);
  out.f = nullptr;
  return closed == 0 ? 1 : 0;
}

} // namespace

int Cvt_ResIn_to_ResOut(const char* src, const char* dst, int inW, int inH, int padL, int padR, int padT, int padB)
{
  return ConvertGeometry(src, dst, Geo{inW, inH, padL, padR, padT, padB}, true);
}

// Takes the same host size and pads as the forward call, although src is here the file with the
// larger frames.
int Cvt_ResOut_to_ResIn(const char* src, const char* dst, int inW, int inH, int padL, int padR, int padT, int padB)
{
  return ConvertGeometry(src, dst, Geo{inW, inH, padL, padR, padT, padB}, false);
}

// ---------------------------------------------------------------------------
// Type 21 records
// ---------------------------------------------------------------------------

namespace {
// 0x8005 is -5 and becomes 0xFFFB; negative zero, 0x8000, becomes plain 0.
uint16_t SignMagToTwos(uint16_t v) { return (v & 0x8000) ? uint16_t(-int32_t(v & 0x7FFF)) : v; }
// Turns 0xFFFB back into 0x8005. SignMagToTwos never yields -32768, the one value with no
// sign-magnitude form.
uint16_t TwosToSignMag(uint16_t v)
{
  const int16_t s = int16_t(v);
  return s < 0 ? uint16_t(0x8000 + (-int32_t(s))) : v;
}
// Signed quotient x * 1024 / y truncated toward zero, then + 1/2 truncated toward zero.
int32_t HalfUp(int64_t x, int64_t y)
{
  const int64_t q = x * 1024 / y;
  // Adding 1/2 and truncating changes negative quotients only: -5 becomes -4.5 and then -4, while
  // 5 becomes 5.5 and then 5 again. y must not be 0; the callers test for it first.
  return int32_t(q < 0 ? q + 1 : q);
}
} // namespace

void build_160bit_pack(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e, uint16_t f, uint16_t g, uint16_t h,
                       uint16_t i, uint16_t T0, uint16_t T1, uint16_t T2, uint32_t* out)
{
  uint8_t r[20] = {};
  // The levels g, h, i are turned into Q10 slopes of a curve through (0, 0), (g, T0), (h, T1) and
  // (i, T2). With T 200, 600, 1000 and levels 100, 300, 500, A is 200 * 1024 / 100 = 2048, and D
  // and E are 400 * 1024 / 200 = 2048. Equal neighbouring levels have no slope and are stored as
  // 0, which also avoids the division by zero.
  const uint32_t A = g == 0 ? 0 : uint32_t(T0) * 1024u / g;
  const int32_t D = h == g ? 0 : HalfUp(int32_t(T1) - T0, int32_t(h) - g);
  const int32_t E = i == h ? 0 : HalfUp(int32_t(T2) - T1, int32_t(i) - h);
  // The fields follow one another without gaps and fill all 160 bits. i has no field of its own
  // and survives only through E.
  SetBits(r, 0, a, 12);
  SetBits(r, 12, SignMagToTwos(b), 16);
  SetBits(r, 28, SignMagToTwos(c), 16);
  SetBits(r, 44, d, 12);
  SetBits(r, 56, SignMagToTwos(e), 16);
  SetBits(r, 72, SignMagToTwos(f), 16);
  SetBits(r, 88, g, 12);
  SetBits(r, 100, h, 12);
  SetBits(r, 112, A & 0xFFFF, 16);
  SetBits(r, 128, uint32_t(D) & 0xFFFF, 16);
  SetBits(r, 144, uint32_t(E) & 0xFFFF, 16);
  for (int k = 0; k < 5; ++k) out[k] = Le32(r + 4 * k);
}

void extract_160bit_pack(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d, uint16_t* e, uint16_t* f, uint16_t* g,
                         uint16_t* h, uint16_t* i, uint16_t T0, uint16_t T1, uint16_t T2, const uint32_t* in)
{
  uint8_t r[20];
  for (int k = 0; k < 5; ++k) PutLe32(r + 4 * k, in[k]);
  *a = uint16_t(GetBits(r, 0, 12));
  *b = TwosToSignMag(uint16_t(GetBits(r, 12, 16)));
  *c = TwosToSignMag(uint16_t(GetBits(r, 28, 16)));
  *d = uint16_t(GetBits(r, 44, 12));
  *e = TwosToSignMag(uint16_t(GetBits(r, 56, 16)));
  *f = TwosToSignMag(uint16_t(GetBits(r, 72, 16)));
  // The levels are rebuilt from the slopes, and bits 88 to 111, where g and h are packed, are not
  // read. T0 to T2 must be the values used for packing, or other levels come out.
  const uint32_t A = GetBits(r, 112, 16), D = GetBits(r, 128, 16), E = GetBits(r, 144, 16);
  // Each level is built on the one before, so the order g, h, i matters. For slopes of 2048 and T
  // 200, 600, 1000: g is 204800 / 2048 = 100, h is 409600 / 2048 + 100 = 300, and i is 500. A
  // slope of 0 repeats the previous level.
  const uint16_t gv = A == 0 ? 0 : uint16_t(uint32_t(T0) * 1024u / A);
  const uint16_t hv = D == 0 ? gv : uint16_t(HalfUp(int32_t(T1) - T0, D) + gv);
  const uint16_t iv = E == 0 ? hv : uint16_t(HalfUp(int32_t(T2) - T1, E) + hv);
  *g = gv;
  *h = hv;
  *i = iv;
}

namespace {

// Colour-filter point of pixel p of a frame width w.
int PointOf(uint32_t p, uint32_t w)
{
  // With w 4, pixels 0 and 1 give points 3 and 2, pixels 4 and 5 give points 0 and 1. w must not
  // be 0, which both converters test before calling.
  const uint32_t row = p / w, col = p % w;
  if (row % 2 == 0) return col % 2 == 0 ? 3 : 2;
  return col % 2 == 0 ? 0 : 1;
}

// k counts 16-bit values, not bytes; one beyond the end reads as 0.
uint16_t U16(const std::vector<uint8_t>& v, uint64_t k)
{
  return 2 * k + 1 < v.size() ? uint16_t(v[2 * k] | (v[2 * k + 1] << 8)) : 0;
}

} // namespace

// Collects the nine frames of each ROI from the first noise section that has a size table, then
// writes the point values (section 18) and the packed records (section 19). Other sections, apart
// from the factory ones, do not reach dst.
int Cvt_Kd(const char* src, const char* dst, uint32_t n, const uint32_t* widths, const uint32_t* heights)
{
  Closer in, out;
  uint32_t colour = 0;
  if (!widths || !heights || n == 0 || n > 14 || !Begin(src, dst, in, out, colour)) return 0;
  const int64_t size = SizeOf(in.f);
  // frames[m][b * 3 + j]
  std::vector<std::vector<std::vector<uint8_t>>> frames(n, std::vector<std::vector<uint8_t>>(9));
  bool haveNoise = false;
  uint32_t w[8], table[kCcfTableWords];
  bool hasTable;
  for (int k = 0; k < 8 && NextEntry(in.f, w, table, hasTable, true); ++k) {
    if (ftello(in.f) + int64_t(w[1]) > size) return 0;
    if (IsFactory(w[0])) {
      if (!WriteDir(out.f, w, hasTable ? table : nullptr) || !CopyData(in.f, out.f, w[1])) return 0;
      continue;
    }
    if (w[0] != DIR_NOISE || !hasTable || haveNoise) {
      if (fseeko(in.f, w[1], SEEK_CUR) != 0) return 0;
      continue;
    }
    const uint32_t S = w[5] / 9;
    // No whole ROI set (fewer than nine items), more sets than the camera takes, or a size
    // table longer than the entry holds: not a noise section this converter can take apart.
    if (S == 0 || S > n || w[5] > kCcfTableWords) return 0;
    uint64_t used = 0;
    for (uint32_t t = 0; t < w[5]; ++t) {
      // The running sum is tested before the item is allocated, so a table entry larger than the
      // section cannot size the buffer.
      used += table[t];
      if (used > w[1]) return 0;
      std::vector<uint8_t> item(table[t]);
      if (!ReadAll(in.f, item.data(), item.size())) return 0;
      // Items are stored by group b, then ROI m, then frame j. With S 2, item 10 gives b 1, m 1, j
      // 1 and lands in frames[1][4]. Items left over when the count is not a multiple of nine get
      // b 3; they are read to keep the position but not kept.
      const uint32_t b = t / (3 * S), m = (t % (3 * S)) / 3, j = t % 3;
      if (b < 3) frames[m][b * 3 + j] = std::move(item);
    }
    if (fseeko(in.f, int64_t(w[1] - used), SEEK_CUR) != 0) return 0;
    haveNoise = true;
  }
  // Without a noise section, or with an empty first frame, dst keeps just the header and the
  // factory sections, and the call still succeeds.
  if (haveNoise && !frames[0][0].empty()) {
    std::vector<uint32_t> pixels(n);
    uint64_t total = 0;
    for (uint32_t m = 0; m < n; ++m) {
      pixels[m] = uint32_t(frames[m][0].size() / 2);
      // Every frame of a set must hold the set's pixels.
      for (int f = 1; f < 9 && pixels[m]; ++f)
        if (frames[m][f].size() / 2 < pixels[m]) return 0;
      // PointOf divides by the width.
      if (pixels[m] && widths[m] == 0) return 0;
      total += 20ull * pixels[m];
    }
    if (total > 0xFFFFFFFFu) return 0;
    // Section 18: per set the point values of B2.0-B2.2, then the extra value.
    std::vector<uint16_t> y(12 * n + 12, 0);
    // In a colour file the four point values are the first four pixels of the frame; in a mono
    // file pixel 0 serves for all four.
    auto point = [&](uint32_t m, int f, int q) -> uint16_t {
      return pixels[m] ? U16(frames[m][f], colour ? uint64_t(q) : 0) : 0;
    };
    // Stored slots 2 and 3 hold points 3 and 2. Cvt_Kd_Rev must use the same order to put them
    // back.
    static constexpr int kOrder[4] = {0, 1, 3, 2};
    for (uint32_t m = 0; m < n; ++m)
      for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 3; ++j) y[12 * m + 3 * k + j] = point(m, 6 + j, kOrder[k]);
    // Kept here with all its 16 bits, because the record field for this frame holds 12.
    y[12 * n] = U16(frames[0][3], 0);
    uint32_t e18[8] = {DIR_YPOINTS, 24 * n + 24, n + 1, 24, 16, 0, 0, 0};
    if (!WriteDir(out.f, e18, nullptr) || !WriteAll(out.f, y.data(), y.size() * 2)) return 0;
    // The item size in the entry is that of the first ROI; the sizes of the others are found in
    // the table.
    uint32_t e19[8] = {DIR_KD_PACKS, uint32_t(total), n, 20 * widths[0] * heights[0], 160, n, 0, 0};
    uint32_t t19[kCcfTableWords] = {};
    for (uint32_t m = 0; m < n; ++m) t19[m] = 20 * pixels[m];
    if (!WriteDir(out.f, e19, t19)) return 0;
    for (uint32_t m = 0; m < n; ++m) {
      // The targets are the levels of the point pixels themselves, so a pixel whose first level
      // equals its point's gets A = 1024, a gain of 1.0.
      uint16_t T[4][3];
      for (int q = 0; q < 4; ++q)
        for (int j = 0; j < 3; ++j) T[q][j] = point(m, 6 + j, q);
      for (uint32_t p = 0; p < pixels[m]; ++p) {
        const int q = colour ? PointOf(p, widths[m]) : 0;
        uint16_t v[9];
        for (int f = 0; f < 9; ++f) v[f] = U16(frames[m][f], p);
        uint32_t rec[5];
        build_160bit_pack(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], T[q][0], T[q][1], T[q][2], rec);
        if (!WriteAll(out.f, rec, sizeof rec)) return 0;
      }
    }
  }
  const int closed = fclose(out.f);
  out.f = nullptr;
  return closed == 0 ? 1 : 0;
}

// Rebuilds the noise section from sections 18 and 19. The point values are needed to turn slopes
// back into levels, so section 18 must come before section 19 in src.
int Cvt_Kd_Rev(const char* src, const char* dst, uint32_t n, const uint32_t* widths, const uint32_t* heights)
{
  Closer in, out;
  uint32_t colour = 0;
  if (!widths || !heights || n == 0 || n > 14 || !Begin(src, dst, in, out, colour)) return 0;
  const int64_t size = SizeOf(in.f);
  std::vector<uint16_t> y;
  std::vector<std::vector<std::vector<uint16_t>>> frames(n, std::vector<std::vector<uint16_t>>(9));
  std::vector<uint32_t> pixels(n, 0);
  bool have19 = false;
  uint32_t w[8], table[kCcfTableWords];
  bool hasTable;
  for (int k = 0; k < 8 && NextEntry(in.f, w, table, hasTable, true); ++k) {
    if (ftello(in.f) + int64_t(w[1]) > size) return 0;
    if (IsFactory(w[0])) {
      if (!WriteDir(out.f, w, hasTable ? table : nullptr) || !CopyData(in.f, out.f, w[1])) return 0;
      continue;
    }
    if (w[0] == DIR_YPOINTS) {
      y.assign(w[1] / 2, 0);
      if (!ReadAll(in.f, y.data(), y.size() * 2) || fseeko(in.f, w[1] % 2, SEEK_CUR) != 0) return 0;
      continue;
    }
    if (w[0] != DIR_KD_PACKS || have19) {
      if (fseeko(in.f, w[1], SEEK_CUR) != 0) return 0;
      continue;
    }
    // The point values come first: records without them cannot be rebuilt.
    if (y.size() < 12 * size_t(n) + 1) return 0;
    const uint32_t S = std::min(w[5], n);
    uint64_t used = 0;
    for (uint32_t m = 0; m < S; ++m) {
      // Pixels are counted in groups of eight, as 160 bytes hold eight 20-byte records: a table
      // value of 12800 gives 640 pixels.
      pixels[m] = table[m] / 160 * 8;
      if (pixels[m] && widths[m] == 0) return 0;
      used += 20ull * pixels[m];
      if (used > w[1]) return 0;
      for (auto& f : frames[m]) f.assign(pixels[m], 0);
      uint16_t P[4][3];
      static constexpr int kOrder[4] = {0, 1, 3, 2};
      for (int k2 = 0; k2 < 4; ++k2)
        for (int j = 0; j < 3; ++j) P[kOrder[k2]][j] = y[12 * m + 3 * k2 + j];
      for (uint32_t p = 0; p < pixels[m]; ++p) {
        uint32_t rec[5];
        if (!ReadAll(in.f, rec, sizeof rec)) return 0;
        const int q = colour ? PointOf(p, widths[m]) : 0;
        uint16_t v[9];
        extract_160bit_pack(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], P[q][0], P[q][1],
                            P[q][2], rec);
        for (int f = 0; f < 9; ++f) frames[m][f][p] = v[f];
      }
      // The point pixels get their exact values back in place of the rebuilt ones, which may be
      // off through truncation, so a new Cvt_Kd would find the same points.
      const uint32_t nv = colour ? 4 : 1;
      for (uint32_t q = 0; q < nv && q < pixels[m]; ++q)
        for (int j = 0; j < 3; ++j) frames[m][6 + j][q] = P[colour ? q : 0][j];
    }
    if (pixels[0]) frames[0][3][0] = y[12 * n];
    if (fseeko(in.f, int64_t(w[1] - used), SEEK_CUR) != 0) return 0;
    have19 = true;
  }
  if (have19) {
    uint32_t t1[kCcfTableWords] = {};
    uint64_t total = 0;
    for (uint32_t i = 0; i < 9 * n && i < kCcfTableWords; ++i) {
      // Repeats the ROI sizes in the order the frames are written below. With n 2, items 0 to 2
      // belong to ROI 0, 3 to 5 to ROI 1, and 6 to 8 to ROI 0 again.
      t1[i] = 2 * pixels[(i / 3) % n];
      total += t1[i];
    }
    uint32_t e1[8] = {DIR_NOISE, uint32_t(total), 9 * n, 2 * widths[0] * heights[0], 16, 9 * n, 0, 0};
    if (!WriteDir(out.f, e1, t1)) return 0;
    for (int b = 0; b < 3; ++b)
      for (uint32_t m = 0; m < n; ++m)
        for (int j = 0; j < 3; ++j)
          if (!WriteAll(out.f, frames[m][b * 3 + j].data(), size_t(pixels[m]) * 2)) return 0;
  }
  const int closed = fclose(out.f);
  out.f = nullptr;
  return closed == 0 ? 1 : 0;
}
