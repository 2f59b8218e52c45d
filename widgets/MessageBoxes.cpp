// Message boxes with a test answerer.
#include "MessageBoxes.h"

#include <QHeaderView>
#include <QPixmap>
#include <QTreeView>

namespace zrui {

namespace {

// The function-local static is built on first use, so an answerer can be installed even during
// static initialisation. Returning a reference lets SetMessageAnswerer assign it and Run test it.
MessageAnswerer& Answerer() {
  static MessageAnswerer fn;
  return fn;
}

const char* IconFor(int kind) {
  switch (kind) {
    case kMessageError: return ":/res/ico-err.png";
    case kMessageInformation: return ":/res/ico-inf.png";
    case kMessageWarning: return ":/res/ico-wrn.png";
    case kMessageQuestion: return ":/res/ico-hlp.png";
    default: return nullptr;
  }
}

int Run(QWidget* parent, const MessageRequest& req, const QString& style) {
  // With an answerer installed, no widget is created and its button is returned directly.
  if (Answerer()) return Answerer()(req);
  QMessageBox* box = BuildMessageBox(parent, req, style);
  const int result = box->exec();
  // The box is deleted here rather than left to parent, which would otherwise collect one hidden
  // box per call.
  delete box;
  return result;
}

}  // namespace

// The caller may delete the box, as Run does; otherwise a non-null parent deletes it with its
// other children.
QMessageBox* BuildMessageBox(QWidget* parent, const MessageRequest& req, const QString& style) {
  auto* box = new QMessageBox(parent);
  box->setWindowTitle(req.title);
  box->setText(req.text);
  box->setStyleSheet(style);
  box->setStandardButtons(req.buttons);
  // Has to follow setStandardButtons, because the default is looked up among the buttons already
  // in the box.
  box->setDefaultButton(req.defaultButton);
  if (const char* icon = IconFor(req.kind)) box->setIconPixmap(QPixmap(icon));
  return box;
}

// Equal minimum and maximum sizes pin the content of each button to 90 by 30 pixels, whatever its
// text.
const char* const kDeckMessageStyle =
    "QMessageBox { color: #eeeeee; background: #101010; border: 1px solid #444444; }"
    "QLabel { color: #aaaaaa; background: transparent; }"
    "QPushButton { color: #a0a0a0; min-width: 90px; max-width: 90px; min-height: 30px; max-height: 30px;"
    " border: 1px solid #444444; border-radius: 4px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #303030, stop:1 #000000); }";
const char* const kReplayMessageStyle =
    "QMessageBox { color: #eeeeee; background-color: #000000; border: 1px solid #444444; }"
    "QLabel { color: #aaaaaa; background: transparent; }"
    "QPushButton { color: #a0a0a0; min-width: 90px; max-width: 90px; min-height: 30px; max-height: 30px;"
    " border: 1px solid #444444; border-radius: 4px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #303030, stop:1 #000000); }";

// Applies to later calls of ShowMessageBox and MessageBoxYesNo. BuildMessageBox and the folder
// dialog do not consult the answerer.
void SetMessageAnswerer(MessageAnswerer fn) { Answerer() = std::move(fn); }

int ShowMessageBox(QWidget* parent, const QString& title, const QString& style, const QString& text, int kind) {
  // Ok is the only button, so Qt also makes it the escape button and closing the box returns Ok.
  return Run(parent, {title, text, kind, QMessageBox::Ok, QMessageBox::Ok}, style);
}

int MessageBoxYesNo(QWidget* parent, const QString& title, const QString& style, const QString& text) {
  const int r = Run(parent, {title, text, kMessageQuestion, QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
                    style);
  // Any result other than Yes counts as No, so callers see just two values even if an answerer
  // gives, say, Cancel.
  return r == QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::No;
}

const char* const kFolderDialogStyle =
    "QFileDialog { color: #dddddd; background-color: #000000; }"
    "QLabel, QCheckBox { color: #dddddd; background: transparent; }"
    "QTreeView, QListView, QLineEdit, QComboBox, QComboBox QAbstractItemView {"
    " color: #dddddd; background-color: #101010; border: 1px solid #444444;"
    " selection-background-color: #FF8000; selection-color: #000000; }"
    "QHeaderView::section { color: #dddddd; background-color: #202020; border: 1px solid #444444; padding: 2px; }"
    "QPushButton { color: #cccccc; border: 1px solid #555555; border-radius: 4px; padding: 4px 14px;"
    " background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #454545, stop:1 #151515); }"
    "QPushButton:disabled { color: #777777; }"
    "QToolButton { color: #dddddd; background-color: #404040; border: 1px solid #555555; border-radius: 3px; }";

// The caller owns the result in the same way as a box from BuildMessageBox. The tree is found by
// the object name Qt gives it inside the dialog; if the lookup fails, the columns simply keep
// their default widths.
QFileDialog* BuildFolderDialog(QWidget* parent, const QString& title, const QString& start) {
  auto* dlg = new QFileDialog(parent, title, start);
  // Set before the other properties, since Qt's own widgets must be in use for the style sheet and
  // the tree lookup to have something to act on.
  dlg->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog);
  dlg->setFileMode(QFileDialog::Directory);
  dlg->setStyleSheet(kFolderDialogStyle);
  // The detail columns after the name as wide as their texts: a modification date is shown
  // with its time, never cut in its middle.
  if (auto* tree = dlg->findChild<QTreeView*>("treeView"))
    for (int c = 1; c < tree->header()->count(); ++c) tree->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  return dlg;
}

QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) {
  QFileDialog* dlg = BuildFolderDialog(parent, title, start);
  QString chosen;
  // The path is read before the dialog is deleted; value(0) gives an empty string instead of
  // failing if the list is empty.
  if (dlg->exec() == QDialog::Accepted) chosen = dlg->selectedFiles().value(0);
  delete dlg;
  return chosen;
}

}  // namespace zrui
