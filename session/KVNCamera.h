// QKVNCamera: the applications' model of one camera over CZrCamera. It keeps the camera's
// discovery record, owns the raw and display frame buffers, caches the values the panels
// show, and offers typed operations over the parameter interface: identity, settings,
// recording, status and texts; the image path; the resolution, window and rate rules; and
// the downloads of recorded frames.
#pragma once

#include <QString>
#include <cstdint>

#include "ZrCamera.h"

// One histogram: bins used, pixels counted, lowest sample value and pixel count per bin.
struct _HISTO_TBL {
  int bins;
  int pixels;
  int value[1024];
  int count[1024];
};
// Pins the size to 8200 bytes: two 4-byte counters and two arrays of 1024 ints, with no padding.
// Changing a field or the number of bins stops the build here.
static_assert(sizeof(_HISTO_TBL) == 8 + 8 * 1024, "_HISTO_TBL layout");

// Open comes first, then Configure, which allocates the frame buffers for the settings in force.
// The buffers are held by plain pointers and freed in the destructor, so pass cameras by pointer
// or reference and not by value. Getters marked const answer from the copied record or cached
// members; most others ask the driver.
class QKVNCamera : public CZrCamera {
 public:
  QKVNCamera();
  virtual ~QKVNCamera();

  // ---- Virtual operations (overridden by the segment-keeping camera) ----
  virtual uint64_t GetStartAddress();
  virtual uint64_t GetStartAddressBroc(int section);
  virtual int GetMaxFramesCount();
  virtual int GetFirstFrameIndex();
  virtual int GetFirstFrameIndexBroc(int section);
  // Reports full while fewer than 20 frames remain, not only at zero.
  virtual bool isMemoryFull();
  // Call it after changes that affect the ROI, depth or exposure mode, so that the buffers match
  // the next frame request.
  virtual ZR_ERROR Configure();

  // ---- Identity and features (from the discovery record) ----
  int GetModel() const { return int(m_item.CameraType); }
  int GetSubModel() const { return int(m_item.SubModel); }
  uint32_t GetSerialNumber() const { return m_item.SerialNumber; }
  int GetSensorModel() const { return int(m_item.SensorModel); }
  int GetLinkType() const { return int(m_item.LinkType); }
  int GetCFAPattern() const { return int(m_item.BayerPattern); }
  // Reduces the sensor type to 0 or 1, unlike IsPipeline and IsEDRSupported, which return the
  // record's field as it is.
  int IsColor() const { return m_item.SensorType != 0 ? 1 : 0; }
  int IsPipeline() const { return int(m_item.NewDesign); }
  int IsEDRSupported() const { return int(m_item.Edr); }
  int IsHD() const;
  // The four capability tests read single bits of MiscCaps: with 0x130, bits 4, 5 and 8 are set,
  // so DNR2, Broc and battery status are supported and JPEG is not. FormatModelString takes its
  // family letters from other bits of the same word.
  int IsDNR2Supported() const { return (m_item.MiscCaps >> 4) & 1; }
  int IsBrocSupported() const { return (m_item.MiscCaps >> 5) & 1; }
  int IsJPEGSupported() const { return (m_item.MiscCaps >> 6) & 1; }
  int IsBatteryStatusSupported() const { return (m_item.MiscCaps >> 8) & 1; }
  uint32_t GetIPAddress() const { return m_item.CamIpAddress; }
  uint32_t GetNetAdpIPAddress() const { return m_item.AdIpAddress; }
  void GetControllerFwVersions(int* first, int* second) const;
  // Points at the object's own record, not a copy: writing through it changes what the identity
  // getters return, and the next Open overwrites it.
  _ZR_ENUMITEM* GetInfo() { return &m_item; }
  // out needs the full size of the record's Name field.
  void GetCameraName(char* out) const;

