/*
 * Lets the user pick recordings, a folder, a file type, codec, quality and frame rate, and starts
 * the conversion from one dialog. The settings live in saveCfg, the codec table and the selected
 * flags; handlers change these first and then redraw labels, buttons or the list from them.
 * ConvertRawFiles copies the settings into a RawBatchRun that works off the window's thread, while
 * its callbacks hand progress, previews and questions back to it. During a run the running flag
 * turns Convert into Abort, refuses closing and drops late reports.
 */
#include "RawBatchWnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <cstring>
#include <vector>

#include "KVNCamera.h"
#include "MessageBoxes.h"
#include "Pictara.h"
#include "SaveToFile.h"
#include "TouchPad.h"
#include "codecdlg.h"

// The form: controls at the places of the window's layout.
struct Ui_RawBatchWnd {
  QLabel *SrcLabel, *SelTxt, *SelVal, *DstLabel, *CodVal, *QualVal, *FpsVal, *Preview;
  QTableWidget* SrcList;
  QPushButton *SrcMi, *SrcPl, *SelAll, *DeselAll, *DstBrowse, *CodMi, *CodPl, *QualMi, *QualPl, *Reset, *Delete,
      *FpsMi, *FpsPl, *Convert, *Exit;
  QPushButton* FBtn[12];
  QLineEdit* DstFld;
  QProgressBar *Progress1, *Progress2;

  template <class W, class... A>
  static W* Make(QDialog* d, const char* name, int x, int y, int w, int h, A&&... args) {
    // The dialog is passed as the parent, so it owns the control and destroys it. The object name
    // is what style sheet selectors such as QLabel#Preview match.
    auto* c = new W(std::forward<A>(args)..., d);
    c->setObjectName(name);
    c->setGeometry(x, y, w, h);
    return c;
  }
  static QLabel* Label(QDialog* d, const char* name, const char* text, int x, int y, int w, int h) {
    return Make<QLabel>(d, name, x, y, w, h, QCoreApplication::translate("RawBatchWnd", text));
  }
  static QPushButton* Button(QDialog* d, const char* name, const char* text, int x, int y, int w, int h) {
    auto* b = Make<QPushButton>(d, name, x, y, w, h, QCoreApplication::translate("RawBatchWnd", text));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
  }

