// The output panel: depth choices, flip and rotation, video outputs and HDMI modes.
#include "PixDepthCfg.h"

#include <algorithm>

#include "ImagePanelLook.h"
#include "QLPushLabel.h"

const char* const g_pszPDMono[8] = {"8 bit\nupper", "8 bit\nmiddle", "8 bit\nlower", "9 bit\nupper",
                                    "9 bit\nlower", "10 bit",        "11 bit",       "12 bit"};
// Same order as g_pszPDMono, with three channels counted together: 3 x 8 = 24 bit up to 3 x 12 =
// 36 bit.
const char* const g_pszPDColor[8] = {"24 bit\nupper", "24 bit\nmiddle", "24 bit\nlower", "27 bit\nupper",
                                     "27 bit\nlower", "30 bit",         "33 bit",        "36 bit"};
// The position is the mode number stored in nHDMIMode and sent by hdmiSelect, so reordering the
// texts would change what a button selects.
const char* const g_pszHDMI[6] = {"720p\n60Hz", "720p\nOverlay", "1080p\n60Hz", "1080p\n25Hz", "1080p\n24Hz",
                                  "1080p\n30Hz"};
const char* const g_pszRotate[4] = {"None", "90\u00b0", "180\u00b0", "270\u00b0"};

// Works on its own copy of cfg: later choices reach the owner through the signals or config(), not
// through the struct passed in.
PixDepthCfg::PixDepthCfg(_PD_CFG* cfg, QWidget* parent) : QLabel(parent), m_cfg(*cfg) {
  setObjectName("pixDepthCfg");
  setStyleSheet("QLabel#pixDepthCfg { background: transparent; }");
  // Keeps the count within the eight entries of m_depth; 12 becomes 8, for example.
  m_cfg.nPDCount = std::clamp(m_cfg.nPDCount, 0, 8);
  // Seven or eight depth choices take a third row (y 92-131): the rows below move down so that
  // no button covers another.
  const int shift = RowShift(m_cfg.nPDCount);
  // Both heights leave 48 pixels below the last row: without a shift, the flip row ends at 148 of
  // 196 and the HDMI modes at 336 of 384.
  setFixedSize(228, (m_cfg.nVideoOutOn ? 384 : 196) + shift);

  const char* const* texts = m_cfg.nColor ? g_pszPDColor : g_pszPDMono;
  // All eight buttons are created whatever the count, so the loops over m_depth need no null test;
  // SetPDcount hides the surplus. The first six stand three to a row and the last two are wide:
  // button 4 lands at (78, 48), button 7 at (116, 92).
  for (int i = 0; i < 8; ++i) {
    const bool wide = i >= 6;
    const int x = wide ? 4 + 112 * (i - 6) : 4 + 74 * (i % 3);
    const int y = wide ? 92 : 4 + 44 * (i / 3);
    m_depth[i] = zrui::PanelToggle(this, texts[i], x, y, wide ? 108 : 70, 40);
    connect(m_depth[i], &QLPushLabel::clicked, this, &PixDepthCfg::OnPixelDepth);
  }
  const int yFlip = 108 + shift;
  m_flipH = zrui::PanelToggle(this, "FLIP\nHorz", 4, yFlip, 70, 40);
  m_flipV = zrui::PanelToggle(this, "FLIP\nVert", 78, yFlip, 70, 40);
  // Created without text because SelectRotateButton supplies it at the end of the constructor.
  m_rotate = zrui::PanelToggle(this, QString(), 152, yFlip, 70, 40);
  connect(m_flipH, &QLPushLabel::clicked, this, &PixDepthCfg::OnFlip);
  connect(m_flipV, &QLPushLabel::clicked, this, &PixDepthCfg::OnFlip);
  connect(m_rotate, &QLPushLabel::clicked, this, &PixDepthCfg::OnRotate);
  // Without a video output these pointers stay null, which is why the video and HDMI selectors
  // test them.
  if (m_cfg.nVideoOutOn) {
    const int yOut = 164 + shift;
    m_pc = zrui::PanelToggle(this, "PC\nOutput", 4, yOut, 108, 40);
    m_hdmi = zrui::PanelToggle(this, "HDMI\nOutput", 116, yOut, 108, 40);
    connect(m_pc, &QLPushLabel::clicked, this, &PixDepthCfg::OnVideoOutputPC);
    connect(m_hdmi, &QLPushLabel::clicked, this, &PixDepthCfg::OnVideoOutputHDMI);
    for (int i = 0; i < 6; ++i) {
      m_mode[i] = zrui::PanelToggle(this, g_pszHDMI[i], i % 2 ? 116 : 4, yOut + 44 + 44 * (i / 2), 108, 40);
      connect(m_mode[i], &QLPushLabel::clicked, this, &PixDepthCfg::OnHDMIMode);
    }
    SelectVideoOutButtons(m_cfg.nVideoOut);
    SelectHDMIButton(m_cfg.nHDMIMode);
  }
  // The selectors only set the look of the buttons and contain no emit; the panel's signals come
  // from the slots.
  SetPDcount(m_cfg.nPDCount);
  SelectPDButton(m_cfg.nPD);
  SelectFlipButton(m_cfg.nFlip);
  SelectRotateButton(m_cfg.nRotate);
}