  // ---- Cached state ----
  int GetLowLight() const { return m_lowLight; }
  int IsAutoExposure() const { return m_autoExposure; }
  uint32_t GetAutoExposureValue() const { return m_autoExposureValue; }
  // Cached mode 1 to 4 is external sync, anything above is IRIG, and 0 is neither, so the two
  // tests are never true together.
  int IsExternalSync() const { return m_syncIn >= 1 && m_syncIn <= 4; }
  int IsIRIGSync() const { return m_syncIn > 4; }
  int GetExternalRateValue() const;
  // One member holds both conditions, 1 for disabled and 2 for detached, so setting one replaces
  // the other and 0 clears both.
  int IsDisabled() const { return m_disabled == 1; }
  int IsDetached() const { return m_disabled == 2; }
  void SetDisabled(int state) { m_disabled = state; }
  void SetColorBalanceTable(int t) { m_colorTable = t; }
  int GetColorBalanceTable() const { return m_colorTable; }
  // OpenLive and CloseLive only set a flag; neither calls the driver.
  void OpenLive() { m_live = 1; }
  void CloseLive() { m_live = 0; }
  int IsOpen() const { return m_open; }
  int IsVideoOutput() const { return m_videoOutput ? 1 : 0; }

  // ---- Information from the driver ----
  int GetSensorPixelDepth();
  int GetLiveBufSize();
  int IsCCCalibrationSupported();
  int IsXDRSupported();
  int IsAsyncHDMIPlaybackSupported();
  uint64_t GetMemorySizeBytes();
  void GetSensorSize(int* w, int* h);

  // ---- Parameters (the object's settings block) ----
  uint32_t GetParam(ZR_PARAM p);
  // Gives 0 when the parameter cannot be read, the same as a true reading of 0.
  int GetTemperature() { return int(GetParam(ZR_PARAM_BOARD_TEMP)); }
  // Stores -1 in both outputs when there is no status to report; either pointer may be null.
  void GetBatteryStatus(int* charge, int* level);
  bool ReadExtPeriodAndPulseWidth(int& period, int& width);
  void SetSyncIn(int mode);
  void SetAutoExposure(int on);
  void SetAutoExposureROI(int x, int y, int w, int h);
  void GetAutoExposureROI(int* x, int* y, int* w, int* h);
  void SetMotionTriggerROI(int x, int y, int w, int h);
  void GetMotionTriggerROI(int* x, int* y, int* w, int* h);
  // Returns the result of the last parameter write, or success if there was nothing to restore.
  ZR_ERROR SetLowLight(int on);
  void SetVideoOutput(int v);
  int GetVideoOutput();
  void SetHDMIMode(int m);
  int GetHDMIMode();
  void SwitchToMaxBit();
  void SwitchTo8Bit();
  // Takes an index from 0 to 5, or -1 to choose by the adapter's MTU.
  void SetDatagramSize(int index);
  ZR_ERROR ReadDefaultSettings();
  ZR_ERROR SetCameraName(const char* name);

  // ---- Session ----
  ZR_ERROR Open(_ZR_ENUMITEM* record);
  ZR_ERROR Close();
  ZR_ERROR GetStatus(int* busy, int* state, int* playback);
  // Returns 1 once the camera stops being busy and 0 when the time runs out.
  int WaitCameraReady(int timeoutMs);
  ZR_ERROR StartCameraRec(uint64_t address, int frames, int preTrigger, ZR_COMPLETION_CALLBACK callback,
                          int flags, void* ctx);
  void StopCameraRec();
  ZR_ERROR ReadTriggerPosition(int* position, int* time);
  ZR_ERROR ReadBrocAddressesAndIndexes(uint64_t* addresses, int* firstIndexes, int count);
  ZR_ERROR CCCalibration(int type, ZR_PROGRESS_CALLBACK progress, void* ctx);

