// The console's single main window: the camera tiles, the live image, the parameter labels
// and buttons, the system menu, the settings and the orderly shutdown. It owns the camera
// manager, the colour-balance tables, the preview worker and the window mutex that the
// worker's step and every camera reconfiguration take.
#pragma once

#include <QMutex>
#include <QString>
#include <QWidget>

#include "CamThread.h"
#include "ConfigDlg.h"
#include "KVNCameraMgr.h"
#include "KvnColorBalance.h"

class AcquisitionWnd;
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
  void recordEnd(void* camera);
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
  void EndRecording(void* camera);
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
  QPushButton* saveButton() const;
 public slots:

  // ---- Acquisition settings: resolution, rate, exposure, record length, trigger, sync ----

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
  void ApplyBackground();
  void RemoveCameraButtons();
  void ShowCameraButtons(bool show);
  void EnableButtons(bool enable, bool colour);
  void InitParameterLabels();
  void SetExposureText(int exposureUs, int maxUs);
  void StartPreview();
  void ArmCameras(int flags);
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

  // Image settings.
  void SetupImageSettings();
  void CloseImagePanels();
  void ShowHistogram();
  void FitImageBesidePanel();
  QPoint AnchorPanel(int kind, const QSize& panel) const;
  void LimitRateAndExposure();
  QString BufferLabelText(QKVNCameraM* cam, int fps);
  QString SyncInLabelText(QKVNCameraM* cam);
  QString TriggerLabelText(QKVNCameraM* cam);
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
