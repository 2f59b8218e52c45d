// CKvnCamera: the driver's object for one open camera or RAW recording. A pointer to it
// is the camera handle of the C interface.
//
// The class is not polymorphic. Its state is grouped in sections below (identity,
// constants and blocks, parameter words, request queue, recording, calibration and
// read-out buffers, callbacks); each group of operations is implemented in its own
// source file:
//   ZrCameraSettings.cpp  default block, validation, refresh, flag-word and tone rules
//   ZrCameraParams.cpp    parameter get/set/attributes and the parameter table
//   ZrCameraInfo.cpp      camera information keys
// Open, close, status, recording, read-out and calibration add their own files, in the
// driver's folders camera/, readout/, calibration/ and raw/.
#pragma once

#include <atomic>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <mutex>
#include <vector>

#include "ZirraDrv.h"
#include "ZrEnumItem.h"
#include "ZrParams.h"
#include "ZrSettings.h"
#include "Xdr.h"

class CWPort;
struct RAW_DOWNLOAD;
struct RAW_GEOMETRY;
struct ZR_FRAME;

// Per-camera copy of the default DAC words of the camera's model: the model's
// process-wide table, overlaid with the camera's own vendor values when it has them.
struct _CAMERA_DAC_DEFAULTS {
  uint32_t Dac[4][20];   // per gain step
  uint32_t Extra[4][8];  // extra words per gain step (Kd, Kh, Ue models)
  uint32_t Max[20];      // largest value of each DAC word
};

class CKvnCamera {
public:
  CKvnCamera();
  ~CKvnCamera();
  CKvnCamera(const CKvnCamera&) = delete;
  CKvnCamera& operator=(const CKvnCamera&) = delete;

  // ======================================================================
  // Open, close, status and announcements
  // ======================================================================
  ZR_ERROR Open(_ZR_ENUMITEMEX* item, CWPort* port);
  ZR_ERROR Close();
  ZR_ERROR GetStatus(uint32_t* busy, uint32_t* state, uint32_t* errorCode, uint32_t* playback,
                     uint32_t* propBlocks);
  uint32_t GetHardwareErrorCode();
  ZR_ERROR Reset();
  ZR_ERROR Attach();
  ZR_ERROR SetAnnouncementCallback(ZR_ANNOUNCEMENT_CALLBACK callback, void* ctx);
  void SendAnnouncement(const char* word, uint32_t ipAddress);
  void EnableDiagnosticTrace(const char* path, int level);
  // (ZrCameraOpen.cpp) the camera ID that tags this camera's trace lines; the open flag.
  uint32_t CameraId() const { return m_EnumItem.CameraID; }
  bool IsOpen() const { return m_EnumItem.InUse != 0; }
  // Work buffers and the image library's slot for this camera; 1 done, 0 failed (nothing
  // kept). FreeCameraBuffers frees every buffer member, calibration buffers included.
  void FreeCameraBuffers();
  // Status and control primitives used by open, status and reset (and the recording code).
  ZR_ERROR CameraStatus(uint32_t& status);
  ZR_ERROR CameraReset();
  ZR_ERROR CameraMemorySize(uint64_t& size);
  // The port lock taken through PortLock by the calling thread (Reset, Attach and Abort
  // release a lock only when their own thread holds it).
  bool PortLockHeldByCaller() const;

  // The port lock for one scope: taken with a time-out, released by the destructor, and
  // recorded as held by the calling thread meanwhile.
  class PortLock {
  public:
    PortLock(CKvnCamera& camera, uint32_t timeoutMs);
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;
    bool Held() const { return m_bHeld; }
    uint32_t WaitStatus() const { return m_nWait; }  // 3: timed out
  private:
    CKvnCamera& m_Camera;
    bool m_bHeld = false;
    uint32_t m_nWait = 1;
  };

  // ---- Request-queue frame (ZrQueue.cpp); the request kinds are served by QueueServeNode ----
  // Creates the queue lock and the server thread (suspended until the first request).
  ZR_ERROR StartQueueServer();
  // Sets the stop flag, wakes the server and waits until it has ended (never forced), then
  // completes every request still queued with 17 and destroys the lock.
  void StopQueueServer();
  // Appends a request and wakes the server. 0, or 7 for a type the queue does not know,
  // 10 when the queue is not running.
  ZR_ERROR QueueAdd(uint32_t type, void* data, ZR_COMPLETION_CALLBACK callback, uint32_t flags,
                    void* ctx);
  // Drops every queued request without calling back (a request being served finishes).
  void QueueAbort();
  // Serves the first request: 1 when requests remain, 0 when the queue is empty.
  int QueueServe();
  // Work of one request; *again = true keeps it queued to be examined again later.
  ZR_ERROR QueueServeNode(uint32_t type, void* data, bool* again);
  static long QueueServerFunc(void* camera);

  // ======================================================================
  // Queued requests and recording control (ZrQueue.cpp, ZrCameraRecord.cpp)
  // ======================================================================
  // Queues the caller's block (kept, not copied) to be made active by the server: 0, or
  // QueueAdd's failure.
  ZR_ERROR QueueSettings(_ZR_SETTINGS* s, ZR_COMPLETION_CALLBACK callback, uint32_t flags, void* ctx);
  // Queues a wait until the camera is free and a one-frame grab into the caller's record:
  // 7 without a buffer or a frame count, 13 when the buffer is below count x image size.
  ZR_ERROR QueueFrame(ZR_FRAME* frame, ZR_COMPLETION_CALLBACK callback, uint32_t flags, void* ctx);
  // Starts a recording into camera memory and queues its watch, which calls back when the
  // camera has ended it. frames 0 and frames below preTrigger are refused with 7.
  ZR_ERROR StartMemoryGrab(uint32_t addrLow, uint32_t addrHigh, uint32_t frames, uint32_t preTrigger,
                           ZR_COMPLETION_CALLBACK callback, uint32_t flags, void* ctx);
  // The camera command of a recording start, under the port lock.
  ZR_ERROR CameraRecord(_CAMERA_FILE* file, int64_t address, uint32_t frames, uint32_t preTrigger,
                        uint32_t flags);
  ZR_ERROR StopMemoryGrab(uint32_t* frames);
  ZR_ERROR Abort();
  ZR_ERROR Trigger();
  ZR_ERROR Live(uint32_t on);
  ZR_ERROR CameraReadTriggerPosition(int64_t& address, uint32_t& position, uint32_t& timeSteps);
  ZR_ERROR ReadTriggerPosition(uint32_t* addrLow, uint32_t* addrHigh, uint32_t* position, uint32_t* timeNs);
  // Polls CameraAvailable until the camera is free (0) or fails (10); after ms of busy
  // answers stops the camera and gives 14 (or the stop's failure).
  ZR_ERROR CameraWait(uint32_t ms);
  // Older types: control word 1 (stop), under the port lock unless locked; newer types 0.
  ZR_ERROR CameraStop(int locked);
  // Control path of the older families: 1 written, 0 failed.
  int Write(const void* data, uint32_t bytes);
  // Work of the recording watch and of the one-frame grab (queue server thread).
  ZR_ERROR ServeRecordingWatch(bool recording, bool* again);
  ZR_ERROR WatchRecording(bool recording, bool* again);
  // The camera state of the newer types read now (status word bits 16-31), under the port
  // lock; 10 when the status was not read, 11 when the lock was not had.
  ZR_ERROR ReadCameraState(uint32_t& state);
  // Ends a watched recording that the camera lost (restarted while it recorded): idle, no
  // recorded data, 15.
  ZR_ERROR LostRecording();
  // After a start command whose answer did not come (or was refused): asks the camera what it
  // now is. 0 when it records (the start took; wasFree: it was free before, so the recording
  // is this start's), else 10, with the camera stopped so that nothing runs that the caller
  // was told did not start. The port lock is held by the caller.
  ZR_ERROR StartFollowUp(bool wasFree, bool* idle = nullptr);
  ZR_ERROR ServeFrameGrab(ZR_FRAME* frame, bool* again);
  // Grabs frame->frameCount live frames now (frame requests).
  ZR_ERROR SynchGrab(ZR_FRAME* frame, uint32_t timeoutMs);
  // The family DAC check before a recording start; 2 when the model has none built.
  ZR_ERROR CheckDACsBeforeRecord();
  // Reads the latest frame index into the camera file and FirstFrameIdx (with the old-design
  // P correction); 10 when the read failed. The port lock is held by the caller.
  ZR_ERROR ReadLatestFrameIndex();

