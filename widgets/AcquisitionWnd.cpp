// Recording thumbnail strip.
#include "AcquisitionWnd.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QStorageInfo>

#include <algorithm>

namespace {

// Lays thumbnails out in 48-pixel slots and reports presses on them by index. Parallel arrays hold
// the label, button and status of each slot, and m_count says how many slots are in use, so
// setThumbsCount must cover a slot before setThumb can place and select it. Positions come from
// ResizeThumbs and frames from RefreshThumbs, which the changing methods call as needed. Presses
// only emit signals; the selection changes when the receiver calls selectThumb.
const char* kStripStyle = "QLabel {background: transparent; border: 1px solid gray; border-radius: 1px; }";
const char* kInfoStyle =
    "QLabel { color:#aaa; font-size:12px; border: none; background:transparent; text-align: left center; }"
    "QLabel:disabled { color:#555; background: transparent; }";
const char* kSelectedSaved =
    "QLabel {background: transparent; border: 2px solid rgba(0,255,0,255); border-radius: 1px; }";
const char* kSelectedUnsaved =
    "QLabel {background: transparent; border: 2px solid rgba(255,0,0,255); border-radius: 1px; }";
const char* kSaved = "QLabel {background: transparent; border: 1px solid rgba(0,255,0,192); border-radius: 1px; }";
const char* kUnsaved = "QLabel {background: transparent; border: 1px solid rgba(255,0,0,192); border-radius: 1px; }";
const char* kInfoButtonStyle =
    "QPushButton { border: none; background: transparent; image: url(:/res/info.png); }"
    "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #202020,"
    " stop:1 #000000); }";

// The static is created on first use and shared by all strips. Returning a reference lets
// setFreeSpaceSource replace it.
AcquisitionWnd::FreeSpaceFn& FreeSpace() {
  static AcquisitionWnd::FreeSpaceFn fn = [](const QString& folder) {
    return QStorageInfo(folder).bytesAvailable();
  };
  return fn;
}

}  // namespace

AcquisitionWnd::AcquisitionWnd(QWidget* parent) : QLabel(parent) {
  setStyleSheet(kStripStyle);
  setMinimumSize(128, 48);
  // Minimum and maximum height are both 48, which fixes the height: a 44-pixel thumbnail with 2
  // pixels above and below.
  setMaximumHeight(48);
  m_info = new QLabel(this);
  m_info->setStyleSheet(kInfoStyle);
  m_info->hide();
}

// Affects every strip from its next setGeneralInfo on. An empty function would make that call
// throw.
void AcquisitionWnd::setFreeSpaceSource(FreeSpaceFn fn) { FreeSpace() = std::move(fn); }

void AcquisitionWnd::setThumbsCount(int n) {
  m_count = std::max(0, n);
  if (m_count > kMaxThumbs) {
    m_count = kMaxThumbs;
    m_selected = -1;
  }
}

QLabel* AcquisitionWnd::thumbnail(int i) const { return i >= 0 && i < kMaxThumbs ? m_thumbs[i] : nullptr; }

QPushButton* AcquisitionWnd::infoButton(int i) const {
  return i >= 0 && i < kMaxThumbs ? m_buttons[i] : nullptr;
}

// The strip takes over the label: it becomes a child, and a different label already in the slot is
// deleted, so callers must not keep pointers to replaced ones. A null thumb empties the slot but
// keeps its button.
void AcquisitionWnd::setThumb(int i, QLabel* thumb, int status) {
  if (i < 0 || i >= kMaxThumbs) return;
  if (m_thumbs[i] && m_thumbs[i] != thumb) delete m_thumbs[i];
  m_thumbs[i] = thumb;
  m_status[i] = status;
  if (thumb) {
    if (thumb->parent() != this) thumb->setParent(this);
    thumb->show();
  }
  if (!m_buttons[i]) {
    auto* b = new QPushButton(this);
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(kInfoButtonStyle);
    connect(b, &QPushButton::clicked, this, &AcquisitionWnd::AcquisitionInfo);
    b->show();
    m_buttons[i] = b;
  }
  // A label parented later lies above older children, so without this the thumbnail would cover
  // its button.
  m_buttons[i]->raise();
  ResizeThumbs();
  if (i < m_count) {
    m_selected = i;
    RefreshThumbs();
  }
}

void AcquisitionWnd::setThumbStatus(int i, int status) {
  if (i < 0 || i >= m_count) return;
  m_status[i] = status;
  RefreshThumbs();
}

// A negative index matches no slot and so clears the selection.
void AcquisitionWnd::selectThumb(int i) {
  if (i >= m_count) return;
  m_selected = i;
  RefreshThumbs();
}

