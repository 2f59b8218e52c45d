// A row control: a narrow check strip at the left and a no-focus button filling the rest. The
// owner keeps the strip's look and the button's checked flag in step through SetChecked.
#pragma once

#include <QLabel>
#include <QString>

class QPushButtonNF;

class QLPushLabel : public QLabel {
  Q_OBJECT
 public:
  explicit QLPushLabel(QWidget* parent = nullptr);
  explicit QLPushLabel(const QString& text, QWidget* parent = nullptr);

  void SetCheckable(const QString& stripOff, const QString& stripOn, const QString& buttonStyle);
  void SetChecked(bool checked);
  void SetText(const QString& text);
  // Strip width for the next resize; the button is shown while width > 0.
  void SetCheckWidth(int width);

  QLabel* strip() const { return m_strip; }
  QPushButtonNF* button() const { return m_button; }

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Build(const QString& text);

  QLabel* m_strip = nullptr;
  QPushButtonNF* m_button = nullptr;
  int m_checkWidth = 7;
  QString m_stripOff;
  QString m_stripOn;
  QString m_buttonStyle;
};
