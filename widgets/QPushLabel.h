// A label that reports taps: clicked() on a left release over it, pressed(pos) on a left press,
// and a pair of style sheets its owner switches between.
#pragma once

#include <QLabel>
#include <QPoint>
#include <QString>

class QPushLabel : public QLabel {
  Q_OBJECT
 public:
  explicit QPushLabel(QWidget* parent = nullptr);

  // Stores the two looks; nothing changes until the next SetChecked.
  void SetCheckable(const QString& uncheckedStyle, const QString& checkedStyle);
  // Applies the look of the state; an empty style for that state keeps the current look.
  void SetChecked(bool checked);

 signals:
  void clicked();
  void pressed(QPoint pos);

 protected slots:
  virtual void slotClicked() {}
  virtual void slotPressed(QPoint) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  QString m_uncheckedStyle;
  QString m_checkedStyle;
};