  // ======================================================================
  // Settings read back from cameras and stored records (ZrCameraReadBack.cpp)
  // ======================================================================
  ZR_ERROR ConvertConfigStruct(const void* record, _CAMERA_SETTINGS* s);
  void FixCameraResolutionAndRecordMode(_CAMERA_SETTINGS* s, uint32_t outWidth, uint32_t outHeight);
  ZR_ERROR GetSettingsArrayFromCamera(_ZR_SETTINGS* array, uint32_t* count);

  // ======================================================================
  // Settings block (ZrCameraSettings.cpp)
  // ======================================================================
  ZR_ERROR GetDefaultSettings(_ZR_SETTINGS* s);
  ZR_ERROR GetSettings(_ZR_SETTINGS* s);
  // Clamps and completes s in place: 0 when nothing had to change, 4 when something did.
  ZR_ERROR ValidateSettings(_ZR_SETTINGS* s);
  // Makes s the active block and programs the camera.
  ZR_ERROR RefreshSettings(_ZR_SETTINGS* s);

  // Builds the default block from the identity, the constants and the per-camera DAC
  // defaults; called by Open once those are known. Reads the camera's own filter
  // values through the port on new-design cameras.
  void BuildDefaultSettings();
  // Fills the per-camera DAC defaults from the model's table; vendorDacs (vendor record
  // words 12-91, 20 per gain step) replaces them when it is not all zero. The model's
  // process-wide table is never changed.
  void LoadDacDefaults(const uint32_t* vendorDacs);
  // Validation steps that also run on signed blocks before they become active; each
  // returns true when it had to correct s.
  bool ReapplyBinning(_ZR_SETTINGS* s);
  bool ValidateRoi(_ZR_SETTINGS* s);
  bool ValidatePixDepth(_ZR_SETTINGS* s);
  // The fields that size a frame read, a write or an allocation (exposure mode, binning,
  // format, Plus, pre-trigger count, output zoom, JPEG mode) brought into their ranges; the
  // two-exposure flag follows the exposure mode. The region and the depth have steps of their
  // own (ReapplyBinning, ValidateRoi, ValidatePixDepth). True when any changed.
  bool BoundSizingFields(_ZR_SETTINGS* s);

  // ======================================================================
  // Camera parameters (ZrCameraParams.cpp)
  // ======================================================================
  ZR_ERROR GetParameterAttribute(_ZR_SETTINGS* s, uint32_t id, uint32_t attr, uint32_t* out);
  ZR_ERROR SetParameter(_ZR_SETTINGS* s, uint32_t id, uint32_t value);
  ZR_ERROR GetParameter(_ZR_SETTINGS* s, uint32_t id, uint32_t* out);
  // The set behaviour of a parameter without the unknown, read-only and range checks;
  // validation applies its corrections through it.
  ZR_ERROR StoreParameter(_ZR_SETTINGS* s, uint32_t id, uint32_t value);
  // One port-side parameter; a read whose answer is lost or refused is asked again, up to
  // kPortReadTries reads in all. 10 when there is no port or every read failed (*out
  // unchanged: a failed read never yields a value).
  ZR_ERROR ReadPortWord(uint32_t id, uint32_t* out);
  static constexpr uint32_t kPortReadTries = 2;
  ZR_ERROR GetBoardTemperature(uint32_t* out);

  // ======================================================================
  // Camera information (ZrCameraInfo.cpp)
  // ======================================================================
  ZR_ERROR GetInfo(uint32_t key, uint32_t* value1, uint32_t* value2);
  ZR_ERROR SetInfo(uint32_t key, uint32_t low, uint32_t high);

  // ======================================================================
  // Identity helpers: the discovery record and the values kept since open
  // ======================================================================
  uint32_t Type() const { return m_EnumItem.CameraType; }
  uint32_t SubModel() const { return m_EnumItem.SubModel; }
  uint32_t Revision() const { return m_EnumItem.Revision; }
  uint32_t CfwVersion() const { return m_EnumItem.CfwVersion; }
  uint32_t Cfw2Version() const { return m_EnumItem.Cfw2Version; }
  uint32_t LinkType() const { return m_EnumItem.LinkType; }
  bool NewDesign() const { return m_EnumItem.NewDesign != 0; }
  bool ColourSensor() const { return m_EnumItem.SensorType == 1; }
  bool GigaEthernet() const { return m_EnumItem.Gigabit != 0; }
  bool CalibrationMode() const { return m_CameraFile.CalibrationMode != 0; }
  bool Super1024() const { return m_CameraFile.Super1024 != 0; }
  uint32_t VendorOption() const { return m_CameraFile.VendorOption; }
  uint32_t SensorWidth() const { return m_CameraFile.SensorWidth; }
  uint32_t SensorHeight() const { return m_CameraFile.SensorHeight; }
  _CAMERA_SETTINGS* Active() { return &m_CameraFile.Settings; }
  // One byte / one bit of the firmware-information block.
  uint8_t FwInfoByte(unsigned index) const { return index < sizeof(m_abFwInfo) ? m_abFwInfo[index] : 0; }
  bool FwInfoBit(unsigned index, unsigned bit) const { return (FwInfoByte(index) >> bit) & 1u; }
  // ZR_INFO values the other operations ask for internally.
  uint32_t InfoPlus() const;         // ZR_INFO PLUS
  uint32_t InfoSnsPixDepth() const;  // ZR_INFO SNS_PIX_DEPTH
  uint32_t InfoXdrSupport() const;   // ZR_INFO XDR_SUPPORT
  uint32_t MinExposureNs() const { return m_CameraFile.MinExposureNs; }
  uint32_t ClockHz() const { return m_CameraFile.SensorClock; }
  uint32_t StepClocks() const { return m_CameraFile.StepClocks; }
  // Largest exposure of the model in ns (Steps2NS of the maximum step count).
  uint32_t ModelMaxExposureNs() const;

