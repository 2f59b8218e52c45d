// Looks shared by the image-settings panels.
#include "ImagePanelLook.h"

#include "QLPushLabel.h"
#include "QPushButtonNF.h"

namespace zrui {

// When several states match, the later rule wins: a checked button keeps its checked gradient
// while pressed, and a disabled one shows dim text even if checked.
const char* const kPanelButtonStyle =
    "QPushButton { color: #a0a0a0; border: 1px solid #333333; border-radius: 4px; font-size: 12px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a3a3a, stop:1 #0a0a0a); }"
    "QPushButton:pressed { background: #777777; }"
    "QPushButton:checked { color: #FF8000; background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
    " stop:0 #6a6a6a, stop:1 #3a3a3a); }"
    "QPushButton:disabled { color: #484848; }";

const char* const kPanelStripOff = "QLabel { background: transparent; }";
// The 3px corners are the button's 4px radius less its 1px border, the radius of that border's
// inner edge.
const char* const kPanelStripOn =
    "QLabel { background: #FF8000; border-top-left-radius: 3px; border-bottom-left-radius: 3px; }";

const char* const kPanelValueStyle =
    "QLabel { color: #a0a0a0; border: 1px solid #333333; border-radius: 4px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #303030, stop:1 #000000); }";

QLPushLabel* PanelToggle(QWidget* parent, const QString& text, int x, int y, int w, int h) {
  auto* b = new QLPushLabel(text, parent);
  // Order of the looks: strip off, strip on, then the button itself. Checked state and the clicked
  // connection are left to the caller, as in LutCfg.
  b->SetCheckable(kPanelStripOff, kPanelStripOn, kPanelButtonStyle);
  b->setGeometry(x, y, w, h);
  return b;
}

QPushButtonNF* PanelButton(QWidget* parent, const QString& text, int x, int y, int w, int h) {
  auto* b = new QPushButtonNF(text, parent);
  b->setStyleSheet(kPanelButtonStyle);
  b->setGeometry(x, y, w, h);
  return b;
}

}  // namespace zrui
