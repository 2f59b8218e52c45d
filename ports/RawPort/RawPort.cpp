// CRawPort: RAW recordings served as a virtual camera (see RawPort.h). Every path is the
// root folder + the recording's relative name + a bare file name from "rawfile.xml"; every
// offset and count taken from the files is checked against the real file before it is used.
#include "RawPort.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "GbitProto.h"
#include "ParallelRows.h"
#include "WTrace.h"
#include "os_fs.h"
#include "rawfile.h"

// Shared by all ports of this class. It is either empty or ends in a slash, so a recording's
// relative name can be appended directly.
char CRawPort::m_szFld[1024] = "";

namespace {

// Camera parameter number -> settings word (byte offset) it is answered from.
struct RAW_PARAM_WORD {
  int parameter;
  uint16_t offset;
};
// Offsets count bytes from the start of m_CameraFile, as Word takes them: parameter 5 is answered
// from byte 428. Numbers absent here are either handled in the switch of GetParameter or refused.
constexpr RAW_PARAM_WORD kParamWords[] = {
    {0, 392},   {1, 4},     {2, 32},    {3, 44},    {4, 56},    {5, 428},   {6, 464},
    {7, 472},   {8, 496},   {9, 500},   {10, 460},  {11, 480},  {12, 484},  {13, 476},
    {14, 488},  {15, 492},  {17, 48},   {18, 52},   {19, 16},   {20, 20},   {21, 24},
    {22, 28},   {23, 388},  {25, 468},  {27, 412},  {28, 452},  {29, 456},  {30, 432},
    {31, 508},  {32, 436},  {33, 512},  {34, 516},  {35, 520},  {36, 440},  {37, 524},
    {38, 528},  {39, 532},  {40, 444},  {41, 504},  {42, 536},  {43, 36},   {44, 540},
    {45, 544},  {46, 548},  {56, 448},  {57, 720},  {58, 716},  {59, 556},  {60, 560},
    {61, 564},  {62, 568},  {63, 724},  {64, 728},  {65, 732},  {66, 736},  {67, 740},
    {68, 744},  {69, 748},  {70, 752},  {71, 784},  {72, 756},  {73, 760},  {74, 764},
    {75, 768},  {76, 772},  {77, 776},  {81, 780},  {82, 792},  {83, 796},  {86, 808},
    {87, 844},  {90, 860},  {91, 864},  {92, 868},  {93, 872},  {97, 812},  {98, 816},
    {102, 888}, {108, 916}, {109, 800}, {112, 836}, {113, 940},
};

const RAW_PARAM_WORD* FindParamWord(int parameter) {
  for (const RAW_PARAM_WORD& p : kParamWords)
    if (p.parameter == parameter) return &p;
  return nullptr;
}

// Memory size of the virtual camera: the recording's bytes rounded up to a power of two
// between 1 and 64 GiB; 0 counts as 16 GiB.
uint64_t RoundMemorySize(uint64_t bytes) {
  constexpr uint64_t GiB = 1ull << 30;
  if (bytes == 0) return 16 * GiB;
  // A size equal to a band goes to the next one: 5 GiB gives 8 GiB, exactly 1 GiB gives 2 GiB, and
  // anything from 32 GiB up gives 64 GiB.
  for (uint64_t band = GiB; band <= 32 * GiB; band *= 2)
    if (bytes <= band - 1) return band;
  return 64 * GiB;
}

bool IsDirectoryEntry(const std::string& path) {
  // Symbolic links are not followed, so a link back up the tree cannot make the scan loop.
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Unlike IsDirectoryEntry this follows a symbolic link, and it accepts only a regular file at the
// end of it.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

CRawPort::CRawPort() = default;

CRawPort::~CRawPort() { Close(); }

// Builds the new root in a local buffer first. A null or too long folder leaves that buffer empty,
// so the previous root is cleared rather than kept.
void CRawPort::LinkInit(uint32_t, uint32_t, const char* folder) {
  char root[sizeof m_szFld] = "";
  const size_t n = folder ? std::strlen(folder) : 0;
  // Two bytes are reserved for the added slash and the terminator, so the longest accepted folder
  // has 1022 characters.
  if (n + 2 > sizeof root) {
    CWTrace::Trace(0, 0, "RAW: root folder of %zu characters is too long; no root set", n);
  } else if (folder) {
    std::memcpy(root, folder, n + 1);
    if (n > 0 && folder[n - 1] != '/') std::strcat(root, "/");
  }
  // The root is written only when it changes: a recording open under it takes the paths of
  // its segment files from it while another is opened under the same root (a conversion's
  // further readers), and must never see it half written.
  if (std::strcmp(root, m_szFld) != 0) std::memcpy(m_szFld, root, sizeof root);
}

// The offset is not checked, so callers must pass one that lies inside m_CameraFile. The copy also
// avoids any demand on alignment.
uint32_t CRawPort::Word(size_t offset) const {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&m_CameraFile) + offset, 4);
  return v;
}

