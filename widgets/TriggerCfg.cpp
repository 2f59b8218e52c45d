// Trigger-input and sync-input panels.
#include "TriggerCfg.h"

#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <algorithm>

#include "PanelLook.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"
#include "TouchPad.h"

namespace trig {

// Indexed by the camera's trigger code, not by button position; the two are converted by the
// tables below.
const char* const g_pszTrigIn[7] = {"Edge-high", "Edge-low", "Switch-C", "Gate-high", "Gate-low", "Disabled", "Motion"};
const char* const g_pszSyncIn[7] = {"Internal",      "Ext Edge-high", "Ext Edge-low", "Ext Pulse-high",
                                    "Ext Pulse-low", "Ext IRIG/GPS",  "Int IRIG/GPS"};
// Same index range as g_pszSyncIn but with other meanings: choice 1 is an external edge for one
// camera and master/slave for a pair.
const char* const g_pszSyncIn3D[7] = {"A/B Internal",      "A Master / B Slave", "B Master / A Slave",
                                      "A/B Ext Edge-high", "A/B Ext Edge-low",   "A/B Ext Pulse-high",
                                      "A/B Ext Pulse-low"};
const char* const g_pszMTMode[4] = {"Average\nchange", "Average\nincrease", "Average\ndecrease", "Motion\ndetection"};
// Button position to camera code: the fourth button is code 5, "Disabled", and the fifth is code
// 6, "Motion".
const int g_anTrgDsp2Cam[5] = {0, 1, 2, 5, 6};
// The reverse table. The gate codes 3 and 4 have no button and fall back to position 0,
// "Edge-high".
const int g_anTrgCam2Dsp[7] = {0, 1, 2, 0, 0, 3, 4};
// Threshold for levels 1 to 20, stored from index 0. Each value lies within its own level's band
// in kLevelFloor, so a level survives the trip to a threshold and back.
const int g_anS2T[20] = {5, 10, 15, 20, 25, 30, 35, 40, 50, 60, 70, 80, 90, 100, 150, 200, 250, 300, 350, 400};
// Lowest measured value of each level 1-20.
const int kLevelFloor[20] = {0, 9, 14, 19, 24, 29, 34, 39, 46, 56, 66, 76, 86, 96, 126, 176, 226, 276, 326, 361};

QString TriggerName(int code) { return code >= 0 && code < 7 ? QString(g_pszTrigIn[code]) : QString(); }

// The pair flag chooses the table; a choice outside 0 to 6 gives an empty string.
QString SyncInName(int choice, bool pair) {
  if (choice < 0 || choice > 6) return QString();
  return QObject::tr(pair ? g_pszSyncIn3D[choice] : g_pszSyncIn[choice]);
}

}  // namespace trig

namespace {
// The %1 takes the bar's colour, which SetCurrentThreshold changes with the measured level.
const char kBarStyle[] =
    "QProgressBar { border: 1px solid #333333; border-radius: 2px; background: #101010; }"
    "QProgressBar::chunk { background-color: %1; }";
}

// ---- Trigger panel ----

