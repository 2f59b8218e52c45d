/*
 * Keeps one of ten checkable buttons checked and announces the chosen index through refresh3DView.
 * The index ties everything together: it is the position in kTexts, in m_buttons and in the
 * emitted mode. Clicks arrive in OnButtonMode, which stores the mode before emitting.
 */
#include "Config3D.h"

#include "QPushButtonNF.h"

namespace {

// The order defines the mode numbers, so moving a text changes what its button selects.
const char* const kTexts[Config3D::kModes] = {"Interlaced\nA/B",   "Interlaced\nB/A",   "Anaglyph\nA-B",
                                              "Anaglyph\nB-A",     "Superposed\nA/B",   "Superposed\nB/A",
                                              "A over B",          "B over A",          "Side by Side\nA-B",
                                              "Side by Side\nB-A"};

// The gradient style of the console's menu buttons; the checked arrangement in orange.
const char kButtonStyle[] =
    "QPushButton { color: #a0a0a0; border: 1px solid #333333; border-radius: 4px; font-size: 12px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a3a3a, stop:1 #0a0a0a); }"
    "QPushButton:pressed { background: #777; }"
    "QPushButton:checked { color: #FF8000; background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
    " stop:0 #5a5a5a, stop:1 #2a2a2a); }";

}  // namespace

Config3D::Config3D(int mode, QWidget* parent) : QLabel(parent) {
  setObjectName("config3D");
  // Ten buttons at a 44-pixel pitch plus the top margin: 4 + 10 * 44 = 444.
  setFixedSize(88, 444);
  setStyleSheet("background:transparent; border:none; border-radius: 1px;");
  for (int i = 0; i < kModes; ++i) {
    auto* b = new QPushButtonNF(tr(kTexts[i]), this);
    b->setCheckable(true);
    b->setGeometry(4, 4 + 44 * i, 80, 40);
    b->setStyleSheet(kButtonStyle);
    connect(b, &QPushButton::clicked, this, &Config3D::OnButtonMode);
    m_buttons[i] = b;
  }
  m_mode = mode;
  Select3DButton(mode);
}

void Config3D::Select3DButton(int mode) {
  // setChecked does not emit clicked, so this cannot call OnButtonMode again.
  for (int i = 0; i < kModes; ++i) m_buttons[i]->setChecked(i == mode);
}

void Config3D::OnButtonMode() {
  for (int i = 0; i < kModes; ++i) {
    if (sender() != m_buttons[i]) continue;
    m_mode = i;
    // A tap on the checked button unchecks it by itself; the chosen one stays checked.
    Select3DButton(i);
    emit refresh3DView(i);
    return;
  }
}

void Config3D::Hide() {
  hide();
  emit restore3DView();
}