void CRawPort::SetWord(size_t offset, uint32_t value) {
  std::memcpy(reinterpret_cast<uint8_t*>(&m_CameraFile) + offset, &value, 4);
}

// May be called repeatedly. Clearing the pointer is what makes ReadImage refuse to read until a
// file is open again.
void CRawPort::CloseFile() {
  if (m_pFile) std::fclose(m_pFile);
  m_pFile = nullptr;
  m_nFileLength = 0;
}

// ---- enumeration ----------------------------------------------------------------------------

int CRawPort::Enumerate(_ZR_ENUMITEMEX* items, uint32_t* count, uint32_t known) {
  if (!count) return 0;
  // On entry count holds the capacity of the list, on return the number of records in it. The
  // return value is 0 on every path, so the result shows in count alone.
  const uint32_t capacity = *count;
  if (!items || capacity == 0) {
    *count = 0;
    return 0;
  }
  if (known == kKnownSingle) {
    char name[128];
    // The name is copied out because the same record receives the answer, and it is terminated
    // here in case the caller's text fills the field.
    std::memcpy(name, items[0].Item.Name, sizeof name);
    name[sizeof name - 1] = 0;
    *count = EnumerateSingle(m_szFld, name, &items[0]) ? 1 : 0;
    return 0;
  }
  // Records the caller already holds stay at the front of the list, and new ones are appended
  // behind them.
  known = std::min(known, capacity);
  *count = EnumerateRecursively(m_szFld, "", items, capacity, known);
  return 0;
}

// Scans one folder level and returns the new number of records. A subfolder with a readable
// recording description becomes a record and is not searched further; one without is scanned in
// turn, down to kMaxScanDepth.
uint32_t CRawPort::EnumerateRecursively(const char* folder, const char* relative,
                                        _ZR_ENUMITEMEX* list, uint32_t capacity, uint32_t start,
                                        int depth) {
  uint32_t n = start;
  if (n >= capacity || depth > kMaxScanDepth) return n;
  std::string dir(folder ? folder : "");
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (dir.empty()) return n;
  DIR* d = opendir(dir.c_str());
  if (!d) return n;
  // All names are gathered and the folder is closed before any descent, so a deep tree does not
  // hold one open handle per level.
  std::vector<std::string> entries;
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    entries.emplace_back(e->d_name);
  }
  closedir(d);

  const std::string base = dir + "/";
  for (const std::string& e : entries) {
    if (n >= capacity) break;
    const std::string sub = base + e;
    if (!IsDirectoryEntry(sub)) continue;
    const std::string rel = (relative && *relative) ? std::string(relative) + "/" + e : e;
    // A name the record cannot hold, or one a later open would refuse, is not listed.
    if (rel.size() >= sizeof(list[0].Item.Name) || !IsSafeRawRelativeName(rel.c_str())) continue;

    char img[kNameSize], cal[kNameSize];
    if (!ReadRawXMLFile((sub + "/" + kRawXmlName).c_str(), img, cal, kNameSize)) {
      n = EnumerateRecursively((sub + "/").c_str(), rel.c_str(), list, capacity, n, depth + 1);
      continue;
    }
    const std::string image = sub + "/" + img;
    if (!FileExists(image)) continue;
    bool listed = false;
    // Compares, ignoring case, with the records present when this level began. That covers those
    // the caller passed in, so a repeated scan does not list a recording twice.
    for (uint32_t i = 0; i < start && !listed; ++i)
      listed = strncasecmp(list[i].Item.Name, rel.c_str(), sizeof(list[i].Item.Name)) == 0;
    if (listed) continue;

    _ZR_ENUMITEMEX record{};
    if (!GetEnumInfo(&record.Item, image.c_str(), rel.c_str())) continue;
    // The id follows the position in the list: the record stored at index 3 gets kIdScanBase + 3.
    record.Item.CameraID = kIdScanBase + n;
    record.InterfaceMajor = 1;
    record.InterfaceMinor = 0;
    list[n++] = record;
  }
  return n;
}