  // ======================================================================
  // Operations of other parts of the driver that the settings, parameter and
  // information code calls.
  // ======================================================================
  // Period and exposure
  uint32_t ComputeMinPeriod(_CAMERA_SETTINGS* s, int clockChoice);
  void ComputeClockSpeed(uint32_t periodNs, _CAMERA_SETTINGS* s);
  int CameraCheckPeriodAndExposure(_CAMERA_SETTINGS* s, uint32_t& periodSteps);
  int CameraGetRealPeriodAndExposure(uint32_t& periodSteps, uint32_t& exposureSteps);
  int ComputeMaxExposure(_CAMERA_SETTINGS* s);
  uint32_t ComputeSecondExposure(_CAMERA_SETTINGS* s);
  int IsOverlapMode();
  void CorrectSyncFirstWait();
  // Writing settings to the camera
  int CameraWriteSettings(_CAMERA_SETTINGS* s);
  void WriteClockSpeedRegisters(_CAMERA_SETTINGS* s);
  int CameraSetDACs(uint32_t* values, int reset);
  int SendBkgGain();
  void SetResizerFlag(_CAMERA_SETTINGS* s);
  int CameraSetSensorReg();
  void ComputeWEDRRatio(_CAMERA_SETTINGS* s);
  // Auto exposure and motion trigger
  void CheckAEParameters(_CAMERA_SETTINGS* s);
  void CheckMTParameters(_CAMERA_SETTINGS* s);
  uint32_t CalculateAECurrentLuma();
  uint32_t ReadAECurrentExposure();
  // Frame sizes and capacities
  uint32_t ComputeMagnificationFactor(_CAMERA_SETTINGS* s);
  uint32_t ComputeFrameSize(_CAMERA_SETTINGS* s, int fullSensor);
  uint32_t ComputeFrameSourceSize(_CAMERA_SETTINGS* s);
  uint32_t ComputeLiveBufSize();
  uint32_t ComputeFrameCapacity(_CAMERA_SETTINGS* s);
  uint32_t ComputeMaxDiskFrames(_CAMERA_SETTINGS* s);
  uint32_t ComputeStreamToDiskPeriod(_CAMERA_SETTINGS* s);
  // Frame requests
  uint32_t ComputeImageSizeInBytes();
  void CreateLookupTable(_CAMERA_SETTINGS* s);
  // Request queue and recording control. The status word read, when asked for, is left in
  // *status (0 when none was read).
  ZR_ERROR CameraAvailable(uint32_t* status = nullptr);
  // Settings read back from cameras and stored records; camera storage
  ZR_ERROR GetSettingsFromCamera(_ZR_SETTINGS* s);
  ZR_ERROR ReadSettingsFromFlash(_ZR_SETTINGS* s);
  // Calibration services of the driver
  int AllocCameraBuffers();
  void FreeWorkBuffers();  // work buffers A, B and C, however they were allocated
  int AllocAndResetMultiPSCBuffers(int allocate, int plus, int fromCamera);
  uint32_t ComputeBackgroundIndex(uint32_t periodSteps, uint32_t unused, uint32_t& offset,
                                  uint32_t& extraWidth);
  ZR_ERROR SetNotificationCallbackEx(ZR_NOTIFICATION_CALLBACK_EX callback, void* ctx);
  ZR_ERROR LoadCalibrationBuffer(uint32_t type, uint32_t index, uint32_t bytes, int save, int alternate,
                                 void* data);
  int AcquireCurrentBkg(ZR_PROGRESS_CALLBACK progress, void* ctx);
  int AcquireCurrentPSC(ZR_PROGRESS_CALLBACK progress, void* ctx);
  ZR_ERROR LoadCalibrationFile();
  ZR_ERROR CopyFileFromFlash(ZR_PROGRESS_CALLBACK progress, void* ctx);
  ZR_ERROR AbortNoiseReductionOperation();
  ZR_ERROR PixelSensitivityCorrection(ZR_PROGRESS_CALLBACK progress, void* ctx);
  ZR_ERROR CopyFileToFlash(ZR_PROGRESS_CALLBACK progress, void* ctx);
  ZR_ERROR CalibrateNoiseReduction(ZR_PROGRESS_CALLBACK progress, void* ctx);
  // ---- Calibration runs and their buffers (ZrCalibrate.cpp, ZrCalibratePSC.cpp) ----
  // Operation type 0 / 200 dark frames, 3 / 4 current-conditions background / PSC, 5 reset;
  // the two-argument form runs type 0.
  ZR_ERROR CalibrateNoiseReduction(ZR_PROGRESS_CALLBACK progress, void* ctx, uint32_t type);
  // Noise, coefficient, current-conditions, ADC-offset and multi-point buffers of the model
  // (part of AllocCameraBuffers); 1 done, 0 an allocation failed (every calibration buffer freed).
  int AllocCalibrationBuffers();
  // Bytes of one noise frame (F) and elements of one coefficient frame (E) of this camera,
  // in 64 bits; 0 for a model without a defined size.
  uint64_t CalNoiseFrameBytes() const;
  uint64_t CalCoeffFrameElements() const;
  // Progress report (step m_nCalStep of m_nCalSteps, then the step advances) and the extended
  // notification of a calibration point.
  void CallbackProgress();
  void CallbackEx(int operation, int point, int single, uint32_t frames, uint32_t value);
  ZR_ERROR AcquireNoiseData();
  // Q10 gains that lift every sample of average to the frame's bright level; 1 computed, 0 no
  // level found (every gain 1024).
  int ComputeCoefficients(const uint16_t* average, uint16_t* coeff, uint32_t width, uint32_t height, int colour);
  // Records 2^shift + 16 frames and averages 2^shift of them into average (pixels samples);
  // frames are read into frameBuf (frameBytes of room). 0, or the first failure.
  ZR_ERROR AcquireAndAverage2(uint8_t* frameBuf, uint64_t frameBytes, uint16_t* average, uint32_t shift,
                              uint64_t pixels, uint32_t depth);
  void ComputeBackgroundGain(const uint16_t* frame, uint64_t count);
  ZR_ERROR ResetCurrentCal();
  // 2^shift single-frame grabs averaged into average (pixels samples); frames are read into
  // frameBuf (frameBytes of room). 0, or the first failure.
  ZR_ERROR AcquireAndAverage1(uint8_t* frameBuf, uint64_t frameBytes, uint16_t* average, uint32_t shift,
                              uint64_t pixels, uint32_t depth);
  // Bright level of grabs single-frame grabs (the highest level with 600 samples at or above
  // it); 0 when no grab succeeded or a grab has fewer than 600 samples.
  uint16_t ComputeMaxValue(uint32_t grabs, uint8_t* buf, uint64_t bufBytes, uint32_t count, uint8_t bits);
  // Type 21: the three coefficient frames of predefined region r (slots 3r..3r + 2), each from
  // two exposures spliced at the shutter line.
  ZR_ERROR KdSensitivity(uint32_t r, uint8_t* scratch, uint64_t scratchBytes, uint16_t* average, uint16_t* second);
  // Multi-point coefficient frames of levels levels from the reference frames.
  void BuildPSCCoefficients(int levels, int width, int height);
  // Sends section 4 or 5 of the current-conditions file to the camera in 1536-byte chunks:
  // 1 sent (or stopped by an abort: m_bAbortCal set), 0 the file could not be converted, read
  // or buffered, or the camera refused a chunk.
  int UploadCurrCalibFile(uint32_t serial, uint32_t type, uint32_t section, uint32_t width, uint32_t rows,
                          uint32_t x);
  // Writes the noise set (Plus set with m_bPlusCal) / the coefficient set to the calibration
  // file; true when written.
  bool SaveNoiseSet();
  bool SaveCoeffSet();
  // Current-conditions frames to the file and, where the camera takes them, to the camera:
  // 0, 1 when saving or the upload failed, 17 when the upload was aborted.
  ZR_ERROR SaveCurrentSet(uint32_t section, uint32_t bytesPerSample, uint32_t frames);
  // Period and exposure tables of the calibration runs, per camera (chosen at open; the type-11
  // run replaces the Kc periods of its camera only).
  uint32_t m_anPerKd[96]{};   // ns
  uint32_t m_anExpKd[96]{};   // us
  uint32_t m_anPerKc[6]{};    // ns
  uint32_t m_anPerKcP[6]{};   // ns
  void InitCalibrationTables();
  // Set while a pixel-sensitivity run owns the camera: single-frame grabs and memory previews
  // are refused meanwhile.
  uint32_t m_bGrabBusy = 0;
  // The pauses of the calibration runs (settling after a settings write, after a recording,
  // between slow reads) go through CalSleep: the system sleep, or m_pfnCalSleep when set (a
  // simulated camera needs no settling time, so its tests replace it).
  void CalSleep(uint32_t ms);
  void (*m_pfnCalSleep)(void* user, uint32_t ms) = nullptr;
  void* m_pCalSleepUser = nullptr;
  ZR_PROGRESS_CALLBACK m_pfnCalProgress = nullptr;
  void* m_pCalProgressUser = nullptr;
  uint32_t m_nCalSteps = 0;           // total announced with every report (m_nCalStep: the next step)
  std::atomic<uint32_t> m_bAbortCal{0}; // set from another thread to stop a running calibration
  uint32_t m_bCurCalAcquire = 0;      // a current-conditions acquisition in the camera's geometry runs
  // Frame readers of the older families. exposureIndex: -1 calibration sample (no dark or
  // sensitivity correction), else 0 or 1 (second exposure of a pair); live: grab or preview
  // read; preview: preview during a recording; flags: any bit asks for the raw bytes.
  // dstBytes: room at dst (0 = m_nReadDstBytes, or unknown); nothing beyond it is written (13).
  // Type 1: ZRa (revision 0-1) and ZRaC (revision 2 and later).
  ZR_ERROR CameraReadDataZRa(_CAMERA_FILE* file, uint64_t address, void* dst, int exposureIndex, int live,
                             uint32_t flags, uint64_t dstBytes = 0);
  ZR_ERROR CameraReadDataZRaC(_CAMERA_FILE* file, uint64_t address, void* dst, int exposureIndex, int live,
                              int preview, uint32_t flags, uint64_t dstBytes = 0);
  // Frame-grabber types 6-8 (address: the frame number); 14 when the image read timed out.
  ZR_ERROR CameraReadDataJ(_CAMERA_FILE* file, uint64_t address, void* dst, int exposureIndex, int live,
                           int preview, uint32_t flags, uint32_t timeoutMs, uint64_t dstBytes = 0);
  // Types 12-17 (address: the frame index); leaves the frame's border block in m_abBorder.
  ZR_ERROR CameraReadDataQF(_CAMERA_FILE* file, uint64_t address, void* dst, int live, uint32_t flags,
                            uint64_t dstBytes = 0);
  // P family of the old design (types 18-20, 23, 25); new-design cameras go on to CameraReadDataK.
  // dstBytes: room at dst (0 = the request's output image); nothing beyond it is written.
  ZR_ERROR CameraReadDataP(_CAMERA_FILE* file, uint64_t address, void* dst, int exposureIndex, int live,
                           int preview, uint32_t flags, uint32_t timeoutMs, uint32_t readBytes,
                           uint64_t dstBytes = 0);
  // Types 2-5 and every type without a reader of its own.
  ZR_ERROR CameraReadDataOthers(_CAMERA_FILE* file, uint64_t address, void* dst, int exposureIndex, int live,
                                int preview, uint32_t flags, uint64_t dstBytes = 0);
  // Per-model DAC checks before a recording or a grab (force: the ZR models' flag).
  ZR_ERROR CameraCheckDACsZRa(int force);
  ZR_ERROR CameraCheckDACsZRb(int force);
  ZR_ERROR CameraCheckDACsZRce(int force);
  ZR_ERROR CameraCheckDACsKa();
  ZR_ERROR CameraCheckDACsKb();
  ZR_ERROR CameraCheckDACsKc();
  ZR_ERROR CameraCheckDACsPb();
  ZR_ERROR CameraCheckDACsPc();
  ZR_ERROR CameraSetMemoryCounters(int mode, int64_t start, int64_t end, int count);
  ZR_ERROR CameraSetTimingRegs();
  int OpenFlashMemory();
  ZR_ERROR FlashMemoryOperation(uint32_t op, uintptr_t a, uintptr_t b, uintptr_t c, uint32_t d);
  ZR_ERROR WriteUserDataToFlash(uint32_t area, uint32_t id, uint32_t bytes, void* data);
  ZR_ERROR ReadUserDataFromFlash(uint32_t area, uint32_t id, uint32_t* bytes, void* data);
  ZR_ERROR GetAddressList(uint32_t first, uint32_t count, uint64_t* addresses, int noWrap);
  ZR_ERROR ReadBorderData(void* dst, uint32_t bytes);
  ZR_ERROR ReadWriteADCMemory(int write, void* data, uint32_t bytes, int index);
  ZR_ERROR ResetADCMemory();
  int FindKbShutterLinePos(const uint8_t* frame, uint32_t stride, uint32_t height, uint32_t& row,
                           int corrections[2]);
  int CameraRemoveKPcRow(uint16_t* frame, uint32_t width, uint32_t height, int unused);
  int CameraRemoveKdeRow(uint16_t* frame, uint32_t width, uint32_t height, int enable);
  // Row and shutter-line repairs of the older sensors (8-bit Wc/Jc, 10-bit Pb/KPc, 12-bit Kde).
  int CameraRemoveWcRow(uint8_t* frame, uint32_t width, uint32_t height, int colour, int adjust, int darken);
  int CameraRemoveJcRow(uint8_t* frame, uint32_t width, uint32_t height, int colour);
  int CameraRemoveJcRowO2(uint8_t* frame, uint32_t width, uint32_t height, int colour);
  int ComputePbShutterLinePosition(uint16_t* frame, uint32_t width, uint32_t height, int& line);
  void RemovePbShutterLine(uint16_t* frame, uint32_t width, uint32_t height, int line);
  int FindKdShutterLinePos(uint32_t width, uint32_t height, int lines[2]);
  // Subtracts the frame-grabber read-out overhead of types 6-8 from a period step count.
  void AdjustJPeriod(uint32_t& periodSteps);
  // Minimum of CMP_RATIO for this camera.
  uint32_t ComputeMinCmpRatio();


