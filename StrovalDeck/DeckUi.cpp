/*
 * Holds the style sheets of the console's dialogs and forwards its message boxes to the shared
 * zrui functions with the console's title and style filled in.
 */
#include "DeckUi.h"

#include <QCoreApplication>

#include "MessageBoxes.h"

namespace deck {

// Set on a dialog, the sheet also reaches its child widgets; a child with a sheet of its own, such
// as a value label, overrides the rules that both give.
const char* const kDialogStyle =
    "QDialog { color: #e0e0e0; background-color: #101010; }"
    "QLabel { color: #c0c0c0; background: transparent; }"
    "QPushButton { color: #c0c0c0; border: 1px solid #444444; border-radius: 4px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #404040, stop:1 #101010); }"
    "QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #101010, stop:1 #404040); }"
    "QPushButton:disabled { color: #606060; }"
    "QLineEdit { color: #e0e0e0; background-color: #202020; border: 1px solid #606060; border-radius: 2px; }"
    "QTableWidget { color: #e0e0e0; background-color: #111111; alternate-background-color: #222222;"
    " gridline-color: #000000; border: 1px solid #333333; }"
    "QProgressBar { color: #e0e0e0; border: 1px solid #606060; border-radius: 4px; text-align: center; }"
    "QProgressBar::chunk { background-color: #FF8000; }";

const char* const kValueLabelStyle =
    "QLabel { color: #c0c0c0; border: 1px solid #333333; border-radius: 4px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #303030, stop:1 #000000); }"
    "QLabel:disabled { color: #505050; }";

// Repeats the dialog's button look so that it can stand alone, with larger text for the plus and
// minus signs.
const char* const kStepButtonStyle =
    "QPushButton { color: #c0c0c0; font-size: 20px; border: 1px solid #444444; border-radius: 4px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #404040, stop:1 #101010); }"
    "QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #101010, stop:1 #404040); }"
    "QPushButton:disabled { color: #505050; }";

// A free function has no tr() of its own, so the title is looked up in the MainWindow context,
// together with the window's own texts.
static QString Title() { return QCoreApplication::translate("MainWindow", "Stroval Deck"); }

int ShowMessageBox(QWidget* parent, const QString& text, int kind) {
  return zrui::ShowMessageBox(parent, Title(), zrui::kDeckMessageStyle, text, kind);
}

int MessageBoxYesNo(QWidget* parent, const QString& text) {
  return zrui::MessageBoxYesNo(parent, Title(), zrui::kDeckMessageStyle, text);
}


}  // namespace deck