TriggerCfg::TriggerCfg(int triggerCode, int motionMode, int threshold, QWidget* parent) : QLabel(parent) {
  setStyleSheet(panel::kPanelStyle);
  setFixedSize(180, 376);
  const int geo[5][4] = {{4, 4, 84, 40}, {92, 4, 84, 40}, {4, 48, 84, 40}, {92, 48, 84, 40}, {4, 92, 172, 40}};
  for (int i = 0; i < 5; ++i) {
    m_trg[i] = panel::StripButton(this, tr(trig::g_pszTrigIn[trig::g_anTrgDsp2Cam[i]]), geo[i][0], geo[i][1],
                                  geo[i][2], geo[i][3]);
    connect(m_trg[i], &QLPushLabel::clicked, this, &TriggerCfg::OnTrigger);
  }
  for (int i = 0; i < 4; ++i) {
    // Two columns and two rows: i = 3 lands at x = 4 + 88 = 92 and y = 136 + 44 = 180.
    m_mt[i] = panel::Button(this, tr(trig::g_pszMTMode[i]), 4 + (i % 2) * 88, 136 + (i / 2) * 44, 84, 40);
    m_mt[i]->setCheckable(true);
    connect(m_mt[i], &QPushButton::clicked, this, &TriggerCfg::OnMTMode);
  }
  m_minus = panel::Button(this, QString(QChar(0x2013)), 4, 224, 40, 40);
  m_plus = panel::Button(this, "+", 136, 224, 40, 40);
  for (QPushButtonNF* b : {m_minus, m_plus}) {
    // Holding the button down repeats clicked, so the level keeps stepping until it reaches its
    // end.
    b->setAutoRepeat(true);
    b->setStyleSheet(QString(panel::kButtonStyle) + "QPushButton { font-size: 20px; }");
  }
  connect(m_minus, &QPushButton::clicked, this, &TriggerCfg::OnReferenceMinus);
  connect(m_plus, &QPushButton::clicked, this, &TriggerCfg::OnReferencePlus);
  m_levelLbl = panel::ValueLabel(this, 44, 224, 92, 40);
  m_bar = new QProgressBar(this);
  m_bar->setGeometry(4, 268, 172, 16);
  m_bar->setRange(0, 100);
  m_bar->setValue(0);
  m_bar->setTextVisible(false);
  m_bar->setStyleSheet(QString(kBarStyle).arg("#00AA00"));
  m_marker = new QLabel(this);
  m_marker->setGeometry(4, 268, 12, 16);
  m_marker->setPixmap(QPixmap(":/res/ind_dn.png").scaled(12, 16));
  m_marker->setStyleSheet("QLabel { background: transparent; border: none; }");
  m_apply = panel::Button(this, tr("APPLY"), 4, 288, 172, 40);
  m_reset = panel::Button(this, tr("RESET"), 4, 332, 84, 40);
  m_center = panel::Button(this, tr("CENTER"), 92, 332, 84, 40);
  connect(m_apply, &QPushButton::clicked, this, &TriggerCfg::OnMTApply);
  connect(m_reset, &QPushButton::clicked, this, &TriggerCfg::triggerMTReset);
  connect(m_center, &QPushButton::clicked, this, &TriggerCfg::triggerMTCenter);

  // The state is set before the display calls below, which read it. A code outside 0 to 6 selects
  // the first button.
  m_choice = triggerCode >= 0 && triggerCode < 7 ? trig::g_anTrgCam2Dsp[triggerCode] : 0;
  m_level = MTThrToSens(threshold);
  // The incoming mode counts from 1, but m_mode counts from 0, and ReadMotionTriggerParameters and
  // triggerMTApply hand out the latter. Values outside 1 to 4 become 0.
  m_mode = motionMode >= 1 && motionMode <= 4 ? motionMode - 1 : 0;
  SelectTrgButton(m_choice);
  SelectMTButton(m_mode);
  ShowMTSensitivityValue();
  ShowMTControls(isMotionTriggerSelected());
}

int TriggerCfg::MTSensToThr(int level) { return trig::g_anS2T[std::clamp(level, 1, 20) - 1]; }

// Keeps the last level whose floor is reached, which relies on the floors rising. 55 gives level 9
// and 56 gives level 10; values below 0 stay at 1 and those from 361 up give 20.
int TriggerCfg::MTThrToSens(int threshold) {
  int level = 1;
  for (int n = 1; n <= 20; ++n)
    if (threshold >= trig::kLevelFloor[n - 1]) level = n;
  return level;
}

// Gives the settings as they stand on the panel, including changes not yet sent with APPLY. Either
// pointer may be null.
void TriggerCfg::ReadMotionTriggerParameters(int* mode, int* threshold) const {
  if (mode) *mode = m_mode;
  if (threshold) *threshold = MTSensToThr(m_level);
}

// Shows the measurement in steps of 5 percent per level, red below the chosen level and green from
// it upward. A measured 60 is level 10, so the bar stands at 50, red if the chosen level is 12.
void TriggerCfg::SetCurrentThreshold(int measured) {
  const int level = MTThrToSens(measured);
  m_bar->setValue(level * 5);
  m_bar->setStyleSheet(QString(kBarStyle).arg(level < m_level ? "#AA0000" : "#00AA00"));
}

void TriggerCfg::ShowMTControls(bool show) {
  for (QWidget* w : {static_cast<QWidget*>(m_minus), static_cast<QWidget*>(m_plus),
                     static_cast<QWidget*>(m_levelLbl), static_cast<QWidget*>(m_bar),
                     static_cast<QWidget*>(m_marker), static_cast<QWidget*>(m_apply),
                     static_cast<QWidget*>(m_reset), static_cast<QWidget*>(m_center)})
    w->setVisible(show);
  for (QPushButtonNF* b : m_mt) b->setVisible(show);
}

