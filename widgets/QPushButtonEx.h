// A no-focus push button with a doubleClicked() signal, for actions a single tap must not start.
#pragma once

#include <QPushButton>

class QPushButtonEx : public QPushButton {
  Q_OBJECT
 public:
  explicit QPushButtonEx(QWidget* parent = nullptr);

 signals:
  void doubleClicked();

 protected:
  // Never passed on: a double click is not a second press of the button.
  void mouseDoubleClickEvent(QMouseEvent* e) override;
};
