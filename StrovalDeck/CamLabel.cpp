/*
 * Builds a list tile from a camera's discovery record, which is read during the calls and not
 * kept. Presses on the picture or the text come out as the tile's own clicked signal, and the
 * information button has a separate one. The reset and 3D buttons send nothing: they hold a
 * checked state to be queried and later cleared with ResetControls.
 */
#include "CamLabel.h"

#include "KVNCamera.h"
#include "QPushButtonNF.h"
#include "Utils.h"

// The listed types decide alone; the feature bits count only for the rest. Bit 3 is tested before
// bit 2, so features 0xC give camera-pnq, 0x4 camera-pn and 0 camera-pm.
QString CamLabel::PictureFor(int type, unsigned features) {
  switch (type) {
    case 9: case 10: case 11: case 21: case 22: case 24: case 26: return ":/res/camera-k.png";
    case 27: case 28: case 29: case 30: case 31: case 32: return ":/res/camera-uq.png";
    default: break;
  }
  if (features & (1u << 3)) return ":/res/camera-pnq.png";
  if (features & (1u << 2)) return ":/res/camera-pn.png";
  return ":/res/camera-pm.png";
}

CamLabel::CamLabel(void* enumItem, bool with3D, QWidget* parent) : QPushLabel(parent) {
  const auto* item = static_cast<const _ZR_ENUMITEM*>(enumItem);
  setFixedSize(280, 112);
  setStyleSheet(
      "QLabel { color: #d0d0d0; border-top: 2px solid #222222;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #000000, stop:1 #222222); }");
  const QString picture = PictureFor(int(item->CameraType), item->MiscCaps);
  m_picture = new QPushButtonNF(this);
  // Picture and text fill the 280 pixel width with margins of 4: 4 to 108 and 112 to 276.
  m_picture->setGeometry(4, 4, 104, 104);
  m_picture->setStyleSheet(QString("QPushButton { border-image: url(%1); border: none; }").arg(picture));
  m_text = new QPushLabel(this);
  m_text->setGeometry(112, 4, 164, 104);
  m_text->setStyleSheet("QLabel { background: transparent; border: none; color: #d0d0d0; }");
  m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_text->setTextFormat(Qt::RichText);
  const QString small = "QPushButton { border: none; background: transparent; image: url(%1); }"
                        "QPushButton:checked { background: #FF8000; border-radius: 3px; }";
  // The small buttons overlap the picture and the text. Being created later, they lie on top and
  // get the presses there.
  m_info = new QPushButtonNF(this);
  m_info->setGeometry(4, 4, 24, 24);
  m_info->setStyleSheet(small.arg(":/res/info.png"));
  m_reset = new QPushButtonNF(this);
  m_reset->setCheckable(true);
  m_reset->setGeometry(28, 4, 56, 24);
  m_reset->setStyleSheet(small.arg(":/res/reset.png"));
  // Without a possible pair m_3d stays null, which is why its later uses test it.
  if (with3D) {
    m_3d = new QPushButtonNF(this);
    m_3d->setCheckable(true);
    m_3d->setGeometry(252, 4, 24, 24);
    m_3d->setStyleSheet(small.arg(":/res/3d.png"));
  }
  connect(m_picture, &QPushButton::clicked, this, &QPushLabel::clicked);
  connect(m_text, &QPushLabel::clicked, this, &QPushLabel::clicked);
  connect(m_info, &QPushButton::clicked, this, &CamLabel::infoClicked);
  // SetLabelText uses the same condition for its red heading, so the two must change together. The
  // buttons are only hidden; m_reset still exists for isResetSelected and ResetControls.
  if (item->LinkType == ZR_LINK_ETHERNET && item->NewDesign == 0) {
    m_info->hide();
    m_reset->hide();
    if (m_3d) m_3d->hide();
  }
  SetLabelText(enumItem);
}

// Can be called again after the record has changed; it replaces the whole text.
void CamLabel::SetLabelText(void* enumItem) {
  const auto* item = static_cast<const _ZR_ENUMITEM*>(enumItem);
  char model[256] = {}, serial[32] = {}, ip[16] = {}, mask[16] = {};
  QKVNCamera::FormatModelString(int(item->CameraType), int(item->SubModel), int(item->MiscCaps), model, 0);
  QKVNCamera::FormatSerialNumber(int(item->SerialNumber), serial);
  Ut_IPAddressToString(item->CamIpAddress, ip);
  Ut_IPAddressToString(item->CamNetmask, mask);
  const bool invalid = item->LinkType == ZR_LINK_ETHERNET && item->NewDesign == 0;
  // Both patterns have the same seven places, so one call fills either.
  const QString pattern = invalid
      ? "<p><b><font color=#CC0000>%1</b></font><br/>%2<br/>SN: %3<br/>IP: %4<br/>SNM: %5<br/>%6 - %7</p>"
      : "<p><b>%1</b><br/>%2<br/>SN: %3<br/>IP: %4<br/>SNM: %5<br/>%6 - %7</p>";
  const QString name = invalid ? QString("INVALID IP ADDRESS!!!")
                               : QString::fromLocal8Bit(item->Name, int(qstrnlen(item->Name, sizeof item->Name)));
  // All texts go into a single arg call: chained calls would take a "%2" inside a camera's name
  // for a place to fill.
  m_text->setText(pattern.arg(name, QString::fromLocal8Bit(model), QString::fromLatin1(serial),
                              QString::fromLatin1(ip), QString::fromLatin1(mask),
                              item->SensorType == 1 ? "Color" : "Monochrome",
                              item->LinkType == ZR_LINK_ETHERNET ? "GE" : "USB 2.0"));
}

bool CamLabel::isResetSelected() const { return m_reset->isChecked(); }
// A tile without the 3D button reports false.
bool CamLabel::is3DSelected() const { return m_3d && m_3d->isChecked(); }

void CamLabel::ResetControls() {
  m_reset->setChecked(false);
  if (m_3d) m_3d->setChecked(false);
}