// Only shows or hides buttons. The row shift and panel height stay as computed from the count at
// construction.
void PixDepthCfg::SetPDcount(int count) {
  for (int i = 0; i < 8; ++i) m_depth[i]->setVisible(i < count);
}

void PixDepthCfg::SelectPDButton(int index) {
  for (int i = 0; i < 8; ++i) m_depth[i]->SetChecked(i == index);
}

void PixDepthCfg::SelectFlipButton(int flags) {
  m_flipH->SetChecked((flags & 1) != 0);
  m_flipV->SetChecked((flags & 2) != 0);
}

void PixDepthCfg::SelectRotateButton(int rotation) {
  // The mask keeps the table index in 0 to 3, so 5 reads as 1. The degree sign is stored as UTF-8
  // bytes, hence fromUtf8.
  m_rotate->SetText(QString("ROT\n%1").arg(QString::fromUtf8(g_pszRotate[rotation & 3])));
  m_rotate->SetChecked((rotation & 3) != 0);
}

void PixDepthCfg::SelectVideoOutButtons(int output) {
  if (!m_pc) return;
  // Output 0 checks PC alone, 1 checks both and 3 checks HDMI alone. The mode buttons are visible
  // only while HDMI is on.
  m_pc->SetChecked(output < 2);
  m_hdmi->SetChecked(output > 0);
  ShowHDMIButtons(output > 0);
}

void PixDepthCfg::SelectHDMIButton(int mode) {
  for (int i = 0; i < 6; ++i)
    if (m_mode[i]) m_mode[i]->SetChecked(i == mode);
}

void PixDepthCfg::ShowHDMIButtons(bool show) {
  for (QLPushLabel* b : m_mode)
    if (b) b->setVisible(show);
}

void PixDepthCfg::OnPixelDepth() {
  for (int i = 0; i < 8; ++i)
    if (sender() == m_depth[i]) {
      m_cfg.nPD = i;
      SelectPDButton(i);
      emit pixelDepthSelect(i);
      return;
    }
}

void PixDepthCfg::OnFlip() {
  // Toggles one bit and keeps the other: from 1, a vertical click gives 3 and a horizontal click
  // then gives 2. Any sender but m_flipH counts as vertical.
  m_cfg.nFlip ^= sender() == m_flipH ? 1 : 2;
  SelectFlipButton(m_cfg.nFlip);
  emit flipRotateSelect(m_cfg.nFlip, m_cfg.nRotate);
}

void PixDepthCfg::OnRotate() {
  m_cfg.nRotate = (m_cfg.nRotate + 1) % 4;
  SelectRotateButton(m_cfg.nRotate);
  emit flipRotateSelect(m_cfg.nFlip, m_cfg.nRotate);
}

// Also runs when a click was refused, so the buttons are set again from m_cfg and the unchanged
// value is emitted once more.
void PixDepthCfg::VideoOutChanged() {
  SelectVideoOutButtons(m_cfg.nVideoOut);
  emit videoOutSelect(m_cfg.nVideoOut);
}

void PixDepthCfg::OnVideoOutputHDMI() {
  // At least one output stays on: HDMI alone (3) keeps HDMI.
  if (m_cfg.nVideoOut == 0) m_cfg.nVideoOut = 1;
  else if (m_cfg.nVideoOut == 1) m_cfg.nVideoOut = 0;
  VideoOutChanged();
}

// Switches between both outputs (1) and HDMI alone (3). With the computer alone (0) nothing
// changes, since that would leave no output on.
void PixDepthCfg::OnVideoOutputPC() {
  if (m_cfg.nVideoOut == 1) m_cfg.nVideoOut = 3;
  else if (m_cfg.nVideoOut == 3) m_cfg.nVideoOut = 1;
  VideoOutChanged();
}

void PixDepthCfg::OnHDMIMode() {
  for (int i = 0; i < 6; ++i)
    if (sender() == m_mode[i]) {
      m_cfg.nHDMIMode = i;
      SelectHDMIButton(i);
      emit hdmiSelect(i);
      return;
    }
}
