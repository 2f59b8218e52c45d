// The modal "General Options" dialog: the download folder and the seven general options with
// minus/plus buttons beside each value, the network adapter used for cameras, and the keypad
// for the network performance. The window applies the result when the dialog is accepted.
#pragma once

#include <QDialog>
#include <QString>

#include "NetAdapters.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The general options, in this order.
struct _CONFIG {
  int nJumboPacket;         // datagram size selector -1..5
  int nNetworkPerformance;  // 100..15000
  int nExposureUnits;       // 0..2
  int nAcqNameOption;       // 0..1
  int nAutoDownloadOption;  // 0..1
  int nBackground;          // 0..3
  int nTrace;               // 0..1
};

class ConfigDlg : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kMaxAdapters = 32;
  enum Row { kAdapter, kDatagram, kPerformance, kBackground, kExposure, kAcqName, kAfterAcq, kTrace, kRows };

  ConfigDlg(_CONFIG* config, const QString& folder, const QString& adapter, QWidget* parent = nullptr);
  ~ConfigDlg() override;

  void GetConfig(_CONFIG* config, QString& folder, QString& adapter) const;
  void RefreshLabels();

  // The form's parts, for the window's tests.
  QLabel* valueLabel(int row) const { return m_value[row]; }
  QPushButton* minusButton(int row) const { return m_minus[row]; }
  QPushButton* plusButton(int row) const { return m_plus[row]; }
  QLineEdit* folderEdit() const { return m_folder; }
  QPushButton* browseButton() const { return m_browse; }
  QPushButton* okButton() const { return m_ok; }
  QPushButton* cancelButton() const { return m_cancel; }
  int adapterIndex() const { return m_adapterIndex; }
  int adapterCount() const { return m_adapterCount; }

 public slots:
  void OnPlus();
  void OnMinus();
  void OnBrowse();
  void OnClose();

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void Step(int row, int dir);
  static QString MacText(const uint8_t* mac);

  _CONFIG m_cfg;
  QString m_folderText;
  QString m_adapterText;
  _TV_ADAPTER m_adapters[kMaxAdapters];
  int m_adapterCount = 1;  // records plus one (index 0: every adapter)
  int m_adapterIndex = 0;
  int m_datagramIndex = 0;

  QLineEdit* m_folder = nullptr;
  QPushButton* m_browse = nullptr;
  QLabel* m_value[kRows] = {};
  QPushButton* m_minus[kRows] = {};
  QPushButton* m_plus[kRows] = {};
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
};