  // ======================================================================
  // Period, exposure, frame sizes, auto exposure and the settings write:
  // operations used inside those computations (ZrCameraPeriod.cpp,
  // ZrCameraFrameSize.cpp, ZrCameraAutoExp.cpp, ZrCameraWrite.cpp)
  // ======================================================================
  void ComputeRealDimensions(_CAMERA_SETTINGS* s, uint32_t& width, uint32_t& height);
  uint32_t ComputeSensorFrameSize();
  void ComputeJpegSize(_CAMERA_SETTINGS* s, int width, int height);
  void CorrectMTAEWindow(uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h);
  int CameraWriteAERegisters();
  int SetMTConfigurationAndStart(_CAMERA_SETTINGS* s);
  int WriteFilteringRegisters();
  int SendResizeRegisters(uint32_t width, uint32_t height);
  int WriteResizeRegisters();
  int SetIRIGSyncParameters();
  int CorrectIRIGSyncRegisters();
  void SetSyncInPolarity();
  void SetSyncInDebounce();
  uint32_t CorrectBayerOffset(uint32_t pattern, uint32_t plus, uint32_t roiX, uint32_t roiY);
  int ReadWriteSensorRegs(uint32_t write, void* buffer, uint32_t bytes);
  int ReadWriteSensorRegister(int write, uint32_t reg, uint32_t* value);
  int SetPllPhase(uint32_t a, uint32_t b);
  int EnableRawMode(int mode, int apply, int dropResize);
  void SetWEDRPixelDepth(uint32_t pixDepth);
  // Word n of the sensor register image read at open.
  uint32_t SensorRegWord(unsigned n) const;
  void SetSensorRegWord(unsigned n, uint32_t v);
  // Memory unit of the firmware-information block (32-bit word at byte 96; 0 = not given).
  uint32_t MemoryUnit() const;

