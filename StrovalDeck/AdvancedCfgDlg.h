// "Advanced Parameters": the image-improvement settings of the selected camera (temporal
// noise reduction, denoise, anti-alias filter, sharpening threshold), which calibration sets
// are applied, and the acquisition of new current-settings calibration data. Value changes go
// to the window by signals; only the calibration runs talk to the camera.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>

class QKVNCamera;
class QLabel;
class QProgressBar;
class QPushButton;

class AdvancedCfgDlg : public QDialog {
  Q_OBJECT
 public:
  enum Row { kTnk, kDenoise, kAntiAlias, kSharpen, kRows };
  static constexpr int kMax[kRows] = {20, 5, 16, 128};

  AdvancedCfgDlg(QKVNCamera* camera, QWidget* parent = nullptr);
  ~AdvancedCfgDlg() override;

  // Called before a calibration run to stop the window's preview worker, and after it (done
  // or failed) to start it again.
  void SetPreviewStopper(std::function<void()> fn) { m_stopPreview = std::move(fn); }
  void SetPreviewStarter(std::function<void()> fn) { m_startPreview = std::move(fn); }
  // True while a calibration runs: the dialog is then neither closed nor starts another run.
  bool isCalibrating() const { return m_calibrating; }

  void Hide();
  void RefreshLabels(bool notify);
  void RefreshCCControls(bool notify);
  static void ProgressCallback(void* ctx, uint32_t done, uint32_t total);

  int value(int row) const { return m_value[row]; }
  bool factoryBkg() const { return m_fctBkg; }
  bool factoryPsc() const { return m_fctPsc; }
  bool currentBkg() const { return m_curBkg; }
  bool currentPsc() const { return m_curPsc; }
  QLabel* valueLabel(int row) const { return m_lbl[row]; }
  QPushButton* minusButton(int row) const { return m_mi[row]; }
  QPushButton* plusButton(int row) const { return m_pl[row]; }
  QLabel* fctBkgLabel() const { return m_fctBkgLbl; }
  QLabel* fctPscLabel() const { return m_fctPscLbl; }
  QLabel* curBkgLabel() const { return m_curBkgLbl; }
  QLabel* curPscLabel() const { return m_curPscLbl; }
  QPushButton* acquireBkgButton() const { return m_bkgDo; }
  QPushButton* acquirePscButton() const { return m_pscDo; }
  QPushButton* resetButton() const { return m_reset; }
  QPushButton* closeButton() const { return m_close; }
  QProgressBar* progressBar() const { return m_progress; }

 signals:
  void refreshAdvCfg(int tnk, int denoise, int antiAlias, int sharpenThr);
  void refreshAdvCal(int factoryBkg, int factoryPsc, int currentBkg, int currentPsc);
  void restoreAdvCfg();
  void progressCC(int done, int total);

 public slots:
  void OnMinus();
  void OnPlus();
  void OnFactoryBkg();
  void OnFactoryPsc();
  void OnCurrentBkg();
  void OnCurrentPsc();
  void StartCCBkgCalibration();
  void StartCCPscCalibration();
  void ResetCCCalibration();
  void CCCalibrationProgress(int done, int total);
  void OnExit();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

 private:
  void RunCalibration(int type);
  void EnableControls(bool enable);
  void Changed();
  QString Toggle(const char* name, bool available, bool on) const;

  QKVNCamera* m_camera;
  bool m_dnr2 = false;
  bool m_ccSupported = false;
  int m_value[kRows] = {};
  bool m_fctBkg = false, m_fctPsc = false, m_curBkg = false, m_curPsc = false;
  std::function<void()> m_stopPreview;
  std::function<void()> m_startPreview;

  QPushButton* m_mi[kRows] = {};
  QLabel* m_lbl[kRows] = {};
  QPushButton* m_pl[kRows] = {};
  QLabel* m_fctBkgLbl = nullptr;
  QLabel* m_curBkgLbl = nullptr;
  QLabel* m_fctPscLbl = nullptr;
  QLabel* m_curPscLbl = nullptr;
  QPushButton* m_bkgDo = nullptr;
  QPushButton* m_pscDo = nullptr;
  QPushButton* m_reset = nullptr;
  QPushButton* m_close = nullptr;
  QProgressBar* m_progress = nullptr;
  bool m_closing = false;
  bool m_calibrating = false;
  bool m_closeWhenDone = false;
};
