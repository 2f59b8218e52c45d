// Auto-exposure panel.
#include "AutoExpCfg.h"

#include "PanelLook.h"
#include "QPushButtonNF.h"

// Stacks three buttons at a 44-pixel pitch and connects their clicks directly to the panel's own
// signals. The panel keeps no state of the window being placed, so the receiver does all the work.
AutoExpCfg::AutoExpCfg(QWidget* parent) : QLabel(parent) {
  setStyleSheet(panel::kPanelStyle);
  setFixedSize(116, 136);
  m_apply = panel::Button(this, tr("APPLY"), 4, 4, 108, 40);
  m_reset = panel::Button(this, tr("RESET"), 4, 48, 108, 40);
  m_center = panel::Button(this, tr("CENTER"), 4, 92, 108, 40);
  connect(m_apply, &QPushButton::clicked, this, &AutoExpCfg::aeApply);
  connect(m_reset, &QPushButton::clicked, this, &AutoExpCfg::aeResetFrame);
  connect(m_center, &QPushButton::clicked, this, &AutoExpCfg::aeCenterFrame);
}

void AutoExpCfg::Hide() {
  hide();
  emit aeRestore();
}
