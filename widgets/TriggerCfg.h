// The trigger-input panel behind TRIGGER (edge high, edge low, switch closure, disabled or
// the motion trigger with its detection modes, sensitivity level and live level bar) and the
// sync-input panel behind SYNC-IN (one camera's or a pair's frame-sync sources), with the name
// tables the parameter labels share.
#pragma once

#include <QLabel>

class QLPushLabel;
class QProgressBar;
class QPushButtonNF;

namespace trig {
// Trigger-input names by camera code (TRIGIN_CFG; 6 stands for the motion trigger).
extern const char* const g_pszTrigIn[7];
// Frame-sync names for one camera and for a pair, by choice 0-6.
extern const char* const g_pszSyncIn[7];
extern const char* const g_pszSyncIn3D[7];
// Motion-trigger detection modes (panel index; MT_CFG is index + 1).
extern const char* const g_pszMTMode[4];
// Display order <-> camera code.
extern const int g_anTrgDsp2Cam[5];
extern const int g_anTrgCam2Dsp[7];
// Sensitivity level 1-20 -> threshold.
extern const int g_anS2T[20];
// The name of a trigger code, "" outside the table.
QString TriggerName(int code);
// The name of a sync choice for one camera (pair false) or a pair.
QString SyncInName(int choice, bool pair);
}  // namespace trig

class TriggerCfg : public QLabel {
  Q_OBJECT
 public:
  TriggerCfg(int triggerCode, int motionMode, int threshold, QWidget* parent);
  bool isMotionTriggerSelected() const { return m_choice == 4; }
  void ReadMotionTriggerParameters(int* mode, int* threshold) const;
  void SetCurrentThreshold(int measured);
  void ShowMTControls(bool show);
  void ShowMTSensitivityValue();
  void SelectTrgButton(int index);
  void SelectMTButton(int index);
  static int MTSensToThr(int level);
  static int MTThrToSens(int threshold);
  // Hides the panel, then emits triggerRestore with the chosen camera code.
  void Hide();

  int choice() const { return m_choice; }
  int cameraCode() const { return trig::g_anTrgDsp2Cam[m_choice]; }
  int mode() const { return m_mode; }
  int level() const { return m_level; }
  QLPushLabel* triggerButton(int i) const { return i >= 0 && i < 5 ? m_trg[i] : nullptr; }
  QPushButtonNF* modeButton(int i) const { return i >= 0 && i < 4 ? m_mt[i] : nullptr; }
  QLabel* levelLabel() const { return m_levelLbl; }
  QProgressBar* levelBar() const { return m_bar; }
  QLabel* marker() const { return m_marker; }
  QPushButtonNF* applyButton() const { return m_apply; }
  QPushButtonNF* resetButton() const { return m_reset; }
  QPushButtonNF* centerButton() const { return m_center; }
  QPushButtonNF* levelMinus() const { return m_minus; }
  QPushButtonNF* levelPlus() const { return m_plus; }

 signals:
  void triggerSelect(int cameraCode);
  void triggerMTApply(int modeIndex, int threshold);
  void triggerMTReset();
  void triggerMTCenter();
  void triggerRestore(int cameraCode);

 public slots:
  void OnTrigger();
  void OnMTMode();
  void OnReferencePlus();
  void OnReferenceMinus();
  void OnMTApply();

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  int m_choice = 0;
  int m_mode = 0;
  int m_level = 1;
  QLPushLabel* m_trg[5] = {};
  QPushButtonNF* m_mt[4] = {};
  QPushButtonNF* m_minus = nullptr;
  QPushButtonNF* m_plus = nullptr;
  QLabel* m_levelLbl = nullptr;
  QProgressBar* m_bar = nullptr;
  QLabel* m_marker = nullptr;
  QPushButtonNF* m_apply = nullptr;
  QPushButtonNF* m_reset = nullptr;
  QPushButtonNF* m_center = nullptr;
};

class SyncInCfg : public QLabel {
  Q_OBJECT
 public:
  SyncInCfg(int openCameraCount, int current, QWidget* parent);
  // Sets the choice and checks its button, without a signal.
  void SelectSyncIn(int index);
  void SelectSyncInButton(int index);
  // Hides the panel, then emits syncInRestore with the current choice.
  void Hide();
  int current() const { return m_current; }
  QLPushLabel* button(int i) const { return i >= 0 && i < 7 ? m_btn[i] : nullptr; }

 signals:
  void syncInSelect(int index);
  void syncInRestore(int index);

 public slots:
  void OnSycnIn();

 private:
  int m_current = 0;
  QLPushLabel* m_btn[7] = {};
};