// Looks up one recording by its relative name without scanning the tree. The item is written only
// on success, so a failed lookup leaves the caller's record as it was.
int CRawPort::EnumerateSingle(const char* root, const char* name, _ZR_ENUMITEMEX* item) {
  if (!item || !IsSafeRawRelativeName(name)) {
    CWTrace::Trace(0, 0, "RAW: recording name \"%s\" refused", name ? name : "");
    return 0;
  }
  const std::string folder = std::string(root ? root : "") + name + "/";
  char img[kNameSize], cal[kNameSize];
  if (!ReadRawXMLFile((folder + kRawXmlName).c_str(), img, cal, kNameSize)) return 0;
  _ZR_ENUMITEMEX record{};
  if (!GetEnumInfo(&record.Item, (folder + img).c_str(), name)) return 0;
  record.Item.CameraID = kIdSingle;
  record.InterfaceMajor = 1;
  record.InterfaceMinor = 0;
  *item = record;
  return 1;
}

// Starts from the record stored in the file header and replaces what depends on this port: version
// index, use, link type and name. The name becomes the relative folder, from which Open later
// rebuilds the path.
int CRawPort::GetEnumInfo(_ZR_ENUMITEM* record, const char* imagePath, const char* name) {
  if (!record || !name) return 0;
  FILE* f = OS_FsOpenNoFollow(imagePath, "rb");
  if (!f) return 0;
  // The whole header must be there: a shorter file is not a recording.
  _RAW_FILE_HEADER header;
  const bool ok = ReadRawFileHeader(f, header, nullptr);
  std::fclose(f);
  if (!ok) return 0;
  *record = header.EnumItem;
  record->FwVersion = RawVersionIndex(header.Version);
  record->InUse = 0;
  record->LinkType = ZR_LINK_RAW;
  std::memset(record->Name, 0, sizeof record->Name);
  std::strncpy(record->Name, name, sizeof record->Name - 1);
  // The two versions are also kept in the port itself, so each successful call, including those
  // during a scan, replaces them with the values of the recording just read.
  m_nCfwVersion = record->CfwVersion;
  m_nCfw2Version = record->Cfw2Version;
  return 1;
}

// ---- open and close ---------------------------------------------------------------------------

bool CRawPort::RecordingPath(char* out, size_t size, const char* file) const {
  const int n = std::snprintf(out, size, "%s%s/%s", m_szFld, m_Item.Name, file);
  // snprintf returns the length it needed, so a value equal to size already means that the text
  // was cut.
  return n > 0 && static_cast<size_t>(n) < size;
}