void TriggerCfg::ShowMTSensitivityValue() {
  m_levelLbl->setText(panel::ValueText("Level", QString::number(m_level / 20.0, 'f', 2)));
  // Multiplies before dividing to keep the precision, then takes off half the marker's 12 px to
  // centre it on the level. Level 10 gives 4 + 10 * 172 * 5 / 100 - 6 = 84, and the marker's
  // middle is at 90, halfway along the bar.
  m_marker->move(m_bar->x() + m_level * m_bar->width() * 5 / 100 - 6, m_bar->y());
}

void TriggerCfg::SelectTrgButton(int index) {
  for (int i = 0; i < 5; ++i) m_trg[i]->SetChecked(i == index);
}

// setChecked does not emit clicked, so this does not lead back into OnMTMode.
void TriggerCfg::SelectMTButton(int index) {
  for (int i = 0; i < 4; ++i) m_mt[i]->setChecked(i == index);
}

// Takes effect at once, unlike the motion settings, which wait for APPLY. Pressing the button
// already chosen reports it again.
void TriggerCfg::OnTrigger() {
  for (int i = 0; i < 5; ++i)
    if (sender() == m_trg[i]) m_choice = i;
  SelectTrgButton(m_choice);
  ShowMTControls(isMotionTriggerSelected());
  emit triggerSelect(cameraCode());
}

void TriggerCfg::OnMTMode() {
  for (int i = 0; i < 4; ++i)
    if (sender() == m_mt[i]) m_mode = i;
  // A click toggles a checkable button, so pressing the current mode would uncheck it; this checks
  // it again.
  SelectMTButton(m_mode);
}

void TriggerCfg::OnReferencePlus() {
  if (m_level < 20) ++m_level;
  ShowMTSensitivityValue();
}

void TriggerCfg::OnReferenceMinus() {
  if (m_level > 1) --m_level;
  ShowMTSensitivityValue();
}

void TriggerCfg::OnMTApply() { emit triggerMTApply(m_mode, MTSensToThr(m_level)); }

// Plain hide() would close the panel without reporting the choice.
void TriggerCfg::Hide() {
  hide();
  emit triggerRestore(cameraCode());
}

void TriggerCfg::mousePressEvent(QMouseEvent* e) {
  // The label keeps its geometry while hidden, so visibility is tested too; otherwise the pad
  // could open when motion controls are not shown.
  if (!m_levelLbl->isVisible() || !m_levelLbl->geometry().contains(e->position().toPoint())) {
    QLabel::mousePressEvent(e);
    return;
  }
  TouchPad pad(tr("LEVEL"), m_level, 1, 20, false, parentWidget());
  if (pad.exec() != QDialog::Accepted) return;
  // The pad does not enforce its range: a typed 35 becomes 20, and 0 becomes 1.
  m_level = std::clamp(pad.GetValue(), 1, 20);
  ShowMTSensitivityValue();
}

// ---- Sync panel ----

SyncInCfg::SyncInCfg(int openCameraCount, int current, QWidget* parent) : QLabel(parent) {
  setStyleSheet(panel::kPanelStyle);
  // Seven buttons at a pitch of 44 px plus the top margin: 4 + 7 * 44 = 312.
  setFixedSize(156, 312);
  const bool pair = openCameraCount >= 2;
  for (int i = 0; i < 7; ++i) {
    m_btn[i] = panel::StripButton(this, trig::SyncInName(i, pair), 4, 4 + 44 * i, 148, 40);
    connect(m_btn[i], &QLPushLabel::clicked, this, &SyncInCfg::OnSycnIn);
  }
  SelectSyncIn(std::clamp(current, 0, 6));
}

// Sets the choice from code without a signal; syncInSelect comes from a press. An index out of
// range goes to the nearest end.
void SyncInCfg::SelectSyncIn(int index) {
  m_current = std::clamp(index, 0, 6);
  SelectSyncInButton(m_current);
}

void SyncInCfg::SelectSyncInButton(int index) {
  for (int i = 0; i < 7; ++i) m_btn[i]->SetChecked(i == index);
}

// The buttons share this slot and are told apart by sender(); their position is the value
// reported.
void SyncInCfg::OnSycnIn() {
  for (int i = 0; i < 7; ++i)
    if (sender() == m_btn[i]) m_current = i;
  SelectSyncInButton(m_current);
  emit syncInSelect(m_current);
}

void SyncInCfg::Hide() {
  hide();
  emit syncInRestore(m_current);
}
