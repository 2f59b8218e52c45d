// RAW recordings on disk: the three XML side files ("rawfile.xml", "rawlut.xml",
// "rawstats.xml"), the image-file header and frame slots, segment file names and the
// calibration file. The driver writes recordings with these functions and the RAW port
// plug-in reads them with the same sources compiled in, so nothing here touches driver
// state: plain C files, and the trace log for refusals.
//
// Readers never trust a file: names taken from "rawfile.xml" must be bare file names,
// header offsets and length words are bounded by the file's real length before they seek
// or size anything, and short reads are errors. RawFileLastError() tells why the last
// reader or writer of the calling thread failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "ZrEnumItem.h"
#include "ZrSettings.h"

// ---- side files ---------------------------------------------------------------------------

inline constexpr char kRawSignature[] = "KVN Stroval Forge Raw Ini File V 2.00";
inline constexpr char kRawXmlName[] = "rawfile.xml";
inline constexpr char kRawLutXmlName[] = "rawlut.xml";
inline constexpr char kRawStatsXmlName[] = "rawstats.xml";
// "rawfile.xml"'s PreTrigger when the file does not give one.
inline constexpr uint32_t kRawNoPreTrigger = 0xFFFFFFFFu;

// Writers. path is the download's base path: a folder (up to its last '\\' or, without one,
// its last '/') followed by the base name. Each creates or truncates its side file in that
// folder and returns 1 when the whole file was written and closed, else 0 (nothing is left
// behind: a partial file is removed). A path without a separator, or a base name that the
// reader would refuse, writes nothing and gives 0.
int InitRawXMLFile(const char* path, uint32_t headerOffset, uint32_t frameSize, uint32_t frameCount,
                   uint32_t framesPerSegment, uint32_t pixelDepth, uint32_t preTrigger);
int InitRawLUTXMLFile(const char* path, const uint16_t* table, int count);
int InitRawStatsXMLFile(const char* path, uint32_t startTime, uint32_t totalTime,
                        uint32_t networkTime, uint32_t diskTime, uint32_t totalBytesLo,
                        uint32_t totalBytesHi);

// The text between the line's first '>' and the last '<' after it (the rest of the line
// when no '<' follows; empty when there is no '>'), at most size - 1 characters and a zero.
void ExtractXMLString(const char* line, char* value, int size);

// Readers; path is the side file's own full path.
// Image and calibration file names (at most size bytes each, zero-terminated). 1 only when
// the root tag opens the file, a Signature line carries the signature (any letter case) and
// both names are bare file names; a name with a path separator or ".." is refused (0, both
// names emptied, RawFileLastError() says which name).
int ReadRawXMLFile(const char* path, char* imgFileName, char* calFileName, int size);
// The numbers of "rawfile.xml": all 0 and preTrigger kRawNoPreTrigger unless given. 1 when
// the file opens and its first line holds "<RawFile>".
int ReadRawXMLFile(const char* path, uint32_t& headerOffset, uint32_t& frameSize,
                   uint32_t& frameCount, uint32_t& framesPerSegment, uint32_t& pixelDepth,
                   uint32_t& preTrigger);
// Fills capacity entries with 0, then stores the LUTItem values (low 16 bits) up to the
// LUTSize count, never more than capacity. 1 when the root tag opens the file.
int ReadRawLUTXMLFile(const char* path, uint16_t* table, int capacity);
int ReadRawStatsXMLFile(const char* path, uint32_t& startTime, uint32_t& totalTime,
                        uint32_t& networkTime, uint32_t& diskTime, uint32_t& totalBytesLo,
                        uint32_t& totalBytesHi);

// A file name that may be joined to a recording's folder: not empty, no '/' or '\\', no "..".
bool IsBareRawFileName(const char* name);
// A recording's name relative to the RAW root (sub-folders joined by '/'): not empty, not
// starting with '/', no '\\', no "..", no empty component.
bool IsSafeRawRelativeName(const char* name);

// Why the last failing reader or writer of this thread failed ("" after a success).
const char* RawFileLastError();

// ---- image file -----------------------------------------------------------------------------

