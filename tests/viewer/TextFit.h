// Texts that a widget cannot show whole: every shown label and button of a window whose text,
// line by line, is wider or taller than the room the widget gives it in its own font (rich text
// as the label lays it out), and every filled cell of a shown table or list wider than its cell.
#pragma once

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QStyle>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace viewertest {

inline QStringList CutTexts(QWidget* top) {
  QStringList cut;
  auto report = [&](QWidget* w, const QString& text, QSize need, QRect room) {
    if (need.width() > room.width() || need.height() > room.height())
      cut << QString("%1 \"%2\": %3 x %4 in %5 x %6")
                 .arg(w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName(), text)
                 .arg(need.width())
                 .arg(need.height())
                 .arg(room.width())
                 .arg(room.height());
  };
  auto check = [&](QWidget* w, const QString& text, QRect room) {
    if (text.isEmpty() || Qt::mightBeRichText(text)) return;
    const QFontMetrics fm(w->font());
    const QStringList lines = text.split('\n');
    int wide = 0;
    for (const QString& l : lines) wide = std::max(wide, fm.horizontalAdvance(l));
    report(w, text, QSize(wide, int(lines.size()) * fm.height()), room);
  };
  QList<QWidget*> all = top->findChildren<QWidget*>();
  all.prepend(top);
  for (QWidget* w : all) {
    if (!w->isVisibleTo(top) || w->width() <= 0) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) {
      if (l->wordWrap()) continue;
      if (l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()))) {
        // The label's own layout of its text: the width of its widest line, unwrapped, and the
        // lines' height; paragraph margins that the label leaves outside its room do not count.
        QTextDocument doc;
        doc.setDefaultFont(l->font());
        doc.setDocumentMargin(0);
        doc.setHtml(l->text());
        doc.setTextWidth(-1);
        int wide = int(std::ceil(doc.idealWidth())), high = 0;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
          if (b.layout()) high += int(std::ceil(b.layout()->boundingRect().height()));
        report(l, QTextDocumentFragment(&doc).toPlainText().replace(QChar::LineSeparator, '\n'), QSize(wide, high),
               l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin()));
      } else {
        check(l, l->text(), l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin()));
      }
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      // A button's frame takes a pixel on each side.
      check(b, QString(b->text()).remove('&'), b->rect().adjusted(1, 1, -1, -1));
    } else if (auto* t = qobject_cast<QTableWidget*>(w)) {
      // A cell's text keeps the style's margin on each side.
      const int pad = t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1;
      const QFontMetrics fm(t->font());
      for (int r = 0; r < t->rowCount(); ++r)
        for (int c = 0; c < t->columnCount(); ++c) {
          const QTableWidgetItem* item = t->item(r, c);
          if (!item || item->text().isEmpty() || t->isRowHidden(r) || t->isColumnHidden(c)) continue;
          const QRect cell = t->visualItemRect(item);
          report(t, item->text(), QSize(fm.horizontalAdvance(item->text()), fm.height()),
                 cell.adjusted(pad, 0, -pad, 0));
        }
    }
  }
  return cut;
}

}  // namespace viewertest
