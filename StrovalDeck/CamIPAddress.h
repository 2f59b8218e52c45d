// The dialog in which the operator gives a network camera a new IPv4 address and mask.
#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;

class CamIPAddress : public QDialog {
  Q_OBJECT
 public:
  CamIPAddress(uint32_t current, uint32_t proposed, uint32_t mask, QWidget* parent = nullptr);
  ~CamIPAddress() override;

  // Valid after the dialog was accepted.
  uint32_t m_newAddress = 0;
  uint32_t m_newMask = 0;

  QLineEdit* addressEdit() const { return m_addr; }
  QLineEdit* maskEdit() const { return m_mask; }
  QPushButton* okButton() const { return m_ok; }
  QPushButton* cancelButton() const { return m_cancel; }

 public slots:
  void OnClose();

 private:
  QLabel* m_current = nullptr;
  QLineEdit* m_addr = nullptr;
  QLineEdit* m_mask = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
};
