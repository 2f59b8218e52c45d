// The memory-full choice: format the camera memory and restart, or go back to the recordings
// to look at and save them. Closing the dialog without a choice goes back: no single key press
// may erase recordings.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class MemoryOptDlg : public QDialog {
  Q_OBJECT
 public:
  enum { kFormat = 1, kReturn = 2 };
  MemoryOptDlg(bool canReturn, QWidget* parent = nullptr);
  ~MemoryOptDlg() override;

  int selectedOption() const { return m_option; }
  QPushButton* option1() const { return m_option1; }
  QPushButton* option2() const { return m_option2; }

 public slots:
  void SelectOption();

 private:
  QLabel* m_label = nullptr;
  QPushButton* m_option1 = nullptr;
  QPushButton* m_option2 = nullptr;
  int m_option = kReturn;
};