void AcquisitionWnd::removeThumb(int i) {
  if (i < 0 || i >= m_count) return;
  delete m_thumbs[i];
  delete m_buttons[i];
  // Later slots move down by one. Clearing the last slot afterwards keeps a pointer from being
  // held, and later deleted, twice.
  for (int j = i; j < m_count - 1; ++j) {
    m_thumbs[j] = m_thumbs[j + 1];
    m_buttons[j] = m_buttons[j + 1];
    m_status[j] = m_status[j + 1];
  }
  m_thumbs[m_count - 1] = nullptr;
  m_buttons[m_count - 1] = nullptr;
  m_status[m_count - 1] = 0;
  --m_count;
  // If the last thumbnail was selected, the new last one takes over: with three slots and index 2
  // selected, removal leaves index 1.
  if (m_count == 0)
    m_selected = -1;
  else if (m_selected == m_count)
    --m_selected;
  ResizeThumbs();
  RefreshThumbs();
}

// Walks all 48 slots rather than m_count, because setThumb can also fill slots beyond the count.
void AcquisitionWnd::removeThumbs() {
  for (int i = 0; i < kMaxThumbs; ++i) {
    delete m_thumbs[i];
    delete m_buttons[i];
    m_thumbs[i] = nullptr;
    m_buttons[i] = nullptr;
  }
  m_count = 0;
  // Nothing is left to be selected.
  m_selected = -1;
}

// 1536 of 4096 MiB shows "1.500 GB (37.00%)": the percentage is cut to a whole number before
// formatting. The product is formed in 64 bits so that it cannot overflow int.
QString AcquisitionWnd::GeneralInfoText(int freeMiB, int totalMiB, qint64 freeBytes) {
  // An unknown total memory shows 0 % rather than dividing by it.
  const int percent = totalMiB > 0 ? static_cast<int>(qint64(freeMiB) * 100 / totalMiB) : 0;
  // Each arg() fills the lowest-numbered marker left, so the calls must stay in this order.
  return QString(
             "<p>Available Camera Memory<br/><font color=#FF8000>%1 GB (%2%)</font><br/>"
             "Total Disk Free: <font color=#FF8000>%3 GB</p>")
      .arg(QString::number(freeMiB / 1024.0, 'f', 3))
      .arg(QString::number(double(percent), 'f', 2))
      .arg(QString::number(double(freeBytes) / 1048576.0 / 1024.0, 'f', 2));
}

void AcquisitionWnd::setGeneralInfo(int freeMiB, int totalMiB, QString& folder) {
  // QStorageInfo reports -1 for an invalid volume, which is shown as 0.
  const qint64 bytes = std::max<qint64>(0, FreeSpace()(folder));
  m_info->setText(GeneralInfoText(freeMiB, totalMiB, bytes));
  m_info->show();
  ResizeThumbs();
}

// Slot 2 starts at x = 4 + 96 = 100, with its button 2 pixels further in. After three slots the
// info label starts at 152 and keeps at least 256 pixels of width, even if the strip is narrower.
void AcquisitionWnd::ResizeThumbs() {
  for (int i = 0; i < m_count; ++i) {
    if (m_thumbs[i]) m_thumbs[i]->setGeometry(4 + 48 * i, 2, 44, 44);
    if (m_buttons[i]) m_buttons[i]->setGeometry(6 + 48 * i, 4, 18, 18);
  }
  const int x = 8 + 48 * m_count;
  m_info->setGeometry(x, 2, std::max(256, width() - x), 44);
}

void AcquisitionWnd::RefreshThumbs() {
  for (int i = 0; i < m_count; ++i) {
    if (!m_thumbs[i]) continue;
    // Only status 1 counts as saved; other values get the red frame.
    const bool saved = m_status[i] == 1;
    if (i == m_selected)
      m_thumbs[i]->setStyleSheet(saved ? kSelectedSaved : kSelectedUnsaved);
    else
      m_thumbs[i]->setStyleSheet(saved ? kSaved : kUnsaved);
  }
}

// One slot serves all buttons and finds the index through sender(). Called directly, without a
// sender, it emits nothing.
void AcquisitionWnd::AcquisitionInfo() {
  for (int i = 0; i < m_count; ++i) {
    if (m_buttons[i] && m_buttons[i] == sender()) {
      emit acquisitionInfo(i);
      return;
    }
  }
}

// childAt gives the topmost child at the point. The emitted position is relative to the thumbnail:
// a press at (110, 12) on slot 2 is reported as (10, 10).
void AcquisitionWnd::mousePressEvent(QMouseEvent* e) {
  QWidget* hit = childAt(e->position().toPoint());
  for (int i = 0; i < m_count; ++i) {
    if (m_thumbs[i] && m_thumbs[i] == hit) {
      const QPoint p = m_thumbs[i]->mapFrom(this, e->position().toPoint());
      emit acquisitionPressed(i, p.x(), p.y());
      return;
    }
  }
}