  void setupUi(QDialog* d) {
    d->setObjectName("RawBatchWnd");
    d->resize(500, 650);
    d->setWindowTitle(QCoreApplication::translate("RawBatchWnd", "Raw Conversion Batch"));
    SrcLabel = Label(d, "SrcLabel", "RAW acquisitions:", 10, 0, 120, 20);
    SrcList = Make<QTableWidget>(d, "SrcList", 10, 20, 430, 260);
    SrcList->setSelectionBehavior(QAbstractItemView::SelectRows);
    SrcList->setSelectionMode(QAbstractItemView::MultiSelection);
    SrcList->horizontalHeader()->hide();
    SrcList->verticalHeader()->hide();
    SrcList->setFocusPolicy(Qt::NoFocus);
    SrcMi = Button(d, "SrcMi", "", 450, 20, 40, 40);
    SrcPl = Button(d, "SrcPl", "", 450, 242, 40, 40);
    SelAll = Button(d, "SelAll", "Select All", 10, 290, 110, 40);
    DeselAll = Button(d, "DeselAll", "Deselect All", 130, 290, 110, 40);
    SelTxt = Label(d, "SelTxt", "Currently selected items:", 260, 300, 140, 20);
    SelVal = Label(d, "SelVal", "0", 410, 300, 30, 20);
    DstLabel = Label(d, "DstLabel", "Conversion Folder:", 10, 330, 140, 20);
    DstFld = Make<QLineEdit>(d, "DstFld", 10, 350, 390, 30);
    DstFld->setReadOnly(true);
    DstBrowse = Button(d, "DstBrowse", "Browse...", 410, 350, 80, 30);
    for (int n = 0; n < 12; ++n) {
      // Both byte arrays need a name here, since Button receives bare pointers into them.
      const QByteArray name = QString("FBtn%1").arg(n + 1).toLatin1();
      const QByteArray text = QString("F%1").arg(n + 1).toLatin1();
      FBtn[n] = Button(d, name.constData(), text.constData(), 10 + 40 * n, 390, 40, 40);
    }
    CodMi = Button(d, "CodMi", "", 10, 440, 40, 40);
    CodVal = Label(d, "CodVal", "Codec Name", 50, 440, 190, 40);
    CodPl = Button(d, "CodPl", "", 240, 440, 40, 40);
    QualMi = Button(d, "QualMi", "-", 290, 440, 40, 40);
    QualVal = Label(d, "QualVal", "Codec Quality", 330, 440, 120, 40);
    QualPl = Button(d, "QualPl", "+", 450, 440, 40, 40);
    Reset = Button(d, "Reset", "Reset\nIndexes", 10, 490, 120, 40);
    Delete = Button(d, "Delete", "Delete RAW File\nafter conversion", 140, 490, 140, 40);
    FpsMi = Button(d, "FpsMi", "-", 290, 490, 40, 40);
    FpsVal = Label(d, "FpsVal", "FPS", 330, 490, 120, 40);
    FpsPl = Button(d, "FpsPl", "+", 450, 490, 40, 40);
    for (QLabel* l : {CodVal, QualVal, FpsVal}) l->setAlignment(Qt::AlignCenter);
    Preview = Make<QLabel>(d, "Preview", 10, 540, 110, 100);
    Preview->setFrameShape(QFrame::Box);
    Preview->setFrameShadow(QFrame::Sunken);
    Preview->setLineWidth(1);
    Progress1 = Make<QProgressBar>(d, "Progress1", 130, 540, 360, 20);
    Progress2 = Make<QProgressBar>(d, "Progress2", 130, 567, 360, 20);
    for (QProgressBar* p : {Progress1, Progress2}) {
      p->setMaximum(100);
      p->setValue(0);
      p->setAlignment(Qt::AlignCenter);
    }
    Convert = Button(d, "Convert", "Convert", 280, 600, 100, 40);
    Exit = Button(d, "Exit", "Exit", 390, 600, 100, 40);
  }
};

namespace {

const char* const kDialogStyle =
    "QDialog#RawBatchWnd { background-color: black; border: 1px solid #444444; }"
    "QLabel { color: #dddddd; }"
    "QTableWidget { color: #cccccc; background-color: #101010; gridline-color: #303030;"
    " selection-background-color: #FF8000; selection-color: black; }"
    "QLabel#Preview { border: 1px solid #444444; background-color: #101010; }"
    "QProgressBar { color: #aaaaaa; border: 1px solid #444444; border-radius: 3px; background: #101010; }"
    "QProgressBar::chunk { background-color: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #101010,"
    " stop:1 #CC6000); }";
const char* const kPlusMinusStyle = "QPushButton { font-size: 20px; }";

bool IsCodecType(int t) { return IsCodecFileType(t); }
bool IsFpsType(int t) { return IsFpsFileType(t); }

}  // namespace

