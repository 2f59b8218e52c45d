// The viewer's white-balance panel: gain steps, TARGET, RESET and the colour tables.
#include "ReplayWhiteBalCfg.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <algorithm>
#include <cstring>

#include "QLPushLabel.h"
#include "QPushButtonNF.h"
#include "ReplayImageCfg.h"

namespace replay {

namespace {
const char* const kNames[3] = {"RED", "GREEN", "BLUE"};
const char* const kColours[3] = {"#CC0000", "#00CC00", "#0080CC"};
// Gains are 16.16 fixed point: 65536 stands for 1.0 and 98304 for 1.5.
constexpr double kUnit = 65536.0;
}  // namespace

// A null table array counts as no tables, and the count is clamped to the slots of m_tableButtons.
// Because the array is kept and read again at each click on a table button, it must outlive the
// panel.
WhiteBalCfg::WhiteBalCfg(int* gains, _KCB_TABLE* tables, int count, QWidget* parent)
    : QLabel(parent), m_tables(tables), m_count(tables ? std::clamp(count, 0, int(QKvnColorBalance::kTables)) : 0) {
  for (int i = 0; i < 3; ++i) m_gains[i] = gains[i];
  setObjectName("WhiteBalCfg");
  setStyleSheet("background: transparent;");
  // Two table buttons per row; an odd count needs a row for its last button too.
  setFixedSize(176, (m_count + 1) / 2 * 44 + 228);

  m_targetButton = new QLPushLabel(tr("TARGET OFF"), this);
  m_targetButton->setGeometry(4, 4, 168, 40);
  m_targetButton->SetCheckable(panelstyle::kStripOff, panelstyle::kStripOn, panelstyle::kChoice);
  connect(m_targetButton, &QLPushLabel::clicked, this, &WhiteBalCfg::ToggleWhiteBalance);
  for (int c = 0; c < 3; ++c) {
    // The gain rows start at 48, 92 and 136, which leaves 180 for RESET and 228 for the first
    // table row.
    const int y = 48 + 44 * c;
    m_minus[c] = new QPushButtonNF(QString(QChar(0x2013)), this);
    m_minus[c]->setGeometry(4, y, 40, 40);
    m_value[c] = new QLabel(this);
    m_value[c]->setGeometry(44, y, 88, 40);
    m_value[c]->setAlignment(Qt::AlignCenter);
    m_value[c]->setTextFormat(Qt::RichText);
    m_value[c]->setStyleSheet(QString("QLabel { color: %1; font-size: 12px; background: rgba(0, 0, 0, 160);"
                                      " border: 1px solid #333333; border-radius: 4px; }")
                                  .arg(kColours[c]));
    m_plus[c] = new QPushButtonNF("+", this);
    m_plus[c]->setGeometry(132, y, 40, 40);
    for (QPushButton* b : {m_minus[c], m_plus[c]}) b->setStyleSheet(panelstyle::kStepButton);
    connect(m_minus[c], &QPushButton::clicked, this, &WhiteBalCfg::OnWBButtonMinus);
    connect(m_plus[c], &QPushButton::clicked, this, &WhiteBalCfg::OnWBButtonPlus);
  }
  m_reset = new QPushButtonNF(tr("RESET"), this);
  m_reset->setGeometry(4, 180, 168, 40);
  m_reset->setStyleSheet(panelstyle::kTextButton);
  connect(m_reset, &QPushButton::clicked, this, &WhiteBalCfg::ResetWhiteBalance);
  for (int i = 0; i < m_count; ++i) {
    // The name may fill its field without a terminator, so its length is bounded by the field
    // size.
    const QString name = QString::fromLatin1(m_tables[i].name, int(strnlen(m_tables[i].name, sizeof m_tables[i].name)));
    m_tableButtons[i] = new QLPushLabel(tr(name.toLatin1().constData()), this);
    // Even indexes go left and odd ones right: table 3 sits at x = 90, y = 272.
    m_tableButtons[i]->setGeometry(i % 2 ? 90 : 4, 228 + 44 * (i / 2), 82, 40);
    m_tableButtons[i]->SetCheckable(panelstyle::kStripOff, panelstyle::kStripOn, panelstyle::kChoice);
    connect(m_tableButtons[i], &QLPushLabel::clicked, this, &WhiteBalCfg::SetColorBalanceTable);
  }
  // Fills the labels without a signal, as the gains came from the caller.
  RefreshWBValues(false);
}

WhiteBalCfg::~WhiteBalCfg() {
  // A panel deleted while picking must not leave the cross cursor behind.
  if (m_target) QApplication::restoreOverrideCursor();
}

// The step buttons pass true to announce the new gains. SyncWhiteBalance passes false, so gains
// set from outside are shown but not sent back.
void WhiteBalCfg::RefreshWBValues(bool emitChange) {
  for (int c = 0; c < 3; ++c) {
    const QString v = QString::number(m_gains[c] / kUnit, 'f', 1);
    m_value[c]->setText(c == 0 ? QString("<p>%1<br/><font size=2>%2</p>").arg(kNames[c], v)
                               : QString("<p>%1<br/><font size=2>%2</font></p>").arg(kNames[c], v));
  }
  if (emitChange) emit refreshedWhiteBalance(m_gains[0], m_gains[1], m_gains[2]);
}

void WhiteBalCfg::SyncWhiteBalance(int r, int g, int b) {
  m_gains[0] = r;
  m_gains[1] = g;
  m_gains[2] = b;
  RefreshWBValues(false);
}

// Gives -1 for a null or foreign sender, such as when a slot is called directly; the step slots
// then do nothing.
int WhiteBalCfg::ChannelOf(QObject* button) const {
  for (int c = 0; c < 3; ++c)
    if (button && (button == m_minus[c] || button == m_plus[c])) return c;
  return -1;
}

void WhiteBalCfg::OnWBButtonPlus() {
  const int c = ChannelOf(sender());
  if (c < 0 || m_gains[c] / kUnit >= 4.0) return;
  // The cast cuts the fraction off: from 1.0 the sum is 72089.6 and 72089 is stored.
  m_gains[c] = int((m_gains[c] / kUnit + 0.1) * kUnit);
  RefreshWBValues(true);
}

void WhiteBalCfg::OnWBButtonMinus() {
  const int c = ChannelOf(sender());
  // At 0.5 or below the button does nothing. A step down from 1.0 stores 58982, cut from 58982.4.
  if (c < 0 || m_gains[c] / kUnit <= 0.5) return;
  m_gains[c] = int((m_gains[c] / kUnit - 0.1) * kUnit);
  RefreshWBValues(true);
}

void WhiteBalCfg::ToggleWhiteBalance() {
  m_target = !m_target;
  m_targetButton->SetChecked(m_target);
  m_targetButton->SetText(m_target ? tr("TARGET ON") : tr("TARGET OFF"));
  // Qt stacks override cursors for the whole application, so each set needs exactly one restore.
  // m_target records whether one is still owed, and Hide and the destructor rely on it.
  if (m_target)
    QApplication::setOverrideCursor(Qt::CrossCursor);
  else
    QApplication::restoreOverrideCursor();
}

void WhiteBalCfg::ResetWhiteBalance() {
  // Puts the three gains back to 1.0 without refreshedWhiteBalance; listeners hear of it through
  // resetWhiteBalance alone.
  SyncWhiteBalance(int(kUnit), int(kUnit), int(kUnit));
  SelectColorBalanceButton(-1);
  emit resetWhiteBalance();
}

// An index that matches no button, such as -1, unchecks them all.
void WhiteBalCfg::SelectColorBalanceButton(int index) {
  for (int i = 0; i < m_count; ++i) m_tableButtons[i]->SetChecked(i == index);
}

void WhiteBalCfg::SetColorBalanceTable() {
  int i = -1;
  for (int k = 0; k < m_count; ++k)
    if (sender() == m_tableButtons[k]) i = k;
  if (i < 0) return;
  SelectColorBalanceButton(i);
  const double* m = m_tables[i].m;
  int e[9];
  for (int k = 0; k < 9; ++k) e[k] = int(m[k] * kUnit);
  // The nine values run row by row, so 0, 4 and 8 are the diagonal, which becomes the red, green
  // and blue gains shown. The signal carries the full matrix, since the panel does not keep the
  // other six values.
  SyncWhiteBalance(e[0], e[4], e[8]);
  emit refreshedColorTable(e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8]);
}

void WhiteBalCfg::Hide() {
  // Picking is switched off first, otherwise the cross cursor would stay on after the panel is
  // hidden.
  if (m_target) ToggleWhiteBalance();
  hide();
  emit restoreWhiteBalance();
}

// Accepting the press keeps it from passing on to the parent widget under the panel.
void WhiteBalCfg::mousePressEvent(QMouseEvent* e) { e->accept(); }

}  // namespace replay
