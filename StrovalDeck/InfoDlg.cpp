#include "InfoDlg.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include "DeckUi.h"

namespace {
// Seconds for a number of frames; a rate of 0 has no time to show.
QString Seconds(int frames, int fps, int count) {
  const QString t = fps > 0 ? QString::number(double(frames) / double(fps), 'g', 3) : QString("-");
  return QString("%1 s (%2 images)").arg(t).arg(count);
}
}  // namespace

InfoDlg::InfoDlg(void* acqInfo, QWidget* parent) : QDialog(parent) {
  const auto* info = static_cast<const _ACQ_INFO*>(acqInfo);
  setObjectName("InfoDlg");
  setWindowFlags(Qt::Tool);
  setWindowTitle("Sequence Information");
  // Room under the table for the button that closes the dialog: a touch console has no
  // keyboard and may have no title bar.
  resize(320, 252);
  setStyleSheet(deck::kDialogStyle);
  m_table = new QTableWidget(this);
  m_table->setObjectName("infoTbl");
  m_table->setGeometry(10, 10, 300, 180);
  m_table->horizontalHeader()->hide();
  m_table->verticalHeader()->hide();
  m_table->setColumnCount(2);
  m_table->setRowCount(6);
  m_table->setAlternatingRowColors(true);
  const QString rows[6][2] = {
      {tr("Time"), Seconds(info->frames, info->rate, info->frames)},
      {tr("Trigger delay"), Seconds(info->preTrigger, info->rate, info->preTrigger)},
      {tr("Resolution"), QString("%1 x %2").arg(info->roiWidth).arg(info->roiHeight)},
      {tr("Pixel depth"), QString("%1 bit").arg(info->pixelDepth)},
      {tr("Frame Rate"), QString("%1 fps").arg(info->rate)},
      {tr("Exposure"), QString("%1 \u00b5s").arg(info->exposure)},
  };
  for (int r = 0; r < 6; ++r) {
    m_table->setRowHeight(r, 30);
    for (int c = 0; c < 2; ++c) {
      auto* cell = new QTableWidgetItem(rows[r][c]);
      cell->setFlags(Qt::ItemIsEnabled);
      m_table->setItem(r, c, cell);
    }
  }
  m_table->resizeColumnsToContents();
  m_table->setGeometry(10, 10, 300 + 4, 184);
  // The values' column takes what the names leave of the table's width.
  m_table->horizontalHeader()->setStretchLastSection(true);
  m_close = new QPushButton(tr("Close"), this);
  m_close->setObjectName("closeButton");
  m_close->setGeometry(10, 202, 300, 40);
  m_close->setAutoDefault(false);
  connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
}

InfoDlg::~InfoDlg() = default;
