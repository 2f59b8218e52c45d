// The summary of one recorded segment as a two-column table.
#pragma once

#include <QDialog>

#include "KVNCameraM.h"

class QPushButton;
class QTableWidget;

class InfoDlg : public QDialog {
  Q_OBJECT
 public:
  InfoDlg(void* acqInfo, QWidget* parent = nullptr);
  ~InfoDlg() override;
  QTableWidget* table() const { return m_table; }
  QPushButton* closeButton() const { return m_close; }

 private:
  QTableWidget* m_table = nullptr;
  QPushButton* m_close = nullptr;
};
