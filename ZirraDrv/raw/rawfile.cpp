// RAW recording files: side-file writers and readers, the image-file header, frame slots,
// segment names and the calibration file (see rawfile.h). Compiled into the driver and into
// the RAW port plug-in; it uses nothing but C files and the trace log.
#include "rawfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "WTrace.h"
#include "os_fs.h"

namespace {

constexpr int kLineChars = 511;  // longest line read at once; longer lines come in pieces
constexpr uint32_t kTraceId = 0;

// One buffer per thread, so a failure on a writer thread is reported only to a caller on that same
// thread. The text stays until the next failure or success there replaces or clears it.
thread_local char t_lastError[512] = "";

// Records why a reader or writer failed, for RawFileLastError() and the trace log.
void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut, and the terminator is kept. The attribute on the declaration
// above makes the compiler check the arguments against the format.
void Fail(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(t_lastError, sizeof t_lastError, format, ap);
  va_end(ap);
  CWTrace::Trace(kTraceId, 0, "RAW: %s", t_lastError);
}
// Called at the end of each successful read or write, so that an old failure text is not taken for
// the result of the latest call.
void ClearError() { t_lastError[0] = 0; }

// A file closed on every path.
struct File {
  FILE* f = nullptr;
  // A null path leaves f null, just like a failed open, so callers need a single test for both.
  File(const char* path, const char* mode) : f(path ? OS_FsOpenNoFollow(path, mode) : nullptr) {}
  ~File() {
    if (f) std::fclose(f);
  }
  // Not copyable: two copies would hold the same stream and close it twice.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  explicit operator bool() const { return f != nullptr; }
  // Closes now; false when the close (the final flush) failed.
  bool Close() {
    // The member is cleared before the close, so the destructor does not close the stream again,
    // and a second Close() returns false.
    FILE* g = f;
    f = nullptr;
    return g && std::fclose(g) == 0;
  }
};

// "%d" conversion of a side-file value: the 32 bits of the signed decimal, 0 when the text
// does not start with a number (after blanks).
uint32_t ToWord(const char* text) {
  errno = 0;
  char* end = nullptr;
  // Parsing in 64 bits accepts both the signed and the unsigned spelling of a word: "-1" and
  // "4294967295" each give 0xFFFFFFFF.
  const long long v = std::strtoll(text, &end, 10);
  if (end == text) return 0;
  return static_cast<uint32_t>(v);
}

// ---- writers ----------------------------------------------------------------------------

// The side file path for a download base path: its folder + name. false (and nothing to
// write) when the path has no separator or the base name is not usable.
bool SideFilePath(const char* path, const char* name, char* out, size_t size) {
  if (!path) {
    Fail("no download path for %s", name);
    return false;
  }
  const char* base = RawBaseName(path);
  if (!base) {
    Fail("download path \"%s\" has no folder; %s not written", path, name);
    return false;
  }
  if (!IsBareRawFileName(base)) {
    Fail("download base name \"%s\" is not a bare file name; %s not written", base, name);
    return false;
  }
  // base points into path, so the difference is the folder length including its separator, 6 for
  // "/data/run1". The size test that follows adds 1 for the terminator.
  const size_t folder = static_cast<size_t>(base - path);
  if (folder + std::strlen(name) + 1 > size) {
    Fail("download path \"%s\" too long for %s", path, name);
    return false;
  }
  // The copied folder part has no terminator yet; the strcpy after it supplies one.
  std::memcpy(out, path, folder);
  std::strcpy(out + folder, name);
  return true;
}

// Writes a complete side file produced by body(FILE*); on any failure the file is removed.
template <class Body>
int WriteSideFile(const char* path, const char* name, Body body) {
  char file[2048];
  if (!SideFilePath(path, name, file, sizeof file)) return 0;
  File out(file, "wb");
  if (!out) {
    Fail("cannot create %s: %s", file, std::strerror(errno));
    return 0;
  }
  // Output is buffered, so a full disk may show only at the final flush. That is why the stream's
  // error flag and the result of the close both count, besides the result of body.
  const bool wrote = body(out.f) && std::ferror(out.f) == 0;
  // Closed before the outcome is tested, so the file is no longer open when a failed one is
  // removed.
  const bool closed = out.Close();
  if (!wrote || !closed) {
    Fail("cannot write %s: %s", file, std::strerror(errno));
    std::remove(file);
    return 0;
  }
  ClearError();
  return 1;
}

// The value is written unescaped and the element takes exactly one line, which is the form the
// line-based readers below rely on.
bool Element(FILE* f, const char* tag, const char* value) {
  return std::fprintf(f, "  <%s>%s</%s>\n", tag, value, tag) > 0;
}
// For example 0xFFFFFFFF goes out as -1, and ToWord() turns that back into 0xFFFFFFFF.
bool Element(FILE* f, const char* tag, uint32_t value) {
  // Written as a signed 32-bit decimal; "%d" reading gives the same 32 bits back.
  return std::fprintf(f, "  <%s>%d</%s>\n", tag, static_cast<int32_t>(value), tag) > 0;
}

// ---- readers ----------------------------------------------------------------------------

// Reads a side file line by line: the first line must hold "<root>"; every further line up
// to one holding "</root>" goes to line(text). false when the file does not open or the
// root tag is missing.
template <class Line>
bool ReadSideFile(const char* path, const char* root, Line line) {
  File in(path, "rb");
  if (!in) {
    Fail("cannot open %s: %s", path ? path : "(null)", std::strerror(errno));
    return false;
  }
  char open[64], close[64];
  std::snprintf(open, sizeof open, "<%s>", root);
  std::snprintf(close, sizeof close, "</%s>", root);
  char text[kLineChars + 1];
  if (!std::fgets(text, sizeof text, in.f) || !std::strstr(text, open)) {
    Fail("%s does not start with %s", path, open);
    return false;
  }
  // A missing closing tag is not an error: the loop also ends at the end of the file, and the
  // values found so far stand.
  while (std::fgets(text, sizeof text, in.f)) {
    if (std::strstr(text, close)) break;
    // A callback that returns false only ends the reading early; the result is still success.
    if (!line(text)) break;
  }
  ClearError();
  return true;
}

// The match includes both angle brackets, so "FrameSize" is found neither in "</FrameSize>" nor in
// a longer tag that merely begins with it.
bool Has(const char* line, const char* tag) {
  char open[64];
  std::snprintf(open, sizeof open, "<%s>", tag);
  return std::strstr(line, open) != nullptr;
}

// The buffer is as long as the longest line piece, so the number is never cut here. A line without
// a number yields 0.
uint32_t LineWord(const char* line) {
  char value[kLineChars + 1];
  ExtractXMLString(line, value, sizeof value);
  return ToWord(value);
}

// The unit must not be 0, and n must stay at least unit - 1 below the 64-bit limit. With a unit of
// 4096, 0 stays 0, 4096 stays 4096 and 4097 becomes 8192.
uint64_t RoundUp(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

// ---- side files -------------------------------------------------------------------------------

const char* RawFileLastError() { return t_lastError; }

// Two dots in a row are refused wherever they stand, so "a..b" fails as well as "..". Both kinds
// of slash are refused on every platform.
bool IsBareRawFileName(const char* name) {
  if (!name || !*name) return false;
  if (std::strchr(name, '/') || std::strchr(name, '\\')) return false;
  return std::strstr(name, "..") == nullptr;
}

// Unlike IsBareRawFileName(), this allows subfolders: "a/b.raw" passes, while "/a", "a//b", "a/"
// and "a..b" do not. The first test rules out an empty name, which the last-character access
// depends on.
bool IsSafeRawRelativeName(const char* name) {
  if (!name || !*name || name[0] == '/') return false;
  if (std::strchr(name, '\\') || std::strstr(name, "..") || std::strstr(name, "//")) return false;
  return name[std::strlen(name) - 1] != '/';
}

// A backslash takes precedence over a slash: "a\b/c" gives "b/c", which IsBareRawFileName() then
// refuses. A path ending in its separator gives an empty name, not null, and that is refused by
// the same check. The result points into path and lives only as long as it does.
const char* RawBaseName(const char* path) {
  if (!path) return nullptr;
  const char* sep = std::strrchr(path, '\\');
  if (!sep) sep = std::strrchr(path, '/');
  return sep ? sep + 1 : nullptr;
}

int InitRawXMLFile(const char* path, uint32_t headerOffset, uint32_t frameSize, uint32_t frameCount,
                   uint32_t framesPerSegment, uint32_t pixelDepth, uint32_t preTrigger) {
  return WriteSideFile(path, kRawXmlName, [&](FILE* f) {
    // Cannot be null here: WriteSideFile() runs this body only after SideFilePath() has found a
    // base name in the same path.
    const char* base = RawBaseName(path);
    char img[1100], cal[1100];
    std::snprintf(img, sizeof img, framesPerSegment < frameCount ? "%s.00.raw" : "%s.raw", base);
    std::snprintf(cal, sizeof cal, "%s.cal", base);
    // The chain stops at the first print that fails, and WriteSideFile() then removes the partial
    // file.
    return std::fprintf(f, "<RawFile>\n") > 0 && Element(f, "Signature", kRawSignature) &&
           Element(f, "ImgFileName", img) && Element(f, "CalFileName", cal) &&
           Element(f, "HeaderOffset", headerOffset) && Element(f, "FrameSize", frameSize) &&
           Element(f, "FrameCount", frameCount) &&
           Element(f, "FramesPerSegment", framesPerSegment) &&
           Element(f, "PixelDepth", pixelDepth) && Element(f, "PreTrigger", preTrigger) &&
           std::fprintf(f, "</RawFile>\n") > 0;
  });
}

// The arguments are checked before the file is opened, so a bad call leaves an existing table file
// untouched. A count of 0 is valid and writes a size of 0 with no items.
int InitRawLUTXMLFile(const char* path, const uint16_t* table, int count) {
  if (count < 0 || (count > 0 && !table)) {
    Fail("no look-up table to write");
    return 0;
  }
  return WriteSideFile(path, kRawLutXmlName, [&](FILE* f) {
    if (std::fprintf(f, "<RawLookupTable>\n") <= 0) return false;
    if (!Element(f, "LUTSize", static_cast<uint32_t>(count))) return false;
    for (int i = 0; i < count; ++i)
      if (std::fprintf(f, "  <LUTItem>%u</LUTItem>\n", static_cast<unsigned>(table[i])) <= 0)
        return false;
    return std::fprintf(f, "</RawLookupTable>\n") > 0;
  });
}

// The byte total travels as two separate 32-bit elements because Element() and ToWord() handle one
// 32-bit word each.
int InitRawStatsXMLFile(const char* path, uint32_t startTime, uint32_t totalTime,
                        uint32_t networkTime, uint32_t diskTime, uint32_t totalBytesLo,
                        uint32_t totalBytesHi) {
  return WriteSideFile(path, kRawStatsXmlName, [&](FILE* f) {
    return std::fprintf(f, "<RawStatistics>\n") > 0 && Element(f, "StartTime", startTime) &&
           Element(f, "TotalTime", totalTime) && Element(f, "NetworkTime", networkTime) &&
           Element(f, "DiskTime", diskTime) && Element(f, "TotalBytesLo", totalBytesLo) &&
           Element(f, "TotalBytesHi", totalBytesHi) && std::fprintf(f, "</RawStatistics>\n") > 0;
  });
}

// Takes the text between the first '>' and the last '<' after it: "  <FrameSize>4096</FrameSize>"
// gives "4096". Without a closing '<' the rest of the line is taken, including its newline. A
// value that is too long is cut to size - 1 characters, and a line without '>' gives an empty
// string.
void ExtractXMLString(const char* line, char* value, int size) {
  if (!value || size <= 0) return;
  value[0] = 0;
  if (!line) return;
  const char* open = std::strchr(line, '>');
  if (!open) return;
  ++open;
  const char* end = std::strrchr(open, '<');
  size_t n = end ? static_cast<size_t>(end - open) : std::strlen(open);
  n = std::min(n, static_cast<size_t>(size - 1));
  std::memcpy(value, open, n);
  value[n] = 0;
}

// A side file whose lines each carry one tagged number: every tag found sets its word.
struct TaggedWord {
  // Given without angle brackets; Has() adds them.
  const char* tag;
  uint32_t* out;
};

// The table length N comes from the array argument. Words whose tag is absent are not touched, so
// callers must preset their defaults; when a tag occurs twice, the later line wins.
template <size_t N>
int ReadTaggedWords(const char* path, const char* root, const TaggedWord (&fields)[N]) {
  return ReadSideFile(path, root, [&](const char* line) {
           for (const TaggedWord& field : fields)
             if (Has(line, field.tag)) {
               *field.out = LineWord(line);
               // One line serves one tag, the first of the table that matches; further elements on
               // the same line are ignored.
               break;
             }
           return true;
         })
             ? 1
             : 0;
}

int ReadRawXMLFile(const char* path, char* imgFileName, char* calFileName, int size) {
  if (!imgFileName || !calFileName || size <= 0) return 0;
  // Both names are emptied first, so that a file that cannot be read, or lacks one of the tags,
  // does not leave the caller's old text in place.
  imgFileName[0] = calFileName[0] = 0;
  bool signature = false;
  const bool read = ReadSideFile(path, "RawFile", [&](const char* line) {
    if (Has(line, "Signature")) {
      char value[kLineChars + 1];
      ExtractXMLString(line, value, sizeof value);
      // The signature is compared without regard to case. It may stand anywhere between the root
      // tags, so it is only remembered here and judged after the whole file has been read.
      if (strcasecmp(value, kRawSignature) == 0) signature = true;
    } else if (Has(line, "ImgFileName")) {
      ExtractXMLString(line, imgFileName, size);
    } else if (Has(line, "CalFileName")) {
      ExtractXMLString(line, calFileName, size);
    }
    return true;
  });
  if (!read) return 0;
  // The names come from the file's contents and may hold a path, so each must be present and bare
  // before it is accepted. One bad name empties both.
  for (const char* name : {imgFileName, calFileName}) {
    if (!*name) {
      Fail("%s names no %s file", path, name == imgFileName ? "image" : "calibration");
      imgFileName[0] = calFileName[0] = 0;
      return 0;
    }
    if (!IsBareRawFileName(name)) {
      Fail("%s names the file \"%s\", which is not a bare file name inside the recording; "
           "recording refused", path, name);
      imgFileName[0] = calFileName[0] = 0;
      return 0;
    }
  }
  if (!signature) {
    Fail("%s carries no valid signature", path);
    return 0;
  }
  return 1;
}

int ReadRawXMLFile(const char* path, uint32_t& headerOffset, uint32_t& frameSize,
                   uint32_t& frameCount, uint32_t& framesPerSegment, uint32_t& pixelDepth,
                   uint32_t& preTrigger) {
  headerOffset = frameSize = frameCount = framesPerSegment = pixelDepth = 0;
  // Zero could be a real value, so a file without this tag gets its own marker, unlike the other
  // words, which default to 0.
  preTrigger = kRawNoPreTrigger;
  const TaggedWord fields[] = {{"HeaderOffset", &headerOffset}, {"FrameSize", &frameSize},
                      {"FrameCount", &frameCount},     {"FramesPerSegment", &framesPerSegment},
                      {"PixelDepth", &pixelDepth},     {"PreTrigger", &preTrigger}};
  return ReadTaggedWords(path, "RawFile", fields);
}

int ReadRawLUTXMLFile(const char* path, uint16_t* table, int capacity) {
  if (!table || capacity < 0) return 0;
  // Entries for which the file holds no item thus read as 0.
  std::fill(table, table + capacity, uint16_t(0));
  int count = 0, stored = 0;
  return ReadSideFile(path, "RawLookupTable", [&](const char* line) {
           if (Has(line, "LUTSize")) {
             const int32_t n = static_cast<int32_t>(LineWord(line));
             // A negative size becomes 0 and an oversized one the table's capacity. The size line
             // must come before the items: until it is seen count is 0, and reading would stop
             // after the first item.
             count = std::clamp(n, 0, capacity);
           } else if (Has(line, "LUTItem")) {
             // Protects a table of capacity 0, where even the first item has no room.
             if (stored >= capacity) return false;
             // Only the low 16 bits are kept, so 65537 is stored as 1. With a size of 3, the third
             // item brings stored to 3 and ends the reading.
             table[stored++] = static_cast<uint16_t>(LineWord(line));
             // The first item is always stored, so a missing or zero size still yields it.
             if (stored >= count) return false;
           }
           return true;
         })
             ? 1
             : 0;
}

int ReadRawStatsXMLFile(const char* path, uint32_t& startTime, uint32_t& totalTime,
                        uint32_t& networkTime, uint32_t& diskTime, uint32_t& totalBytesLo,
                        uint32_t& totalBytesHi) {
  startTime = totalTime = networkTime = diskTime = totalBytesLo = totalBytesHi = 0;
  const TaggedWord fields[] = {{"StartTime", &startTime},     {"TotalTime", &totalTime},
                      {"NetworkTime", &networkTime}, {"DiskTime", &diskTime},
                      {"TotalBytesLo", &totalBytesLo}, {"TotalBytesHi", &totalBytesHi}};
  return ReadTaggedWords(path, "RawStatistics", fields);
}

// ---- image file -------------------------------------------------------------------------------

uint32_t RawVersionIndex(const char* version8) {
  static const char* const kOld[] = {"1.00.00", "1.00.01", "1.00.02", "1.00.03"};
  if (!version8) return kRawVersionIndexCurrent;
  // The ninth byte stays 0 and terminates the text, because the 8-byte version field need not
  // carry its own terminator. The caller must supply 8 readable bytes. An old version matches only
  // if its eighth byte is 0: "1.00.02" plus a zero byte gives index 2.
  char text[9] = {};
  std::memcpy(text, version8, 8);
  for (uint32_t i = 0; i < 4; ++i)
    if (std::strcmp(text, kOld[i]) == 0) return i;
  return kRawVersionIndexCurrent;
}

void BuildRawFileHeader(_RAW_FILE_HEADER& header, const _ZR_ENUMITEM& item,
                        const _CAMERA_FILE& cameraFile, uint32_t exposureSteps,
                        uint32_t periodSteps, uint32_t noiseAuto, const uint8_t* sensorRegs,
                        const uint8_t* fwInfo) {
  // Fields not set below, and any padding, thus reach the file as zeros instead of stray memory.
  std::memset(&header, 0, sizeof header);
  std::memcpy(header.Magic, kRawMagic, sizeof header.Magic);
  std::memcpy(header.Version, kRawVersion, sizeof header.Version);
  header.HeaderSize = kRawHeaderSize;
  header.EnumItem = item;
  header.CameraFile = cameraFile;
  // These three values replace what the copied camera file holds, so they must be set after the
  // copy. The last is reduced to 0 or 1.
  header.CameraFile.Settings.ExposureSteps = exposureSteps;
  header.CameraFile.Settings.PeriodSteps = periodSteps;
  header.CameraFile.Settings.NoiseAuto = noiseAuto ? 1 : 0;
  if (sensorRegs) std::memcpy(header.SensorRegs, sensorRegs, sizeof header.SensorRegs);
  // Frames follow the header directly by default. CRawImageWriter also accepts a larger offset and
  // fills the gap.
  header.DataOffset = kRawHeaderSize;
  if (fwInfo) std::memcpy(header.FwInfo, fwInfo, sizeof header.FwInfo);
}

// The size comes from the open descriptor, so data still in the stream's write buffer is not
// counted. Pipes, devices and folders are refused, and *length is written only on success.
bool RawFileLength(FILE* f, uint64_t* length) {
  if (!f || !length) return false;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *length = static_cast<uint64_t>(st.st_size);
  return true;
}

bool ReadRawFileHeader(FILE* f, _RAW_FILE_HEADER& header, uint64_t* fileLength) {
  uint64_t length = 0;
  if (!f || !RawFileLength(f, &length)) {
    Fail("image file cannot be read");
    return false;
  }
  // Set before the header is judged, so the caller has the length even when the header is then
  // refused.
  if (fileLength) *fileLength = length;
  if (length < kRawHeaderSize || std::fseek(f, 0, SEEK_SET) != 0 ||
      std::fread(&header, 1, sizeof header, f) != sizeof header) {
    Fail("image file of %llu bytes is shorter than its %u-byte header",
         static_cast<unsigned long long>(length), kRawHeaderSize);
    return false;
  }
  // An offset equal to the length is accepted: that is a recording with a header and no frames,
  // which CRawImageWriter::Close() can produce.
  if (header.DataOffset < kRawHeaderSize || header.DataOffset > length) {
    Fail("image file's frame data offset %llu lies outside the file (%llu bytes)",
         static_cast<unsigned long long>(header.DataOffset),
         static_cast<unsigned long long>(length));
    return false;
  }
  ClearError();
  return true;
}

// The segment number has at least two digits and grows when needed: 7 gives ".07.raw" and 123
// gives ".123.raw". It is ignored when the recording is not split. A name cut by the buffer size
// returns false.
bool FormatRawImageFileName(char* out, size_t size, const char* basePath, bool split,
                            uint32_t segment) {
  if (!out || size == 0 || !basePath) return false;
  int n;
  if (!split)
    n = std::snprintf(out, size, "%s.raw", basePath);
  else
    n = std::snprintf(out, size, "%s.%02u.raw", basePath, segment);
  return n > 0 && static_cast<size_t>(n) < size;
}

bool RawIsCompressed(uint32_t cameraType, uint32_t newDesign) {
  const uint32_t t = cameraType;
  return (t == 18 || t == 19 || t == 20 || t == 23 || t == 25) && newDesign == 0;
}

// The extra 4 bytes hold the length word that WriteCompressedFrame() puts before the data. Data of
// kRawSlotUnit - 4 bytes just fills one unit, and one byte more takes a second. The sum is formed
// in 64 bits so that it cannot wrap before the rounding.
uint32_t RawCompressedSlotSize(uint32_t dataBytes) {
  return static_cast<uint32_t>(RoundUp(uint64_t(dataBytes) + 4, kRawSlotUnit));
}

// Only closes the stream: a writer that never began leaves an old file's contents as they were,
// and an error in the final flush goes unnoticed. Callers who need either must use Close().
CRawImageWriter::~CRawImageWriter() {
  if (m_file) std::fclose(m_file);
}

bool CRawImageWriter::Create(const char* basePath, const _RAW_FILE_HEADER& header,
                             uint32_t slotSize, uint32_t frameCount, uint32_t framesPerSegment) {
  if (m_file) Close();
  m_failed = false;
  m_begun = m_cut = false;
  m_written = m_segment = 0;
  if (!basePath || std::strlen(basePath) + 8 > sizeof m_base) {
    Fail("image file path missing or too long");
    return false;
  }
  std::strcpy(m_base, basePath);
  m_slot = slotSize;
  // With 100 frames and 40 per segment the recording is split; with 40 frames and 40 per segment,
  // or with 0 per segment, it stays in one file.
  m_split = framesPerSegment != 0 && framesPerSegment < frameCount;
  m_perSegment = m_split ? framesPerSegment : 0;
  // Frames start at the header's data offset (the header itself fills the first 4096); a
  // gap after the header is zero.
  if (header.DataOffset < sizeof header || header.DataOffset > kRawMaxDataOffset) {
    Fail("frame data offset %llu refused", static_cast<unsigned long long>(header.DataOffset));
    m_failed = true;
    return false;
  }
  char name[1100];
  FormatRawImageFileName(name, sizeof name, m_base, m_split, 0);
  // Opened for writing without cutting it yet: an old recording's file is cut by Begin(),
  // which a writer thread runs while the first frames are read.
  const int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  // fdopen with "w" does not truncate an already open descriptor, so the old contents last until
  // Begin().
  m_file = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!m_file) {
    // Saved first, because the close that follows may change errno. The descriptor is still open
    // here if only fdopen failed.
    const int e = errno;
    if (fd >= 0) close(fd);
    Fail("cannot create %s: %s", name, std::strerror(e));
    m_failed = true;
    return false;
  }
  // Begin() may run later and on another thread, so the writer keeps its own copy and the caller's
  // header need not outlive this call.
  m_header = std::make_unique<_RAW_FILE_HEADER>(header);
  return true;
}

// Does its work once; later calls just report whether the writer has failed. WriteFrame(),
// WriteCompressedFrame() and Close() all call it, so an explicit call is optional.
bool CRawImageWriter::Begin() {
  if (m_begun) return !m_failed;
  if (!m_file || m_failed) return false;
  m_begun = true;
  if (ftruncate(fileno(m_file), 0) != 0) {
    Fail("cannot replace the image file: %s", std::strerror(errno));
    m_failed = true;
    return false;
  }
  m_cut = true;
  const _RAW_FILE_HEADER& header = *m_header;
  if (!Put(&header, sizeof header)) return false;
  static const uint8_t kZeros[4096] = {};
  // Fills the gap up to the data offset: for an offset of 12288 and a 4096-byte header, two blocks
  // of 4096 zeros.
  for (uint64_t left = header.DataOffset - sizeof header; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof kZeros));
    if (!Put(kZeros, n)) return false;
    left -= n;
  }
  m_header.reset();
  return true;
}