  // ======================================================================
  // Frame finishing and frame requests (ZrCameraProcessed.cpp, ZrCameraFinish.cpp,
  // ZrCameraFrames.cpp)
  // ======================================================================
  // The finishing continuations of the reader (CameraProcessedFrame, CameraFinishFrame) are
  // declared with the reader above; the helpers they and the frame requests share:
  // The active colour matrix in row order Wb11 ... Wb33 (corrected for the TW types).
  void MakeWhiteBalanceMatrix(uint32_t out[9]);
  // Maps every sample through the camera's look-up table (read from the port); the port's
  // code when the table cannot be read (image unchanged), else 0.
  int ApplyLookupTableRaw(uint8_t* image, int width, int height, int bits);
  // Merges the two images of an EDR or XDR read into dst (work buffers 2 and 3); `room` is
  // what the caller's buffer holds from `first` on (first and dst lie in it). False when the
  // pair does not fit the work buffers or the merged image does not fit the room.
  bool GenerateWEDRImage(uint8_t* first, uint8_t* second, uint32_t width, uint32_t height,
                         uint32_t bytes, uint8_t* dst, uint32_t outBits, uint64_t room = ~uint64_t{0});
  // Frame requests of the C interface.
  ZR_ERROR MemoryPreview(ZR_FRAME* frame, uint32_t* latestIndex);
  ZR_ERROR ReadMemoryFrame(uint32_t addrLo, uint32_t addrHi, uint32_t index, void* dst, int checkAvailable);
  // ReadMemoryFrame into a destination of known room (13 when it cannot hold the images).
  ZR_ERROR ReadMemoryFrameInto(uint32_t addrLo, uint32_t addrHi, uint32_t index, void* dst,
                               uint64_t dstBytes, int checkAvailable);
  ZR_ERROR ReadToVideo(uint32_t addrLo, uint32_t addrHi, uint32_t index);
  ZR_ERROR VideoPlayback(uint32_t mode, uint32_t addrLo, uint32_t addrHi, uint32_t frames, uint32_t from,
                         uint32_t to);
  // Bytes one request of the active settings writes: images per frame x image size (64 bits).
  uint64_t ComputeRequestBytes(uint32_t frameCount);
  void CheckAndResize(int colour, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int bits,
                      int pattern, uint8_t* data, uint8_t* work);
  void ApplyLookupTable(uint8_t* image, int width, int height, int bitsPerPixel);
  // Installs a user table: 0, 7 for a null or empty table, 10 when the camera refused it.
  ZR_ERROR LoadLookupTable(const uint16_t* table, uint32_t entries);
  // Option flags set at open (firmware-information bits 19, 4, 5 / CFW_VERSION above 123).
  bool OptionFlagA() const;
  // Whether the camera's tone table takes 12-bit samples (user and predefined tables follow).
  bool TwelveBitToneTable(const _CAMERA_SETTINGS& s) const;
  bool OptionFlagB() const;
  bool OptionFlagC() const;
  // Work buffer n (1-3) when it holds at least bytes, else null.
  uint8_t* WorkBuffer(int n, uint64_t bytes);
  // Room in the destination of the frame read in progress (0: not known). Set by the frame
  // requests and by CameraReadDataK from its dstBytes; the finishing never writes past it.
  uint64_t m_nReadDstBytes = 0;
  uint32_t m_bErasedSinceGrab = 0;    // memory erased since the last grab (set by the erase)