  // The static helpers need no open camera; this one returns 0 when the text is null or names no
  // known event.
  static int ConvertAnnouncementString(const char* text, int& event, int& ip);
  static void FormatSerialNumber(int serial, char* out);
  // The serial passes through int and is turned back to unsigned in the static version, so no
  // digits are lost.
  void FormatSerialNumber(char* out) const { FormatSerialNumber(int(m_item.SerialNumber), out); }
  static int FormatModelString(int type, int subModel, int features, char* out, int withLine);
  // Formats the opened camera's own model, with MiscCaps as the feature bits; the static version
  // serves records that are not open.
  int FormatModelString(char* out, int withLine) const;
  static ZR_ERROR SetCameraIPAddress(uint32_t cameraId, int ip, int mask);
  static ZR_ERROR SetNetworkAdapterIPAddress(int ip);
  void GetIRIGString(char* out) const;
  // The cached IRIG block (128 bytes) of the last read in IRIG sync mode.
  const uint8_t* IrigBlock() const { return m_irig; }

  // ---- Image path ----
  void InitFrameStructure(ZR_FRAME& frame);
  ZR_ERROR ReadLiveImage(int timeoutMs);
  ZR_ERROR LiveWhileRec();
  ZR_ERROR ReadMemory(uint64_t address, int frame);
  // ReadMemory into a buffer of the caller's of `bytes` bytes instead of the raw buffer, which
  // it leaves alone; the buffer must hold a frame request of the current settings, and bytes
  // past the request are zeroed. Not in video-output mode, whose frames go to the video.
  ZR_ERROR ReadMemoryInto(uint64_t address, int frame, uint8_t* buffer, size_t bytes);
  ZR_ERROR ReadMemoryAndConvert(uint64_t address, int frame, uint8_t* out, int srcDepth, int dstDepth,
                                int count);
  void ReadChangingValues();
  void ConvertToARGB(void* dst, const void* src, int w, int h, int depth, int extraShift) const;
  void RefreshQImageBuffer();
  void GetImageInfo(int* w, int* h, int* depth);
  int GetImageSizePels();
  int GetExtPixDepth();
  void SetExtPixDepth(int index);
  int GetMaxExtPixDepth(int a, int b) const;
  static void Histogram(const uint8_t* data, int w, int h, int depth, int tables, int yuv, _HISTO_TBL* tbl);
  void Histogram(int tables, int yuv, _HISTO_TBL* tbl);
  static void Average(const uint8_t* data, int w, int h, int depth, int channels, int* mean, double* deviation);
  int GetAverageValuesFromARGB(int x, int y, int size, double* rgb);
  int WhiteBalance(int x, int y, int* gains);
  int ReadAverageValueFromARGB(int x, int y, int w, int h, int imageWidth, int imageHeight);
  void ComputeMotionTriggerReference(int x, int y, int w, int h);
  int GetMotionTriggerCondition(int mode, int thresholdPercent, int x, int y, int w, int h, int& level);

  // Null until the first Configure. Fetch the pointer again after each Configure, which may have
  // replaced the buffer.
  uint8_t* RawBuffer() { return m_raw; }
  uint8_t* DisplayBuffer() { return m_display; }
  int BufferPixels() const { return m_bufferPixels; }
  // Can exceed 6 bytes per pixel when exposure pairs are, or were, in use.
  size_t RawBufferBytes() const { return m_rawBytes; }

  // ---- Resolution, windows and rates ----
  ZR_ERROR SetROI(int& x, int& y, int& w, int& h);
  ZR_ERROR SetROI(int& w, int& h);
  void GetROI(int* x, int* y, int* w, int* h);
  void SetHDROI(int hdRoi, int zoom, int roiMode, int x, int y, int w, int h);
  void SetHDROI(int hdRoi);
  void GetDigitalZoomROI(int* x, int* y, int* w, int* h);
  void ConvertDigitalZoomROI(int zoomIndex, int* w, int* h) const;
  void ConvertDigitalZoomROI(int to, int from, int* x, int* y, int* w, int* h) const;
  bool GetFixedRoi(int i, int* w, int* h, int* kind) const;
  // Valid indexes into the fixed list run from 0 to this count less one.
  int GetFixedRoiCount() const { return m_fixedCount; }
  int GetExtendedRoiCount() const;
  void GetExtendedROISize(int index, int* x, int* y, int* w, int* h);
  static void ValidateROI(int& x, int& y, int& w, int& h, int maxW, int maxH);
  void ValidateAE(int& x, int& y, int& w, int& h, int maxW, int maxH);
  void ValidateMT(int& x, int& y, int& w, int& h, int maxW, int maxH);
  int GetRate();
  void SetRate(int fps);
  bool CheckRate(int& fps);
  int ComputeMaxRate();
  int ComputeMaxRate(int w, int h, int hdRoi, int zoom, int roiMode);
  bool CheckExposure(int& exposure, int period);
  // An exposure (ns) brought between the camera's shortest and EXPOSURE_MAX.
  int FitExposure(int ns);
  void SetOptimalImageZoom(int enable, int displayW, int displayH);
  int AlignmentStep() const;

