/*
 * Fills a read-only table of eight label and value rows once, when the dialog is constructed.
 * setupUi creates the table as a child of the dialog, then the constructor sizes it and puts in
 * the texts from InfoLabels and InfoValues. Nothing reads the record again afterwards, so a later
 * change to it needs a new dialog.
 */
#include "InfoDlg.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QMetaObject>
#include <QTableWidget>

namespace replay {

const char* const kReplayDialogStyle =
    "QDialog { background-color: #000000; color: #cccccc; }"
    "QTableWidget { background-color: #101010; alternate-background-color: #202020; color: #cccccc;"
    " gridline-color: #404040; border: 1px solid #404040; }"
    "QTableWidget::item:selected { background-color: #505050; color: #ffffff; }"
    "QPushButton { color: #a0a0a0; border: 1px solid #555; border-radius: 4px;"
    " background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #404040, stop:1 #101010); }";

void Ui_InfoDlg::setupUi(QDialog* dlg) {
  if (dlg->objectName().isEmpty()) dlg->setObjectName("InfoDlg");
  dlg->resize(360, 270);
  infoTbl = new QTableWidget(dlg);
  infoTbl->setObjectName("infoTbl");
  infoTbl->setGeometry(QRect(10, 10, 340, 250));
  infoTbl->horizontalHeader()->setVisible(false);
  infoTbl->verticalHeader()->setVisible(false);
  retranslateUi(dlg);
  QMetaObject::connectSlotsByName(dlg);
}

void Ui_InfoDlg::retranslateUi(QDialog* dlg) {
  dlg->setWindowTitle(QCoreApplication::translate("InfoDlg", "Information"));
}

InfoDlg::InfoDlg(_ACQ_INFO* info, QWidget* parent) : QDialog(parent), ui(new Ui_InfoDlg) {
  setWindowFlags(Qt::Tool);
  setStyleSheet(kReplayDialogStyle);
  ui->setupUi(this);
  QTableWidget* t = ui->infoTbl;
  t->setAlternatingRowColors(true);
  t->setColumnCount(2);
  t->setRowCount(8);
  const int w = t->width();
  // With the table 340 wide the columns get 105 and 233, together 338, which leaves one pixel for
  // the border on each side.
  t->setColumnWidth(0, w / 2 - 65);
  t->setColumnWidth(1, w / 2 + 63);
  for (int r = 0; r < 8; ++r) t->setRowHeight(r, 30);
  // info must not be null, and both lists must hold at least eight entries, as the loop below
  // indexes them unchecked.
  const QStringList labels = InfoLabels(info->raw != 0);
  const QStringList values = InfoValues(*info);
  for (int r = 0; r < 8; ++r) {
    auto* label = new QTableWidgetItem(QCoreApplication::translate("InfoDlg", labels[r].toUtf8().constData()));
    auto* value = new QTableWidgetItem(values[r]);
    label->setFlags(label->flags() & ~Qt::ItemIsEditable);
    value->setFlags(value->flags() & ~Qt::ItemIsEditable);
    t->setItem(r, 0, label);
    t->setItem(r, 1, value);
  }
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->resize(w + 4, 244);
}

// Only the holder is deleted here; the table goes with the dialog, its parent.
InfoDlg::~InfoDlg() { delete ui; }

}  // namespace replay
