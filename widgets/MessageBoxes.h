// The modal message boxes of both applications, built in one place. Tests install an answerer
// that receives each request and gives the button, so no box waits for a person.
#pragma once

#include <QMessageBox>
#include <QFileDialog>
#include <QString>

#include <functional>

namespace zrui {

// Icon kinds of ShowMessageBox; any other kind shows no icon.
enum MessageKind { kMessageError = 0, kMessageInformation = 1, kMessageWarning = 2, kMessageQuestion = -1 };

struct MessageRequest {
  QString title;
  QString text;
  int kind;                           // MessageKind; kMessageQuestion for the yes/no box
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton;
};

using MessageAnswerer = std::function<QMessageBox::StandardButton(const MessageRequest&)>;

// Replaces the real dialog by fn (an empty function restores the dialog).
void SetMessageAnswerer(MessageAnswerer fn);

// The dark looks of the two applications' boxes.
extern const char* const kDeckMessageStyle;
extern const char* const kReplayMessageStyle;

// The dialog a request shows, set up but not run (screens of the tests show it as it is).
QMessageBox* BuildMessageBox(QWidget* parent, const MessageRequest& req, const QString& style);

// One OK button, the default; icon by kind (":/res/ico-err.png", "ico-inf", "ico-wrn").
// Returns the dialog result.
int ShowMessageBox(QWidget* parent, const QString& title, const QString& style, const QString& text, int kind);
// Yes and No, No the default, icon ":/res/ico-hlp.png"; QMessageBox::Yes or QMessageBox::No.
int MessageBoxYesNo(QWidget* parent, const QString& title, const QString& style, const QString& text);

// The folder chooser of both applications: folders only, links not resolved, Qt's own dialog
// in the dark look with light text on every part (lists, fields, buttons, headers).
extern const char* const kFolderDialogStyle;
// The dialog set up but not run.
QFileDialog* BuildFolderDialog(QWidget* parent, const QString& title, const QString& start);
// Runs it modally: the chosen folder, or an empty string when cancelled.
QString ChooseFolder(QWidget* parent, const QString& title, const QString& start);

}  // namespace zrui