// Loads everything the later calls answer from: the XML description, the optional lookup table,
// the file header and, for compressed recordings, the address list. Returns 1, or 0 with
// m_nErrorCode set and the file closed.
int CRawPort::Open(_ZR_ENUMITEMEX* item) {
  m_nErrorCode = 0;
  auto fail = [this](const char* why) {
    CWTrace::Trace(0, 0, "RAW: cannot open recording \"%s\": %s", m_Item.Name, why);
    CloseFile();
    m_nErrorCode = kErrOpen;
    return 0;
  };
  if (!item) return fail("no record");
  // The record is copied and its name terminated before the name is checked and used in any path.
  m_Item = item->Item;
  m_Item.Name[sizeof m_Item.Name - 1] = 0;
  if (!IsSafeRawRelativeName(m_Item.Name)) return fail("the name is not a recording folder name");

  char path[4096];
  if (!RecordingPath(path, sizeof path, kRawXmlName)) return fail("path too long");
  if (!ReadRawXMLFile(path, m_szImgFile, m_szCalFile, kNameSize)) return fail(RawFileLastError());
  uint32_t depth = 0, preTrigger = kRawNoPreTrigger;
  if (!ReadRawXMLFile(path, m_nHeaderOffset, m_nFrameSize, m_nFrameCount, m_nFramesPerSegment,
                      depth, preTrigger))
    return fail(RawFileLastError());

  // The lookup table is optional: if it cannot be read, the recording still opens and only reads
  // of the table are refused.
  if (RecordingPath(path, sizeof path, kRawLutXmlName))
    m_bLutPresent = ReadRawLUTXMLFile(path, m_awLut, kLutEntries) != 0;

  // All three counts must be non-zero, which also protects the divisions in ReadImage. With 1000
  // frames and 400 per segment the recording spans segments 0 to 2; with 1000 per segment it is a
  // single file.
  m_bSegmented = m_nFrameCount && m_nFramesPerSegment && m_nFrameSize &&
                 m_nFramesPerSegment < m_nFrameCount;

  if (!RecordingPath(path, sizeof path, m_szImgFile)) return fail("path too long");
  // Opening again without a Close in between must not leak the file of the previous recording.
  CloseFile();
  m_pFile = OS_FsOpenNoFollow(path, "rb");
  if (!m_pFile) return fail("the image file does not open");
  m_nCurSegment = 0;

  _RAW_FILE_HEADER header;
  if (!ReadRawFileHeader(m_pFile, header, &m_nFileLength)) return fail(RawFileLastError());
  m_CameraFile = header.CameraFile;
  std::memcpy(m_abSensorRegs, header.SensorRegs, sizeof m_abSensorRegs);
  const uint32_t version = m_Item.FwVersion;
  if (version == kRawVersionIndexCurrent) std::memcpy(m_abFwInfo, header.FwInfo, kFwInfoSize);
  m_nDataStart = header.DataOffset;
  // Must run before the settings are used below, because it moves words inside the same block.
  if (version == kRawVersionIndexCurrent) CheckWrongAlignments();

  _CAMERA_SETTINGS& s = m_CameraFile.Settings;
  // A frame count from the XML file overrides the one in the header; GetTotRecFrames later returns
  // this value.
  if (m_nFrameCount) s.Frames = m_nFrameCount;
  if (preTrigger != kRawNoPreTrigger) s.PreTrig = preTrigger;
  if (version == 0 || version == 1) s.GaussFlt = 0;

  // Firmware information as the base class reads it.
  gbit::PutLE32(m_abFwInfo, 0, 128);
  // These writes come after the copy from the header, which would otherwise overwrite them. The
  // flag bits below are merged with OR, so the other bits of those bytes stay as loaded.
  gbit::PutLE32(m_abFwInfo, 28, m_CameraFile.SensorClock);
  gbit::PutLE32(m_abFwInfo, 32, 0x101);
  if (m_CameraFile.Super1024) m_abFwInfo[74] |= 0x10;
  if (m_CameraFile.FwInfo18Bit19) m_abFwInfo[74] |= 0x08;
  if (m_CameraFile.TnrAvailable) m_abFwInfo[76] |= 0x20;
  if (m_CameraFile.FwInfo19Bit4) m_abFwInfo[76] |= 0x10;

  uint64_t bytes = m_nMemorySize;
  // The XML counts are preferred, then the file length without its header; with neither, the
  // earlier value is rounded. The product is formed in 64 bits because a long recording exceeds 4
  // GiB.
  if (m_nFrameCount && m_nFrameSize)
    bytes = uint64_t(m_nFrameCount) * m_nFrameSize;
  else if (m_nFileLength > 0)
    bytes = m_nFileLength - m_nDataStart;
  m_nMemorySize = RoundMemorySize(bytes);

  const uint32_t t = m_Item.CameraType;
  m_nFlashSize = ((t >= 9 && t <= 11) || (t >= 18 && t <= 32)) ? 128 : 256;

  m_bCompressed = RawIsCompressed(t, m_Item.NewDesign);
  m_AddrList.clear();
  m_nAddrValid = 0;
  // Compressed frames differ in length, so their offsets have to be collected before ReadImage can
  // find any. Uncompressed offsets are computed from the address instead.
  if (m_bCompressed) FillAddressList(m_nDataStart, m_bSegmented ? m_nFramesPerSegment : m_nFrameCount);
  return 1;
}

