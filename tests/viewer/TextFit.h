// Texts that a widget cannot show whole: every shown label and button of a window whose plain
// text, line by line, is wider or taller than the room the widget gives it in its own font.
#pragma once

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

namespace viewertest {

inline QStringList CutTexts(QWidget* top) {
  QStringList cut;
  auto check = [&](QWidget* w, const QString& text, QRect room) {
    if (text.isEmpty() || Qt::mightBeRichText(text)) return;
    const QFontMetrics fm(w->font());
    const QStringList lines = text.split('\n');
    int wide = 0;
    for (const QString& l : lines) wide = std::max(wide, fm.horizontalAdvance(l));
    const int high = int(lines.size()) * fm.height();
    if (wide > room.width() || high > room.height())
      cut << QString("%1 \"%2\": %3 x %4 in %5 x %6")
                 .arg(w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName(), text)
                 .arg(wide)
                 .arg(high)
                 .arg(room.width())
                 .arg(room.height());
  };
  QList<QWidget*> all = top->findChildren<QWidget*>();
  all.prepend(top);
  for (QWidget* w : all) {
    if (!w->isVisibleTo(top) || w->width() <= 0) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) {
      if (!l->wordWrap()) check(l, l->text(), l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin()));
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      // A button's frame takes a pixel on each side.
      check(b, QString(b->text()).remove('&'), b->rect().adjusted(1, 1, -1, -1));
    }
  }
  return cut;
}

}  // namespace viewertest
