// The viewer's white-balance panel: a TARGET toggle for picking a white reference on the image,
// the red, green and blue gains of the colour matrix's diagonal with 0.1 steps, RESET, and one
// button per colour-balance table of the recording's sensor group. Kept in the viewer's
// namespace: the console has a panel of the same name.
#pragma once

#include <QLabel>

#include "KvnColorBalance.h"

class QLPushLabel;
class QPushButton;

namespace replay {

class WhiteBalCfg : public QLabel {
  Q_OBJECT
 public:
  // gains: red, green and blue in 16.16 fixed point (copied); tables: the caller's array of
  // count tables (kept, not copied). No table button starts checked.
  WhiteBalCfg(int* gains, _KCB_TABLE* tables, int count, QWidget* parent);
  ~WhiteBalCfg() override;

  void RefreshWBValues(bool emitChange);
  void SyncWhiteBalance(int r, int g, int b);
  void SelectColorBalanceButton(int index);
  bool isWHiteBalanceOn() const { return m_target; }
  void Hide();

  int gain(int channel) const { return m_gains[channel]; }
  QLPushLabel* targetButton() const { return m_targetButton; }
  QPushButton* minusButton(int channel) const { return m_minus[channel]; }
  QPushButton* plusButton(int channel) const { return m_plus[channel]; }
  QLabel* valueLabel(int channel) const { return m_value[channel]; }
  QPushButton* resetButton() const { return m_reset; }
  QLPushLabel* tableButton(int i) const { return i >= 0 && i < m_count ? m_tableButtons[i] : nullptr; }
  int tableCount() const { return m_count; }

 signals:
  void refreshedWhiteBalance(int r, int g, int b);
  void resetWhiteBalance();
  void refreshedColorTable(int m11, int m12, int m13, int m21, int m22, int m23, int m31, int m32, int m33);
  void restoreWhiteBalance();

 public slots:
  void ToggleWhiteBalance();
  void OnWBButtonPlus();
  void OnWBButtonMinus();
  void ResetWhiteBalance();
  void SetColorBalanceTable();

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  int ChannelOf(QObject* button) const;

  int m_gains[3];
  _KCB_TABLE* m_tables;
  int m_count;
  bool m_target = false;
  QLPushLabel* m_targetButton = nullptr;
  QPushButton* m_minus[3] = {};
  QLabel* m_value[3] = {};
  QPushButton* m_plus[3] = {};
  QPushButton* m_reset = nullptr;
  QLPushLabel* m_tableButtons[QKvnColorBalance::kTables] = {};
};

}  // namespace replay
