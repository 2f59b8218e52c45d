// Resolution panel.
#include "QRoiControl.h"

#include <algorithm>

#include "PanelLook.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"
#include "QPushLabel.h"

// Builds a 136-pixel-wide button column from a copied configuration and turns taps into signals.
// The constructor creates the toggles hidden; init() adds the resolution and magnification
// buttons, places the parts and shows those the mode uses. The two-state toggles flip their flag
// in m_cfg and rewrite their own text, while a resolution or magnification tap is just reported
// and the stored selection waits for setSelection() or setDSelection(). Button texts and values
// must be set after init(), because until then the counts are zero and such calls are ignored.
QRoiControl::QRoiControl(QWidget* parent) : QLabel(parent) {
  setStyleSheet(panel::kPanelStyle);
  m_reset = panel::Button(this, tr("RESET"), 4, 0, 128, 40);
  m_center = panel::Button(this, tr("CENTER"), 4, 0, 128, 40);
  m_reset->hide();
  m_center->hide();
  connect(m_reset, &QPushButton::clicked, this, &QRoiControl::imageReset);
  connect(m_center, &QPushButton::clicked, this, &QRoiControl::imageCenter);
  m_display = Toggle();
  m_jpeg = Toggle();
  m_z2r = Toggle();
  connect(m_display, &QPushLabel::clicked, this, &QRoiControl::SelectOptimization);
  connect(m_jpeg, &QPushLabel::clicked, this, &QRoiControl::SelectJpeg);
  connect(m_z2r, &QPushLabel::clicked, this, &QRoiControl::SelectZ2R);
}

QPushLabel* QRoiControl::Toggle() {
  auto* t = new QPushLabel(this);
  t->setAlignment(Qt::AlignCenter);
  t->setTextFormat(Qt::RichText);
  t->setStyleSheet(panel::kValueStyle);
  t->resize(128, 40);
  t->hide();
  return t;
}

// Works from the top down: clamp the counts, size the panel, then place the parts. A null cfg
// leaves the panel as it was.
void QRoiControl::init(const _RES_CFG* cfg) {
  if (!cfg) return;
  m_cfg = *cfg;
  // The counts size fixed arrays: nothing beyond them is built.
  m_cfg.nResCount = std::clamp(m_cfg.nResCount, 0, kMaxButtons);
  // Outside mode 2 the count is forced to zero, so the loops over m_mag never reach the null
  // slots.
  m_cfg.nMagCount = m_cfg.nMode == 2 ? std::clamp(m_cfg.nMagCount, 0, kMaxButtons) : 0;
  const bool jpeg = m_cfg.nJpegSupported != 0;
  // The height has to agree with the positions used below. In mode 0 with 3 resolutions and JPEG
  // it is 3 * 44 + 152 + 44 = 328; the resolutions start at 112, e is 244, and RESET at 288 ends
  // exactly at 328.
  int h = m_cfg.nMode == 2   ? (m_cfg.nMagCount / 3 + m_cfg.nResCount) * 44 + 128
          : m_cfg.nMode == 1 ? m_cfg.nResCount * 44 + 64
                             : m_cfg.nResCount * 44 + 152;
  if (jpeg) h += 44;
  setFixedSize(136, h);

  m_display->move(4, 4);
  m_display->show();
  CheckOptimizedButton(m_cfg.nDisplayDecimated != 0);
  // Leaves a 24-pixel gap under the last toggle: the display toggle ends at 44 and the column
  // starts at 68, or JPEG ends at 88 and it starts at 112.
  int y = 68;
  if (jpeg) {
    m_jpeg->move(4, 48);
    m_jpeg->show();
    CheckJpegButton(m_cfg.nJpegOn != 0);
    y = 112;
  }
  for (int i = 0; i < m_cfg.nResCount; ++i) {
    m_res[i] = panel::StripButton(this, QString(), 4, y + 44 * i, 128, 40);
    connect(m_res[i], &QLPushLabel::clicked, this, &QRoiControl::SelectRoi);
  }
  const int e = y + 44 * m_cfg.nResCount;
  if (m_cfg.nMode == 0) {
    m_center->move(4, e);
    m_reset->move(4, e + 44);
    m_center->show();
    m_reset->show();
  } else if (m_cfg.nMode == 2) {
    m_z2r->move(4, e + 20);
    m_z2r->show();
    CheckDynMagButton(m_cfg.nZoomToRoi != 0);
    for (int i = 0; i < m_cfg.nMagCount; ++i) {
      // Three 40-pixel buttons per row at a pitch of 44: i = 4 is column 1, row 1, so x = 48 and y
      // = e + 108.
      m_mag[i] = panel::StripButton(this, QString(), 4 + (i % 3) * 44, e + 64 + (i / 3) * 44, 40, 40);
      m_mag[i]->SetCheckWidth(4);
      connect(m_mag[i], &QLPushLabel::clicked, this, &QRoiControl::SelectDynamicMag);
    }
    ShowDynMagButtons(m_cfg.nZoomToRoi == 0);
  }
  // Applies selections stored before the buttons existed; with none made, index 0 is marked in
  // both groups.
  setSelection(m_selection);
  setDSelection(m_dselection);
}

