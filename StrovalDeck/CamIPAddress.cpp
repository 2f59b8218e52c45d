/*
 * Shows a camera's present address beside two editable fields preset with a proposed address and
 * mask. OK parses both and accepts the dialog only when both are valid; the caller then reads the
 * two public members, as nothing here talks to the camera.
 */
#include "CamIPAddress.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "DeckUi.h"
#include "Utils.h"

namespace {
QString Dotted(uint32_t ip) {
  char text[16] = {};
  Ut_IPAddressToString(ip, text);
  return QString::fromLatin1(text);
}
// Four decimal fields of 0-255 and nothing else.
bool Parse(const QString& text, uint32_t* out) {
  QByteArray t = text.trimmed().toLatin1();
  if (t.isEmpty() || t.endsWith(']')) return false;
  // The parser delivers a signed int that may be negative for some addresses; the cast to uint32_t
  // keeps its bits.
  int v = 0;
  if (!Ut_StringToIPAddress(t.data(), &v)) return false;
  *out = uint32_t(v);
  return true;
}
}  // namespace

CamIPAddress::CamIPAddress(uint32_t current, uint32_t proposed, uint32_t mask, QWidget* parent) : QDialog(parent) {
  setObjectName("CamIPAddress");
  setWindowTitle(tr("Edit Camera IP Address"));
  resize(310, 180);
  setStyleSheet(deck::kDialogStyle);
  auto* currTxt = new QLabel(tr("Current IP Address:"), this);
  currTxt->setObjectName("CurrAddTxt");
  currTxt->setGeometry(10, 10, 140, 30);
  currTxt->setEnabled(false);
  m_current = new QLabel("0.0.0.0", this);
  m_current->setObjectName("CurrAddVal");
  m_current->setGeometry(180, 10, 120, 30);
  m_current->setEnabled(false);
  m_current->setText(Dotted(current));
  auto* newTxt = new QLabel(tr("New IP Address:"), this);
  newTxt->setObjectName("NewAddTxt");
  newTxt->setGeometry(10, 50, 160, 30);
  m_addr = new QLineEdit(Dotted(proposed), this);
  m_addr->setObjectName("NewAddVal");
  m_addr->setGeometry(180, 50, 120, 30);
  auto* snmTxt = new QLabel(tr("Subnet Mask:"), this);
  snmTxt->setObjectName("NewSnmTxt");
  snmTxt->setGeometry(10, 90, 160, 30);
  m_mask = new QLineEdit(Dotted(mask), this);
  m_mask->setObjectName("NewSnmVal");
  m_mask->setGeometry(180, 90, 120, 30);
  m_ok = new QPushButton(tr("OK"), this);
  m_ok->setObjectName("Ok");
  m_ok->setGeometry(70, 130, 110, 40);
  m_cancel = new QPushButton(tr("Cancel"), this);
  m_cancel->setObjectName("Cancel");
  m_cancel->setGeometry(190, 130, 110, 40);
  // With no automatic default button, Enter in a field presses neither OK nor Cancel.
  m_ok->setAutoDefault(false);
  m_cancel->setAutoDefault(false);
  connect(m_ok, &QPushButton::clicked, this, &CamIPAddress::OnClose);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

CamIPAddress::~CamIPAddress() = default;

// m_newAddress is stored before the mask is checked, so it may be set although the dialog was not
// accepted. Invalid text leaves the dialog open with both entries for correction.
void CamIPAddress::OnClose() {
  uint32_t addr = 0, mask = 0;
  if (Parse(m_addr->text(), &addr)) {
    m_newAddress = addr;
    if (Parse(m_mask->text(), &mask)) {
      m_newMask = mask;
      accept();
      return;
    }
  }
  deck::ShowMessageBox(this, tr("Invalid IP Address."), 0);
}