  // ======================================================================
  // RAW download (ZrCameraDownload.cpp); storage and low-level access
  // (ZrCameraStorage.cpp)
  // ======================================================================
  // Downloads one frame of a recorded range into a RAW recording; called for seq 0 .. count-1.
  ZR_ERROR FlushMemory(const char* basePath, uint32_t addrLo, uint32_t addrHi, uint32_t frame,
                       uint32_t count, uint32_t seq);
  // One raw frame of at most `bytes` bytes into dst (prefetch: the read also starts the next).
  ZR_ERROR ReadRawImage(int64_t address, uint32_t frameIndex, void* dst, uint32_t bytes, int prefetch);
  // Ends a download that is still running: stops its writer, frees its buffers and removes
  // the files of the incomplete recording. Nothing when no download runs.
  void AbandonRawDownload();
  // What the camera gives that tells one recording in its memory from another: its state and
  // busy bit, its latest frame index, its total of recorded frames and its trigger position
  // and time (where the type reports them).
  struct RecordingIdentity {
    uint32_t state = 0, busy = 0, latest = 0, total = 0, trigPos = 0, trigTime = 0;
    bool totalKnown = false;
  };
  // Reads it under the port lock, each read asked again when its answer is lost: 0, 10 when a
  // read was not answered, 11 when the lock was not had.
  ZR_ERROR ReadRecordingIdentity(RecordingIdentity& id);
  // Whether the camera still holds the recording the running download was set up for: 0
  // held, 15 lost (restarted, idle, recording again, another recording), 10 / 11 not known.
  ZR_ERROR DownloadRecordingHeld();
  // The download checks the camera's recording (cameras of the newer types that keep their
  // own state, on a camera link).
  bool DownloadChecksRecording();
  // The recording's latest frame index and total as the watch read them at its end; false
  // when this object did not see the end of the recording the camera holds.
  bool m_bEndIdentityKnown = false;
  bool m_bEndTotalKnown = false;
  uint32_t m_nEndState = 0;          // the camera state its recording ended in
  // Stored geometry of the download's frames from the active settings (frame: the download's
  // frame argument). Used by FlushMemory; exposed for tests.
  void ComputeRawDownloadGeometry(uint32_t frame, RAW_GEOMETRY& g);
  // Storage and low-level access.
  ZR_ERROR WriteSettingsToFlash(_ZR_SETTINGS* s);
  ZR_ERROR GetSettingsArrayFromDisk(_ZR_SETTINGS* array, uint32_t* count);
  ZR_ERROR ConfigureSataDisk(uint32_t op, void* record, ZR_PROGRESS_CALLBACK progress, void* ctx);
  ZR_ERROR EraseDisk();
  ZR_ERROR ReadMemoryFromDisk(uint32_t segment, uint32_t unused, uint32_t addrLow, uint32_t addrHigh,
                              uint32_t frames, ZR_PROGRESS_CALLBACK progress, void* ctx);
  ZR_ERROR GetBrocParameters(_ZR_BROC_SECTION* sections, uint32_t count);
  ZR_ERROR ReadIRIGBits(uint8_t* dst, uint32_t bytes);
  ZR_ERROR EraseMemory();
  ZR_ERROR ConfigureWriteToDisk(uint32_t mode, const char* name, const char* data, uint32_t value);
  ZR_ERROR ReadMemory(ZR_MEM_TYPE type, uint32_t addrLow, uint32_t addrHigh, void* data, uint32_t bytes);
  ZR_ERROR WriteMemory(ZR_MEM_TYPE type, uint32_t addrLow, uint32_t addrHigh, void* data, uint32_t bytes);
  ZR_ERROR GetRegisterConstraints(_ZR_REGISTER_CONSTRAINT* table, uint32_t* count);
  ZR_ERROR SetRegisterConstraints(_ZR_REGISTER_CONSTRAINT* table, uint32_t count);
  ZR_ERROR Debug(uint32_t code, uint32_t length, void* data);
  ZR_ERROR ReadWriteEEPROM(uint32_t op, void* data, uint32_t bytes);
  ZR_ERROR WriteUserDataToFlashK(uint32_t area, uint32_t id, uint32_t bytes, void* data);
  ZR_ERROR ReadUserDataFromFlashK(uint32_t area, uint32_t id, uint32_t* bytes, void* data);
  ZR_ERROR FlashMemoryOperationK(uint32_t op, uintptr_t a, uintptr_t b, uintptr_t c, uint32_t d);
  // Raw and spare flash blocks of the newer types, each through a block access of its own:
  // 0, 1 (open or transfer failed), 5001 / 5002 (the camera's flash status of a read).
  uint32_t FlashRawRead(uint32_t block, uint32_t count, void* data);
  uint32_t FlashRawWrite(uint32_t block, uint32_t count, void* data);
  uint32_t FlashSpareRead(uint32_t block, uint32_t count, void* data);
  // Progress callback of the running camera-disk operation (called on the caller's thread).
  ZR_PROGRESS_CALLBACK m_pfnDiskProgress = nullptr;
  void* m_pDiskProgressCtx = nullptr;

  // ======================================================================
  // Acquisition steps of types 27-32 (ZrAcqSteps.cpp)
  // ======================================================================
  // Sends the list as the camera's steps block (flags 0: copies the model's default list into
  // list instead); flag bit 0 reads the camera's answer back into list. 0; 1 the port command
  // failed; 2 not types 27-32; 7 no list, more than 20 steps or a step without a period;
  // 11 the frame lock was not had in time.
  ZR_ERROR ConfigureAcquisitionSteps(uint32_t flags, _ACQSTEP_CFG* list);
  // Fills list from a current-layout block (at most 20 steps); the number of steps converted.
  int ConvertStepStruct(const _PROGSTEPS_DATA* block, _ACQSTEP_CFG* list);

  // ======================================================================
  // State
  // ======================================================================

  // ---- Port and identity ----
  CWPort* m_pPort = nullptr;          // bound port proxy; set by Open after the port opened
  _ZR_ENUMITEM m_EnumItem{};          // copy of the opened item; InUse is the open flag
  uint32_t m_nLinkFwVersion = 0;      // (item byte 1000) << 16 + byte 1001
  uint8_t m_abVendorInfo[504]{};      // vendor record read at open (zeros when it failed)
  uint8_t m_abFwInfo[128]{};          // firmware-information block read at open

  // ---- Blocks and constants ----
  _CAMERA_FILE m_CameraFile{};        // active settings (first 1024 bytes) and constants
  _ZR_SETTINGS m_DefaultSettings{};   // built at open; read-only afterwards
  _CAMERA_DAC_DEFAULTS m_DacDefaults{}; // this camera's DAC defaults (never shared)
  uint64_t m_nMemorySize = 0;         // camera memory in bytes
  uint32_t m_nFlashSize = 0;          // camera flash size value
  uint32_t m_bCalInFlash = 0;         // factory calibration held in camera flash
  uint32_t m_nDiskRate = 0;           // rate chosen at open (types 27-32)
  // Calibration layout set by Open for the calibration code.
  uint32_t m_nCalWidthCode = 0;       // 0, 32 or 40
  uint32_t m_nCalStep = 0;            // 0 or 8
  uint32_t m_anCalStepConst[4]{};
  uint32_t m_anDefaultOffsets[4]{};
  uint32_t m_anKcTiming[2]{};
  uint32_t m_anTimingRegs[5]{};       // older types' timing register values

