// A push button that never takes keyboard focus, so a tap draws no focus frame and steals no key.
#pragma once

#include <QPushButton>

class QPushButtonNF : public QPushButton {
  Q_OBJECT
 public:
  explicit QPushButtonNF(QWidget* parent = nullptr);
  QPushButtonNF(const QString& text, QWidget* parent);
};
