// Zoom button column.
#include "QZoomControl.h"

#include "QPushButtonNF.h"

namespace {

// Offers a column of zoom buttons of which one is checked, and reports a press as imageZoom() with
// a percentage, or -1 for Fit. One table supplies both texts and values, and its row number is
// also the button index and the selection. A press goes through selectZoom(), which emits, whereas
// setZoomSelection() lets the owner show a zoom without causing that signal.
struct ZoomButton {
  const char* text;
  int value;
};
const ZoomButton kZoomButtons[QZoomControl::kButtons] = {
    {QT_TRANSLATE_NOOP("QZoomControl", "Fit"), -1}, {QT_TRANSLATE_NOOP("QZoomControl", "500%"), 500},
    {QT_TRANSLATE_NOOP("QZoomControl", "400%"), 400}, {QT_TRANSLATE_NOOP("QZoomControl", "300%"), 300},
    {QT_TRANSLATE_NOOP("QZoomControl", "200%"), 200}, {QT_TRANSLATE_NOOP("QZoomControl", "100%"), 100},
    {QT_TRANSLATE_NOOP("QZoomControl", "50%"), 50}};

const char* kButtonStyle =
    "QPushButton { color: #a0a0a0; font: bold 13px; border: 1px solid #444444; border-radius: 4px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #303030, stop:1 #000000); }"
    "QPushButton:checked { color: #FF8000; border: 1px solid #FF8000;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #000000, stop:1 #303030); }";

}  // namespace

QZoomControl::QZoomControl(QWidget* parent) : QLabel(parent) {
  setFixedSize(72, 312);
  for (int i = 0; i < kButtons; ++i) {
    auto* b = new QPushButtonNF(tr(kZoomButtons[i].text), this);
    b->setCheckable(true);
    // The choice is checked on press; as one exclusive set the release cannot uncheck it.
    b->setAutoExclusive(true);
    b->setFixedSize(64, 40);
    // The last button starts at 4 + 44 * 6 = 268 and ends at 308, leaving 4 pixels of the 312
    // height.
    b->move(4, 4 + 44 * i);
    b->setStyleSheet(kButtonStyle);
    connect(b, &QPushButton::pressed, this, &QZoomControl::selectZoom);
    m_buttons[i] = b;
  }
  m_buttons[0]->setChecked(true);
}

QPushButton* QZoomControl::button(int index) const {
  return index >= 0 && index < kButtons ? m_buttons[index] : nullptr;
}

void QZoomControl::setZoomSelection(int index) {
  if (index < 0 || index >= kButtons) return;
  // Qt refuses to uncheck the checked button of an exclusive set; it goes off when the new one is
  // checked.
  for (int i = 0; i < kButtons; ++i) m_buttons[i]->setChecked(i == index);
  m_selection = index;
}

void QZoomControl::setZoomFitLabel(int percent) {
  m_buttons[0]->setText(QString("FIT\n%1%").arg(percent));
}

// Runs on press, before Qt changes the check state on release, so it sets the marks itself.
void QZoomControl::selectZoom() {
  for (int i = 0; i < kButtons; ++i) {
    if (m_buttons[i] != sender()) continue;
    for (int j = 0; j < kButtons; ++j) m_buttons[j]->setChecked(j == i);
    m_selection = i;
    emit imageZoom(kZoomButtons[i].value);
    return;
  }
}
