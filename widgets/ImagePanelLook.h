// Looks shared by the image-settings panels: the dark gradient buttons with a light checked
// state, the check strips of the row buttons, the value labels and the rich-text value line.
#pragma once

#include <QString>

class QLPushLabel;
class QPushButtonNF;
class QWidget;

namespace zrui {

// Push buttons of the panels: dark gradient, grey text; checked: light gradient, orange text.
extern const char* const kPanelButtonStyle;
// The narrow strip of a checkable row button, off and on.
extern const char* const kPanelStripOff;
extern const char* const kPanelStripOn;
// Value labels between the minus and plus buttons.
extern const char* const kPanelValueStyle;

// A checkable row button with its strip, placed at (x, y) with size (w, h).
QLPushLabel* PanelToggle(QWidget* parent, const QString& text, int x, int y, int w, int h);
// A plain no-focus push button in the panels' look.
QPushButtonNF* PanelButton(QWidget* parent, const QString& text, int x, int y, int w, int h);

}  // namespace zrui
