// The viewer's pixel-depth panel: the depth choices, three per row.
#include "ReplayPixDepthCfg.h"

#include <QMouseEvent>
#include <algorithm>

#include "QLPushLabel.h"
#include "ReplayImageCfg.h"

namespace replay {

namespace {
const char* const kMono[8] = {"8 bit\nUpper", "8 bit\nMiddle", "8 bit\nLower", "9 bit\nUpper",
                              "9 bit\nLower", "10 bit",        "11 bit",       "12 bit"};
const char* const kColor[8] = {"24 bit\nUpper", "24 bit\nMiddle", "24 bit\nLower", "27 bit\nUpper",
                               "27 bit\nLower", "30 bit",         "33 bit",        "36 bit"};
}  // namespace

// An index outside 0-7 gives an empty text instead of reading past the eight-entry tables.
const char* PixelDepthText(bool color, int index) {
  if (index < 0 || index > 7) return "";
  return color ? kColor[index] : kMono[index];
}

// The count is clamped to the eight slots of m_buttons. The depth is taken as it is, so a value
// that matches no button leaves them all unchecked.
PixDepthCfg::PixDepthCfg(_PD_CFG* cfg, QWidget* parent)
    : QLabel(parent), m_count(std::clamp(int(cfg->depthCount), 0, 8)), m_depth(cfg->depth) {
  setObjectName("PixDepthCfg");
  setStyleSheet("background: transparent;");
  // Rows 44 apart from y = 4; the panel ends 8 pixels below the last row's top edge + 40.
  const int rows = (m_count + 2) / 3;
  // Eight choices make (8 + 2) / 3 = 3 rows and a height of 140; with no choices the panel still
  // keeps the height of one row, 52.
  setFixedSize(176, 8 + 44 * std::max(rows, 1));
  for (int i = 0; i < m_count; ++i) {
    m_buttons[i] = new QLPushLabel(QString::fromUtf8(PixelDepthText(cfg->color != 0, i)), this);
    m_buttons[i]->setGeometry(4 + 57 * (i % 3), 4 + 44 * (i / 3), 53, 40);
    m_buttons[i]->SetCheckable(panelstyle::kStripOff, panelstyle::kStripOn, panelstyle::kChoice);
    connect(m_buttons[i], &QLPushLabel::clicked, this, &PixDepthCfg::OnPixelDepth);
  }
  SelectPDButton(m_depth);
}

// Changes only the check marks: m_depth stays and no signal goes out.
void PixDepthCfg::SelectPDButton(int index) {
  for (int i = 0; i < m_count; ++i) m_buttons[i]->SetChecked(i == index);
}

void PixDepthCfg::OnPixelDepth() {
  for (int i = 0; i < m_count; ++i)
    if (sender() == m_buttons[i]) {
      SelectPDButton(i);
      // Stored before the signal, so a slot that calls depth() already gets the new choice.
      m_depth = i;
      emit pixelDepthSelect(i);
      return;
    }
}

void PixDepthCfg::mousePressEvent(QMouseEvent* e) { e->accept(); }

}  // namespace replay
