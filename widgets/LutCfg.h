// The LUT panel: choose the camera's look-up curve (None, LUT A to LUT E, User) and edit the
// User curve by dragging its six control points. It works on the camera's curve object (not
// owned) and tells the main window what to apply through signals.
#pragma once

#include <QLabel>

class QCurveWnd;
class QKVNLut;
class QLPushLabel;
class QPushButtonNF;

class LutCfg : public QLabel {
  Q_OBJECT
 public:
  enum { kNone = 0, kUser = 1, kCurves = 7 };

  LutCfg(int index, QKVNLut* lut, QWidget* parent);

  void SelectLutButton(int index);
  void RefreshLutCurve(int index);
  void Hide();

  int selection() const { return m_index; }
  QCurveWnd* curve() const { return m_curve; }
  QLPushLabel* lutButton(int index) const { return index >= 0 && index < kCurves ? m_buttons[index] : nullptr; }
  QPushButtonNF* resetButton() const { return m_reset; }

 signals:
  void selectLutIdx(int index);
  void lutCfgRestore();

 public slots:
  void OnButtonLutIdx();
  void OnResetUserLut();
  void NotifyPointChanged(int point, int x, int y);

 private:
  void ShowCurve();

  int m_index;
  QKVNLut* m_lut;
  QLPushLabel* m_buttons[kCurves] = {};
  QPushButtonNF* m_reset = nullptr;
  QCurveWnd* m_curve = nullptr;
};