int CRawPort::Close() {
  m_AddrList.clear();
  // Clearing the list keeps its memory; this asks for that memory to be released while the port
  // stays closed.
  m_AddrList.shrink_to_fit();
  m_nAddrValid = 0;
  CloseFile();
  return 1;
}

void CRawPort::CheckWrongAlignments() {
  // Blocks written with a shifted tail carry the signature two words late (at 928).
  if (Word(928) != ZR_SETTINGS_SIGNATURE) return;
  uint32_t words[37];
  std::memcpy(words, reinterpret_cast<uint8_t*>(&m_CameraFile) + 784, sizeof words);
  // The 37 words cover bytes 784 to 931. Rotating left by two brings the signature from 928 to 920
  // and puts the first two words at the end.
  std::rotate(words, words + 2, words + 37);
  std::memcpy(reinterpret_cast<uint8_t*>(&m_CameraFile) + 784, words, sizeof words);
}

// Walks the records, each a 4-byte length followed by its data, and stores where the data begins.
// It stops at the first record that does not fit; m_nAddrValid then says how many entries
// ReadImage may use.
void CRawPort::FillAddressList(uint64_t start, uint32_t count) {
  // Each record needs at least its length word, so the file bounds the list's size.
  const uint64_t room = m_nFileLength > start ? (m_nFileLength - start) / 4 : 0;
  const uint32_t entries = static_cast<uint32_t>(std::min<uint64_t>(count, room));
  m_AddrList.assign(entries, 0);
  m_nAddrValid = 0;
  if (!m_pFile) return;
  uint64_t offset = start;
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t length = 0;
    // The list holds 32-bit addresses, so it ends where a record's data would start beyond that
    // range.
    if (offset + 4 > m_nFileLength || offset + 4 > 0xFFFFFFFFull) break;
    if (fseeko(m_pFile, static_cast<off_t>(offset), SEEK_SET) != 0 ||
        std::fread(&length, 1, 4, m_pFile) != 4)
      break;
    const uint64_t end = offset + 4 + length;
    if (end > m_nFileLength) break;  // a record cut short or a length word past the file
    // A record at 1000 with length 500 gives the address 1004 and puts the next record at 1504.
    m_AddrList[i] = static_cast<uint32_t>(offset + 4);
    m_nAddrValid = i + 1;
    offset = end;
  }
  fseeko(m_pFile, static_cast<off_t>(start), SEEK_SET);
}

// ---- frames -----------------------------------------------------------------------------------

