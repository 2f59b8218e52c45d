// Double-click push button.
#include "QPushButtonEx.h"

#include <QMouseEvent>

// A left double click still sends the first press's clicked() before doubleClicked() is emitted.
QPushButtonEx::QPushButtonEx(QWidget* parent) : QPushButton(parent) { setFocusPolicy(Qt::NoFocus); }

void QPushButtonEx::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit doubleClicked();
}
