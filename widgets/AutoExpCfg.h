// The small floating panel shown while the operator places the auto-exposure window: APPLY,
// RESET and CENTER. The window itself is a region frame owned by the main window.
#pragma once

#include <QLabel>

class QPushButtonNF;

class AutoExpCfg : public QLabel {
  Q_OBJECT
 public:
  explicit AutoExpCfg(QWidget* parent);
  // Hides the panel, then emits aeRestore (a plain hide() emits nothing).
  void Hide();
  QPushButtonNF* applyButton() const { return m_apply; }
  QPushButtonNF* resetButton() const { return m_reset; }
  QPushButtonNF* centerButton() const { return m_center; }

 signals:
  void aeApply();
  void aeResetFrame();
  void aeCenterFrame();
  void aeRestore();

 private:
  QPushButtonNF* m_apply = nullptr;
  QPushButtonNF* m_reset = nullptr;
  QPushButtonNF* m_center = nullptr;
};
