// Looks and message boxes shared by the console's window and dialogs: the dark dialog style,
// the minus/plus and value-label styles, and the console's modal boxes titled with its name.
#pragma once

#include <QString>

class QWidget;

namespace deck {

// Dialogs: light text, dark gradient push buttons, grey-bordered line edits, a #111 table
// with #222 alternate rows and black grid lines.
extern const char* const kDialogStyle;
// Value labels of the option and advanced rows (rich text title and orange value).
extern const char* const kValueLabelStyle;
// The minus and plus buttons beside the value labels.
extern const char* const kStepButtonStyle;

// The console's boxes (see zrui::ShowMessageBox / MessageBoxYesNo), titled "Stroval Deck".
int ShowMessageBox(QWidget* parent, const QString& text, int kind);
int MessageBoxYesNo(QWidget* parent, const QString& text);

}  // namespace deck