  // ---- Downloads ----
  static void SetImagesFolder(const QString& folder);
  static QString GetImagesFolder();
  bool CreateDownloadSubFolder(QString& name);
  void RestoreDownloadFolder();
  bool CreateCurrentDownloadFolderName(bool useCameraName, QString& name);
  ZR_ERROR DownloadRawImage(uint64_t address, int frame, int seq, int total, bool useCameraName, QString& name);
  ZR_ERROR DownloadJpegImage(uint64_t address, int frame, int seq, int total, bool useCameraName, QString& name);
  ZR_ERROR StartDownloadToHDMI(uint64_t address, int frames, int first, int last);
  void StopDownloadToHDMI();
  QString CurrentDownloadPath() const { return m_downloadPath; }

 protected:
  void BuildFixedResolutionList();
  void ValidateWindow(int& x, int& y, int& w, int& h, int maxW, int maxH, int minSteps);
  bool ScaleWindow(int& x, int& y, int& w, int& h);
  bool WindowInImage(int x, int y, int w, int h) const;
  int PixelLuma(int index) const;
  // Configure uses it as the lower limit for the raw buffer, so it has to agree with what
  // InitFrameStructure announces.
  size_t RequestBytes();

  // Zeroed by the constructor and replaced as a whole by Open.
  _ZR_ENUMITEM m_item;
  uint8_t* m_raw = nullptr;
  uint8_t* m_display = nullptr;
  // Together with m_rawBytes this describes the present buffers. Configure compares both to decide
  // on reallocation, so code that replaces a buffer must update them too.
  int m_bufferPixels = 0;
  size_t m_rawBytes = 0;
  int m_live = 0;
  int m_recStarted = 0;
  int m_open = 0;
  int m_extPixDepth = -1;
  // True for HDMI modes above 2; set by both SetVideoOutput and GetVideoOutput.
  bool m_videoOutput = false;
  int m_autoExposure = 0;
  uint32_t m_autoExposureValue = 0;
  uint64_t m_motionSum = 0;
  int m_motionPixels = 0;
  // Owned by the object and freed in the destructor; Configure does not touch it.
  uint16_t* m_motionRef = nullptr;
  int m_lowLight = 0;
  // 0 means none chosen yet, and SetLowLight then uses its 30 ms default.
  uint32_t m_lowLightExposure = 0;
  // Normal exposure and, below, normal period while low light is on; 0 means nothing to restore.
  uint32_t m_savedExposure = 0;
  uint32_t m_savedPeriod = 0;
  int m_syncIn = 0;
  // In nanoseconds; 0 or less counts as unknown, and GetExternalRateValue then gives 100.
  int m_extPeriod = 0;
  int m_disabled = 0;
  int m_colorTable = 0;
  // Set by Open to the live buffer's size, which is the address where recordings begin.
  uint64_t m_recStart = 0;
  uint8_t m_alpha = 255;
  QString m_savedDownloadFolder;
  QString m_downloadPath;
  // Three parallel arrays: one index gives the width, height and kind of the same entry. They have
  // room for 32 entries.
  int m_fixedW[32] = {};
  int m_fixedH[32] = {};
  int m_fixedKind[32] = {};
  int m_fixedCount = 0;
  // Starts as zeros, which lack the "KVN" tag, so GetIRIGString gives an empty text until a block
  // has been stored.
  uint8_t m_irig[128] = {};

  // Static, so one folder setting is shared by all cameras in the process.
  static QString s_downloadFolder;
};
