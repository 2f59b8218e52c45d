// Record-length panel.
#include "RecordLen.h"

#include <QMouseEvent>
#include <QTextDocument>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "PanelLook.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"
#include "TouchPad.h"

namespace {

// A value label's text in the largest type, from the panels' 12 px down to 7 px, whose lines
// fit the label: LENGTH carries the capacity on its first line, a number of any length.
void FitType(QLabel* l) {
  // Applies the stylesheet before anything is measured; otherwise the font and contentsRect read
  // below could still be the unstyled ones.
  l->ensurePolished();
  const int room = l->contentsRect().width() - 2, high = l->contentsRect().height();
  int px = 12;
  // Sizes 12 down to 8 are tried and the first that fits is kept. If none does, the loop ends with
  // px at 7, which is then used without being measured.
  for (; px > 7; --px) {
    QFont f = l->font();
    f.setPixelSize(px);
    QTextDocument doc;
    doc.setDefaultFont(f);
    doc.setDocumentMargin(0);
    doc.setHtml(l->text());
    // Turns wrapping off, so lines end only at the text's own breaks and idealWidth is the width
    // of the longest one.
    doc.setTextWidth(-1);
    if (doc.idealWidth() <= room && doc.size().height() <= high) break;
  }
  // The size rule is appended after kValueStyle so that it overrides a label size set there. At 12
  // px the plain style is put back.
  const QString style = px == 12 ? QString(panel::kValueStyle)
                                 : QString(panel::kValueStyle) + QString("QLabel { font-size: %1px; }").arg(px);
  // A new stylesheet makes Qt restyle the label, so an unchanged one is not set again.
  if (l->styleSheet() != style) l->setStyleSheet(style);
}

}  // namespace

// A null cfg leaves the zeroed record. The burst toggle and row 2 are built here or not at all:
// without burst support their pointers stay null, and a later SyncValues does not create them.
// Rows are 40 px high with 4 px gaps, so two rows end at 48 + 40 + 4 = 92 and the burst row at 136
// + 40 + 4 = 180.
RecordLen::RecordLen(const RECBUF_CFG* cfg, QWidget* parent) : QLabel(parent) {
  if (cfg) m_cfg = *cfg;
  setStyleSheet(panel::kPanelStyle);
  Row(0, 4);
  Row(1, 48);
  connect(m_minus[0], &QPushButton::clicked, this, &RecordLen::OnMinus1);
  connect(m_plus[0], &QPushButton::clicked, this, &RecordLen::OnPlus1);
  connect(m_minus[1], &QPushButton::clicked, this, &RecordLen::OnMinus2);
  connect(m_plus[1], &QPushButton::clicked, this, &RecordLen::OnPlus2);
  if (m_cfg.bBrocSupported) {
    m_broc = panel::StripButton(this, tr("BROC"), 4, 92, 172, 40);
    connect(m_broc, &QLPushLabel::clicked, this, &RecordLen::OnBrc);
    Row(2, 136);
    connect(m_minus[2], &QPushButton::clicked, this, &RecordLen::OnBrcMinus);
    connect(m_plus[2], &QPushButton::clicked, this, &RecordLen::OnBrcPlus);
    setFixedSize(180, 180);
    ShowBROCControls(m_cfg.bBrocOn != 0);
  } else {
    setFixedSize(180, 92);
  }
  DisplayValues(false);
}

// Stores the minus button, value label and plus button under row, which must be 0 to 2. The
// constructor connects them, as each row has its own pair of slots.
void RecordLen::Row(int row, int y) {
  m_minus[row] = panel::Button(this, QString(QChar(0x2013)), 4, y, 40, 40);
  m_minus[row]->setStyleSheet(QString(panel::kButtonStyle) + "QPushButton { font-size: 20px; }");
  m_lbl[row] = panel::ValueLabel(this, 44, y, 92, 40);
  m_plus[row] = panel::Button(this, "+", 136, y, 40, 40);
  m_plus[row]->setStyleSheet(QString(panel::kButtonStyle) + "QPushButton { font-size: 20px; }");
}

