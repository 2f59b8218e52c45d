// Tap-reporting label.
#include "QPushLabel.h"

#include <QMouseEvent>

// Turns left-button events into pressed() and clicked(), both wired here to virtual slots, so a
// subclass reacts by overriding one.
QPushLabel::QPushLabel(QWidget* parent) : QLabel(parent) {
  connect(this, &QPushLabel::clicked, this, &QPushLabel::slotClicked);
  connect(this, &QPushLabel::pressed, this, &QPushLabel::slotPressed);
}

void QPushLabel::SetCheckable(const QString& uncheckedStyle, const QString& checkedStyle) {
  m_uncheckedStyle = uncheckedStyle;
  m_checkedStyle = checkedStyle;
}

void QPushLabel::SetChecked(bool checked) {
  const QString& style = checked ? m_checkedStyle : m_uncheckedStyle;
  if (!style.isEmpty()) setStyleSheet(style);
}

void QPushLabel::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit pressed(e->position().toPoint());
}

// Qt sends the release to the widget that was pressed, so dragging off the label before letting go
// cancels the tap.
void QPushLabel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}
