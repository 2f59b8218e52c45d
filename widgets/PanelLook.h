// The looks shared by the floating acquisition panels: the dark strip buttons, the minus and
// plus buttons, the value labels and the value text their labels use.
#pragma once

#include <QString>

class QLabel;
class QLPushLabel;
class QPushButtonNF;
class QWidget;

namespace panel {

extern const char* const kPanelStyle;   // transparent panel background
extern const char* const kButtonStyle;  // dark gradient push button
extern const char* const kStripOff;     // check strip of an unchecked row button
extern const char* const kStripOn;      // check strip of a checked row button
extern const char* const kStripButton;  // the button beside the strip
extern const char* const kValueStyle;   // value labels and toggles

// "<p>TITLE<br/><font color=#FF8000><font size=2>value</font></p>"
QString ValueText(const QString& title, const QString& value);

QPushButtonNF* Button(QWidget* parent, const QString& text, int x, int y, int w, int h);
QLPushLabel* StripButton(QWidget* parent, const QString& text, int x, int y, int w, int h);
QLabel* ValueLabel(QWidget* parent, int x, int y, int w, int h);

}  // namespace panel
