// Calibration file store: file names per serial number, the "KVN-CCF" container walk and
// the section readers and writers of the calibration and current-conditions files.
//
// A walk accepts a section only when its entry, size table and data lie inside the file;
// a section reaching past the end counts as the end of the file (readers find nothing
// there, writers put their section in its place). Every read into a caller's buffer is
// limited by both the stored length and the caller's length.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CalFile.h"
#include "ZrCamera.h"
#include "os_fs.h"
#include "os_utils.h"

namespace {

constexpr char kMagic[8] = {'K', 'V', 'N', '-', 'C', 'C', 'F', 0};

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void PutLe32(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

struct FileCloser {
  FILE* f = nullptr;
  ~FileCloser()
  {
    if (f) fclose(f);
  }
  // Closes now: false when the last buffered bytes could not be written.
  bool Close()
  {
    FILE* g = f;
    f = nullptr;
    return g && fclose(g) == 0;
  }
};

int64_t FileSize(FILE* f)
{
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return -1;
  return st.st_size;
}

bool ReadAt(FILE* f, int64_t pos, void* out, size_t n)
{
  if (fseeko(f, pos, SEEK_SET) != 0) return false;
  return fread(out, 1, n, f) == n;
}

bool WriteAll(FILE* f, const void* p, size_t n) { return n == 0 || fwrite(p, 1, n, f) == n; }

bool WriteHeader(FILE* f, uint32_t type, uint32_t colour)
{
  uint8_t h[kCcfHeaderBytes];
  std::memcpy(h, kMagic, 8);
  PutLe32(h + 8, type);
  PutLe32(h + 12, colour);
  return WriteAll(f, h, sizeof h);
}

bool MagicMatchesNoCase(const uint8_t* h)
{
  char text[9];
  std::memcpy(text, h, 8);
  text[8] = 0;
  return strcmpi(text, "KVN-CCF") == 0;
}

// One section found by a walk.
struct Section {
  int64_t Pos = 0;      // file offset of its entry
  _CCF_DIRX X{};        // entry and table (zeros without one)
  bool HasTable = false;
  int64_t DataPos = 0;  // file offset of its data
  uint64_t Total = 0;   // entry + table + data bytes
};

// Sections of an open file from offset 16. tables: calibration file (p2 announces a
// size table); false for the current-conditions file.
class Walker {
public:
  Walker(FILE* f, bool tables) : m_f(f), m_tables(tables), m_size(FileSize(f)) {}
  // Next whole section; false at the end (m_end then holds where the walk stopped).
  bool Next(Section& s)
  {
    if (m_size < 0 || m_pos + kCcfEntryBytes > m_size) return false;
    uint8_t e[kCcfEntryBytes];
    if (!ReadAt(m_f, m_pos, e, sizeof e)) return false;
    s = Section{};
    s.Pos = m_pos;
    uint32_t words[8];
    for (int i = 0; i < 8; ++i) words[i] = Le32(e + 4 * i);
    static_assert(sizeof words == sizeof s.X.Dir);
    std::memcpy(&s.X.Dir, words, sizeof words);
    s.HasTable = m_tables && s.X.Dir.P2 != 0;
    uint64_t head = kCcfEntryBytes + (s.HasTable ? kCcfTableBytes : 0);
    if (s.HasTable) {
      if (s.X.Dir.P2 > kCcfTableWords) return false;
      uint8_t t[kCcfTableBytes];
      if (m_pos + int64_t(head) > m_size || !ReadAt(m_f, m_pos + kCcfEntryBytes, t, sizeof t)) return false;
      for (uint32_t i = 0; i < kCcfTableWords; ++i) s.X.Table[i] = Le32(t + 4 * i);
    }
    s.DataPos = m_pos + int64_t(head);
    s.Total = head + s.X.Dir.DataBytes;
    if (m_pos + int64_t(s.Total) > m_size) return false;
    m_pos += int64_t(s.Total);
    return true;
  }
  int64_t End() const { return m_pos; }
  int64_t Size() const { return m_size; }

private:
  FILE* m_f;
  bool m_tables;
  int64_t m_size;
  int64_t m_pos = kCcfHeaderBytes;
};

// Opens path for reading with its header read; false when either fails.
bool OpenRead(const char* path, FileCloser& fc, uint8_t* header)
{
  x_fopen(&fc.f, path, "rb");
  if (!fc.f) return false;
  return fread(header, 1, kCcfHeaderBytes, fc.f) == kCcfHeaderBytes;
}

std::string CalPath(uint32_t serial)
{
  char p[kCalPathBytes];
  CreateFileName(serial, p, sizeof p, 1);
  return p;
}

std::string CurPath(uint32_t serial)
{
  char p[kCalPathBytes];
  CreateCurFileName(serial, p, sizeof p);
  return p;
}

// Finds the first section matching pred in a file; false when none (or no file).
bool FindSection(const std::string& path, bool tables, const std::function<bool(const Section&)>& pred,
                 FileCloser& fc, Section& out, uint8_t* header)
{
  if (!OpenRead(path.c_str(), fc, header)) return false;
  Walker w(fc.f, tables);
  Section s;
  while (w.Next(s))
    if (pred(s)) {
      out = s;
      return true;
    }
  return false;
}

bool CopyRange(FILE* in, int64_t from, int64_t to, FILE* out)
{
  uint8_t buf[1024];
  if (fseeko(in, from, SEEK_SET) != 0) return false;
  while (from < to) {
    size_t n = size_t(std::min<int64_t>(sizeof buf, to - from));
    if (fread(buf, 1, n, in) != n || !WriteAll(out, buf, n)) return false;
    from += int64_t(n);
  }
  return true;
}

enum class Mismatch { Rebuild, Recreate };

// Puts one section of total bytes into path: in place over the first section matching
// pred when it has the same total length; with another length the file is rebuilt with
// the new section in its place (Rebuild) or started anew with the section alone
// (Recreate); appended after the last whole section otherwise. A missing file or one
// without a readable header is created with the header (type, colour). writeSection
// writes entry, table and data at the current position.
int PlaceSection(const std::string& path, bool tables, uint32_t type, uint32_t colour,
                 const std::function<bool(const Section&)>& pred, uint64_t total,
                 const std::function<bool(FILE*)>& writeSection, Mismatch mismatch)
{
  auto create = [&]() -> int {
    FileCloser c;
    x_fopen(&c.f, path.c_str(), "wb");
    if (!c.f || !WriteHeader(c.f, type, colour)) return 0;
    return writeSection(c.f) && c.Close() ? 1 : 0;
  };
  FileCloser fc;
  x_fopen(&fc.f, path.c_str(), "rb+");
  uint8_t header[kCcfHeaderBytes];
  if (!fc.f || fread(header, 1, sizeof header, fc.f) != sizeof header) {
    if (fc.f) {
      fclose(fc.f);
      fc.f = nullptr;
    }
    return create();
  }
  Walker w(fc.f, tables);
  Section s;
  bool found = false;
  while (w.Next(s))
    if (pred(s)) {
      found = true;
      break;
    }
  if (found && s.Total == total) {
    if (fseeko(fc.f, s.Pos, SEEK_SET) != 0) return 0;
    return writeSection(fc.f) && fc.Close() ? 1 : 0;
  }
  if (found) {
    if (mismatch == Mismatch::Recreate) {
      fclose(fc.f);
      fc.f = nullptr;
      return create();
    }
    // Rebuild: every other section copied unchanged, the new one in place of the old.
    while (w.Next(s)) {
    }
    const int64_t end = w.End();
    const std::string tmp = path + ".new";
    FileCloser out;
    x_fopen(&out.f, tmp.c_str(), "wb");
    bool ok = out.f && CopyRange(fc.f, 0, s.Pos, out.f);
    ok = ok && writeSection(out.f) && CopyRange(fc.f, s.Pos + int64_t(s.Total), end, out.f);
    if (out.f) ok = (fclose(out.f) == 0) && ok;
    out.f = nullptr;
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) remove(tmp.c_str());
    return ok ? 1 : 0;
  }
  // Append where the walk stopped; bytes of a damaged tail after it are cut off.
  while (w.Next(s)) {
  }
  if (fseeko(fc.f, w.End(), SEEK_SET) != 0) return 0;
  // The section's last bytes are only written by the flush: a failed one fails the write.
  if (!writeSection(fc.f) || fflush(fc.f) != 0) return 0;
  const int64_t end = ftello(fc.f);
  if (end >= 0 && end < w.Size() && ftruncate(fileno(fc.f), end) != 0) return 0;
  return fc.Close() ? 1 : 0;
}

bool WriteEntry(FILE* f, uint32_t id, uint32_t dataBytes, uint32_t count, uint32_t itemBytes, uint32_t p1,
                uint32_t p2, const uint32_t* table)
{
  uint8_t e[kCcfEntryBytes] = {};
  PutLe32(e, id);
  PutLe32(e + 4, dataBytes);
  PutLe32(e + 8, count);
  PutLe32(e + 12, itemBytes);
  PutLe32(e + 16, p1);
  PutLe32(e + 20, p2);
  if (!WriteAll(f, e, sizeof e)) return false;
  if (!table) return true;
  uint8_t t[kCcfTableBytes] = {};
  for (uint32_t i = 0; i < p2 && i < kCcfTableWords; ++i) PutLe32(t + 4 * i, table[i]);
  return WriteAll(f, t, sizeof t);
}

bool IsPackedCode(uint32_t p1) { return p1 >= 9 && p1 <= 15; }
bool HasPacking(uint32_t p1) { return p1 == 10 || p1 == 12; }
bool IsFloatSection(uint32_t id) { return id == DIR_MULTI_COEFF || id == DIR_MULTI_COEFF_PLUS; }

// Stored length and start offset of item i of a section (table or fixed length); false
// when the item lies outside the section's data.
bool ItemExtent(const Section& s, uint32_t i, uint64_t& offset, uint64_t& length)
{
  offset = 0;
  length = 0;
  if (s.HasTable) {
    if (i >= s.X.Dir.P2) return false;
    offset = 0;
    for (uint32_t k = 0; k < i; ++k) offset += s.X.Table[k];
    length = s.X.Table[i];
  } else {
    offset = uint64_t(i) * s.X.Dir.ItemBytes;
    length = s.X.Dir.ItemBytes;
  }
  return offset + length <= s.X.Dir.DataBytes;
}

// A section that announces items of 0 bytes is damaged: no reader takes anything from it.
bool Damaged(const Section& s)
{
  if (s.X.Dir.Count == 0) return false;
  if (!s.HasTable) return s.X.Dir.ItemBytes == 0;
  const uint32_t n = std::min(s.X.Dir.Count, s.X.Dir.P2);
  for (uint32_t i = 0; i < n; ++i)
    if (s.X.Table[i] == 0) return true;
  return false;
}

// Number of stored items that lie wholly inside the section: the item count bounded by what
// the section's data bytes can hold (a table holds at most 128 entries).
uint32_t UsableItems(const Section& s)
{
  if (Damaged(s)) return 0;
  if (!s.HasTable) {
    // No items, or items of no size: nothing to read (and no division by zero).
    if (s.X.Dir.Count == 0 || s.X.Dir.ItemBytes == 0) return 0;
    return uint32_t(std::min<uint64_t>(s.X.Dir.Count, s.X.Dir.DataBytes / s.X.Dir.ItemBytes));
  }
  const uint32_t n = std::min(s.X.Dir.Count, s.X.Dir.P2);
  uint32_t k = 0;
  uint64_t off, len;
  while (k < n && ItemExtent(s, k, off, len)) ++k;
  return k;
}

// Values of a code-10/12 packed item of len bytes (whole groups).
uint32_t PackedValues(uint64_t len, uint32_t code)
{
  return code == 10 ? uint32_t(len / 5) * 4 : code == 12 ? uint32_t(len / 3) * 2 : uint32_t(len);
}

// Repeats the stored items in order over the rest of the caller's buffers.
template <typename T>
void RepeatItems(T** items, uint32_t stored, uint32_t count, const std::function<uint64_t(uint32_t)>& room)
{
  if (stored == 0) return;
  for (uint32_t k = stored; k < count; ++k) {
    const uint32_t src = k - stored;
    if (!items[k] || !items[src]) continue;
    std::memcpy(items[k], items[src], size_t(std::min(room(k), room(src))));
  }
}

} // namespace