inline constexpr uint32_t kRawHeaderSize = 4096;
inline constexpr char kRawMagic[8] = "KVN-RAW";
inline constexpr char kRawVersion[8] = "1.00.04";
inline constexpr uint32_t kRawVersionIndexCurrent = 4;
inline constexpr uint32_t kRawSensorRegsSize = 256;
inline constexpr uint32_t kRawFwInfoSize = 128;
// Largest frame data offset the writer accepts (a gap after the header is zero-filled).
inline constexpr uint64_t kRawMaxDataOffset = 1u << 20;
// Compressed frame slots are whole multiples of this.
inline constexpr uint32_t kRawSlotUnit = 4096;

#pragma pack(push, 1)
// The first 4096 bytes of "%s.raw" or "%s.00.raw" (little-endian).
struct _RAW_FILE_HEADER {
  char Magic[8];                       //    0: "KVN-RAW"
  char Version[8];                     //    8: "1.00.04"
  uint32_t HeaderSize;                 //   16: 4096
  _ZR_ENUMITEM EnumItem;               //   20: the camera's discovery record
  uint8_t Zero376[156];                //  376
  _CAMERA_FILE CameraFile;             //  532: active camera file, three settings replaced
  uint8_t Zero1880[700];               // 1880
  uint8_t SensorRegs[kRawSensorRegsSize];  // 2580: sensor register image
  uint8_t Zero2836[260];               // 2836
  uint64_t DataOffset;                 // 3096: first frame in the first file, 4096
  uint8_t FwInfo[kRawFwInfoSize];      // 3104: firmware-information block
  uint8_t Zero3232[864];               // 3232
};
#pragma pack(pop)
static_assert(sizeof(_RAW_FILE_HEADER) == kRawHeaderSize);
static_assert(offsetof(_RAW_FILE_HEADER, Version) == 8);
static_assert(offsetof(_RAW_FILE_HEADER, HeaderSize) == 16);
static_assert(offsetof(_RAW_FILE_HEADER, EnumItem) == 20);
static_assert(offsetof(_RAW_FILE_HEADER, Zero376) == 376);
static_assert(offsetof(_RAW_FILE_HEADER, CameraFile) == 532);
static_assert(offsetof(_RAW_FILE_HEADER, Zero1880) == 1880);
static_assert(offsetof(_RAW_FILE_HEADER, SensorRegs) == 2580);
static_assert(offsetof(_RAW_FILE_HEADER, Zero2836) == 2836);
static_assert(offsetof(_RAW_FILE_HEADER, DataOffset) == 3096);
static_assert(offsetof(_RAW_FILE_HEADER, FwInfo) == 3104);
static_assert(offsetof(_RAW_FILE_HEADER, Zero3232) == 3232);

// Format version text (8 bytes, need not be terminated) -> index: "1.00.00".."1.00.03" give
// 0-3, anything else 4.
uint32_t RawVersionIndex(const char* version8);

// Builds the header of a recording: everything zero but the magic, version, header size,
// data offset and the copies. The settings copy takes the real exposure and period in clock
// steps and the NoiseAuto word (1 only when the current-conditions background matches the
// stored frame, which the caller decides). sensorRegs and fwInfo may be null (zeros).
void BuildRawFileHeader(_RAW_FILE_HEADER& header, const _ZR_ENUMITEM& item,
                        const _CAMERA_FILE& cameraFile, uint32_t exposureSteps,
                        uint32_t periodSteps, uint32_t noiseAuto, const uint8_t* sensorRegs,
                        const uint8_t* fwInfo);

// Reads the header at the start of f: false when the file is shorter than a header, when its
// data offset lies before the header's end or past the file's end. fileLength (may be null)
// receives the file's length.
bool ReadRawFileHeader(FILE* f, _RAW_FILE_HEADER& header, uint64_t* fileLength);

// Length of an open file (its position is kept); false when it cannot be told.
bool RawFileLength(FILE* f, uint64_t* length);

