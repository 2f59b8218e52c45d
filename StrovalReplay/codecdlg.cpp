/*
 * Shows the caller's codec list in pages of kRows rows and remembers the index picked. Page
 * changes move m_first and refill the table through FillPage, while presses on a row set
 * m_selected. Select or a double click accepts and Exit rejects; the caller reads selectedItem
 * only after acceptance, since m_selected follows presses even if the dialog is then left by Exit.
 */
#include "codecdlg.h"

#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <cstring>

namespace {
const char* const kDialogStyle =
    "QDialog { background-color: black; }"
    "QPushButton { color: #C0C0C0; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #505050, "
    "stop:1 #202020); border: 1px solid #606060; border-radius: 4px; font-size: 14px; }"
    "QPushButton:disabled { color: #606060; }"
    "QTableWidget { color: #C0C0C0; background-color: #181818; alternate-background-color: #282828; "
    "selection-background-color: #FF8000; selection-color: black; gridline-color: #303030; }";

QIcon Arrow(const char* on, const char* off) {
  QIcon icon;
  icon.addFile(on, QSize(), QIcon::Normal);
  icon.addFile(off, QSize(), QIcon::Disabled);
  return icon;
}
}  // namespace

namespace replay {

QString CodecShownName(const char* name, size_t size) {
  // The name need not end in a zero within its array, so size bounds the read.
  const QString full = QString::fromUtf8(name, int(strnlen(name, size)));
  // Shorter, or ending with its closing bracket: whole.
  if (full.size() < kCodecNameBound || full.endsWith(')')) return full;
  QString shown;
  // A bracket opened and never closed marks the cut: a name of full length ending in "Codec (Vers"
  // is shown up to "Codec". A closed bracket does not count, and the slash and then the space are
  // tried.
  const qsizetype open = full.lastIndexOf(" (");
  if (open > 0 && full.indexOf(')', open) < 0)
    shown = full.left(open);
  else if (const qsizetype slash = full.lastIndexOf(" / "); slash > 0)
    shown = full.left(slash);
  else if (const qsizetype space = full.lastIndexOf(' '); space > 0)
    shown = full.left(space);
  shown = shown.trimmed();
  // A long name without a place to cut is shown whole, not blank.
  return shown.isEmpty() ? full : shown;
}

}  // namespace replay

// Opens on the page that holds the selection: index 20 gives m_first 14, the second page. A null
// list or a negative count is treated as empty.
codecdlg::codecdlg(_CODEC_INFO* list, int count, int selected, QWidget* parent)
    : QDialog(parent, Qt::Tool), m_list(list), m_count(list && count > 0 ? count : 0),
      m_first(selected > 0 ? (selected / kRows) * kRows : 0), m_selected(selected) {
  setObjectName("codecdlg");
  setWindowTitle("Codec selection");
  resize(360, 410);
  setStyleSheet(kDialogStyle);
  m_select = new QPushButton("Select", this);
  m_select->setObjectName("Select");
  m_select->setGeometry(10, 360, 110, 40);
  m_table = new QTableWidget(this);
  m_table->setObjectName("Table");
  m_table->setGeometry(10, 10, 290, 338);
  m_table->horizontalHeader()->hide();
  m_table->verticalHeader()->hide();
  m_table->setColumnCount(1);
  m_table->setRowCount(kRows);
  m_table->setColumnWidth(0, 290 - 1);
  for (int r = 0; r < kRows; ++r) m_table->setRowHeight(r, 24);
  m_table->setAlternatingRowColors(true);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setSelectionMode(QAbstractItemView::SingleSelection);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_up = new QPushButton(this);
  m_up->setObjectName("BtnUp");
  m_up->setGeometry(310, 10, 40, 40);
  m_up->setIcon(Arrow(":/res/arr_up.png", ":/res/arr_up_dsb.png"));
  m_up->setIconSize(QSize(32, 32));
  m_down = new QPushButton(this);
  m_down->setObjectName("BtnDn");
  m_down->setGeometry(310, 310, 40, 40);
  m_down->setIcon(Arrow(":/res/arr_dn.png", ":/res/arr_dn_dsb.png"));
  m_down->setIconSize(QSize(32, 32));
  m_exit = new QPushButton("Exit", this);
  m_exit->setObjectName("Exit");
  m_exit->setGeometry(240, 360, 110, 40);
  for (QPushButton* b : {m_select, m_up, m_down, m_exit}) b->setFocusPolicy(Qt::NoFocus);
  connect(m_down, &QPushButton::clicked, this, &codecdlg::NextSegment);
  connect(m_up, &QPushButton::clicked, this, &codecdlg::PrevSegment);
  connect(m_select, &QPushButton::clicked, this, &codecdlg::OKCodec);
  connect(m_exit, &QPushButton::clicked, this, &codecdlg::reject);
  connect(m_table, &QTableWidget::cellPressed, this, &codecdlg::PressCell);
  connect(m_table, &QTableWidget::cellDoubleClicked, this, &codecdlg::DblClickCell);
  // Needs the table and both arrow buttons, so it comes after they are created.
  FillPage();
}

codecdlg::~codecdlg() = default;

// Rewrites every row, leaving those past the end blank: of 16 codecs the second page shows 2 and
// has 12 blank rows.
void codecdlg::FillPage() {
  const int rows = std::max(0, std::min(m_count - m_first, kRows));
  m_table->clearSelection();
  for (int i = 0; i < kRows; ++i) {
    QString text;
    if (i < rows) {
      const _CODEC_INFO& c = m_list[m_first + i];
      const QString name = replay::CodecShownName(c.name, sizeof c.name);
      // The name is inserted last, so percent signs in it are not replaced. Numbers start at 1 and
      // have two digits, as in "01".
      text = QString("%1 - %2").arg(m_first + i + 1, 2, 10, QChar('0')).arg(name);
    }
    // The table owns its items and deletes the one replaced.
    m_table->setItem(i, 0, new QTableWidgetItem(text));
  }
  // The selection is marked only on its own page; paging away keeps m_selected.
  if (m_selected >= m_first && m_selected < m_first + rows) m_table->selectRow(m_selected - m_first);
  m_up->setEnabled(m_first >= 1);
  m_down->setEnabled(m_first + rows < m_count);
}

void codecdlg::NextSegment() {
  if (m_first + kRows < m_count) {
    m_first += kRows;
    FillPage();
  }
}

void codecdlg::PrevSegment() {
  // m_first is a multiple of kRows, so this step cannot go below 0.
  if (m_first >= kRows) {
    m_first -= kRows;
    FillPage();
  }
}

// The value 1 is QDialog::Accepted, which the save panel tests for.
void codecdlg::OKCodec() { done(1); }

void codecdlg::PressCell(int row, int) {
  // An empty list keeps the caller's index: there is nothing to choose.
  if (m_count == 0) return;
  // A press on a blank row takes the last codec: with 16 codecs, row 5 of the second page gives
  // 19, limited to 15.
  m_selected = std::clamp(m_first + row, 0, m_count - 1);
}

void codecdlg::DblClickCell(int row, int column) {
  PressCell(row, column);
  done(1);
}