bool CRawPort::SwitchSegment(uint32_t segment) {
  CloseFile();
  m_nCurSegment = -1;
  // The first file's name ends in ".00.raw"; the segment number replaces "00.raw".
  const size_t n = std::strlen(m_szImgFile);
  if (n < 7 || std::strcmp(m_szImgFile + n - 7, ".00.raw") != 0) return false;
  char name[kNameSize + 16];
  // Keeps the name up to and including the dot: "shot.00.raw" has 11 characters, the first 5 stay,
  // and segment 3 becomes "shot.03.raw".
  std::snprintf(name, sizeof name, "%.*s%02u.raw", static_cast<int>(n - 6), m_szImgFile, segment);
  char path[4096 + 64];
  if (!RecordingPath(path, sizeof path, name)) return false;
  m_pFile = OS_FsOpenNoFollow(path, "rb");
  if (!m_pFile || !RawFileLength(m_pFile, &m_nFileLength)) {
    CloseFile();
    return false;
  }
  m_nCurSegment = static_cast<int32_t>(segment);
  // Only the first file starts with a header; in later ones the records begin at byte 0. The list
  // describes one file, so it is rebuilt on each switch.
  if (m_bCompressed) FillAddressList(segment == 0 ? m_nDataStart : 0, m_nFramesPerSegment);
  return true;
}

// Reads length bytes at offset of the open file. A frame-sized read is split into pieces
// read side by side by the row threads: one thread copying from the page cache reaches a
// fraction of the memory's speed. The stream's position is not used or moved.
bool CRawPort::ReadAt(uint8_t* buffer, uint32_t length, uint64_t offset) {
  const int fd = fileno(m_pFile);
  if (fd < 0) return false;
  auto readPart = [&](uint64_t from, uint64_t to) {
    // pread may deliver less than asked, so the loop goes on from where it stopped. An interrupted
    // call is repeated, while the end of the file before the range is filled counts as failure.
    while (from < to) {
      const ssize_t n = pread(fd, buffer + from, to - from, static_cast<off_t>(offset + from));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      from += static_cast<uint64_t>(n);
    }
    return true;
  };
  constexpr uint32_t kPiece = 256u << 10;
  // Below 1 MiB the calling thread reads the whole range itself.
  if (length < 4 * kPiece) return readPart(0, length);
  // Several threads may report a failure at the same time, hence the atomic. It is only ever set
  // to false, so one failed piece fails the whole read.
  std::atomic<bool> ok{true};
  // Rounded up, so the last piece can be short: 1500000 bytes make six pieces, the last of 189280
  // bytes.
  const uint32_t pieces = (length + kPiece - 1) / kPiece;
  ParallelRows(pieces, 1, [&](uint32_t p0, uint32_t p1) {
    const uint64_t to = std::min<uint64_t>(length, uint64_t{p1} * kPiece);
    if (!readPart(uint64_t{p0} * kPiece, to)) ok = false;
  });
  return ok;
}

int CRawPort::ReadImage(uint32_t addrLow, uint32_t addrHigh, uint32_t frame, uint8_t* buffer,
                        uint32_t length, int, uint32_t, uint32_t* lengthOut) {
  // Cleared first, so every failure below reports a length of 0.
  if (lengthOut) *lengthOut = 0;
  const uint64_t address = (uint64_t(addrHigh) << 32) | addrLow;
  uint32_t segment = 0, index = frame;
  if (m_bSegmented) {
    if (m_bCompressed) {
      // Compressed recordings are found by frame number: frame 950 with 400 per segment is entry
      // 150 of segment 2. Uncompressed ones are found by address, and the frame number is not
      // used.
      segment = frame / m_nFramesPerSegment;
      index = frame % m_nFramesPerSegment;
    } else {
      segment = static_cast<uint32_t>(address / m_nFrameSize / m_nFramesPerSegment);
    }
    if (static_cast<int64_t>(segment) != m_nCurSegment && !SwitchSegment(segment))
      return static_cast<int>(kErrRead);
  }
  if (!m_pFile) return static_cast<int>(kErrRead);
  auto readFail = [this] {
    m_nErrorCode = kErrRead;
    return static_cast<int>(kErrRead);
  };

  uint64_t offset;
  if (m_bCompressed) {
    // Entries past m_nAddrValid belong to records that were cut short or not found, and their
    // stored address is 0.
    if (index >= m_nAddrValid) return readFail();
    offset = m_AddrList[index];
  } else if (m_bSegmented) {
    // Makes the address relative to its segment file: with 1000-byte frames and 400 per segment,
    // address 850000 lies in segment 2 at offset 50000. Only segment 0 has a header to skip.
    offset = address - uint64_t(segment) * m_nFramesPerSegment * m_nFrameSize;
    if (segment == 0) offset += m_nDataStart;
  } else {
    offset = address + m_nDataStart;
  }
  if (!buffer && length) return readFail();
  // Checks just the start of the range; a read that runs past the end of the file fails in ReadAt.
  if (offset > m_nFileLength) return readFail();
  if (!ReadAt(buffer, length, offset)) return readFail();
  m_nErrorCode = 0;
  if (lengthOut) *lengthOut = length;
  return 0;
}

