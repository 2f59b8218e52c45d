// The COLOR BALANCE panel: gain steps, TARGET mode with its cross cursor, RESET and the tables.
#include "WhiteBalCfg.h"

#include <QApplication>
#include <QCoreApplication>
#include <algorithm>

#include "ImagePanelLook.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"

namespace {

// Keeps three channel gains in 16.16 fixed point, shows them as decimals and reports changes by
// signal. A step button is traced back to its channel through sender(), changes that gain and
// emits all three; a table button loads the gains from the matrix diagonal and emits the whole
// matrix. Values set from outside, by reset or by a table refresh the labels without the gain
// signal. TARGET mode pushes one application-wide override cursor, so each switch on needs exactly
// one restore, which switching off, hiding or destruction supplies.
const char* const kValueTexts[3] = {"<p>RED<br/><font size=2>%1</p>", "<p>GREEN<br/><font size=2>%1</font></p>",
                                    "<p>BLUE<br/><font size=2>%1</font></p>"};
const char* const kValueColours[3] = {"#CC0000", "#00CC00", "#0080CC"};

// Truncates toward zero: 1.1 becomes 72089, not 72089.6, and still shows as 1.1.
int Fixed16(double v) { return int(v * 65536.0); }

}  // namespace

// The table count is clamped to the size of the button array and is 0 for a null table pointer, so
// no loop reaches a missing record. The records are read again on a table click and must outlive
// the panel.
WhiteBalCfg::WhiteBalCfg(int* gains, _KCB_TABLE* tables, int count, int selected, QWidget* parent)
    : QLabel(parent), m_tables(tables), m_count(tables ? std::clamp(count, 0, int(QKvnColorBalance::kTables)) : 0) {
  for (int i = 0; i < 3; ++i) m_gains[i] = gains ? gains[i] : 0x10000;
  setObjectName("whiteBalCfg");
  setStyleSheet("QLabel#whiteBalCfg { background: transparent; }");
  setFixedSize(180, PanelHeight(m_count));

  m_targetBtn = zrui::PanelToggle(this, tr("TARGET OFF"), 4, 4, 172, 40);
  connect(m_targetBtn, &QLPushLabel::clicked, this, &WhiteBalCfg::ToggleWhiteBalance);
  for (int c = 0; c < 3; ++c) {
    const int y = 48 + 44 * c;
    m_minus[c] = zrui::PanelButton(this, QString(QChar(0x2013)), 4, y, 40, 40);
    m_value[c] = new QLabel(this);
    m_value[c]->setGeometry(44, y, 92, 40);
    m_value[c]->setAlignment(Qt::AlignCenter);
    m_value[c]->setTextFormat(Qt::RichText);
    m_value[c]->setStyleSheet(QString(zrui::kPanelValueStyle).replace("color: #a0a0a0", QString("color: %1").arg(kValueColours[c])));
    m_plus[c] = zrui::PanelButton(this, "+", 136, y, 40, 40);
    connect(m_minus[c], &QPushButton::clicked, this, &WhiteBalCfg::OnWBButtonMinus);
    connect(m_plus[c], &QPushButton::clicked, this, &WhiteBalCfg::OnWBButtonPlus);
  }
  m_resetBtn = zrui::PanelButton(this, tr("RESET"), 4, 180, 172, 40);
  connect(m_resetBtn, &QPushButton::clicked, this, &WhiteBalCfg::ResetWhiteBalance);
  for (int i = 0; i < m_count; ++i) {
    // The name is read within its 128 bytes even when the record lacks the terminating zero.
    const QByteArray raw(m_tables[i].name, int(qstrnlen(m_tables[i].name, sizeof m_tables[i].name)));
    const QString name = QCoreApplication::translate("WhiteBalCfg", raw.constData());
    // Two columns, filled row by row: table 3 lands at x 92, y 224 + 44 = 268.
    m_tableBtn[i] = zrui::PanelToggle(this, name, i % 2 ? 92 : 4, 224 + 44 * (i / 2), 84, 40);
    connect(m_tableBtn[i], &QLPushLabel::clicked, this, &WhiteBalCfg::SetColorBalanceTable);
  }
  // The number is 1-based, so 0 becomes index -1 and leaves all table buttons unchecked.
  SelectColorBalanceButton(selected - 1);
  RefreshWBValues(false);
}