// Image file name of a segment: "%s.raw" when not split, "%s.00.raw" for segment 0 and
// "%s.%02d.raw" for the others. false when it does not fit.
bool FormatRawImageFileName(char* out, size_t size, const char* basePath, bool split,
                            uint32_t segment);
// The base name of a download path (after its last '\\' or, without one, its last '/');
// null when the path holds no separator.
const char* RawBaseName(const char* path);

// Frames of types 18-20, 23 and 25 without the new-design flag are stored compressed, each
// in its own slot of (4 + data) bytes rounded up to 4096 whose first u32 is slot size - 4.
bool RawIsCompressed(uint32_t cameraType, uint32_t newDesign);
uint32_t RawCompressedSlotSize(uint32_t dataBytes);

// Writes a recording's image files: the header and frame slots, switching to the next
// segment file after framesPerSegment frames. Every call reports failure; Close() flushes
// and closes and fails when any write failed. Create() opens the first file; a file already
// there (a recording being replaced) is cut and the header written by Begin(), which the
// first write and Close() run when the caller has not: cutting a large file waits for its
// pages to leave the page cache, which a writer thread can do while frames are read.
class CRawImageWriter {
 public:
  CRawImageWriter() = default;
  ~CRawImageWriter();
  CRawImageWriter(const CRawImageWriter&) = delete;
  CRawImageWriter& operator=(const CRawImageWriter&) = delete;

  // slotSize: bytes per frame slot of an uncompressed recording (ignored for compressed
  // frames). framesPerSegment < frameCount splits the recording.
  bool Create(const char* basePath, const _RAW_FILE_HEADER& header, uint32_t slotSize,
              uint32_t frameCount, uint32_t framesPerSegment);
  // One frame of `bytes` (at most the slot size) padded with zeros to the slot size.
  bool WriteFrame(const void* data, uint32_t bytes);
  // One compressed frame in its own length-prefixed slot.
  bool WriteCompressedFrame(const void* data, uint32_t bytes);
  // Cuts the first file to nothing and writes the header (once).
  bool Begin();
  // Whether Begin() cut the first file: before that, the file holds what was there.
  bool Begun() const { return m_cut; }
  bool Close();

 private:
  bool NextFile();
  bool Put(const void* data, size_t bytes);

  FILE* m_file = nullptr;
  char m_base[1024] = {};
  uint32_t m_slot = 0;
  uint32_t m_perSegment = 0;
  bool m_split = false;
  uint32_t m_written = 0;  // frames written so far
  uint32_t m_segment = 0;
  bool m_failed = false;
  bool m_begun = false;                         // Begin() ran
  bool m_cut = false;                           // and cut the first file
  std::unique_ptr<_RAW_FILE_HEADER> m_header;  // until then, the header to write
};

// ---- calibration file -----------------------------------------------------------------------

// Whether a download writes "%s.cal": camera type not 12-17 and not of the new design, or
// bit 9 of the discovery record's feature word set.
bool RawCalFileWanted(uint32_t cameraType, uint32_t newDesign, uint32_t miscCaps);
// Section sizes in the file: an image of b bytes rounded up to 4096 bytes; a table of n
// entries of entryBytes each, the count rounded up to 4096 entries.
uint64_t RawCalImageBytes(uint64_t b);
uint64_t RawCalTableBytes(uint64_t n, uint32_t entryBytes);

struct RAW_CAL_SECTION {
  const void* data;     // null: zeros
  uint64_t bytes;       // bytes of data
  uint64_t paddedBytes; // bytes the section takes in the file (>= bytes)
};
// Writes "%s.cal" (basePath + ".cal") from the sections in order, each padded with zeros.
// 1 when all was written and closed, else 0 and no file.
int WriteRawCalFile(const char* basePath, const RAW_CAL_SECTION* sections, int count);

struct RAW_CAL_READ {
  void* buffer;   // null: the part is skipped (not read, not seeked over)
  uint64_t bytes;
};
// Reads the parts in file order from the file at path. 1 when every given part was read in
// full; 0 when the file does not open or any read comes up short.
int ReadRawCalFile(const char* path, const RAW_CAL_READ* parts, int count);
