// The viewer's information dialog: eight rows of facts about one RAW recording or image
// sequence, from the viewer's _ACQ_INFO record.
#pragma once

#include <QDialog>

#include "ReplayRules.h"

class QTableWidget;

namespace replay {

class Ui_InfoDlg {
 public:
  QTableWidget* infoTbl = nullptr;
  void setupUi(QDialog* dlg);
  void retranslateUi(QDialog* dlg);
};

class InfoDlg : public QDialog {
  Q_OBJECT
 public:
  InfoDlg(_ACQ_INFO* info, QWidget* parent);
  ~InfoDlg() override;
  QTableWidget* table() const { return ui->infoTbl; }

 private:
  Ui_InfoDlg* ui;
};

// The dark look of the viewer's dialogs.
extern const char* const kReplayDialogStyle;

}  // namespace replay
