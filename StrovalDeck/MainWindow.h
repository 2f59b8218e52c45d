// The console's single main window: the camera tiles, the live image, the parameter labels
// and buttons, the system menu, the settings and the orderly shutdown. It owns the camera
// manager, the colour-balance tables, the preview worker and the window mutex that the
// worker's step and every camera reconfiguration take.
#pragma once

#include <QMutex>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "CamThread.h"
#include "ConfigDlg.h"
#include "KVNCameraMgr.h"
#include "KvnColorBalance.h"

class AcquisitionWnd;
class AutoExpCfg;
class QRoiControl;
class QRoiFrame;
class RecordLen;
class SyncInCfg;
class TriggerCfg;
struct RECBUF_CFG;
class AdvancedCfgDlg;
class CamLabel;
class QButtonMenu;
class QImageView;
class QLabel;
class QMessageBox;
class QLayout;
class QPlaybackWnd;
class QProgressBar;
class QPushButton;
class QPushButtonEx;
class QPushButtonNF;
class QPushLabel;
class QTimer;
class SaveOpt;
class QZoomControl;

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // ---- Start-up, settings ----
  void ReadGlobalSettings();
  void WriteGlobalSettings();
  void InitColorBalanceTables(const QString& appDirPath);
  static QString BackgroundStyle(int index);

  // ---- Message boxes ----
  int ShowMessageBox(const QString& text, int kind);
  int MessageBoxYesNo(const QString& text);
  // The about box, set up but not run.
  QMessageBox* BuildAboutBox();
  void SetStatus(const char* word);
  void BuildCamString(QKVNCameraM* camera, int depthIndex);

  // ---- Worker steps (worker thread) ----
  bool Preview();
  bool NextFrame();
  bool PreviousFrame();

  // ---- State, for the tests ----
  QKVNCameraMgr& manager() { return m_mgr; }
  QKvnColorBalance& colorBalance() { return m_colorBalance; }
  CamThread& worker() { return m_thread; }
  QMutex& windowMutex() { return m_mutex; }
  bool isRunning() const { return m_running; }
  bool isLive() const { return m_live; }
  int cameraTilesCount() const { return m_tilesCount; }
  CamLabel* cameraTile(int i) const { return i >= 0 && i < m_tilesCount ? m_tiles[i] : nullptr; }
  QImageView* imageView() const { return m_view; }
  QLabel* statusLabel() const { return m_status; }
  QButtonMenu* systemMenu() const { return m_sysMenu; }
  QPushButton* systemButton() const;
  QPushButton* triggerButton() const;
  QPushButton* pauseButton() const;
  QPushButton* enumerateButton() const;
  QPushLabel* rateLabel() const { return m_rateLbl; }
  QPushLabel* exposureLabel() const { return m_expLbl; }
  AdvancedCfgDlg* advancedDialog() const { return m_advDlg; }
  const QString& downloadFolder() const { return m_downloadFolder; }
  const QString& netAdapter() const { return m_netAdapter; }
  int background() const { return m_background; }
  int optimizeForTablet() const { return m_optimizeForTablet; }
  int refreshedImages() const { return m_refreshed; }
  // Where the viewer program is looked for: beside the console's own program.
  static QString ViewerPath();
  // The settings as the options dialog edits them.
  _CONFIG CurrentConfig() const;

 signals:
  void notification(void* camera, int event, int address);
  void recordEnd(void* camera, int error = 0);
  void testMT();
  void editIP(int index);
  void batteryStatus();

 public slots:
  void ShowMainWindow();
  void EnumerateCameras();
  void OpenCamera();
  void InfoCamera();
  void EditIPAddress(int index);
  void TriggerRecording();
  void EndRecording(void* camera, int error = 0);
  void Notification(void* camera, int event, int address);
  void StopRestartCamera();
  void SwitchToLiveMode(bool live);
  void ResetCamera();
  void ConfigureCamera();
  void SelectAdvancedCfg(int dnr, int dnr2, int gauss, int sharpenThreshold);
  void SelectAdvancedCal(int bkg, int psc, int curBkg, int curPsc);
  void RestoreAdvancedCfg();
  void EditAdvanced();
  int CheckMemory(bool fromPlayback);
  void RefreshBatteryStatus();
  void ExitCameraThread();
  void RefreshImage();
  void OnPlaybackStop();
  void EditSystem();
  void SelectSystem(int index);
  void GeneralOptionsApp();
  void AboutBox();
  void LaunchSR();
  void SelectJpeg(int mode);
  void SelectOptimization(int on);
  void GotoLeft();
  void SwitchLayout(int layout);
  void SelectZoom(int percent);
  void EditZoom();

  // ---- Recording cycle, playback, layouts and pair views ----
  void RefreshIndexAndTime(int index);
  void ReadFrame(int index, bool text);
  void OnPlaybackFirstFrame();
  void OnPlaybackLastFrame();
  void OnPlaybackNextFrame();
  void OnPlaybackPreviousFrame();
  void OnPlaybackForward();
  void OnPlaybackRewind();
  void OnPlaybackLoop();
  void OnPlaybackSpeed();
  void SetPBButtonsStatus(int s);
  void SliderMoving(int value);
  void CreateThumbnails(bool stripThumbnail);
  void InitCameraThumbnails(int count);
  void SwitchToAcquisition(int index, bool fromStrip);
  void ShowAcquisitionInfo(int index);
  bool DeleteAcquisition(int index);
  void ImgsDeleteAll();
  void GotoRight();
  void StartDragAcquisition(int index, int x, int y);
  void SelectViewA();
  void SelectViewB();
  void EditViewAB();
  void SelectABViewMode(int mode);
  void RestoreABViewMode();
  void MoveButtonMenus();
  void MoveImageControls();
  void MoveRoiControls();
  void ResizeForConfiguration();

 public:
  // Floating panels over the image view: placed beside the image by the anchor rule (kinds
  // 0-3: left top, left bottom, right top, right bottom), 4 pixels higher, on every resize;
  // kind 4 is centred above the bottom panel.
  static constexpr int kAboveBottomPanel = 4;
  void RegisterFloatingPanel(QWidget* panel, int kind);
  void ComputeAnchorPoint(int kind, const QSize& panel, int& x, int& y);
  // State, for the tests.
  int layoutIndex() const { return m_layout; }
  int frameIndex() const { return m_frameIndex; }
  int playSpeedIndex() const { return m_playSpeed; }
  bool playLoop() const { return m_playLoop; }
  bool playbackBusy() const { return m_playbackBusy > 0; }
  QPlaybackWnd* playbackBar() const { return m_pbBar; }
  AcquisitionWnd* acquisitionStrip() const { return m_acqWnd; }
  class Config3D* abViewPanel() const { return m_cfg3D; }
  QPushButton* navigationLeft() const;
  QPushButton* navigationRight() const;
  QPushButton* cameraButton(int i) const;  // 0 CAM A, 1 CAM B, 2 CAM AB
  // 0 loop, 1 first, 2 previous, 3 rewind, 4 stop, 5 forward, 6 next, 7 last, 8 speed.
  QPushButton* playbackButton(int i) const;
  QPushButton* trashButton() const;
  QWidget* eraseAllButton() const;
  QPushButton* saveButton() const;
  QZoomControl* zoomControl() const { return m_zoomCtl; }

 public slots:

  // ---- Download and save options ----
  void SaveImages();
  void ImgsDownload(int mode);
  bool DoImgsDownload(int mode, bool wholeSegment);
  void ImgsDownloadAbort();
  void ImgsDownloadCheck();
 public:
  bool isDownloading() const { return m_downloading; }
  SaveOpt* saveOptions() const { return m_saveOpt; }
  QProgressBar* downloadProgress() const { return m_dwlProgress; }
  QPushButton* downloadAbortButton() const;
 public slots:

  // ---- Acquisition settings: resolution, rate, exposure, record length, trigger, sync ----
  void EditResolution();
  void ExitRoiMode();
  void SelectResolution(int index);
  void SelectDynamicMagnification(int index);
  void SelectZ2R(int on);
  void ComputeMaxFrameRate(int w, int h);
  void CenterResolution();
  void ResetResolution();
  void EditFpsUp();
  void EditFpsDown();
  void EditFps();
  void EditExposureUp();
  void EditExposureDown();
  void EditExposure();
  void EditExposureLowLight();
  void EditExposureAuto();
  void ApplyAE();
  void RestoreAE();
  void CenterAEFrame();
  void ResetAEFrame();
  void EditRecordLen();
  void SelectRecordLen(int frames, int preTrigger, int brocOn, int brocLength, int saveMode);
  void RestoreRecordLen(int frames, int preTrigger, int brocOn, int brocLength, int rate);
  void EditTriggerIn();
  void SelectTriggerIn(int cameraCode);
  void ApplyTriggerMT(int modeIndex, int threshold);
  void ResetMTFrame();
  void CenterMTFrame();
  void RestoreTriggerIn(int cameraCode);
  void TestMotionTriggerCondition();
  void RefreshMotionTrigger();
  void EditSyncIn();
  void SelectSyncIn(int index);
  void RestoreSyncIn(int index);

 public:
  void CreateRoiControls();
  void CheckExposure();
  void CheckRate();
  void RefreshRateDisplay(int fps);
  // True when the length was cut to the capacity (the caller configures the cameras).
  bool CheckBuffer();
  void FillRecBufData(RECBUF_CFG* cfg);
  // Closes the open acquisition panel (leaving ROI mode first unless reason is 1; the
  // trigger panel stays for reason 2, the auto-exposure panel for reason 3).
  void HideAcquisitionPanels(int reason);
  // The parameter-label texts of the acquisition settings, from the current camera.
  QString ResolutionText(int w, int h) const;
  QString BufferText(int frames, int preTrigger, int brocOn, int brocLength, int rate) const;
  QString CurrentBufferText();
  QString CurrentTriggerText();
  QString CurrentSyncInText();
  bool isRoiMode() const { return m_roiMode; }
  bool isMotionTest() const { return m_mtTest; }
  QRoiControl* roiControl() const { return m_roiCtl; }
  QRoiFrame* roiFrame() const { return m_roiFrame; }
  QRoiFrame* aeFrame() const { return m_aeFrame; }
  QRoiFrame* mtFrame() const { return m_mtFrame; }
  RecordLen* recordLenPanel() const { return m_recLen; }
  TriggerCfg* triggerPanel() const { return m_trgCfg; }
  SyncInCfg* syncInPanel() const { return m_syncCfg; }
  AutoExpCfg* autoExposurePanel() const { return m_aeCfg; }
  QPushLabel* resolutionLabel() const { return m_resLbl; }
  QPushLabel* bufferLabel() const { return m_bufLbl; }
  QPushLabel* triggerLabel() const { return m_trigLbl; }
  QPushLabel* syncInLabel() const { return m_syncLbl; }
  QPushLabel* expValueLabel() const { return m_expText; }
  QPushButton* rateDownButton() const;
  QPushButton* rateUpButton() const;
  QPushButton* exposureDownButton() const;
  QPushButton* exposureUpButton() const;
  QPushButton* lowLightButton() const;
  QPushButton* autoExposureButton() const;

 public slots:

  // ---- Image settings: parameters, white balance, output, histogram, look-up tables ----
  void EditImageParameters();
  void SelectImgParameter(int index, int value);
  void SelectExpMode(int mode);
  void RestoreImg();
  void SelectPixelDepth(int index);
  void SelectFlipRotate(int flip, int rotation);
  void SelectHDMI(int mode);
  void SelectVideoOutput(int output);
  void EditWhiteBalance();
  void SelectWhiteBalance(int r, int g, int b);
  void ResetWhiteBalance();
  void SelectColorTable(int table, int m11, int m12, int m13, int m21, int m22, int m23, int m31, int m32,
                        int m33);
  void RestoreWhiteBalance();
  void CalculateWhiteBalance(const QPoint& p);
  void EditLookupTable();
  void SelectLookupTable(int index);
  void RestoreLookupTable();
  void EditHistogram();
  void HideWidgets(int reason);
  void SetDefaultParameterLabels();

 public:
  // Worker thread, under the window mutex: measures the histogram of the image just read.
  void RefreshHistogram();
  class ImageCfg* imageCfg() const { return m_imgCfg; }
  class PixDepthCfg* pixDepthCfg() const { return m_pdCfg; }
  class WhiteBalCfg* whiteBalCfg() const { return m_wbCfg; }
  class LutCfg* lutCfg() const { return m_lutCfg; }
  class HistogramDsp* histogramDsp() const { return m_histoDsp; }
  QPushButton* imageButton() const;
  QPushButton* colourButton() const;
  QPushButton* lutButton() const;
  QPushButton* histogramButton() const;
  QPushLabel* parameterLabel(int i) const;

 public slots:

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  static void EndAcquisitionCallback(void* context, ZR_ERROR error, unsigned int value);
  static void AnnouncementCallback(void* context, char* text);

  void ApplyDriverSettings();
  // The download folder: the console's default one under the home folder.
  static QString DefaultDownloadFolder();
  // True when the download folder exists (the default one is made again when it is missing).
  bool CheckDownloadFolder();
  void WarnDownloadFolder();
  void ApplyBackground();
  void RemoveCameraButtons();
  void ShowCameraButtons(bool show);
  void EnableButtons(bool enable, bool colour);
  void InitParameterLabels();
  void SetExposureText(int exposureUs, int maxUs);
  void StartPreview();
  void ArmCameras(int flags);
  bool CheckArmed();
  void LeaveCameras(bool closing);
  bool IsOpenCamera(void* camera);
  QKVNCameraM* CurrentCamera();
  void MoveNavigationArrows();

  QKVNCameraMgr m_mgr;
  QKvnColorBalance m_colorBalance;
  CamThread m_thread;
  QMutex m_mutex;

  // Settings.
  int m_jumboPacket = -1;
  QString m_netAdapter = "*ALL*";
  QString m_downloadFolder;
  int m_networkPerformance = 2500;
  int m_exposureUnits = 0;
  int m_background = 0;
  int m_acqNameOption = 0;
  int m_autoDownloadOption = 0;
  int m_trace = 0;
  QString m_acqName;
  int m_optimizeForTablet = 1;

  // Widgets.
  QImageView* m_view = nullptr;
  QWidget* m_topPanel = nullptr;
  QWidget* m_topBar = nullptr;
  QLabel* m_status = nullptr;
  QWidget* m_bottomPanel = nullptr;
  QWidget* m_middleBar = nullptr;
  QWidget* m_bottomBar = nullptr;
  QPushButtonNF* m_navLeft = nullptr;
  QPushButtonNF* m_navRight = nullptr;
  QLabel* m_battery = nullptr;
  QProgressBar* m_dwlProgress = nullptr;
  QPushButtonNF* m_dwlAbort = nullptr;
  QPushLabel* m_rateLbl = nullptr;
  QPushLabel* m_expLbl = nullptr;
  QPushLabel* m_resLbl = nullptr;
  QPushLabel* m_bufLbl = nullptr;
  QPushLabel* m_syncLbl = nullptr;
  QPushLabel* m_trigLbl = nullptr;
  AcquisitionWnd* m_acqWnd = nullptr;
  QPushButtonNF* m_camA = nullptr;
  QPushButtonNF* m_camB = nullptr;
  QPushButtonNF* m_camAB = nullptr;
  QPushButtonNF* m_info = nullptr;
  QPushButtonNF* m_reset = nullptr;
  QPushButtonNF* m_image = nullptr;
  QPushButtonNF* m_colour = nullptr;
  QPushButtonNF* m_lut = nullptr;
  QPushButtonNF* m_histo = nullptr;
  QPlaybackWnd* m_pbBar = nullptr;
  QPushButtonNF* m_system = nullptr;
  QPushButtonNF* m_enum = nullptr;
  QPushButtonNF* m_save = nullptr;
  QPushButtonNF* m_trash = nullptr;
  QPushButtonEx* m_eraseAll = nullptr;
  QPushButtonNF* m_zoom = nullptr;
  QPushButtonNF* m_trigger = nullptr;
  QPushButtonNF* m_pause = nullptr;
  QPushButtonNF* m_pbButtons[10] = {};  // loop, first, previous, rewind, stop, forward, next, last, speed
  QZoomControl* m_zoomCtl = nullptr;
  QButtonMenu* m_sysMenu = nullptr;
  AdvancedCfgDlg* m_advDlg = nullptr;
  QLayout* m_tileLayout = nullptr;

  // Camera state.
  CamLabel* m_tiles[QKVNCameraMgr::kMaxCameras] = {};
  int m_tilesCount = 0;
  bool m_running = false;
  bool m_live = false;
  int m_endedCameras = 0;
  int m_frameIndex = 0;
  int m_playSpeed = 0;
  bool m_playLoop = false;
  int m_batteryIcon = -1;
  int m_layout = 0;
  QString m_camPrefix;
  bool m_closed = false;

  // Values the preview step hands to the GUI thread (written under the window mutex).
  int m_aeValue = -1;
  int m_aeMax = 0;
  int m_extRate = -1;
  QString m_irigText;
  bool m_batteryDue = false;
  bool m_mtDue = false;
  bool m_lastWasPlayback = false;
  int m_refreshed = 0;

  // Recording cycle, playback, layouts and pair views.
  void SelectSingleView(int index);
  bool event(class QEvent* e) override;
  void keyPressEvent(class QKeyEvent* e) override;
  void wheelEvent(class QWheelEvent* e) override;
  void mousePressEvent(class QMouseEvent* e) override;
  void dragEnterEvent(class QDragEnterEvent* e) override;
  void dragMoveEvent(class QDragMoveEvent* e) override;
  void dropEvent(class QDropEvent* e) override;
  void SetupRecordingCycle();
  void StopPlayback();
  void ShowDisplayImage();
  void RefreshMemoryInfo();
  void LeavePlayback();
  bool AutoDownload();
  void HideFloatingPanels();
  bool IsOurDrag(const class QMimeData* data) const;
  class QPixmap FrameThumbnail(int side);
  bool m_sliderBusy = false;
  int m_playbackBusy = 0;  // a loop of the playback that processes events runs
  bool m_closePending = false;
  uint64_t m_endedMask = 0;  // open cameras whose recording end has been counted
  uint64_t m_failedMask = 0;  // ... and of those, the cameras whose recording failed
  // Open cameras that may have restarted (they stopped answering, lost a recording or said
  // they restarted) and then hold their power-up settings, not the operator's.
  uint64_t m_settingsLostMask = 0;
  void MarkSettingsLost(void* camera);
  void ApplyLostSettings();
  void ReapplyAfterRestart();
  QString RecordingFailedText() const;
  ZR_ERROR m_armError = ZR_ERROR_NONE;  // first refused arming since the last CheckArmed
  QString m_pendingStatus;  // a status that arrived while a download showed its progress
  int m_dragIndex = -1;      // segment being dragged from the strip, -1 none
  QRect m_dragStart;
  bool m_dragMoved = false;
  class Config3D* m_cfg3D = nullptr;
  struct FloatingPanel {
    QPointer<QWidget> panel;  // null once its owner has deleted it
    int kind;
  };
  void PlaceFloatingPanel(QWidget* panel, int kind);
  void MoveFloatingPanel(QWidget* panel);
  void SwitchMotionTriggerOff();
  QList<FloatingPanel> m_floating;

  // Download and save options.
  void SetupDownload();
  void EndDownloadProgress();
  void FinishHDMIDownload();
  SaveOpt* m_saveOpt = nullptr;
  QTimer* m_hdmiTimer = nullptr;
  bool m_downloading = false;
  bool m_abortDownload = false;
  bool m_hdmiPlayback = false;
  int m_hdmiStart = 0;
  int m_hdmiSavedMode = -1;  // HDMI_MODE before an HDMI download changed it, -1 when unchanged

  // Acquisition settings.
  void ApplyRate(int rate);
  void SetUpAcquisitionSettings();
  void CreateFpsControls();
  void CreateExposureControls();
  void PlacePanelRight(QWidget* panel);
  void PlacePanelLeft(QWidget* panel);
  void FitImageBesidePanel();
  void ShowLiveImage();
  int CurrentRegion(int* w, int* h);
  int ExposureLimits(int* minNs, int* maxNs);
  void WriteExposure(int us);
  void EnableRateControls(bool on);
  void CloseAcquisitionPanels();
  bool m_roiMode = false;
  const void* m_roiCamera = nullptr;
  uint32_t m_roiSerial = 0;
  int m_roiModel = -1;
  int m_roiSavedRate = 0;
  bool m_mtTest = false;
  QRoiControl* m_roiCtl = nullptr;
  QRoiFrame* m_roiFrame = nullptr;
  QRoiFrame* m_aeFrame = nullptr;
  QRoiFrame* m_mtFrame = nullptr;
  RecordLen* m_recLen = nullptr;
  TriggerCfg* m_trgCfg = nullptr;
  SyncInCfg* m_syncCfg = nullptr;
  AutoExpCfg* m_aeCfg = nullptr;
  QPushButtonNF* m_rateDown = nullptr;
  QPushButtonNF* m_rateUp = nullptr;
  QPushButtonNF* m_lowLight = nullptr;
  QPushButtonNF* m_expDown = nullptr;
  QPushLabel* m_expText = nullptr;
  QPushButtonNF* m_expUp = nullptr;
  QPushButtonNF* m_autoExp = nullptr;
  QObject* m_frameDrag = nullptr;

  // Image settings.
  void SetupImageSettings();
  void CloseImagePanels();
  void ShowHistogram();
  QPoint AnchorPanel(int kind, const QSize& panel) const;
  void LimitRateAndExposure();
  ImageCfg* m_imgCfg = nullptr;
  PixDepthCfg* m_pdCfg = nullptr;
  WhiteBalCfg* m_wbCfg = nullptr;
  LutCfg* m_lutCfg = nullptr;
  HistogramDsp* m_histoDsp = nullptr;
  bool m_lutBusy = false;
  // The histogram hand-over: the worker writes m_histoTables under the window mutex; the GUI thread
  // copies it out under the same mutex and only then feeds the graph. The wanted choice
  // (-1 while the panel is hidden) is set by the GUI thread and read by the worker.
  QAtomicInt m_histoChoice{-1};
  _HISTO_TBL m_histoTables[3] = {};
  int m_histoCurves = 0;
  bool m_histoFresh = false;

};