// A failure is permanent: once m_failed is set nothing more is written until the next Create(), so
// no later frame can land at a shifted position.
bool CRawImageWriter::Put(const void* data, size_t bytes) {
  if (!m_file || m_failed) return false;
  if (bytes && std::fwrite(data, 1, bytes, m_file) != bytes) {
    Fail("image file write failed: %s", std::strerror(errno));
    m_failed = true;
    return false;
  }
  return true;
}

// Runs before each frame and switches files when the current segment is full: with 40 frames per
// segment, the 41st frame opens segment 1. Switching this late leaves no empty last segment when
// the count divides evenly. Only segment 0 carries the header; later segments start with frame
// data at byte 0. m_split is tested first because m_perSegment is 0 for a single file.
bool CRawImageWriter::NextFile() {
  if (!m_split || m_written == 0 || m_written % m_perSegment != 0) return !m_failed;
  if (std::fclose(m_file) != 0) m_failed = true;
  // Cleared even if the close failed, since the stream is gone either way and must not be closed
  // again.
  m_file = nullptr;
  if (m_failed) return false;
  ++m_segment;
  char name[1100];
  FormatRawImageFileName(name, sizeof name, m_base, true, m_segment);
  m_file = OS_FsOpenNoFollow(name, "wb");
  if (!m_file) {
    Fail("cannot create %s: %s", name, std::strerror(errno));
    m_failed = true;
    return false;
  }
  return true;
}