// Takes values from outside without emitting recordLenSelect, so they are not reported back as a
// user's choice. A null cfg changes nothing.
void RecordLen::SyncValues(const RECBUF_CFG* cfg) {
  if (!cfg) return;
  m_cfg = *cfg;
  DisplayValues(false);
  if (m_cfg.bBrocSupported && m_broc) ShowBROCControls(m_cfg.bBrocOn != 0);
}

void RecordLen::SyncRateValue(int fps) {
  m_cfg.nRate = fps;
  DisplayValues(false);
}

// Changes what is shown but not m_cfg.bBrocOn; the callers here pass the flag they have already
// stored.
void RecordLen::ShowBROCControls(bool on) {
  if (!m_broc) return;
  m_broc->SetChecked(on);
  for (QWidget* w : {static_cast<QWidget*>(m_minus[2]), static_cast<QWidget*>(m_lbl[2]),
                     static_cast<QWidget*>(m_plus[2])})
    w->setVisible(on);
}

QString RecordLen::Seconds(int frames) const {
  // A rate of 0 (not known yet) shows 0 s rather than dividing by it.
  const double s = m_cfg.nRate > 0 ? double(frames) / double(m_cfg.nRate) : 0.0;
  // For example, 1500 frames at 1000 fps give "1.500".
  return QString::number(s, 'f', 3);
}

void RecordLen::DisplayValues(bool emitSelect) {
  m_lbl[0]->setText(QString("<p>LENGTH <font color=#FF8000><font size=2>(%1)<br/>%2 (%3s)</font></p>")
                        .arg(m_cfg.nMaximum)
                        .arg(m_cfg.nFrames)
                        .arg(Seconds(m_cfg.nFrames)));
  // Has to follow setText, because FitType measures the text the label holds at that moment.
  FitType(m_lbl[0]);
  m_lbl[1]->setText(panel::ValueText("TRIGGER", QString("%1 (%2s)").arg(m_cfg.nPreTrigger).arg(Seconds(m_cfg.nPreTrigger))));
  if (m_lbl[2])
    m_lbl[2]->setText(
        panel::ValueText("BROC LENGTH", QString("%1 (%2s)").arg(m_cfg.nBrocLength).arg(Seconds(m_cfg.nBrocLength))));
  if (emitSelect)
    emit recordLenSelect(m_cfg.nFrames, m_cfg.nPreTrigger, m_cfg.bBrocOn, m_cfg.nBrocLength, m_cfg.nSaveMode);
}

// Plain hide() closes the panel without this report. The last argument is the rate, where
// recordLenSelect carries the save mode.
void RecordLen::Hide() {
  hide();
  emit recordLenRestore(m_cfg.nFrames, m_cfg.nPreTrigger, m_cfg.bBrocOn, m_cfg.nBrocLength, m_cfg.nRate);
}

// With burst mode on, the frames before the trigger must fit in the burst: 1000 frames with a
// burst of 200 give a cap of 200, and 1000 once the mode is off.
int RecordLen::TriggerCap() const { return m_cfg.bBrocOn ? m_cfg.nBrocLength : m_cfg.nFrames; }

int RecordLen::LengthCap() const {
  // A camera that cannot tell its frame capacity reports 0: the length then has no upper
  // bound here rather than one below the minimum.
  return m_cfg.nMaximum >= m_cfg.nMinimum ? m_cfg.nMaximum : std::numeric_limits<int>::max();
}

void RecordLen::OnPlus1() {
  // The sum is made in 64 bits because LengthCap can be the largest int, where adding 10 to an int
  // near it would overflow. The minimum brings the result back into int range.
  m_cfg.nFrames = int(std::min<int64_t>(LengthCap(), int64_t(m_cfg.nFrames) + 10));
  DisplayValues(true);
}

void RecordLen::OnMinus1() {
  m_cfg.nFrames = std::max(m_cfg.nMinimum, m_cfg.nFrames - 10);
  // A shorter recording pulls the trigger down with it: 100 frames with a trigger of 95 become 90
  // and 90, if the minimum allows 90.
  m_cfg.nPreTrigger = std::min(m_cfg.nPreTrigger, m_cfg.nFrames);
  DisplayValues(true);
}

