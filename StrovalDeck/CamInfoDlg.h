// The camera information table: everything the discovery record says about a camera; the
// name and, while no camera is open, the IP address and subnet mask can be edited in place.
#pragma once

#include <QDialog>

class QPushButton;
class QTableWidget;

class CamInfoDlg : public QDialog {
  Q_OBJECT
 public:
  CamInfoDlg(void* enumItem, bool cameraOpen, QWidget* parent = nullptr);
  ~CamInfoDlg() override;

  bool NameChanged() const { return m_nameChanged; }
  bool IPAddressChanged() const { return m_addressChanged; }
  // The address and mask typed (the record's own where unchanged): the record takes them
  // only once the camera has accepted them.
  uint32_t NewIPAddress() const { return m_newAddress; }
  uint32_t NewNetmask() const { return m_newMask; }
  void ExitInfo();
  QTableWidget* table() const { return m_table; }
  QPushButton* closeButton() const { return m_close; }

 public slots:
  void EditInfoCell(int row, int column);
  void OnExit();
  void OnBack();

 private:
  void* m_item;
  QTableWidget* m_table = nullptr;
  QPushButton* m_close = nullptr;
  bool m_nameChanged = false;
  bool m_addressChanged = false;
  uint32_t m_newAddress = 0;
  uint32_t m_newMask = 0;
};