// ---------------------------------------------------------------------------
// Names and existence
// ---------------------------------------------------------------------------

int x_fopen(FILE** out, const char* path, const char* mode)
{
  *out = (path && mode) ? OS_FsOpenNoFollow(path, mode) : nullptr;
  return 0;
}

int FindCalDirectory(char* buffer, int size)
{
  char dir[1024] = {};
  if (OS_GetDirectory(OS_DIR_DOCUMENTS, dir, sizeof dir) != 0 || !buffer || size <= 0 ||
      std::strlen(dir) >= size_t(size)) {
    if (buffer && size > 0) buffer[0] = 0;
    return -1;
  }
  std::memcpy(buffer, dir, std::strlen(dir) + 1);
  return 0;
}

void FormatSerialNo(uint32_t serial, char* out)
{
  std::snprintf(out, 16, "%02u_%04u_%04u", serial / 100000000u, (serial / 10000u) % 10000u, serial % 10000u);
}

namespace {
// 0, or -1 when the name does not fit or (with the folder) the folder cannot be found: out is
// then empty, never a name in some other folder.
int MakeName(const char* prefix, uint32_t serial, char* out, int size, int withFolder)
{
  if (!out || size <= 0) return -1;
  out[0] = 0;
  char name[64];
  if (serial > 999999u)
    std::snprintf(name, sizeof name, "%s_%02u_%04u_%04u.dat", prefix, serial / 100000000u,
                  (serial / 10000u) % 10000u, serial % 10000u);
  else
    std::snprintf(name, sizeof name, "%s_qf_%08u.dat", prefix, serial);
  int n;
  if (withFolder) {
    char dir[1024] = {};
    if (FindCalDirectory(dir, sizeof dir) != 0 || dir[0] == 0) return -1;
    n = std::snprintf(out, size_t(size), "%s/%s", dir, name);
  } else {
    n = std::snprintf(out, size_t(size), "%s", name);
  }
  if (n < 0 || n >= size) {
    out[0] = 0; // a cut path would name another file
    return -1;
  }
  return 0;
}
} // namespace