WhiteBalCfg::~WhiteBalCfg() {
  // A panel deleted in TARGET mode never leaves the cross cursor behind.
  if (m_target) QApplication::restoreOverrideCursor();
}

void WhiteBalCfg::RefreshWBValues(bool emitIt) {
  for (int c = 0; c < 3; ++c) m_value[c]->setText(QString(kValueTexts[c]).arg(QString::number(m_gains[c] / 65536.0, 'f', 1)));
  if (emitIt) emit refreshedWhiteBalance(m_gains[0], m_gains[1], m_gains[2]);
}

void WhiteBalCfg::SyncWhiteBalance(int r, int g, int b) {
  m_gains[0] = r;
  m_gains[1] = g;
  m_gains[2] = b;
  RefreshWBValues(false);
}

void WhiteBalCfg::SelectColorBalanceButton(int index) {
  for (int i = 0; i < m_count; ++i) m_tableBtn[i]->SetChecked(i == index);
}

int WhiteBalCfg::ChannelOf(QObject* button) const {
  for (int c = 0; c < 3; ++c)
    if (button == m_minus[c] || button == m_plus[c]) return c;
  return -1;
}

void WhiteBalCfg::OnWBButtonPlus() {
  const int c = ChannelOf(sender());
  // The limit is tested before the step, so 3.95 still goes to 4.05.
  if (c < 0 || m_gains[c] / 65536.0 >= 4.0) return;
  m_gains[c] = Fixed16(m_gains[c] / 65536.0 + 0.1);
  RefreshWBValues(true);
}

void WhiteBalCfg::OnWBButtonMinus() {
  const int c = ChannelOf(sender());
  if (c < 0 || m_gains[c] / 65536.0 <= 0.5) return;
  m_gains[c] = Fixed16(m_gains[c] / 65536.0 - 0.1);
  RefreshWBValues(true);
}

void WhiteBalCfg::ToggleWhiteBalance() {
  m_target = !m_target;
  m_targetBtn->SetChecked(m_target);
  m_targetBtn->SetText(m_target ? tr("TARGET ON") : tr("TARGET OFF"));
  if (m_target) QApplication::setOverrideCursor(Qt::CrossCursor);
  else QApplication::restoreOverrideCursor();
}

void WhiteBalCfg::ResetWhiteBalance() {
  m_gains[0] = m_gains[1] = m_gains[2] = 0x10000;
  RefreshWBValues(false);
  // Index -1 matches no button and clears the selection.
  SelectColorBalanceButton(-1);
  emit resetWhiteBalance();
}

void WhiteBalCfg::SetColorBalanceTable() {
  int i = 0;
  while (i < m_count && sender() != m_tableBtn[i]) ++i;
  if (i >= m_count) return;
  SelectColorBalanceButton(i);
  // Row-major 3 x 3 matrix: elements 0, 4 and 8 are the diagonal, shown as the red, green and blue
  // gains.
  const double* m = m_tables[i].m;
  m_gains[0] = Fixed16(m[0]);
  m_gains[1] = Fixed16(m[4]);
  m_gains[2] = Fixed16(m[8]);
  RefreshWBValues(false);
  // The table number goes out 1-based, as the constructor takes it. Later gain steps emit just the
  // diagonal and leave this button checked.
  emit refreshedColorTable(i + 1, Fixed16(m[0]), Fixed16(m[1]), Fixed16(m[2]), Fixed16(m[3]), Fixed16(m[4]),
                           Fixed16(m[5]), Fixed16(m[6]), Fixed16(m[7]), Fixed16(m[8]));
}

void WhiteBalCfg::Hide() {
  // Leaving TARGET mode first takes the cross cursor off before the panel disappears.
  if (m_target) ToggleWhiteBalance();
  hide();
  emit restoreWhiteBalance();
}