  // ---- State flags ----
  uint32_t m_nState = ZR_STATE_CLOSED; // ZR_CAMERA_STATE
  uint32_t m_bRecordedData = 0;       // the camera memory holds a recording
  // A recording this object started and whose end the watch has not yet judged: the status
  // then reports the recording as running, whatever the camera says, until the watch has
  // checked that the camera holds it (a camera that restarted is idle too).
  std::atomic<uint32_t> m_bWatchPending{0};
  // The last recording this object started did not end in the camera's memory (it was lost,
  // refused, or its end could not be checked): the camera holds no recording of the caller's,
  // whatever its own state says.
  std::atomic<uint32_t> m_bRecordingLost{0};
  uint32_t m_bFullWrite = 0;          // next settings write programs every register
  uint32_t m_bAdcPending = 0;         // ADC offsets still to be loaded
  uint32_t m_bSettingsStale = 0;      // the settings are to be refreshed from the camera
  uint32_t m_bLive = 0;               // live transfer on
  uint32_t m_bRecording = 0;          // a recording start is in progress
  // Recording control (ZrCameraRecord.cpp)
  volatile uint32_t m_bTriggering = 0; // set around the trigger call
  uint32_t m_bMtPending = 0;          // motion trigger configuration left for the sync input
  uint32_t m_bDiskSaveAnnounced = 0;  // "DISKSAVE" sent for the recording being watched
  // What the end of the watched recording is checked against (a circular recording of a P
  // camera that this object started): the frames the camera records after the trigger, in
  // camera frames, and whether the camera took a trigger (this object's, or one it reported).
  uint32_t m_bCheckRecordingEnd = 0;
  uint32_t m_bStartFromFree = 0;      // the recording start found the camera free
  uint32_t m_nPostTriggerFrames = 0;
  std::atomic<uint32_t> m_bRecordingTriggered{0};

  // ---- Camera-object parameter words (ZR_PARAM 1001-1105 and the reads of others) ----
  uint32_t m_anRegWord2Sets[4]{};     // per-set copies of REG_WORD_2 (newer types)
  uint32_t m_nSensorRegWord = 0;      // SENSOR_REG (16 bits), types 4 and 8
  uint32_t m_bDotCorrection = 0;      // ROW_CORR: row and dot corrections of the readers (1 after open)
  uint32_t m_nStdDevPerc = 0;         // BKG_OPTION
  int32_t m_nRawOffset = 0;           // GLOBAL_OFFSET: offset added to every raw sample
  uint32_t m_nRecArg = 0;             // REC_ARG: passed to the recording command
  uint32_t m_nJpegRatio = 0;          // JPEG_RATIO of the last camera JPEG frame
  uint32_t m_nBkgGain = 0;            // BKG_GAIN, Q10
  uint32_t m_bBkgGainFromVendor = 0;  // background gain taken from the vendor record
  uint32_t m_bRaw12Mode = 0;          // RAW12_MODE (type 21)
  // RAW recordings: the pixel depth and image format the recording was made with, taken from
  // its stored settings at open. They describe the samples in the file (packing and depth);
  // the active PixDepth and ImgFormat only describe the output a caller asks for.
  uint32_t m_bRecFormatKnown = 0;     // 1 once a recording's stored depth has been taken
  uint32_t m_nRecPixDepth = 0;
  uint32_t m_nRecImgFormat = 0;
  uint32_t m_bClockLock = 0;          // CLOCK_LOCK
  uint32_t m_bPlusCal = 0;            // PLUS_SKIP word: Plus-mode set for calibration, Plus rebuild skip
  uint32_t m_bPlusDuplicate = 0;      // ROW_DUP
  uint32_t m_nCfaPattern = 0;         // CFA_PATTERN_SET; also ZR_INFO CFA_PATTERN
  uint32_t m_bCalAcquire = 0;         // PSC_ACTIVE: a pixel-sensitivity calibration runs
  uint32_t m_nMarkerValue = 0;        // MARKER_VAL: set by the frame readers
  uint32_t m_bPlusChanged = 0;        // PLUS changed since the last refresh
  uint32_t m_bWriteDACs = 0;          // DAC words to be written with the next settings write
  uint32_t m_nMeasuredPeriod = 0;     // external period in steps (EXT_PERIOD read)
  uint32_t m_nMeasuredExposure = 0;   // external pulse width in steps
  int32_t m_nLastAeEnable = -1;       // AeEnable last written; -1 repeats the AE registers
  uint32_t m_nIrigPeriodProgrammed = 0; // period last programmed for IRIG sync; 0 none
  uint32_t m_nLastClockSpeed = 100;   // clock speed last written; 100 none
  int32_t m_nLastDacCheck = -1;       // last DAC marker; -1 forces the next DAC write
  uint32_t m_bSuper1024 = 0;
  uint32_t m_bHostCal = 0;            // calibration (host-calibration) mode

  // ---- Period, exposure, frame sizes, auto exposure and the settings write ----
  uint32_t m_nDarkCols = 0;           // dark columns read beside the region (set by the settings write)
  uint32_t m_nDarkRows = 0;           // dark rows read below the region
  uint64_t m_nDiskCapacity = 0;       // camera disk capacity in bytes (types 27-32)
  uint32_t m_nProgrammedPeriod = 0;   // period in steps sent with the last settings write
  uint32_t m_nIrigPeriodCorr = 0;     // IRIG period correction in steps
  uint32_t m_nLastFrameExpSteps = 0;  // exposure in steps of the last frame header (auto exposure)
  uint32_t m_bSensorRegsWritten = 0;  // sensor register image written back once after open
  uint32_t m_anLastDacWords[8]{};     // DAC words 1, 2, 8, 12, 15, 6 or 7, 13 of the last DAC write
  uint32_t m_bRawMode = 0;            // raw mode on: the fields below hold the caller's values
  _CAMERA_SETTINGS m_RawSaved{};      // image-processing fields saved by raw mode

  // ---- Saved settings fields (calibration changes them temporarily) ----
  uint32_t m_anSavedFields[15]{};

  // ---- Request queue ----
  void* m_hQueueThread = nullptr;
  void* m_hQueueSem = nullptr;
  volatile uint32_t m_bQueueStop = 0;
  void* m_pQueueHead = nullptr;
  void* m_pQueueTail = nullptr;

  // ---- Open, close and status (ZrCameraOpen.cpp) ----
  std::atomic<std::thread::id> m_PortLockOwner{};  // thread inside a PortLock scope
  uint64_t m_nWorkBufferBytes = 0;                 // size of each of the three work buffers

  // ---- Callbacks ----
  ZR_ANNOUNCEMENT_CALLBACK m_pfnAnnounce = nullptr;
  void* m_pAnnounceUser = nullptr;
  ZR_NOTIFICATION_CALLBACK_EX m_pfnNotifyEx = nullptr;
  void* m_pNotifyExUser = nullptr;