RawBatchWnd::RawBatchWnd(QString folder, SAVE_CFG* cfg, _ZR_ENUMITEM* list, int count, QWidget* parent)
    : QDialog(parent), form(new Ui_RawBatchWnd) {
  form->setupUi(this);
  items = list;
  // The list is borrowed, not copied, so the caller must keep it alive as long as the dialog uses
  // it. A null list counts as empty, and entries past kMaxItems are left out.
  itemCount = list ? std::clamp(count, 0, kMaxItems) : 0;
  std::memset(selected, 0, sizeof selected);
  if (cfg) saveCfg = *cfg;
  // The prefix is later read as a zero-terminated string, so the last byte is forced to zero
  // whatever the caller passed.
  saveCfg.namePrefix[sizeof saveCfg.namePrefix - 1] = 0;
  firstRow = 0;

  setStyleSheet(QString(kDialogStyle) + kConversionStyle);
  // The caption keeps its place before the count; in a wider font it grows to the left, into
  // the free room after "Deselect All", so that it is shown whole.
  form->SelTxt->ensurePolished();
  const int need = form->SelTxt->fontMetrics().horizontalAdvance(form->SelTxt->text()) + 4;
  if (need > form->SelTxt->width()) {
    const QRect r = form->SelTxt->geometry();
    // The right edge stays fixed. The label spans 260 to 399, so a needed width of 150 moves its
    // left side to 250. A needed width of 170 would ask for 230, but "Deselect All" ends at 239,
    // so the left side stops at 244 and the label is 156 wide.
    const int left = std::max(form->DeselAll->geometry().right() + 5, r.right() + 1 - need);
    form->SelTxt->setGeometry(left, r.top(), r.right() + 1 - left, r.height());
    form->SelTxt->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  connect(form->Exit, &QPushButton::clicked, this, &QDialog::close);

  SetArrowButton(form->SrcMi, "up");
  SetArrowButton(form->SrcPl, "dn");
  SetArrowButton(form->CodMi, "prv");
  SetArrowButton(form->CodPl, "nxt");
  connect(form->SrcMi, &QPushButton::clicked, this, &RawBatchWnd::PrevSegment);
  connect(form->SrcPl, &QPushButton::clicked, this, &RawBatchWnd::NextSegment);
  connect(form->CodMi, &QPushButton::clicked, this, &RawBatchWnd::OnCodecPrev);
  connect(form->CodPl, &QPushButton::clicked, this, &RawBatchWnd::OnCodecNext);
  form->QualMi->setText(QString(QChar(0x2013)));
  form->FpsMi->setText(QString(QChar(0x2013)));
  form->QualPl->setText("+");
  form->FpsPl->setText("+");
  for (QPushButton* b : {form->QualMi, form->QualPl, form->FpsMi, form->FpsPl}) b->setStyleSheet(kPlusMinusStyle);
  connect(form->QualMi, &QPushButton::clicked, this, &RawBatchWnd::OnCodecQualPrev);
  connect(form->QualPl, &QPushButton::clicked, this, &RawBatchWnd::OnCodecQualNext);
  connect(form->FpsMi, &QPushButton::clicked, this, &RawBatchWnd::OnFpsPrev);
  connect(form->FpsPl, &QPushButton::clicked, this, &RawBatchWnd::OnFpsNext);

  form->DstFld->setText(folder);
  connect(form->DstBrowse, &QPushButton::clicked, this, &RawBatchWnd::OnBrowse);
  connect(form->SelAll, &QPushButton::clicked, this, &RawBatchWnd::SelectAll);
  connect(form->DeselAll, &QPushButton::clicked, this, &RawBatchWnd::DeselectAll);

  QApplication::setOverrideCursor(Qt::WaitCursor);
  int initial = -1;
  for (int n = 0; n < kOfferedTypes; ++n) {
    QPushButton* b = form->FBtn[n];
    b->setText(g_szFStrng[n]);
    b->setCheckable(true);
    connect(b, &QPushButton::clicked, this, &RawBatchWnd::OnFileType);
    // The library answers 0 for a supported type.
    const bool supported = IsGFileTypeSupported(g_anFTList[n]) == 0;
    b->setEnabled(supported);
    if (supported && initial < 0 && g_anFTList[n] == saveCfg.fileType) initial = n;
  }
  for (int n = kOfferedTypes; n < 12; ++n) {
    form->FBtn[n]->setText(QString());
    form->FBtn[n]->setEnabled(false);
  }
  // When the saved type is not offered or not supported, the first button is taken, and
  // saveCfg.fileType follows so that button and setting agree.
  if (initial < 0) initial = 0;
  saveCfg.fileType = g_anFTList[initial];
  SelectFileTypeBtn(initial);

  form->Delete->setCheckable(true);
  form->Reset->setCheckable(true);
  connect(form->Delete, &QPushButton::clicked, this, &RawBatchWnd::OnDeleteRaw);
  connect(form->Reset, &QPushButton::clicked, this, &RawBatchWnd::OnResetNumbers);
  form->Delete->setChecked(saveCfg.deleteRaw != 0);
  form->Reset->setChecked(saveCfg.resetIndexes != 0);

  QTableWidget* t = form->SrcList;
  t->setColumnCount(3);
  t->setRowCount(kRows);
  const int W = t->width();
  // For a table 430 wide the columns get 215, 160 and 52, together 427, which leaves a few pixels
  // for the frame.
  t->setColumnWidth(0, W / 2);
  t->setColumnWidth(1, 3 * W / 8 - 1);
  t->setColumnWidth(2, W / 8 - 1);
  for (int r = 0; r < kRows; ++r) t->setRowHeight(r, 20);
  t->resize(W, 262);
  connect(t, &QTableWidget::itemClicked, this, &RawBatchWnd::RawItemClicked);

  form->Preview->setScaledContents(true);
  form->Progress1->reset();
  form->Progress2->reset();
  connect(form->Convert, &QPushButton::clicked, this, &RawBatchWnd::ConvertRawFiles);

  // The codec table has to be filled before the labels are drawn, because RefreshLabels reads the
  // current entry from it.
  InitCodecTable(saveCfg.fileType);
  RefreshLabels();
  RefreshRawList();
  RefreshConversionStatus();
  QApplication::restoreOverrideCursor();
  running = false;
  abortRequested = false;
}

// Frees just the struct of pointers. The controls themselves are children of the dialog and go
// with it.
RawBatchWnd::~RawBatchWnd() { delete form; }

void RawBatchWnd::ReadParameters(SAVE_CFG* cfg, _CODEC_INFO* codec, QString& folder) {
  if (cfg) *cfg = saveCfg;
  folder = form->DstFld->text();
  // Written only for a codec type with at least one listed codec. In other cases the caller's
  // structure keeps what it held, so it should be initialised beforehand.
  if (codec && IsCodecType(saveCfg.fileType) && codecCount > 0) *codec = codecs[currentCodec];
}

int RawBatchWnd::GetSelectedCount() const {
  int n = 0;
  for (int i = 0; i < itemCount; ++i) n += selected[i] ? 1 : 0;
  return n;
}

// Sets the look of the controls and leaves saveCfg alone, so callers store the type themselves.
// The codec and frame rate controls are enabled by type, which also lets LockOptions use this to
// restore them after a run.
void RawBatchWnd::SelectFileTypeBtn(int index) {
  for (int n = 0; n < kOfferedTypes; ++n) form->FBtn[n]->setChecked(n == index);
  const int t = g_anFTList[index];
  for (QWidget* w : std::initializer_list<QWidget*>{form->CodMi, form->CodPl, form->CodVal, form->QualMi, form->QualPl,
                                                    form->QualVal})
    w->setEnabled(IsCodecType(t));
  for (QWidget* w : std::initializer_list<QWidget*>{form->FpsMi, form->FpsVal, form->FpsPl}) w->setEnabled(IsFpsType(t));
}

void RawBatchWnd::OnFileType() {
  for (int n = 0; n < kOfferedTypes; ++n) {
    // The twelve buttons share this slot and the sender tells which one was clicked, so a direct
    // call, without a signal, would find no match and do nothing.
    if (sender() != form->FBtn[n]) continue;
    SelectFileTypeBtn(n);
    saveCfg.fileType = g_anFTList[n];
    InitCodecTable(saveCfg.fileType);
    RefreshLabels();
    return;
  }
}

void RawBatchWnd::InitCodecTable(int type) {
  codecCount = 0;
  // Index 0 of a zeroed table remains readable, so RefreshLabels can take codecs[currentCodec]
  // even when no codec is listed.
  currentCodec = 0;
  std::memset(codecs, 0, sizeof codecs);
  if (!IsCodecType(type)) return;
  _CODEC_INFO cur{};
  GetGCompressionCodec(type, &cur);
  // Goes in as the room in the table and comes back as the number of codecs, which is limited
  // again below before it is used as a loop bound.
  int count = kMaxItems;
  if (EnumGCompressionCodecs(type, codecs, &count) != 0 || count < 1) {
    // A failed listing may have filled part of the table, so it is cleared again.
    std::memset(codecs, 0, sizeof codecs);
    return;
  }
  codecCount = std::min(count, kMaxItems);
  for (int i = 0; i < codecCount; ++i)
    if (codecs[i].codecType == cur.codecType) {
      // The codec set in the library becomes the current one and brings its quality along. Without
      // a match the first codec stays current with its listed quality.
      codecs[i].quality = cur.quality;
      currentCodec = i;
    }
}

void RawBatchWnd::RefreshLabels() {
  const int t = saveCfg.fileType;
  form->FpsVal->setText(ValueLabelText("FPS", IsFpsType(t) ? QString::number(int(saveCfg.fps)) : "NONE"));
  // A codec type for which the library lists no codec shows NONE and hands no codec over.
  const bool codec = IsCodecType(t) && codecCount > 0;
  const _CODEC_INFO& c = codecs[currentCodec];
  form->CodVal->setText(
      ValueLabelText("CODEC NAME", codec ? replay::CodecShownName(c.name, sizeof c.name) : "NONE"));
  // Quality is stored from 0 to 10000 and shown in steps of 500, so 7500 appears as 15 and 10000
  // as 20.
  form->QualVal->setText(ValueLabelText("CODEC QUALITY", codec ? QString::number(c.quality / 500) : "NONE"));
}

void RawBatchWnd::OnFpsNext() {
  if (!IsFpsType(saveCfg.fileType) || saveCfg.fps >= 50) return;
  // The limit matters for a fractional rate: 49.5 passes the test above and would become 50.5
  // without it.
  saveCfg.fps = std::min(50.0, saveCfg.fps + 1);
  RefreshLabels();
}

void RawBatchWnd::OnFpsPrev() {
  if (!IsFpsType(saveCfg.fileType) || saveCfg.fps <= 1) return;
  saveCfg.fps = std::max(1.0, saveCfg.fps - 1);
  RefreshLabels();
}

void RawBatchWnd::OnCodecQualNext() {
  if (!IsCodecType(saveCfg.fileType) || codecCount < 1) return;
  uint32_t& q = codecs[currentCodec].quality;
  if (q >= 10000) return;
  q = QualityUp(q);
  RefreshLabels();
}

void RawBatchWnd::OnCodecQualPrev() {
  if (!IsCodecType(saveCfg.fileType) || codecCount < 1) return;
  uint32_t& q = codecs[currentCodec].quality;
  // Below 500 the label already shows 0, so there is no lower step to take.
  if (q < 500) return;
  q = QualityDown(q);
  RefreshLabels();
}

void RawBatchWnd::OnCodecNext() {
  // With no codec listed the right side is -1, so index 0 turns back here as well.
  if (!IsCodecType(saveCfg.fileType) || currentCodec >= codecCount - 1) return;
  ++currentCodec;
  RefreshLabels();
}

void RawBatchWnd::OnCodecPrev() {
  if (!IsCodecType(saveCfg.fileType) || currentCodec < 1) return;
  --currentCodec;
  RefreshLabels();
}

void RawBatchWnd::mousePressEvent(QMouseEvent* e) {
  // Labels do not handle presses themselves, so the press arrives at the dialog and the label is
  // looked up by position.
  QWidget* w = childAt(e->position().toPoint());
  const int t = saveCfg.fileType;
  if (w == form->CodVal && IsCodecType(t)) {
    if (codecCount < 1) return;
    codecdlg dlg(codecs, codecCount, currentCodec, this);
    if (dlg.exec() == QDialog::Accepted) {
      currentCodec = std::clamp(dlg.selectedItem(), 0, codecCount - 1);
      RefreshLabels();
    }
  } else if (w == form->QualVal && IsCodecType(t)) {
    if (codecCount < 1) return;
    // The pad works in the shown steps from 0 to 20. Accepting it without a change still rounds
    // the stored value down to a step: 7700 opens as 15 and is stored as 7500.
    replay::TouchPad pad(tr("QUALITY"), int(codecs[currentCodec].quality / 500), 0, 20, false, this);
    if (pad.exec() == QDialog::Accepted) {
      codecs[currentCodec].quality = uint32_t(std::clamp(pad.GetValue(), 0, 20) * 500);
      RefreshLabels();
    }
  } else if (w == form->FpsVal && IsFpsType(t)) {
    replay::TouchPad pad(tr("FPS"), int(saveCfg.fps), 1, 50, true, this);
    if (pad.exec() == QDialog::Accepted) {
      saveCfg.fps = std::clamp(pad.GetValue(), 1, 50);
      RefreshLabels();
    }
  }
}

void RawBatchWnd::RefreshRawList() {
  QTableWidget* t = form->SrcList;
  // The last page may be short. The remaining rows still get blank items, which clears the text of
  // the previous page.
  const int rows = std::max(0, std::min(itemCount - firstRow, kRows));
  t->clearSelection();
  for (int r = 0; r < kRows; ++r) {
    QString texts[3];
    const int i = firstRow + r;
    if (r < rows) {
      const _ZR_ENUMITEM& rec = items[i];
      const QString name = QString::fromUtf8(rec.Name, int(strnlen(rec.Name, sizeof rec.Name)));
      // The number shown starts at 1 and has at least two digits, so index 0 reads "01 - name".
      texts[0] = QString("%1 - %2").arg(i + 1, 2, 10, QChar('0')).arg(name);
      char model[256] = {};
      QKVNCamera::FormatModelString(int(rec.CameraType), int(rec.SubModel), int(rec.MiscCaps), model, 1);
      texts[1] = QString::fromLatin1(model);
      // The version is padded to two digits: 7 is shown as 1.07 and 12 as 1.12.
      texts[2] = QString("1.%1").arg(int(rec.FwVersion), 2, 10, QChar('0'));
    }
    for (int c = 0; c < 3; ++c) {
      auto* it = new QTableWidgetItem(texts[c]);
      it->setFlags(it->flags() & ~Qt::ItemIsEditable);
      t->setItem(r, c, it);
      // The table holds one page, so the marks are restored from the selected flags. This has to
      // follow setItem, because an item that belongs to no table cannot be selected.
      if (r < rows && selected[i]) it->setSelected(true);
    }
  }
  form->SrcMi->setEnabled(firstRow > 0);
  form->SrcPl->setEnabled(firstRow + rows < itemCount);
}

void RawBatchWnd::NextSegment() {
  if (firstRow + kRows >= itemCount) return;
  // Pages move by whole kRows, so firstRow stays a multiple of it and PrevSegment returns to
  // exactly 0.
  firstRow += kRows;
  RefreshRawList();
}

void RawBatchWnd::PrevSegment() {
  if (firstRow < kRows) return;
  firstRow -= kRows;
  RefreshRawList();
}

void RawBatchWnd::SelectAll() {
  for (int i = 0; i < itemCount; ++i) selected[i] = 1;
  RefreshRawList();
  RefreshConversionStatus();
}

void RawBatchWnd::DeselectAll() {
  for (int i = 0; i < itemCount; ++i) selected[i] = 0;
  RefreshRawList();
  RefreshConversionStatus();
}

void RawBatchWnd::RawItemClicked(QTableWidgetItem* item) {
  if (!item) return;
  const int i = firstRow + item->row();
  if (i < itemCount)
    selected[i] = item->isSelected() ? 1 : 0;
  else
    RefreshRawList();  // a row without a recording keeps no selection
  RefreshConversionStatus();
}

void RawBatchWnd::RefreshConversionStatus() {
  const int n = GetSelectedCount();
  // During a run this button is Abort, so it has to stay usable even if the user deselects
  // everything meanwhile.
  form->Convert->setEnabled(n >= 1 || running);
  form->SelVal->setText(QString("<p><font color=#FF8000>%1</font></p>").arg(n));
}

void RawBatchWnd::OnDeleteRaw() {
  saveCfg.deleteRaw = saveCfg.deleteRaw ? 0 : 1;
  form->Delete->setChecked(saveCfg.deleteRaw != 0);
}

void RawBatchWnd::OnResetNumbers() {
  saveCfg.resetIndexes = saveCfg.resetIndexes ? 0 : 1;
  form->Reset->setChecked(saveCfg.resetIndexes != 0);
}

void RawBatchWnd::OnBrowse() {
  const QString dir = zrui::ChooseFolder(this, tr("Open Images Folder"), form->DstFld->text());
  // An empty answer leaves the previous folder in place.
  if (!dir.isEmpty()) form->DstFld->setText(dir);
}

void RawBatchWnd::ShowMessage(const QString& text, int kind) {
  QWidget* owner = parentWidget() ? parentWidget() : this;
  zrui::ShowMessageBox(owner, tr("Stroval Replay"), zrui::kReplayMessageStyle, text, kind);
}

int RawBatchWnd::AskYesNo(const QString& text) {
  QWidget* owner = parentWidget() ? parentWidget() : this;
  return zrui::MessageBoxYesNo(owner, tr("Stroval Replay"), zrui::kReplayMessageStyle, text);
}

void RawBatchWnd::closeEvent(QCloseEvent* e) {
  if (running) {
    ShowMessage(tr("Stroval Replay is converting files. Wait until the conversion is done or abort the conversion"),
                zrui::kMessageWarning);
    // ConvertRawFiles is still waiting further up the stack during a run, and its callbacks use
    // this window, so the window has to stay.
    e->ignore();
    return;
  }
  e->accept();
}

// Escape closes a dialog without a close event: refused the same way while a run lasts.
void RawBatchWnd::reject() {
  if (running) {
    ShowMessage(tr("Stroval Replay is converting files. Wait until the conversion is done or abort the conversion"),
                zrui::kMessageWarning);
    return;
  }
  QDialog::reject();
}

// The run takes its options when it starts; their controls stay locked until it ends, so the
// window shows what is being written. The list selection stays live.
void RawBatchWnd::LockOptions(bool locked) {
  if (locked) {
    for (QWidget* w : std::initializer_list<QWidget*>{form->DstBrowse, form->Reset, form->Delete, form->CodMi,
                                                      form->CodPl, form->CodVal, form->QualMi, form->QualPl,
                                                      form->QualVal, form->FpsMi, form->FpsPl, form->FpsVal})
      w->setEnabled(false);
    for (int n = 0; n < kOfferedTypes; ++n) form->FBtn[n]->setEnabled(false);
    return;
  }
  // Enabling goes by library support again, not by a remembered state, so types that were
  // unavailable before the run stay disabled.
  for (int n = 0; n < kOfferedTypes; ++n) form->FBtn[n]->setEnabled(IsGFileTypeSupported(g_anFTList[n]) == 0);
  for (QWidget* w : std::initializer_list<QWidget*>{form->DstBrowse, form->Reset, form->Delete}) w->setEnabled(true);
  for (int n = 0; n < kOfferedTypes; ++n)
    if (g_anFTList[n] == saveCfg.fileType) SelectFileTypeBtn(n);
}

void RawBatchWnd::ShowPreview(const QImage& frame) {
  // The room saved at the start of the run is used, not the label's present geometry, which an
  // earlier preview may already have narrowed.
  const QRect g = m_previewGeometry;
  const int w = frame.width(), h = frame.height();
  if (w <= 0 || h <= 0) return;
  int nw, nh;
  if (w >= h) {
    nw = g.width();
    // In a room of 110 x 100 a frame of 1280 x 1024 gets 110 x 80 and sits 10 pixels lower. A
    // frame of 512 x 1024 gets 55 x 100 and moves 27 pixels to the right.
    nh = g.height() * h / w;
  } else {
    nh = g.height();
    nw = g.width() * w / h;
  }
  form->Preview->setGeometry(g.x() + (g.width() - nw) / 2, g.y() + (g.height() - nh) / 2, nw, nh);
  form->Preview->setPixmap(QPixmap::fromImage(frame));
}

void RawBatchWnd::ConvertRawFiles() {
  // While the first call waits for the run, events are still handled, so a click on the button,
  // now labelled Abort, enters here a second time. It only passes the request on; the first call
  // does the tidying up.
  if (running) {
    abortRequested = true;
    if (m_run) m_run->RequestAbort();
    return;
  }
  RawBatchOptions opt;
  opt.cfg = saveCfg;
  opt.folder = form->DstFld->text();
  if (IsCodecType(saveCfg.fileType) && codecCount > 0) {
    opt.codec = codecs[currentCodec];
    opt.hasCodec = true;
  }
  // Kept in a member so that the second, aborting call can reach the run the first call started.
  m_run = std::make_unique<RawBatchRun>(opt);
  RawBatchRun& run = *m_run;
  // The run reports from its thread; the window's widgets change on this one.
  run.sequenceProgress = [this](int v, int m) {
    QMetaObject::invokeMethod(this, [this, v, m] {
      // A queued report may arrive after the run has ended, and the run's closing report has a
      // maximum of 0. Both are ignored.
      if (!running || m <= 0) return;
      form->Progress1->setRange(0, m);
      form->Progress1->setValue(v);
    }, Qt::QueuedConnection);
  };
  // The run waits for each frame's report to be shown, so an Abort pressed after frame n
  // stops the run after frame n.
  run.frameProgress = [this](int v, int m) {
    QMetaObject::invokeMethod(this, [this, v, m] {
      if (!running || m <= 0) return;
      form->Progress2->setRange(0, m);
      form->Progress2->setValue(v);
    }, Qt::BlockingQueuedConnection);
  };
  run.preview = [this](QKVNCamera& cam, int w, int h) {
    if (!cam.DisplayBuffer() || w <= 0 || h <= 0) return;
    // The image wraps the camera's display buffer, which can change before the queued call is
    // handled, so the pixels are copied here on the run's thread.
    const QImage frame = QImage(cam.DisplayBuffer(), w, h, QImage::Format_ARGB32).copy();
    QMetaObject::invokeMethod(this, [this, frame] { if (running) ShowPreview(frame); }, Qt::QueuedConnection);
  };
  run.confirmAbort = [this] {
    // Stays true when the question cannot be delivered, so the run then stops instead of going on
    // unattended.
    bool stop = true;
    QMetaObject::invokeMethod(this, [this] {
      const bool yes = AskYesNo(tr(kMsgAbortQuestion)) == QMessageBox::Yes;
      if (!yes) abortRequested = false;
      return yes;
    }, Qt::BlockingQueuedConnection, &stop);
    return stop;
  };

  form->Progress1->setFormat(tr("Converting sequence %v of %m"));
  form->Progress2->setFormat(tr("Converting image %v of %m (%p%)"));
  form->Progress1->reset();
  form->Progress2->reset();
  form->Convert->setText("Abort");
  abortRequested = false;
  // Must be set before the run starts, as the report callbacks do nothing while it is false.
  running = true;
  LockOptions(true);
  // Taken before the first preview resizes the label. ShowPreview fits frames into it, and it is
  // put back after the run.
  m_previewGeometry = form->Preview->geometry();

  // The run works on its own copy of the records, so its thread does not touch the window's list.
  const std::vector<_ZR_ENUMITEM> records(items, items + itemCount);
  // Selection flags are read on this thread when the run reaches a recording, so a change
  // during the run applies to the recordings still to come.
  auto isSelected = [this](int i) {
    // An answer that cannot be delivered counts as not selected, and the recording is skipped.
    bool on = false;
    QMetaObject::invokeMethod(this, [this, i] { return i >= 0 && i < itemCount && selected[i] != 0; },
                              Qt::BlockingQueuedConnection, &on);
    return on;
  };
  RawBatchResult result;
  // The lambda uses result, run and records of this function by reference, so the call must not
  // return before the run is finished.
  RunOffWindowThread([&] { result = run.Run(records, isSelected); });

  form->Progress1->reset();
  form->Progress2->reset();
  form->Convert->setText("Convert");
  form->Preview->setGeometry(m_previewGeometry);
  form->Preview->setPixmap(QPixmap());
  // Cleared before the status refresh, so that Convert is enabled by the selection count alone
  // again, and so that reports still queued are dropped.
  running = false;
  LockOptions(false);
  RefreshConversionStatus();
  lastResult = result;
  ShowMessage(result.Text(), result.information ? zrui::kMessageInformation : zrui::kMessageError);
  abortRequested = false;
  // The run is released last, after its result has been copied and shown.
  m_run.reset();
}