bool CRawImageWriter::WriteFrame(const void* data, uint32_t bytes) {
  if (bytes > m_slot || (bytes && !data)) {
    Fail("frame of %u bytes does not fit its %u-byte slot", bytes, m_slot);
    m_failed = true;
    return false;
  }
  // The order matters: Begin() puts the header into the first file before NextFile() can move on
  // to another.
  if (!Begin() || !NextFile() || !Put(data, bytes)) return false;
  static const uint8_t kZeros[4096] = {};
  // Zeros fill the rest of the slot, so frame k of an unsplit file starts at DataOffset + k *
  // m_slot whatever its own size.
  for (uint32_t left = m_slot - bytes; left > 0;) {
    const uint32_t n = std::min<uint32_t>(left, sizeof kZeros);
    if (!Put(kZeros, n)) return false;
    left -= n;
  }
  ++m_written;
  return true;
}

bool CRawImageWriter::WriteCompressedFrame(const void* data, uint32_t bytes) {
  // The limit keeps the rounded slot size, length word included, within 32 bits.
  if (bytes > 0xFFFFFFFFu - 2 * kRawSlotUnit || (bytes && !data)) {
    Fail("compressed frame of %u bytes refused", bytes);
    m_failed = true;
    return false;
  }
  const uint32_t slot = RawCompressedSlotSize(bytes);
  // The word counts the bytes after it up to the next slot, padding included, not the data bytes
  // alone. Adding word + 4 to a slot's start therefore gives the start of the next.
  const uint32_t word = slot - 4;
  if (!Begin() || !NextFile() || !Put(&word, 4) || !Put(data, bytes)) return false;
  static const uint8_t kZeros[4096] = {};
  for (uint32_t left = slot - 4 - bytes; left > 0;) {
    const uint32_t n = std::min<uint32_t>(left, sizeof kZeros);
    if (!Put(kZeros, n)) return false;
    left -= n;
  }
  // Counted only once the slot is complete, since NextFile() uses this number to place segment
  // boundaries.
  ++m_written;
  return true;
}

