// Pop-up button strip.
#include "QButtonMenu.h"

#include <QPushButton>

#include <algorithm>

QButtonMenu::QButtonMenu(Qt::Orientation orientation, QWidget* parent)
    : QLabel(parent), m_orientation(orientation) {}

void QButtonMenu::setButtons(int count, int width, int height, int spacing, bool checkable,
                             const QString& style) {
  // The old buttons are deleted at once, so pointers obtained earlier from button() are no longer
  // valid.
  for (QPushButton*& b : m_buttons) {
    delete b;
    b = nullptr;
  }
  const int n = std::clamp(count, 0, kMaxButtons);
  m_count = n;
  // One gap comes before the first button and one after each: three buttons 40 high with spacing 4
  // give 4 + 3 x 44 = 136.
  if (m_orientation == Qt::Vertical)
    setFixedSize(width + 2 * spacing, spacing + n * (height + spacing));
  else
    setFixedSize(spacing + n * (width + spacing), height + 2 * spacing);
  for (int i = 0; i < n; ++i) {
    auto* b = new QPushButton(this);
    b->setFixedSize(width, height);
    b->setCheckable(checkable);
    b->setStyleSheet(style);
    if (m_orientation == Qt::Vertical)
      b->move(spacing, spacing + i * (height + spacing));
    else
      b->move(spacing + i * (width + spacing), spacing);
    connect(b, &QPushButton::pressed, this, &QButtonMenu::PressButton);
    connect(b, &QPushButton::clicked, this, &QButtonMenu::ClickButton);
    // Children added to a menu that is already visible stay hidden until shown explicitly.
    b->show();
    m_buttons[i] = b;
  }
  m_selection = -1;
}

QPushButton* QButtonMenu::button(int index) const {
  return index >= 0 && index < m_count ? m_buttons[index] : nullptr;
}

void QButtonMenu::setText(int index, const QString& text) {
  if (QPushButton* b = button(index)) b->setText(text);
}

void QButtonMenu::setSelection(int index) {
  // A negative index is stored and clears the selection; one at or above the count unchecks all
  // buttons but keeps the earlier selection.
  if (index < m_count) m_selection = index;
  for (int i = 0; i < m_count; ++i) m_buttons[i]->setChecked(i == index);
}

int QButtonMenu::ButtonToIndex(QPushButton* b) const {
  for (int i = 0; i < m_count; ++i)
    if (m_buttons[i] == b) return i;
  // The count means "not found", also for a null pointer; both slots test for it.
  return m_count;
}

void QButtonMenu::Show() {
  show();
  raise();
}

void QButtonMenu::Hide() {
  hide();
  emit buttonRestore(m_selection);
}

void QButtonMenu::PressButton() {
  const int i = ButtonToIndex(qobject_cast<QPushButton*>(sender()));
  // The selection is left alone on a press, so Hide can still report the last one stored.
  if (i < m_count) emit buttonPressed(i);
}

void QButtonMenu::ClickButton() {
  const int i = ButtonToIndex(qobject_cast<QPushButton*>(sender()));
  if (i >= m_count) return;
  m_selection = i;
  // Clicking a checked button makes Qt uncheck it; this loop checks it again and clears the
  // others.
  for (int j = 0; j < m_count; ++j) m_buttons[j]->setChecked(j == i);
  emit buttonClicked(i);
}