  // ---- Calibration buffers (owned; freed by Close) ----
  uint8_t* m_apNoise[128]{};
  uint8_t* m_apNoisePlus[128]{};
  uint16_t* m_apCoeff[128]{};
  uint8_t* m_apCurBkg[6]{};
  uint32_t m_nCurBkgWidth = 0;
  uint32_t m_nCurBkgRows = 0;
  uint16_t* m_pCurPSC = nullptr;
  uint8_t* m_apADCOffset[16]{};
  uint32_t m_bNoADCOffsets = 0;
  int32_t m_nADCSetWritten = -1;
  float* m_apMultiCoeff[30]{};
  uint16_t* m_apMultiRef[30]{};
  uint32_t m_bMultiPSC = 0;
  // Multi-point tables (type 21: its per-region frames) loaded or dropped: the calibration
  // code's flag and the camera file's noise-calibration-loaded word, which the frame readers
  // test before the multi-point gains, always move together.
  void SetMultiPointLoaded(bool loaded) {
    m_bMultiPSC = loaded ? 1 : 0;
    m_CameraFile.NoiseCalLoaded = loaded ? 1 : 0;
  }
  uint8_t* m_pDarkInUse = nullptr;
  uint16_t* m_pPSCInUse = nullptr;
  uint32_t m_anWeights[8]{};

  // ---- Read-out work buffers and per-frame data ----
  uint8_t* m_pWorkA = nullptr;
  uint8_t* m_pWorkB = nullptr;
  uint8_t* m_pWorkC = nullptr;
  // The mappings AllocCameraBuffers made work buffers A, B and C in, and their lengths; null
  // for buffers set otherwise, which are freed as they are.
  uint8_t* m_apWorkBlock[3]{};
  uint64_t m_anWorkBlockBytes[3]{};
  uint8_t* m_apWork[16]{};
  uint8_t m_abBorder[1024]{};         // border block of the last QF/TW frame
  uint8_t m_anSensorRegs[256]{};      // sensor register image read at open

  // ---- RAW download ----
  void* m_apRawBuffers[8]{};
  // ---- RAW download (ZrCameraDownload.cpp) ----
  // The running download (null between downloads); destroying it abandons the download.
  struct RawDownloadDeleter {
    void operator()(RAW_DOWNLOAD* d) const;
  };
  std::unique_ptr<RAW_DOWNLOAD, RawDownloadDeleter> m_pRawDownload;
  // Download counters the frame readers add to while they transfer raw frames.
  uint64_t m_nRawNetworkMs = 0;
  uint64_t m_nRawBytes = 0;
  // IRIG time code of the last frame read (ZrReadIRIGBits); filled by the frame readers.
  uint8_t m_abIrigBits[160]{};

  // ---- Extended-dynamic-range merger ----
  CXdr m_Xdr;

  // ======================================================================
  // Frame read-out of the newer families and sensor corrections
  // (ZrCameraReadout.cpp, ZrCameraCorrect.cpp)
  // ======================================================================
public:
  // Per-call geometry of one frame read, handed from the read-out to the corrections and
  // to the finishing stages.
  struct ReadoutFrame {
    uint32_t W = 0, H = 0;        // output width and height (binning and Plus applied)
    uint32_t SrcWidth = 0;        // source window the camera sends (dark columns included)
    uint32_t SrcHeight = 0;
    uint32_t RowWidth = 0;        // row width handed on (RAW files: dark columns left out)
    uint32_t Depth = 0;           // D: 8, 9, 10 or 12 bits per sample
    uint32_t Packed = 0;          // samples arrived packed in D bits
    uint32_t Dx = 0, Dy = 0;      // deltas of the cut-out (adjusted for ResizePct)
    uint32_t Off1 = 0, Off2 = 0;  // offsets of the cut-out (Ke, Kf)
    uint64_t ReadLength = 0;      // bytes read from the port (rounded)
    uint32_t Received = 0;        // bytes the port reported
    int PairIndex = 0, FromGrab = 0, ModeAdd = 0;
    uint32_t Raw = 0;             // raw download request (flags without bits 29 and 30)
    uint32_t Jpeg = 0;            // the working image is a decoded JPEG frame
    // Set by the corrections: the corrected image (in work buffer 1) and its size.
    uint32_t ImgWidth = 0, ImgHeight = 0;
    uint32_t DarkOffset = 0;
  };
  // Random source of the dither and of the digital gain's low bit: fn(ctx) gives the next
  // value. Null restores the default (a generator seeded with the time of day).
  typedef uint32_t (*ReadoutRandomFn)(void* ctx);
  void SetReadoutRandom(ReadoutRandomFn fn, void* ctx);

  // Reads one frame by camera family: the ZR_ERROR of the reader. dstBytes, when not 0, is
  // the room in dst; copies that would not fit give 13.
  // Start of every frame reader: takes the frame lock (11 when not had in time) and checks the
  // work buffers and the port (10 when missing). The lock is held by frameLock on success.
  ZR_ERROR EnterFrameRead(std::unique_lock<std::recursive_timed_mutex>& frameLock);
  int CameraReadData(_CAMERA_FILE* file, uint64_t address, void* dst, int pairIndex, int fromGrab,
                     int modeAdd, uint32_t flags, uint32_t timeoutMs, uint32_t extra,
                     uint64_t dstBytes = 0);
  // Reader of the newer families: 0, 10 port failure, 11 frame or port lock not had in
  // time, 13 a length beyond the work buffers or dst, 14 read time-out.
  int CameraReadDataK(_CAMERA_FILE* file, uint64_t address, void* dst, int pairIndex, int fromGrab,
                      int modeAdd, uint32_t flags, uint32_t timeoutMs, uint64_t dstBytes = 0);
  // The sensor corrections of a raw frame in work buffer 1 (ZrCameraCorrect.cpp).
  void CorrectSensorFrame(_CAMERA_FILE* file, ReadoutFrame& f);
  // Continuations built with the frame finishing: camera-processed frames and the finishing
  // of corrected sensor frames into dst. Each returns a ZR_ERROR.
  int CameraProcessedFrame(_CAMERA_FILE* file, void* dst, ReadoutFrame& f);
  int CameraFinishFrame(_CAMERA_FILE* file, void* dst, ReadoutFrame& f);

  // One frame read at a time: held across the port read, the pixel processing and the EDR/XDR
  // merge that use the work buffers (callers that merge take it around both; it is
  // recursive). Waits at most m_nFrameLockMs.
  uint32_t m_nFrameLockMs = 10000;
  std::recursive_timed_mutex m_FrameLock;

  // What the last frame read left (IRIG text, frame word, download counters).
  char m_szIrigText[128]{};
  uint32_t m_nFrameWord = 0;
  uint64_t m_nDownloadMs = 0;
  uint64_t m_nDownloadBytes = 0;
  uint32_t m_nFrameTag = 0;           // P family: frame tag of the last frame (status word bits 0-25)
  uint32_t m_bFrameMarker = 0;        // P family: marker bit of the last frame
  uint32_t m_nPSCZone = 0;            // multi-point sensitivity zone last used by the P reader
  ReadoutFrame m_LastFrame{};
  uint32_t m_nBkgIndexUsed = 0;       // background set of the last correction
  // Per-row dark levels A-D of the dark-column step (grown to the source height, kept).
  std::vector<int32_t> m_anDarkA, m_anDarkB, m_anDarkC, m_anDarkD;
  ReadoutRandomFn m_pfnRandom = nullptr;
  void* m_pRandomCtx = nullptr;
  uint32_t m_nRandomState = 0;
  uint32_t ReadoutRandom();
};