int CRawPort::ReadBkgAndPSCBuffers(void* a, void* b, void* c, uint32_t s, void* d, void* e,
                                   void* f, uint32_t t) {
  // A recording without calibration data leaves the frames as they are.
  if (m_szCalFile[0] == '\0') return 1;
  char path[4096];
  if (!RecordingPath(path, sizeof path, m_szCalFile)) {
    m_nErrorCode = kErrRead;
    return 0;
  }
  RAW_CAL_READ parts[6] = {{a, s}};
  int count = 1;
  // With all buffers given, b and c take t bytes each and d, e and f twice that. If one is
  // missing, only a and, when present, d are filled, and d then takes t bytes. The sizes are
  // doubled in 64 bits so that a large t does not overflow.
  if (b && c && d && e && f) {
    parts[count++] = {b, t};
    parts[count++] = {c, t};
    parts[count++] = {d, 2ull * t};
    parts[count++] = {e, 2ull * t};
    parts[count++] = {f, 2ull * t};
  } else if (d) {
    parts[count++] = {d, t};
  }
  // A calibration file shorter than what is asked for is a failure, not half-read data.
  if (!ReadRawCalFile(path, parts, count)) {
    m_nErrorCode = kErrRead;
    return 0;
  }
  return 1;
}

// ---- answers from the stored recording --------------------------------------------------------

int CRawPort::GetParameter(int parameter, int& value) {
  const _CAMERA_SETTINGS& s = m_CameraFile.Settings;
  switch (parameter) {
    // A stored mode above 1 is reported as 0.
    case 16: value = s.HdmiMode <= 1 ? static_cast<int>(s.HdmiMode) : 0; return 1;
    case 26: case 49: case 50: case 52: case 53: case 55: value = 0; return 1;
    case 84: case 85: value = 1; return 1;
    case 111:
      // Packs two settings into one value, the angle in the low half and the flip in the high
      // half: angle 90 with flip 1 gives 0x0001005A.
      value = static_cast<int>((s.RotAngle & 0xFFFF) | ((s.Flip & 0xFFFF) << 16));
      return 1;
    default: break;
  }
  const RAW_PARAM_WORD* p = FindParamWord(parameter);
  // An unknown parameter returns 0 and leaves the caller's value unchanged.
  if (!p) return 0;
  value = static_cast<int>(Word(p->offset));
  return 1;
}

int CRawPort::ReadCameraInfo(uint32_t item, uint32_t* value1, uint32_t* value2) {
  if (item == 1) {
    // The 64-bit size is split over two words: 16 GiB is returned as low 0 and high 4. Either
    // pointer may be null.
    if (value1) *value1 = static_cast<uint32_t>(m_nMemorySize);
    if (value2) *value2 = static_cast<uint32_t>(m_nMemorySize >> 32);
    return 1;
  }
  if (item == 22) {
    if (value1) *value1 = m_nFlashSize;
    return 1;
  }
  return 0;
}

