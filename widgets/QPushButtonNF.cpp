// No-focus push button.
#include "QPushButtonNF.h"

// Both constructors set Qt::NoFocus themselves, so neither a click nor Tab focuses the button.
QPushButtonNF::QPushButtonNF(QWidget* parent) : QPushButton(parent) { setFocusPolicy(Qt::NoFocus); }

QPushButtonNF::QPushButtonNF(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setFocusPolicy(Qt::NoFocus);
}