void RecordLen::OnPlus2() {
  m_cfg.nPreTrigger = std::min(m_cfg.nPreTrigger + 10, TriggerCap());
  DisplayValues(true);
}

void RecordLen::OnMinus2() {
  m_cfg.nPreTrigger = std::max(0, m_cfg.nPreTrigger - 10);
  DisplayValues(true);
}

// Switching on cuts the burst to the recording first and then the trigger to the burst; in the
// reverse order the trigger could end up above the shortened burst. Switching off raises nothing
// back.
void RecordLen::OnBrc() {
  m_cfg.bBrocOn = m_cfg.bBrocOn ? 0 : 1;
  if (!m_cfg.bBrocOn) {
    m_cfg.nPreTrigger = std::min(m_cfg.nPreTrigger, m_cfg.nFrames);
  } else {
    m_cfg.nBrocLength = std::min(m_cfg.nBrocLength, m_cfg.nFrames);
    m_cfg.nPreTrigger = std::min(m_cfg.nPreTrigger, m_cfg.nBrocLength);
  }
  ShowBROCControls(m_cfg.bBrocOn != 0);
  DisplayValues(true);
}

void RecordLen::OnBrcPlus() {
  m_cfg.nBrocLength = std::min(m_cfg.nFrames, m_cfg.nBrocLength + 5);
  DisplayValues(true);
}

void RecordLen::OnBrcMinus() {
  m_cfg.nBrocLength = std::max(m_cfg.nMinimum, m_cfg.nBrocLength - 5);
  // A burst of 50 with a trigger of 48 becomes 45 and 45.
  m_cfg.nPreTrigger = std::min(m_cfg.nPreTrigger, m_cfg.nBrocLength);
  DisplayValues(true);
}

void RecordLen::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  // Label geometry and the press position are both in panel coordinates, so they compare directly.
  if (m_lbl[0]->geometry().contains(p)) {
    TouchPad pad(tr("LENGTH"), m_cfg.nFrames, m_cfg.nMinimum, m_cfg.nMaximum, false, parentWidget());
    if (pad.exec() != QDialog::Accepted) return;
    // LengthCap does not fall below nMinimum, which std::clamp needs: its lower bound must not
    // exceed the upper one.
    m_cfg.nFrames = std::clamp(pad.GetValue(), m_cfg.nMinimum, LengthCap());
    m_cfg.nPreTrigger = std::min(m_cfg.nPreTrigger, m_cfg.nFrames);
    DisplayValues(true);
  } else if (m_lbl[1]->geometry().contains(p)) {
    TouchPad pad(tr("TRIGGER"), m_cfg.nPreTrigger, 0, m_cfg.nFrames, false, parentWidget());
    if (pad.exec() != QDialog::Accepted) return;
    // The pad is given the whole recording as its maximum, so the burst limit is applied here. The
    // inner max keeps the upper bound from going below 0.
    m_cfg.nPreTrigger = std::clamp(pad.GetValue(), 0, std::max(0, TriggerCap()));
    DisplayValues(true);
  } else if (m_lbl[2] && m_lbl[2]->isVisible() && m_lbl[2]->geometry().contains(p)) {
    // A hidden label keeps its geometry, so without the visibility test a press on the empty row
    // would open the pad while burst mode is off.
    TouchPad pad(tr("BROC LENGTH"), m_cfg.nBrocLength, 0, m_cfg.nFrames, false, parentWidget());
    if (pad.exec() != QDialog::Accepted) return;
    // A burst holds at least the minimum length (as the minus button keeps it), and the
    // frames before the trigger stay within the burst.
    m_cfg.nBrocLength = std::clamp(pad.GetValue(), std::min(m_cfg.nMinimum, m_cfg.nFrames), m_cfg.nFrames);
    m_cfg.nPreTrigger = std::min(m_cfg.nPreTrigger, m_cfg.nBrocLength);
    DisplayValues(true);
  } else {
    QLabel::mousePressEvent(e);
  }
}
