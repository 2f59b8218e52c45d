// The console's COLOR BALANCE panel: the red, green and blue gains of the colour matrix's
// diagonal with minus and plus steps, the TARGET mode in which a tap on the live image picks a
// white reference, RESET, and one button per colour-balance table of the camera's sensor group.
#pragma once

#include <QLabel>

#include "KvnColorBalance.h"

class QLPushLabel;
class QPushButtonNF;

class WhiteBalCfg : public QLabel {
  Q_OBJECT
 public:
  // gains: red, green, blue in 16.16 fixed point (copied); tables: kept, not copied; selected
  // is the 1-based number of the camera's table (0 none).
  WhiteBalCfg(int* gains, _KCB_TABLE* tables, int count, int selected, QWidget* parent);
  ~WhiteBalCfg() override;

  void RefreshWBValues(bool emitIt);
  void SyncWhiteBalance(int r, int g, int b);
  void SelectColorBalanceButton(int index);
  bool isWHiteBalanceOn() const { return m_target; }
  void Hide();

  // Panel height for a table count: the last row of an odd count gets its full row.
  static int PanelHeight(int count) { return (count + 1) / 2 * 44 + 224; }

  int gain(int channel) const { return channel >= 0 && channel < 3 ? m_gains[channel] : 0; }
  int tableCount() const { return m_count; }
  QLPushLabel* targetButton() const { return m_targetBtn; }
  QLPushLabel* tableButton(int i) const { return i >= 0 && i < m_count ? m_tableBtn[i] : nullptr; }
  QPushButtonNF* minusButton(int channel) const { return channel >= 0 && channel < 3 ? m_minus[channel] : nullptr; }
  QPushButtonNF* plusButton(int channel) const { return channel >= 0 && channel < 3 ? m_plus[channel] : nullptr; }
  QPushButtonNF* resetButton() const { return m_resetBtn; }
  QLabel* valueLabel(int channel) const { return channel >= 0 && channel < 3 ? m_value[channel] : nullptr; }

 signals:
  void refreshedWhiteBalance(int r, int g, int b);
  void resetWhiteBalance();
  void refreshedColorTable(int tableNumber, int m11, int m12, int m13, int m21, int m22, int m23, int m31,
                           int m32, int m33);
  void restoreWhiteBalance();

 public slots:
  void ToggleWhiteBalance();
  void OnWBButtonPlus();
  void OnWBButtonMinus();
  void ResetWhiteBalance();
  void SetColorBalanceTable();

 private:
  int ChannelOf(QObject* button) const;

  int m_gains[3];
  _KCB_TABLE* m_tables;
  int m_count;
  bool m_target = false;
  QLPushLabel* m_targetBtn = nullptr;
  QPushButtonNF* m_minus[3] = {};
  QPushButtonNF* m_plus[3] = {};
  QLabel* m_value[3] = {};
  QPushButtonNF* m_resetBtn = nullptr;
  QLPushLabel* m_tableBtn[QKvnColorBalance::kTables] = {};
};