int CreateFileName(uint32_t serial, char* buffer, int size, int withFolder)
{
  return MakeName("zirra", serial, buffer, size, withFolder);
}

int CreateCurFileName(uint32_t serial, char* out, int size) { return MakeName("zrcond", serial, out, size, 1); }

namespace {
bool Exists(const std::string& path)
{
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

int CamCfgFileExist(uint32_t serial) { return Exists(CalPath(serial)) ? 1 : 0; }
int CamCurFileExist(uint32_t serial) { return Exists(CurPath(serial)) ? 1 : 0; }

int GetCamCfgFileStatus(uint32_t serial, char* path, int* exists)
{
  CreateFileName(serial, path, kCalPathBytes, 1);
  if (exists) *exists = CamCfgFileExist(serial);
  return 1;
}

int GetCamCurFileStatus(uint32_t serial, char* path, int* exists)
{
  CreateCurFileName(serial, path, kCalPathBytes);
  if (exists) *exists = CamCurFileExist(serial);
  return 1;
}

int IsValidCamCfgFile(const char* path, uint32_t, uint32_t serial)
{
  if (!path || std::strlen(path) > 1023) return 0;
  char lower[1024];
  std::strcpy(lower, path);
  strlwr(lower);
  char text[16];
  FormatSerialNo(serial, text);
  if (!std::strstr(lower, text) || !Exists(path)) return 0;
  FileCloser fc;
  uint8_t h[kCcfHeaderBytes];
  return OpenRead(path, fc, h) && MagicMatchesNoCase(h) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Calibration file: listing
// ---------------------------------------------------------------------------

int FindDirectoryID(uint32_t serial, uint32_t id)
{
  FileCloser fc;
  Section s;
  uint8_t h[kCcfHeaderBytes];
  return FindSection(CalPath(serial), true, [&](const Section& x) { return x.X.Dir.Id == id; }, fc, s, h) ? 1
                                                                                                            : 0;
}

int GetCamCfgFileDirs(uint32_t serial, _CCF_DIR* dirs, int max)
{
  FileCloser fc;
  uint8_t h[kCcfHeaderBytes];
  if (!dirs || !OpenRead(CalPath(serial).c_str(), fc, h) || !MagicMatchesNoCase(h)) return 0;
  Walker w(fc.f, true);
  Section s;
  int n = 0;
  while (n < max && w.Next(s) && s.X.Dir.Id < 22) dirs[n++] = s.X.Dir;
  return n;
}

void GetCamCfgFileInfo(uint32_t serial, _CCF_INFO* info)
{
  if (!info) return;
  *info = _CCF_INFO{};
  FileCloser fc;
  x_fopen(&fc.f, CalPath(serial).c_str(), "rb");
  if (!fc.f) return;
  info->Found = 1;
  uint8_t h[kCcfHeaderBytes];
  if (fread(h, 1, sizeof h, fc.f) != sizeof h) return;
  info->CameraType = Le32(h + 8);
  info->Colour = Le32(h + 12);
  Walker w(fc.f, true);
  Section s;
  while (w.Next(s)) {
    if (s.X.Dir.Id == DIR_NOISE) {
      info->NoiseBits = info->CameraType == 1 ? 10 : 8;
      info->NoiseCount = s.X.Dir.Count;
    } else if (s.X.Dir.Id == DIR_COEFF) {
      info->CoeffCount = s.X.Dir.Count;
    }
  }
}

// ---------------------------------------------------------------------------
// Calibration file: sections
// ---------------------------------------------------------------------------

int ReadCamCfgFile(uint32_t serial, uint32_t, uint32_t id, uint16_t** items, uint32_t count, uint32_t itemBytes,
                   uint32_t* sizes)
{
  FileCloser fc;
  Section s;
  uint8_t h[kCcfHeaderBytes];
  if (!items) return 0;
  if (!FindSection(CalPath(serial), true, [&](const Section& x) { return x.X.Dir.Id == id; }, fc, s, h))
    return 0;
  if (Damaged(s)) return 0;
  const uint32_t p1 = s.X.Dir.P1;
  if (IsPackedCode(p1) && !HasPacking(p1)) return 0; // no packing is defined for this code
  auto room = [&](uint32_t i) -> uint64_t { return sizes ? sizes[i] : itemBytes; };
  const uint32_t stored = std::min(UsableItems(s), count);
  std::vector<uint8_t> work;
  for (uint32_t i = 0; i < stored; ++i) {
    uint64_t off, len;
    if (!ItemExtent(s, i, off, len)) break;
    if (!items[i]) continue;
    const bool convert = IsFloatSection(id) || IsPackedCode(p1);
    if (!convert) {
      ReadAt(fc.f, s.DataPos + int64_t(off), items[i], size_t(std::min(len, room(i))));
      continue;
    }
    work.assign(size_t(len), 0);
    if (!ReadAt(fc.f, s.DataPos + int64_t(off), work.data(), work.size())) continue;
    if (IsFloatSection(id)) {
      const uint64_t n = std::min<uint64_t>(room(i) / 4, len / 2);
      float* out = reinterpret_cast<float*>(items[i]);
      for (uint64_t k = 0; k < n; ++k) out[k] = float(work[2 * k] | (work[2 * k + 1] << 8)) / 1024.0f;
    } else {
      const uint64_t n = std::min<uint64_t>(room(i) / 2, PackedValues(len, p1));
      DecompressShortParamBuff(reinterpret_cast<const uint16_t*>(work.data()), items[i], int(n), int(p1));
    }
  }
  RepeatItems(items, stored, count, room);
  return 1;
}

int WriteCamCfgFile(uint32_t serial, uint32_t type, uint32_t colour, uint32_t id, uint16_t** items, uint32_t count,
                    uint32_t itemBytes, uint32_t code, uint32_t* sizes)
{
  const bool packedId = id == DIR_NOISE || id == DIR_MULTI_REF || id == DIR_NOISE_PLUS || id == DIR_MULTI_REF_PLUS;
  const bool packed = packedId && IsPackedCode(code);
  if (packed && !HasPacking(code)) return 0; // no packing is defined for this code
  if (sizes && count > kCcfTableWords) return 0;
  if (count && !items) return 0;
  const bool isFloat = IsFloatSection(id);
  auto storedLen = [&](uint64_t m) -> uint64_t {
    if (packed) return m * code / 16;
    if (isFloat) return (m / 4) * 2;
    return m;
  };
  uint32_t p1 = packed ? code : isFloat ? 16 : (sizes ? code : 0);
  std::vector<uint32_t> table;
  uint64_t data = 0;
  if (sizes && count) {
    table.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t v = storedLen(sizes[i]);
      if (v > 0xFFFFFFFFu) return 0;
      table[i] = uint32_t(v);
      data += v;
    }
  } else {
    data = storedLen(itemBytes) * count;
  }
  const uint64_t item = storedLen(itemBytes);
  if (data > 0xFFFFFFFFu || item > 0xFFFFFFFFu) return 0;
  const uint32_t p2 = table.empty() ? 0 : count;
  const uint64_t total = kCcfEntryBytes + (p2 ? kCcfTableBytes : 0) + data;
  auto writer = [&](FILE* f) -> bool {
    if (!WriteEntry(f, id, uint32_t(data), count, uint32_t(item), p1, p2, p2 ? table.data() : nullptr)) return false;
    std::vector<uint8_t> work;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t m = sizes ? sizes[i] : itemBytes;
      const uint64_t len = storedLen(m);
      if (!items[i]) return false;
      if (packed) {
        work.assign(size_t(len) + 8, 0);
        const uint32_t values = std::min<uint64_t>(m / 2, PackedValues(len, code));
        CompressShortParamBuff(items[i], reinterpret_cast<uint16_t*>(work.data()), int(values), int(code));
        if (!WriteAll(f, work.data(), size_t(len))) return false;
      } else if (isFloat) {
        work.assign(size_t(len), 0);
        const float* in = reinterpret_cast<const float*>(items[i]);
        for (uint64_t k = 0; k < len / 2; ++k) {
          const uint16_t q = FloatToQ10(in[k]);
          work[2 * k] = uint8_t(q);
          work[2 * k + 1] = uint8_t(q >> 8);
        }
        if (!WriteAll(f, work.data(), size_t(len))) return false;
      } else if (!WriteAll(f, items[i], size_t(len))) {
        return false;
      }
    }
    return true;
  };
  return PlaceSection(CalPath(serial), true, type, colour, [&](const Section& x) { return x.X.Dir.Id == id; },
                      total, writer, Mismatch::Rebuild);
}

int ReadCamCfgFrame(uint32_t serial, uint32_t id, uint32_t index, uint32_t outBytes, uint8_t* out)
{
  FileCloser fc;
  Section s;
  uint8_t h[kCcfHeaderBytes];
  if (!out) return 0;
  if (!FindSection(CalPath(serial), true,
                   [&](const Section& x) { return x.X.Dir.Id == id && UsableItems(x) > index; }, fc, s, h))
    return 0;
  const uint32_t p1 = s.X.Dir.P1;
  if (IsPackedCode(p1) && !HasPacking(p1)) return 0;
  uint64_t off, len;
  if (!ItemExtent(s, index, off, len)) return 0;
  if (!IsPackedCode(p1)) return ReadAt(fc.f, s.DataPos + int64_t(off), out, size_t(std::min<uint64_t>(len, outBytes))) ? 1 : 0;
  std::vector<uint8_t> work(static_cast<size_t>(len));
  if (!ReadAt(fc.f, s.DataPos + int64_t(off), work.data(), work.size())) return 0;
  const uint64_t n = std::min<uint64_t>(outBytes / 2, PackedValues(len, p1));
  DecompressShortParamBuff(reinterpret_cast<const uint16_t*>(work.data()), reinterpret_cast<uint16_t*>(out), int(n),
                           int(p1));
  return 1;
}

int ReadCamCfgADCOffset(uint32_t serial, uint32_t, uint8_t** sets, uint32_t count, uint32_t setBytes)
{
  FileCloser fc;
  Section s;
  uint8_t h[kCcfHeaderBytes];
  if (!sets) return 0;
  if (!FindSection(CalPath(serial), true,
                   [&](const Section& x) { return x.X.Dir.Id == DIR_ADC_OFFSET && x.X.Dir.ItemBytes == setBytes; },
                   fc, s, h) || Damaged(s))
    return 0;
  const uint32_t stored = std::min(UsableItems(s), count);
  for (uint32_t i = 0; i < stored; ++i)
    if (sets[i]) ReadAt(fc.f, s.DataPos + int64_t(uint64_t(i) * setBytes), sets[i], setBytes);
  for (uint32_t i = stored; i < count; ++i)
    if (sets[i] && sets[0] && stored) std::memcpy(sets[i], sets[0], setBytes);
  return 1;
}

int WriteCamCfgADCOffset(uint32_t serial, uint32_t type, uint32_t colour, uint8_t** sets, uint32_t count,
                         uint32_t setBytes)
{
  const uint64_t data = uint64_t(count) * setBytes;
  if (data > 0xFFFFFFFFu || (count && !sets)) return 0;
  auto writer = [&](FILE* f) -> bool {
    if (!WriteEntry(f, DIR_ADC_OFFSET, uint32_t(data), count, setBytes, 0, 0, nullptr)) return false;
    for (uint32_t i = 0; i < count; ++i)
      if (!sets[i] || !WriteAll(f, sets[i], setBytes)) return false;
    return true;
  };
  const int r = PlaceSection(CalPath(serial), true, type, colour,
                             [](const Section& x) { return x.X.Dir.Id == DIR_ADC_OFFSET; }, kCcfEntryBytes + data,
                             writer, Mismatch::Rebuild);
  return count ? r : 0;
}

int ReadCamDelays(uint32_t serial, uint32_t, uint8_t* out, uint32_t bytes, uint32_t id)
{
  FileCloser fc;
  Section s;
  uint8_t h[kCcfHeaderBytes];
  if (!out) return 0;
  if (!FindSection(CalPath(serial), true,
                   [&](const Section& x) { return x.X.Dir.Id == id && x.X.Dir.ItemBytes == bytes; }, fc, s, h))
    return 0;
  if (s.HasTable || s.X.Dir.DataBytes < bytes) return 0;
  return ReadAt(fc.f, s.DataPos, out, bytes) ? 1 : 0;
}

int WriteCamDelays(uint32_t serial, uint32_t type, uint32_t colour, uint8_t* data, uint32_t bytes, uint32_t id)
{
  if (!data) return 0;
  auto writer = [&](FILE* f) { return WriteEntry(f, id, bytes, 1, bytes, 8, 0, nullptr) && WriteAll(f, data, bytes); };
  return PlaceSection(CalPath(serial), true, type, colour, [&](const Section& x) { return x.X.Dir.Id == id; },
                      uint64_t(kCcfEntryBytes) + bytes, writer, Mismatch::Rebuild);
}

// ---------------------------------------------------------------------------
// Current-conditions file
// ---------------------------------------------------------------------------

int ReadCurCfgFile(uint32_t serial, uint32_t type, uint32_t id, uint32_t* width, uint32_t* rows,
                   uint16_t** items, uint32_t count, uint64_t itemCapacity)
{
  FileCloser fc;
  Section s;
  uint8_t h[kCcfHeaderBytes];
  if (!items) return 0;
  if (!OpenRead(CurPath(serial).c_str(), fc, h) || Le32(h + 8) != type) return 0;
  Walker w(fc.f, false);
  bool found = false;
  while (!found && w.Next(s)) found = s.X.Dir.Id == id;
  // An item longer than the caller's buffers, or a damaged section, is not read.
  if (!found || Damaged(s) || s.X.Dir.ItemBytes > itemCapacity) return 0;
  if (width) *width = s.X.Dir.P1;
  if (rows) *rows = s.X.Dir.P2;
  const uint32_t stored = std::min(UsableItems(s), count);
  const uint32_t len = s.X.Dir.ItemBytes;
  for (uint32_t i = 0; i < stored; ++i)
    if (items[i]) ReadAt(fc.f, s.DataPos + int64_t(uint64_t(i) * len), items[i], len);
  RepeatItems(items, stored, count, [&](uint32_t) -> uint64_t { return len; });
  return 1;
}

int WriteCurCfgFile(uint32_t serial, uint32_t type, uint32_t id, uint32_t width, uint32_t rows,
                    uint32_t bytesPerPixel, uint16_t** items, uint32_t count)
{
  const uint64_t item = uint64_t(width) * rows * bytesPerPixel;
  const uint64_t data = item * count;
  if (data > 0xFFFFFFFFu || (count && !items)) return 0;
  auto writer = [&](FILE* f) -> bool {
    if (!WriteEntry(f, id, uint32_t(data), count, uint32_t(item), width, rows, nullptr)) return false;
    for (uint32_t i = 0; i < count; ++i)
      if (!items[i] || !WriteAll(f, items[i], size_t(item))) return false;
    return true;
  };
  // In place only with the same geometry; another geometry starts the file anew.
  auto pred = [&](const Section& x) { return x.X.Dir.Id == id; };
  FileCloser probe;
  Section s;
  uint8_t h[kCcfHeaderBytes];
  const std::string path = CurPath(serial);
  uint64_t total = kCcfEntryBytes + data;
  if (FindSection(path, false, pred, probe, s, h) && (s.X.Dir.P1 != width || s.X.Dir.P2 != rows))
    total = ~uint64_t{0}; // forces the fresh file
  if (probe.f) fclose(probe.f);
  probe.f = nullptr;
  return PlaceSection(path, false, type, 0, pred, total == ~uint64_t{0} ? 0 : total, writer, Mismatch::Recreate);
}
