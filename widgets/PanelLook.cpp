/*
 * Builds the child widgets of a panel from fixed style sheets: each factory creates one widget on
 * the given parent, places and styles it, and returns it for the caller to connect and fill.
 * ValueText produces the rich text that labels from ValueLabel are set up to show. Nothing here
 * keeps state, so the functions can be called in any order.
 */
#include "PanelLook.h"

#include <QLabel>

#include "QLPushLabel.h"
#include "QPushButtonNF.h"

namespace panel {

const char* const kPanelStyle = "QLabel { background: transparent; }";

const char* const kButtonStyle =
    "QPushButton { color: #a0a0a0; border: 1px solid #333333; border-radius: 4px; font-size: 13px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a3a3a, stop:1 #0a0a0a); }"
    "QPushButton:pressed { background: #777777; }"
    "QPushButton:checked { color: #FF8000; background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
    " stop:0 #5a5a5a, stop:1 #2a2a2a); }"
    "QPushButton:disabled { color: #484848; }";

const char* const kStripOff =
    "QLabel { border: 1px solid #333333; border-top-left-radius: 4px; border-bottom-left-radius: 4px;"
    " background: #202020; }";
// Differs from kStripOff in the background alone, so checking a button changes no border or
// corner.
const char* const kStripOn =
    "QLabel { border: 1px solid #333333; border-top-left-radius: 4px; border-bottom-left-radius: 4px;"
    " background: #FF8000; }";
// There is no left border because the strip's right border already draws the joint; the strip
// rounds the left corners and this button the right ones. The checked rule sets only the text
// colour, so the pressed background still shows on a checked button.
const char* const kStripButton =
    "QPushButton { color: #a0a0a0; border: 1px solid #333333; border-left: none; font-size: 13px;"
    " border-top-right-radius: 4px; border-bottom-right-radius: 4px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a3a3a, stop:1 #0a0a0a); }"
    "QPushButton:pressed { background: #777777; }"
    "QPushButton:checked { color: #FF8000; }";

const char* const kValueStyle =
    "QLabel { color: #a0a0a0; border: 1px solid #333333; border-radius: 4px; font-size: 12px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a3a3a, stop:1 #0a0a0a); }"
    "QLabel:disabled { color: #484848; }";

QString ValueText(const QString& title, const QString& value) {
  // The two-argument arg fills both places in one pass, so a "%2" inside title stays as text. Both
  // strings go in unescaped and are read as markup.
  return QString("<p>%1<br/><font color=#FF8000><font size=2>%2</font></p>").arg(title, value);
}

QPushButtonNF* Button(QWidget* parent, const QString& text, int x, int y, int w, int h) {
  auto* b = new QPushButtonNF(text, parent);
  b->setGeometry(x, y, w, h);
  b->setStyleSheet(kButtonStyle);
  return b;
}

QLPushLabel* StripButton(QWidget* parent, const QString& text, int x, int y, int w, int h) {
  auto* b = new QLPushLabel(text, parent);
  b->setGeometry(x, y, w, h);
  b->SetCheckable(kStripOff, kStripOn, kStripButton);
  return b;
}

QLabel* ValueLabel(QWidget* parent, int x, int y, int w, int h) {
  auto* l = new QLabel(parent);
  l->setGeometry(x, y, w, h);
  l->setAlignment(Qt::AlignCenter);
  // Set explicitly so that Qt does not guess the format from each text.
  l->setTextFormat(Qt::RichText);
  l->setStyleSheet(kValueStyle);
  // Taps on a value go to the panel, which opens the keypad for it.
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

}  // namespace panel
