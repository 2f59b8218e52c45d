// The LUT panel.
#include "LutCfg.h"

#include <algorithm>

#include "KVNLut.h"
#include "ImagePanelLook.h"
#include "QCurveWnd.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"

namespace {

// Curve index, text and place, in the order the buttons are laid out.
struct LutButton {
  int index;
  const char* text;
  int x, y;
};
// Table order is not index order: User is curve 1 but stands last. The constructor files each
// button under its curve index, so each index from 0 to 6 must occur once; a missing one would
// leave a null pointer that SelectLutButton dereferences.
const LutButton kButtons[LutCfg::kCurves] = {{0, "None", 4, 4},    {2, "LUT A", 116, 4}, {3, "LUT B", 4, 48},
                                             {4, "LUT C", 116, 48}, {5, "LUT D", 4, 92},  {6, "LUT E", 116, 92},
                                             {1, "User", 4, 136}};

}  // namespace

LutCfg::LutCfg(int index, QKVNLut* lut, QWidget* parent)
    : QLabel(parent), m_index(std::clamp(index, 0, kCurves - 1)), m_lut(lut) {
  setObjectName("lutCfg");
  setStyleSheet("QLabel#lutCfg { background: transparent; border: none; }");
  setFixedSize(228, 448);
  for (const LutButton& b : kButtons) {
    m_buttons[b.index] = zrui::PanelToggle(this, tr(b.text), b.x, b.y, 108, 40);
    connect(m_buttons[b.index], &QLPushLabel::clicked, this, &LutCfg::OnButtonLutIdx);
  }
  m_curve = new QCurveWnd(5, 5, QColor(208, 208, 208, 192), this);
  m_curve->setGeometry(4, 180, 220, 220);
  connect(m_curve, &QCurveWnd::pointChanged, this, &LutCfg::NotifyPointChanged);
  m_reset = zrui::PanelButton(this, tr("RESET"), 116, 404, 108, 40);
  connect(m_reset, &QPushButton::clicked, this, &LutCfg::OnResetUserLut);
  // Comes last because it uses both the buttons and the curve window created above.
  ShowCurve();
}

// Only moves the check mark and leaves m_index alone; an index outside 0 to 6 unchecks every
// button.
void LutCfg::SelectLutButton(int index) {
  for (int i = 0; i < kCurves; ++i) m_buttons[i]->SetChecked(i == index);
}

void LutCfg::RefreshLutCurve(int index) {
  if (!m_lut || index < 0 || index >= kCurves) return;
  const _LUT_TABLE* t = m_lut->GetLut(index);
  const uint16_t* table = m_lut->ConvertLut(index, 8, 8);
  m_curve->SetCurvePointsAndValues(t->x, t->y, 6, table, 256);
  // Only the User curve is enabled, matching NotifyPointChanged, which ignores changes to the
  // others.
  m_curve->Enable(index == kUser);
}

void LutCfg::ShowCurve() {
  SelectLutButton(m_index);
  RefreshLutCurve(m_index);
}

void LutCfg::OnButtonLutIdx() {
  for (int i = 0; i < kCurves; ++i)
    if (sender() == m_buttons[i]) {
      // Must be stored before ShowCurve, which reads m_index for both the check mark and the
      // curve.
      m_index = i;
      ShowCurve();
      emit selectLutIdx(i);
      return;
    }
}

void LutCfg::NotifyPointChanged(int point, int x, int y) {
  if (m_index != kUser || !m_lut || point < 0 || point >= 6) return;
  // The points are replaced as a whole, so a copy of the table is taken, one point changed and the
  // full set handed back. ShowCurve then reads the curve again from m_lut.
  _LUT_TABLE user = *m_lut->GetLut(kUser);
  user.x[point] = x;
  user.y[point] = y;
  m_lut->SetUserLUT(&user);
  ShowCurve();
  emit selectLutIdx(kUser);
}

void LutCfg::OnResetUserLut() {
  if (!m_lut) return;
  m_lut->Reset();
  // The User curve is reset whichever curve is selected, but redrawing and signalling are needed
  // only while it is the one shown.
  if (m_index != kUser) return;
  ShowCurve();
  emit selectLutIdx(kUser);
}

void LutCfg::Hide() {
  hide();
  emit lutCfgRestore();
}
