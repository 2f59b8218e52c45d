// Check strip and button row.
#include "QLPushLabel.h"

#include "QPushButtonNF.h"

#include <QMouseEvent>
#include <QResizeEvent>

// Joins a narrow strip and a push button into one row with a single clicked signal, raised by the
// button or by a left release that reaches the row itself. Both constructors go through Build, and
// each resize lays the children out again from m_checkWidth. SetCheckable stores the strip styles
// between which SetChecked switches.
QLPushLabel::QLPushLabel(QWidget* parent) : QLabel(parent) { Build(QString()); }

QLPushLabel::QLPushLabel(const QString& text, QWidget* parent) : QLabel(parent) { Build(text); }

void QLPushLabel::Build(const QString& text) {
  m_strip = new QLabel(this);
  m_strip->setGeometry(0, 0, m_checkWidth, height());
  m_button = new QPushButtonNF(text, this);
  m_button->setGeometry(m_checkWidth, 0, width() - m_checkWidth, height());
  connect(m_button, &QPushButton::clicked, this, &QLPushLabel::clicked);
}

void QLPushLabel::SetCheckable(const QString& stripOff, const QString& stripOn, const QString& buttonStyle) {
  m_stripOff = stripOff;
  m_stripOn = stripOn;
  m_buttonStyle = buttonStyle;
  m_button->setCheckable(true);
  m_strip->setStyleSheet(stripOff);
  m_button->setStyleSheet(buttonStyle);
}

void QLPushLabel::SetChecked(bool checked) {
  const QString& style = checked ? m_stripOn : m_stripOff;
  // An empty style leaves the strip's look unchanged.
  if (!style.isEmpty()) m_strip->setStyleSheet(style);
  // Qt ignores this on a button that is not checkable, so SetCheckable has to come first.
  m_button->setChecked(checked);
}

void QLPushLabel::SetText(const QString& text) { m_button->setText(text); }

void QLPushLabel::SetCheckWidth(int width) {
  m_checkWidth = width;
  m_button->setVisible(width > 0);
}

void QLPushLabel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit clicked();
}

void QLPushLabel::resizeEvent(QResizeEvent* e) {
  const QSize s = e->size();
  m_strip->setGeometry(0, 0, m_checkWidth, s.height());
  m_button->setGeometry(m_checkWidth, 0, s.width() - m_checkWidth, s.height());
  QLabel::resizeEvent(e);
}