int CRawPort::GetVendorInfo(void* vendorInfo) {
  if (!vendorInfo) return 0;
  uint8_t* v = static_cast<uint8_t*>(vendorInfo);
  using gbit::PutLE16;
  using gbit::PutLE32;
  PutLE16(v, 0, sizeof(_VENDOR_INFO));
  std::memcpy(v + 2, "VINF", 4);
  PutLE32(v, 8, m_Item.SerialNumber);
  v[12] = static_cast<uint8_t>(m_Item.SensorType);
  PutLE16(v, 14, static_cast<uint16_t>(Word(1112)));
  PutLE16(v, 16, m_CameraFile.VendorCount);
  // The stored word is scaled down to suit a 16-bit field: 25000000 becomes 2500. Bits above the
  // sixteenth are dropped by the cast.
  PutLE16(v, 184, static_cast<uint16_t>(Word(1044) / 10000));
  PutLE16(v, 186, static_cast<uint16_t>(Word(1048)));
  PutLE16(v, 188, static_cast<uint16_t>(Word(1052)));
  PutLE16(v, 196, static_cast<uint16_t>(Word(1060) / 100));
  PutLE16(v, 198, static_cast<uint16_t>(Word(1072)));
  PutLE16(v, 200, static_cast<uint16_t>(Word(1076)));
  PutLE16(v, 202, static_cast<uint16_t>(Word(1080)));
  PutLE16(v, 226, static_cast<uint16_t>(Word(1120)));
  // Forty 32-bit words, from byte 1124 to 1280 in steps of four, are packed into 16-bit fields at
  // 318 to 396.
  for (size_t i = 0; i < 40; ++i) PutLE16(v, 318 + 2 * i, static_cast<uint16_t>(Word(1124 + 4 * i)));
  return 1;
}

int CRawPort::GetLatestFrameIndex(uint32_t* index) {
  if (index) *index = m_CameraFile.Settings.FirstFrameIdx;
  m_nErrorCode = 0;
  return 1;
}

int CRawPort::GetTotRecFrames(uint32_t* frames) {
  if (frames) *frames = m_CameraFile.Settings.Frames;
  m_nErrorCode = 0;
  return 1;
}

int CRawPort::GetBufferTrashSize(uint16_t* bytes) {
  if (bytes) *bytes = 0;
  m_nErrorCode = 0;
  return 1;
}

int CRawPort::ReadData(void*, uint32_t) {
  m_nErrorCode = 0;
  return 1;
}

int CRawPort::GetStatus2(uint32_t* status) {
  if (status) *status = 0x10000;
  return 1;
}

int CRawPort::GetStatus1(uint8_t* status) {
  if (status) *status = 0;
  return 1;
}

int CRawPort::ReadWriteSensorRegs(uint32_t write, void* block, uint32_t length) {
  // Longer requests are cut to the stored block. A write changes only the copy in memory, not the
  // recording, and the next successful Open replaces it with the stored registers.
  const uint32_t n = std::min<uint32_t>(length, sizeof m_abSensorRegs);
  if (!block) return n == 0 ? 1 : 0;
  if (write)
    std::memcpy(m_abSensorRegs, block, n);
  else
    std::memcpy(block, m_abSensorRegs, n);
  return 1;
}

int CRawPort::ReadWriteLookupTable(uint32_t write, void* table, uint32_t entries) {
  const uint32_t n = std::min(entries, kLutEntries);
  if (!table) return 0;
  // A write makes the table present, so later reads succeed even for a recording that came without
  // one. Entries beyond those written keep their earlier values.
  if (write) {
    std::memcpy(m_awLut, table, n * sizeof(uint16_t));
    m_bLutPresent = true;
    return 1;
  }
  if (!m_bLutPresent) return 0;
  std::memcpy(table, m_awLut, n * sizeof(uint16_t));
  return 1;
}
