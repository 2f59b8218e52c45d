/*
 * Lays out a discovery record as a table of names and values and, on leaving, compares the
 * editable cells with that record. A new name is written into the record at once, while a new
 * address or mask is only kept for the caller to fetch. The record is used by pointer from
 * construction until exit, so it must outlive the dialog's use.
 */
#include "CamInfoDlg.h"

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <cstring>

#include "DeckUi.h"
#include "KVNCamera.h"
#include "Utils.h"

CamInfoDlg::CamInfoDlg(void* enumItem, bool cameraOpen, QWidget* parent) : QDialog(parent), m_item(enumItem) {
  const auto* item = static_cast<const _ZR_ENUMITEM*>(enumItem);
  setObjectName("CamInfoDlg");
  setWindowFlags(Qt::Tool);
  setWindowTitle("Camera Information");
  // Room under the table for the button that closes the dialog (no keyboard, and maybe no
  // title bar, on a touch console).
  resize(340, 462);
  setStyleSheet(deck::kDialogStyle);
  m_table = new QTableWidget(this);
  m_table->setObjectName("infoTbl");
  m_table->setGeometry(10, 10, 320, 390);
  m_table->horizontalHeader()->hide();
  m_table->verticalHeader()->hide();
  m_table->setColumnCount(2);
  m_table->setRowCount(13);
  m_table->setAlternatingRowColors(true);
  // 13 rows of 30 make 390; the final table height of 394 leaves 4 for the frame.
  for (int r = 0; r < 13; ++r) m_table->setRowHeight(r, 30);

  // Sized for the longest texts: 15 characters for an address and 17 for six pairs of hex digits
  // with separators, each with a terminator.
  char model[256] = {}, serial[32] = {}, ip[16] = {}, mask[16] = {}, mac[18] = {};
  QKVNCamera::FormatModelString(int(item->CameraType), int(item->SubModel), int(item->MiscCaps), model, 1);
  QKVNCamera::FormatSerialNumber(int(item->SerialNumber), serial);
  Ut_IPAddressToString(item->CamIpAddress, ip);
  Ut_IPAddressToString(item->CamNetmask, mask);
  Ut_MACAddressToString(item->CamMacLow, item->CamMacHigh, mac);
  // The value is in nanoseconds: 999 shows as "999 ns", 54000 as "54 us".
  const QString exposure = item->MinExposure > 999 ? QString("%1 us").arg(item->MinExposure / 1000)
                                                   : QString("%1 ns").arg(item->MinExposure);
  // Rows 0 to 2 must stay name, address and mask, because EditInfoCell and ExitInfo use these
  // numbers. The name is read within its field's length, as it may lack a terminator. Revision 2
  // shows as "2 (C)", a clock of 40000000 as "40.00 MHz".
  const QString rows[13][2] = {
      {tr("Name"), QString::fromLocal8Bit(item->Name, int(qstrnlen(item->Name, sizeof item->Name)))},
      {tr("IP Address"), ip},
      {tr("Subnet Mask"), mask},
      {tr("Model"), QString::fromLocal8Bit(model)},
      {tr("Serial Number"), serial},
      {tr("Color"), item->SensorType == 1 ? "Yes" : "No"},
      {tr("Hardware Revision"), QString::asprintf("%d (%c)", int(item->Revision), char('A' + int(item->Revision)))},
      {tr("Firmware Versions"),
       QString::asprintf("%d.%d.%d", int(item->CfwVersion), int(item->Cfw2Version), int(item->Fw3Version))},
      {tr("MAC Address"), mac},
      {tr("Minimum Exposure"), exposure},
      {tr("Internal Clock"), QString::asprintf("%.02f MHz", double(item->SensorClock) / 1000000.0)},
      {tr("IRIG"), item->Irig ? "Yes" : "No"},
      {tr("Enabled Plus"), item->Plus ? "Yes" : "No"},
  };
  for (int r = 0; r < 13; ++r) {
    auto* name = new QTableWidgetItem(rows[r][0]);
    name->setFlags(Qt::ItemIsEnabled);
    m_table->setItem(r, 0, name);
    auto* value = new QTableWidgetItem(rows[r][1]);
    // The name can always be edited, address and mask only while no camera is open. EditInfoCell
    // goes by these flags.
    const bool editable = r == 0 || ((r == 1 || r == 2) && !cameraOpen);
    value->setFlags(editable ? Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemIsSelectable : Qt::ItemIsEnabled);
    m_table->setItem(r, 1, value);
  }
  m_table->resizeColumnsToContents();
  m_table->setGeometry(10, 10, 320 + 4, 394);
  // The values' column takes what the names leave of the table's width.
  m_table->horizontalHeader()->setStretchLastSection(true);
  m_close = new QPushButton(tr("Close"), this);
  m_close->setObjectName("closeButton");
  m_close->setGeometry(10, 412, 320, 40);
  // Keeps Enter from closing the dialog through this button.
  m_close->setAutoDefault(false);
  connect(m_close, &QPushButton::clicked, this, &CamInfoDlg::OnBack);
  connect(m_table, &QTableWidget::cellPressed, this, &CamInfoDlg::EditInfoCell);
  connect(this, &QDialog::accepted, this, &CamInfoDlg::OnExit);
  connect(this, &QDialog::rejected, this, &CamInfoDlg::OnExit);
}