// Returns the outcome of the whole recording, not just of the close, because earlier failures
// remain in m_failed. A repeated call closes nothing and returns the same answer.
bool CRawImageWriter::Close() {
  if (m_file) {
    Begin();  // a file without frames still gets its header
    if (std::fclose(m_file) != 0) {
      Fail("image file close failed: %s", std::strerror(errno));
      m_failed = true;
    }
    m_file = nullptr;
  }
  return !m_failed;
}

// ---- calibration file -------------------------------------------------------------------------

bool RawCalFileWanted(uint32_t cameraType, uint32_t newDesign, uint32_t miscCaps) {
  const bool text = cameraType >= 12 && cameraType <= 17;
  return (!text && newDesign == 0) || (miscCaps & (1u << 9)) != 0;
}

uint64_t RawCalImageBytes(uint64_t b) { return RoundUp(b, 4096); }
// Here the number of entries is rounded, not the bytes: 5000 entries of 2 bytes take 8192 * 2 =
// 16384 bytes, whereas rounding the 10000 bytes would give 12288.
uint64_t RawCalTableBytes(uint64_t n, uint32_t entryBytes) {
  return RoundUp(n, 4096) * entryBytes;
}

int WriteRawCalFile(const char* basePath, const RAW_CAL_SECTION* sections, int count) {
  if (!basePath || count < 0 || (count > 0 && !sections)) {
    Fail("calibration file: nothing to write");
    return 0;
  }
  char name[2048];
  if (std::snprintf(name, sizeof name, "%s.cal", basePath) >= static_cast<int>(sizeof name)) {
    Fail("calibration file path too long");
    return 0;
  }
  File out(name, "wb");
  if (!out) {
    Fail("cannot create %s: %s", name, std::strerror(errno));
    return 0;
  }
  static const uint8_t kZeros[4096] = {};
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    const RAW_CAL_SECTION& s = sections[i];
    // Checked first because the unsigned subtraction below would otherwise wrap to a huge padding
    // length.
    if (s.paddedBytes < s.bytes) {
      ok = false;
      break;
    }
    if (s.data && s.bytes) ok = std::fwrite(s.data, 1, s.bytes, out.f) == s.bytes;
    // A section without data is written as zeros over its full padded length, so the sections
    // after it keep their positions.
    uint64_t left = s.data ? s.paddedBytes - s.bytes : s.paddedBytes;
    while (ok && left > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof kZeros));
      ok = std::fwrite(kZeros, 1, n, out.f) == n;
      left -= n;
    }
  }
  const bool closed = out.Close();
  if (!ok || !closed) {
    Fail("cannot write %s", name);
    // A partial file is removed, so a calibration file that exists after this call is complete.
    std::remove(name);
    return 0;
  }
  ClearError();
  return 1;
}

// Parts are read back to back without seeking, so a part's byte count must include the padding
// that WriteRawCalFile() wrote after it. Data beyond the last part is ignored.
int ReadRawCalFile(const char* path, const RAW_CAL_READ* parts, int count) {
  File in(path, "rb");
  if (!in) {
    Fail("cannot open calibration file %s", path ? path : "(null)");
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    const RAW_CAL_READ& p = parts[i];
    // A part without a buffer does not advance the file: the next part reads from the same
    // position.
    if (!p.buffer) continue;
    if (std::fread(p.buffer, 1, p.bytes, in.f) != p.bytes) {
      Fail("calibration file %s is shorter than the %llu-byte part %d", path,
           static_cast<unsigned long long>(p.bytes), i);
      return 0;
    }
  }
  ClearError();
  return 1;
}