void QRoiControl::setValue(int index, int a, int b) {
  if (!resolutionButton(index)) return;
  m_valA[index] = a;
  m_valB[index] = b;
}

// An index out of range leaves both outputs untouched, so the caller should preset them. Either
// pointer may be null.
void QRoiControl::getValue(int index, int* a, int* b) const {
  if (!resolutionButton(index)) return;
  if (a) *a = m_valA[index];
  if (b) *b = m_valB[index];
}

void QRoiControl::setText(int index, const QString& text) {
  if (QLPushLabel* b = resolutionButton(index)) b->SetText(text);
}

void QRoiControl::setDText(int index, const QString& text) {
  if (QLPushLabel* b = magnificationButton(index)) b->SetText(text);
}

// An index that matches no button, such as -1, clears the marks but is still stored and returned
// by selection().
void QRoiControl::setSelection(int index) {
  m_selection = index;
  for (int i = 0; i < m_cfg.nResCount; ++i) m_res[i]->SetChecked(i == index);
}

void QRoiControl::setDSelection(int index) {
  m_dselection = index;
  for (int i = 0; i < m_cfg.nMagCount; ++i) m_mag[i]->SetChecked(i == index);
}

// Needs the values given by setValue() first; a button without them compares as 0, 0. The last
// match wins when pairs repeat, and no match clears the selection.
void QRoiControl::setSelectionByVal(int a, int b) {
  int found = -1;
  for (int i = 0; i < m_cfg.nResCount; ++i)
    if (m_valA[i] == a && m_valB[i] == b) found = i;
  setSelection(found);
}

void QRoiControl::ShowDynMagButtons(bool show) {
  for (int i = 0; i < m_cfg.nMagCount; ++i) m_mag[i]->setVisible(show);
}

void QRoiControl::CheckDynMagButton(bool zoomToRoi) {
  m_z2r->setText(zoomToRoi ? "<p>Dynamic Mag<br/><font color=#FF8000>OFF</font> / <font color=#606060>On</font></p>"
                           : "<p>Dynamic Mag<br/><font color=#606060>Off</font> / <font color=#FF8000>ON</font></p>");
}

void QRoiControl::CheckJpegButton(bool on) {
  m_jpeg->setText(on ? "<p>JPEG Encode<br/><font color=#606060>Off</font> / <font color=#FF8000>ON</font></p>"
                     : "<p>JPEG Encode<br/><font color=#FF8000>OFF</font> / <font color=#606060>On</font></p>");
}

void QRoiControl::CheckOptimizedButton(bool decimated) {
  m_display->setText(decimated
                         ? "<p>Display<br/><font color=#606060>Full</font> / <font color=#FF8000>DECIMATED</font></p>"
                         : "<p>Display<br/><font color=#FF8000>FULL</font> / <font color=#606060>Decimated</font></p>");
}

// Finds the index by comparing sender() with the buttons, so a direct call, which has no sender,
// emits nothing.
void QRoiControl::SelectRoi() {
  for (int i = 0; i < m_cfg.nResCount; ++i)
    if (sender() == m_res[i]) emit imageRoi(i);
}

void QRoiControl::SelectDynamicMag() {
  for (int i = 0; i < m_cfg.nMagCount; ++i)
    if (sender() == m_mag[i]) emit imageDynMag(i);
}

// Decimated display and camera-side JPEG exclude each other here: turning one on turns the other
// off, but turning one off does not bring the other back.
void QRoiControl::SelectOptimization() {
  m_cfg.nDisplayDecimated = m_cfg.nDisplayDecimated ? 0 : 1;
  if (m_cfg.nDisplayDecimated && m_cfg.nJpegOn) {
    // No imageJPG is emitted for this change, so a receiver of imageOptimize(1) has to read
    // isJpegOn() to learn of it.
    m_cfg.nJpegOn = 0;
    CheckJpegButton(false);
  }
  CheckOptimizedButton(m_cfg.nDisplayDecimated != 0);
  emit imageOptimize(m_cfg.nDisplayDecimated);
}

// Mirror of SelectOptimization: imageJPG(1) may also mean the display went back to full, without
// an imageOptimize signal.
void QRoiControl::SelectJpeg() {
  m_cfg.nJpegOn = m_cfg.nJpegOn ? 0 : 1;
  if (m_cfg.nJpegOn && m_cfg.nDisplayDecimated) {
    m_cfg.nDisplayDecimated = 0;
    CheckOptimizedButton(false);
  }
  CheckJpegButton(m_cfg.nJpegOn != 0);
  emit imageJPG(m_cfg.nJpegOn);
}

void QRoiControl::SelectZ2R() {
  m_cfg.nZoomToRoi = m_cfg.nZoomToRoi ? 0 : 1;
  CheckDynMagButton(m_cfg.nZoomToRoi != 0);
  // The magnification grid is visible just while zoom to ROI is off, the same rule init() applies.
  ShowDynMagButtons(m_cfg.nZoomToRoi == 0);
  emit imageZ2R(m_cfg.nZoomToRoi);
}