CamInfoDlg::~CamInfoDlg() = default;

// Opens the editor on a single press, which suits a touch screen. Presses on the names or below
// the mask row do nothing.
void CamInfoDlg::EditInfoCell(int row, int column) {
  if (column != 1 || row < 0 || row > 2) return;
  QTableWidgetItem* cell = m_table->item(row, column);
  if (cell && (cell->flags() & Qt::ItemIsEditable)) m_table->editItem(cell);
}

void CamInfoDlg::OnExit() { ExitInfo(); }

// Runs for every way of leaving, and twice after Close: from OnBack and again through accepted.
// The second pass does no harm, since the name then matches the record, the addresses compare as
// before and the change flags are never cleared.
void CamInfoDlg::ExitInfo() {
  auto* item = static_cast<_ZR_ENUMITEM*>(m_item);
  // A cell still open in its editor holds the operator's text: take it.
  // (Taking the focus away makes the editor hand its text to the cell.)
  if (QWidget* f = QApplication::focusWidget(); f && m_table->isAncestorOf(f)) f->clearFocus();
  // The record holds 127 characters and a terminator; longer names are cut, and the
  // record's name is read no further than its field.
  const QByteArray name = m_table->item(0, 1)->text().toLocal8Bit().left(int(sizeof item->Name) - 1);
  const qsizetype held = qsizetype(qstrnlen(item->Name, sizeof item->Name - 1));
  // Case is ignored: "Cam1" retyped as "CAM1" counts as the same name.
  if (qstrnicmp(name.constData(), name.size(), item->Name, held) != 0) {
    // Clearing the field removes the tail of a longer old name and provides the terminator,
    // because the copy below stops one byte short of the end.
    std::memset(item->Name, 0, sizeof item->Name);
    std::strncpy(item->Name, name.constData(), sizeof item->Name - 1);
    m_nameChanged = true;
  }
  const uint32_t current[2] = {item->CamIpAddress, item->CamNetmask};
  uint32_t* typed[2] = {&m_newAddress, &m_newMask};
  // Each result starts as the record's own value, so editing only the mask still yields a usable
  // address. Text that does not parse is passed over and sets no flag.
  for (int r = 1; r <= 2; ++r) {
    *typed[r - 1] = current[r - 1];
    QByteArray text = m_table->item(r, 1)->text().toLatin1();
    int v = 0;
    if (Ut_StringToIPAddress(text.data(), &v) && uint32_t(v) != current[r - 1]) {
      *typed[r - 1] = uint32_t(v);
      m_addressChanged = true;
    }
  }
}

// The cells are read before done(1), whose result equals Accepted and so leads to OnExit as well.
void CamInfoDlg::OnBack() {
  ExitInfo();
  done(1);
}
