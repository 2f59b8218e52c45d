// Image sequences of the viewer: a run of numbered images, one multi-frame file or a movie in
// numbered parts. The static side finds sequences in a folder tree, names the file of a frame
// and keeps the side file with the acquisition rate and exposure; an object serves one
// sequence frame by frame, like the camera object serves a RAW recording.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

struct _ZR_IMGITEM {
  int32_t type;           // file type id of the files
  int32_t frames;
  int32_t framesPerFile;
  int32_t first;          // number of frame 0's file (numbered images, may be negative)
  int32_t last;           // largest number found
  int32_t step;           // distance of the numbers of consecutive frames, at least 1
  int32_t digits;         // digits of the number in the names; 0 = no number
  char folder[512];       // absolute folder of the files
  char subFolder[256];    // the folder relative to the images folder
  char prefix[256];       // file name before the number
  char extension[256];    // without the dot
};
static_assert(sizeof(_ZR_IMGITEM) == 1308);
static_assert(offsetof(_ZR_IMGITEM, digits) == 24);
static_assert(offsetof(_ZR_IMGITEM, folder) == 28);
static_assert(offsetof(_ZR_IMGITEM, subFolder) == 540);
static_assert(offsetof(_ZR_IMGITEM, prefix) == 796);
static_assert(offsetof(_ZR_IMGITEM, extension) == 1052);

// Room for the full path of a frame's file built from a record.
inline constexpr int kSeqPathMax = 1300;

class QKVNFileSequence {
 public:
  QKVNFileSequence();

  // ---- sequences on disk ----
  static void SetImagesFolder(QString folder);
  static QString* GetImagesFolder();
  static int Enumerate(_ZR_IMGITEM* items, int max);
  static int EnumerateRecursively(const QString& folder, const QString& subFolder, _ZR_IMGITEM* items,
                                  int max, int depth);
  // prefix and extension need 256 bytes each.
  static void ExtractComponents(const char* name, char* prefix, char* extension, int& number,
                                int& digits, int& type);
  // out needs kSeqPathMax bytes; it is left empty for a record whose names would leave its folder.
  static void CreateFilePath(_ZR_IMGITEM* item, int index, bool withFolder, char* out);
  static int ReadNumberOfPages(const QString& folder, const QString& name);
  static void WriteRateAndExposure(const QString& folder, const QString& prefix, int fps, int exposure);
  void ReadRateAndExposure();

  // ---- one open sequence ----
  int Open(_ZR_IMGITEM* item);
  int Close();
  int ReadFrame(int index);
  int ReadFrameAndConvert(int index, uint8_t* dst, int srcBits, int dstBits, int count);
  void RefreshQImageBuffer();
  void ConvertToARGB(void* dst, void* src, int width, int height, int bits);
  void GetImageInfo(int* w, int* h, int* bits);
  int IsColor();
  uint32_t GetSerialNumber() { return m_nSerial; }
  uint32_t GetModel() { return m_nModel; }
  uint32_t GetCFAPattern() { return m_nCfaPattern; }
  int GetFrames() { return m_item.frames; }
  int GetPreTrigger() { return m_item.first < 0 ? -m_item.first : 0; }
  int GetRecMode() { return m_item.first < 0 ? 1 : 0; }
  int GetFrameRate() { return m_nFrameRate; }
  int GetAcqFrameRate() { return m_nAcqFrameRate; }
  int GetAcqExposure() { return m_nAcqExposure; }

  static QString m_strDwlFld;

  // Read directly by the window and the converter.
  uint8_t* m_pFrame = nullptr;     // one frame as the image-file library delivers it
  uint8_t* m_pDisplay = nullptr;   // width x height 32-bit pixels (blue, green, red, alpha)
  uint32_t m_nBufferSize = 0;
  _ZR_IMGITEM m_item;
  uint32_t m_nModel = 0;
  uint32_t m_nSerial = 0;
  int m_nWidth = 0;
  int m_nHeight = 0;
  int m_nPixDepth = 0;
  bool m_bRawCfa = false;
  uint32_t m_nCfaPattern = 0;
  int m_nFrameRate = 0;
  int m_nAcqFrameRate = 0;
  int m_nAcqExposure = 0;
  uint8_t m_nAlpha = 255;
  uint32_t m_nOpen = 0;
};
