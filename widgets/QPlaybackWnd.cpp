// Playback bar: value-to-pixel mappings, handle and knob dragging, shades, marker, tool tips.
#include "QPlaybackWnd.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QToolTip>

#include <algorithm>

namespace {

// Both widths enter the mappings and the drag limits. The knob's left edge travels the track width
// less kKnobW, so the knob stays on the track. The handles stand outside the range they mark: the
// start handle ends at its value and the stop handle begins at its value.
constexpr int kKnobW = 24;    // Wk
constexpr int kHandleW = 24;  // Wh

const char* kBarStyle = "background: transparent; font: 12px; color: #FF8000; border: none;";
const char* kTrackStyle = "QLabel { background: #000000; border: none; }";
const char* kFrameStyle =
    "QLabel { background: transparent; border: none; border-top: 1px solid gray;"
    " border-bottom: 1px solid gray; }";
const char* kShadeStyle = "QLabel { background: rgba(0,0,0,160); border: none; }";
const char* kStartHandleStyle =
    "QLabel { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #101010, stop:1 #CC6000);"
    " image: url(:/res/handle.png); border: 1px solid gray; border-top-left-radius: 7px;"
    " border-bottom-left-radius: 7px; }";
const char* kStopHandleStyle =
    "QLabel { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #101010, stop:1 #CC6000);"
    " image: url(:/res/handle.png); border: 1px solid gray; border-top-right-radius: 7px;"
    " border-bottom-right-radius: 7px; }";
const char* kTextStyle = "QLabel { color: #FF8000; font: 12px; background: transparent; border: none; }";
const char* kMarkerStyle = "QLabel { background: #CC8000; border: 1px solid gray; }";
const char* kKnobStyle =
    "QLabel { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #202020, stop:0.5 #202020,"
    " stop:0.51 #e0e0e0, stop:1 #e0e0e0); border: 1px solid gray; border-radius: 7px; }";

// Positions are scaled in 64 bits: long recordings times a wide track exceed 32 bits.
int Scale(int value, int mul, int div) { return div == 0 ? 0 : static_cast<int>(qint64(value) * mul / div); }

}  // namespace

QPlaybackWnd::QPlaybackWnd(bool showLabels, QWidget* parent)
    : QPlaybackWnd(Variant::Touch, showLabels, parent) {}

QPlaybackWnd::QPlaybackWnd(Variant variant, bool showLabels, QWidget* parent)
    : QLabel(parent), m_variant(variant), m_showLabels(showLabels) {
  setStyleSheet(kBarStyle);
  setMinimumSize(128, 80);

  // Stacking from the bottom: track (with the thumbnails), marker, shades, frame, handles,
  // zero text, knob.
  m_track = new QLabel(this);
  m_track->setStyleSheet(kTrackStyle);
  m_track->setMinimumSize(128, 56);
  m_marker = new QLabel(this);
  m_marker->setStyleSheet(kMarkerStyle);
  m_marker->setFixedSize(8, 54);
  m_marker->hide();
  m_shadeL = new QLabel(this);
  m_shadeL->setStyleSheet(kShadeStyle);
  m_shadeL->setMinimumSize(1, 56);
  m_shadeR = new QLabel(this);
  m_shadeR->setStyleSheet(kShadeStyle);
  m_shadeR->setMinimumSize(1, 56);
  m_frame = new QLabel(this);
  m_frame->setStyleSheet(kFrameStyle);
  // The frame follows the range however narrow it gets.
  m_frame->setMinimumSize(1, 56);
  m_handleL = new QLabel(this);
  m_handleL->setStyleSheet(kStartHandleStyle);
  m_handleL->setFixedSize(kHandleW, 56);
  m_handleR = new QLabel(this);
  m_handleR->setStyleSheet(kStopHandleStyle);
  m_handleR->setFixedSize(kHandleW, 56);
  m_startText = new QLabel(this);
  m_startText->setStyleSheet(kTextStyle);
  // 64 pixels wide at least; a time such as "-250 (-0.25 s)" widens its column rather than
  // being cut off.
  m_startText->setMinimumSize(64, 16);
  m_startText->setFixedHeight(16);
  m_startText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_stopText = new QLabel(this);
  m_stopText->setStyleSheet(kTextStyle);
  m_stopText->setMinimumSize(64, 16);
  m_stopText->setFixedHeight(16);
  m_stopText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_zeroText = new QLabel("0", this);
  m_zeroText->setStyleSheet(kTextStyle);
  m_zeroText->setFixedSize(16, 16);
  m_zeroText->setAlignment(Qt::AlignCenter);
  m_zeroText->hide();
  m_knob = new QLabel(this);
  m_knob->setStyleSheet(kKnobStyle);
  m_knob->setFixedSize(kKnobW, 64);

  auto* grid = new QGridLayout(this);
  // The side margins equal the handle width, leaving room for the handles beside the track at both
  // ends of the range. Only the track and the two texts are in the layout; the other children are
  // placed by hand.
  grid->setContentsMargins(24, 4, 24, 0);
  grid->setSpacing(0);
  grid->addWidget(m_track, 0, 1, 1, 3, Qt::AlignVCenter);
  grid->addWidget(m_startText, 1, 1);
  grid->addWidget(m_stopText, 1, 3);
  grid->setColumnStretch(2, 1);

  const bool texts = m_showLabels || m_variant == Variant::Viewer;
  m_startText->setVisible(texts);
  m_stopText->setVisible(texts);

  // setSliderPosition moves the knob only through this connection, by way of the same signal that
  // others can listen to.
  connect(this, &QPlaybackWnd::moveSlider, this, &QPlaybackWnd::RefreshSliderPosition);
  RefreshLabels(0, 99);
}

QPlaybackWnd::~QPlaybackWnd() = default;

int QPlaybackWnd::KnobX(int v) const {
  const int T = m_track->x();
  // With the track at 24, a width of 824, m_min 0 and a Span() of 100, value 50 gives 24 + 50 *
  // 800 / 100 = 424. An empty span puts the knob at the track's start.
  return Span() == 0 ? T : T + Scale(v - m_min, m_track->width() - kKnobW, Span());
}

int QPlaybackWnd::StopX(int v) const {
  const int T = m_track->x();
  // Uses the full track width: in the same setup value 50 gives 24 + 412 = 436, which is also the
  // middle of the knob at 424.
  return Span() == 0 ? T : T + Scale(v - m_min, m_track->width(), Span());
}

int QPlaybackWnd::StartX(int v) const {
  const int T = m_track->x();
  // Shifted left by the handle's width, so that its right edge marks the value: 412 for value 50.
  return Span() == 0 ? T - kHandleW : T - kHandleW + Scale(v - m_min, m_track->width(), Span());
}

void QPlaybackWnd::setSliderRange(int min, int max, int zero, int rate) {
  // The selection is reset to the whole range, but handles and knob do not move here. They follow
  // with setStartStopPosition, setSliderPosition or a resize.
  m_start = min;
  m_stop = max;
  m_min = min;
  m_max = max;
  m_zero = zero;
  m_rate = rate;
  // Labels count from the zero frame: a range of 0 to 999 with zero at 250 reads -250 and 749.
  RefreshLabels(-zero, max - zero);
}

void QPlaybackWnd::setStartStopPosition(int start, int stop) {
  m_start = start;
  m_stop = stop;
  PlaceHandles();
}

void QPlaybackWnd::setSliderPosition(int pos) {
  m_pos = pos;
  emit moveSlider(pos);
}

// On a track 56 pixels high, the 64-pixel knob sticks out 4 pixels above and below.
void QPlaybackWnd::RefreshSliderPosition(int pos) { m_knob->move(KnobX(pos), m_track->y() - 4); }

void QPlaybackWnd::setThumbsCount(int n) { m_thumbCount = std::clamp(n, 0, kMaxThumbs); }

void QPlaybackWnd::addThumb(int i, QLabel* thumb) {
  if (i < 0 || i >= kMaxThumbs) return;
  // The bar deletes a thumbnail that is replaced. Passing the same label again is harmless, and a
  // label refused for its index stays with the caller.
  if (m_thumbs[i] && m_thumbs[i] != thumb) delete m_thumbs[i];
  m_thumbs[i] = thumb;
  if (thumb && !thumb->parent()) thumb->setParent(m_track);
}

QLabel* QPlaybackWnd::thumb(int i) const { return i >= 0 && i < kMaxThumbs ? m_thumbs[i] : nullptr; }

void QPlaybackWnd::removeThumbs() {
  // The Viewer variant clears only the slots below the set count, so setThumbsCount has to cover
  // the thumbnails added. The other variant clears every slot.
  const int n = m_variant == Variant::Viewer ? m_thumbCount : kMaxThumbs;
  for (int i = 0; i < n; ++i) {
    delete m_thumbs[i];
    m_thumbs[i] = nullptr;
  }
  m_thumbCount = 0;
}

void QPlaybackWnd::BuildTooltipText(QString& out, int frame) const {
  out = QString::number(frame);
  // Seconds have three significant digits: frame 12345 at rate 1000 gives "12345 (12.3 s)". A rate
  // below 1 leaves the frame number alone, which also avoids a division by zero.
  if (m_rate >= 1) out += " (" + QString::number(double(frame) / m_rate, 'g', 3) + " s)";
}

void QPlaybackWnd::RefreshLabels(int first, int last) {
  if (m_showLabels || m_variant == Variant::Viewer) {
    QString text;
    BuildTooltipText(text, first);
    m_startText->setText(text);
    BuildTooltipText(text, last);
    m_stopText->setText(text);
  }
  // The Viewer variant marks zero only if frames lie on both sides of it; otherwise a negative
  // first frame is enough.
  const bool marker = m_variant == Variant::Viewer ? (first < 0 && last >= 1) : first < 0;
  if (marker) {
    RefreshZeroPosition(-first);
    m_marker->show();
    m_zeroText->setVisible(m_showLabels || m_variant == Variant::Viewer);
  } else {
    m_marker->hide();
    m_zeroText->hide();
  }
}

void QPlaybackWnd::RefreshZeroPosition(int offset) {
  const int T = m_track->x();
  // The offset already counts from the start of the range, so m_min is not subtracted as it is in
  // StopX.
  const int x = Span() == 0 ? T : T + Scale(offset, m_track->width(), Span());
  // 8 and 4 are half the widths of the text and the marker, which centres both on x.
  m_zeroText->move(x - 8, m_startText->y());
  m_marker->move(x - 4, m_track->y() + 1);
}

void QPlaybackWnd::PlaceLeftShade() {
  const int T = m_track->x();
  // Reaches to the middle of the start handle, 12 being half its width: a handle at 412 and a
  // track at 24 give 400. The floor of 1 applies when the handle stands at the track's start.
  m_shadeL->setGeometry(T, m_track->y(), std::max(1, m_handleL->x() - T + 12), m_track->height());
}

void QPlaybackWnd::PlaceRightShade() {
  const int T = m_track->x(), W = m_track->width();
  // Mirrors the left shade, from the middle of the stop handle to the track's end: with the track
  // ending at 848 and the handle at 636, l is 200.
  const int l = std::max(1, T + W - 12 - m_handleR->x());
  m_shadeR->setGeometry(T + W - l, m_track->y(), l + 2, m_track->height());
}

void QPlaybackWnd::PlaceFrame() {
  // The frame overlaps both handles slightly, so no gap shows between them. Handles that touch or
  // cross still leave it 1 pixel wide.
  const int x = m_handleL->x() + kHandleW - 1;
  int w = m_handleR->x() - x + 2;
  if (w <= 0) w = 1;
  m_frame->setGeometry(x, m_track->y(), w, m_track->height());
}

void QPlaybackWnd::PlaceHandles() {
  // Both handles move first, because the shades and the frame are measured from their positions.
  m_handleL->move(StartX(m_start), m_track->y());
  m_handleR->move(StopX(m_stop), m_track->y());
  PlaceLeftShade();
  PlaceRightShade();
  PlaceFrame();
}

void QPlaybackWnd::ShowTip(int x, int frame) {
  QString text;
  BuildTooltipText(text, frame);
  QToolTip::showText(mapToGlobal(QPoint(x, m_startText->y())), text, this);
}

void QPlaybackWnd::mousePressEvent(QMouseEvent* e) {
  // A second button pressed during a drag does not change what is being dragged.
  if (m_drag != 0) return;
  QWidget* hit = childAt(e->position().toPoint());
  if (hit == m_handleL)
    m_drag = 2;
  else if (hit == m_handleR)
    m_drag = 3;
  else if (hit == m_knob)
    m_drag = 1;
  else
    return;
  m_lastX = e->position().toPoint().x();
}

void QPlaybackWnd::mouseMoveEvent(QMouseEvent* e) {
  if (m_drag == 0) return;
  const int px = e->position().toPoint().x();
  const int dx = px - m_lastX;
  // The pointer is followed even past a limit, so the dragged part turns back as soon as the
  // pointer does.
  m_lastX = px;
  const int T = m_track->x(), W = m_track->width(), y = m_track->y();
  if (m_drag == 1) {
    const int lo = m_handleL->x() + kHandleW, hi = m_handleR->x() - kKnobW;
    // The knob stays between the handles. If they leave too little room, the outer max lets the
    // start handle's side win.
    const int x = std::max(lo, std::min(m_knob->x() + dx, hi));
    m_knob->move(x, y - 4);
    // The inverse of KnobX, with the same shortened width: x = 424 gives 400 * 100 / 800 = 50.
    m_pos = m_min + Scale(x - T, Span(), W - kKnobW);
    emit sliderValueChanged(m_pos);
    ShowTip(x, m_pos - m_zero);
  } else if (m_drag == 3) {
    // The knob limits the stop handle, as it does the start handle below, so neither can be
    // dragged across it.
    const int lo = m_knob->x() + kKnobW, hi = T + W;
    const int x = std::max(lo, std::min(m_handleR->x() + dx, hi));
    m_handleR->move(x, y);
    m_stop = m_min + Scale(x - T, Span(), W);
    PlaceRightShade();
    ShowTip(x, m_stop - m_zero);
  } else if (m_drag == 2) {
    const int lo = T - kHandleW, hi = m_knob->x() - kHandleW;
    const int x = std::max(lo, std::min(m_handleL->x() + dx, hi));
    m_handleL->move(x, y);
    // The value lies at the handle's right edge, so its width is added back: x = 412 gives 412 *
    // 100 / 824 = 50.
    m_start = m_min + Scale(x + kHandleW - T, Span(), W);
    PlaceLeftShade();
    ShowTip(x, m_start - m_zero);
  }
}

void QPlaybackWnd::mouseReleaseEvent(QMouseEvent* e) {
  (void)e;
  if (m_drag == 1) {
    // Several pixels can share one frame, so the knob settles on the exact place of m_pos before
    // listeners are told.
    RefreshSliderPosition(m_pos);
    emit sliderReleased();
  } else if (m_drag == 2 || m_drag == 3) {
    // Handles settle the same way, and the frame, left unchanged during the drag, catches up.
    PlaceHandles();
  }
  m_drag = 0;
}

void QPlaybackWnd::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  // The positions below are all derived from the track, so the layout must give it its new
  // geometry first.
  if (layout()) layout()->activate();
  // A marker in a window not yet shown counts as invisible, so a positive m_zero also triggers the
  // placement.
  if (m_marker->isVisible() || m_zero > 0) RefreshZeroPosition(m_zero);
  RefreshSliderPosition(m_pos);
  PlaceHandles();
}

namespace replay {

// Reuses the whole bar and fixes only the variant and the labels, so changes to the base class
// apply here too.
QPlaybackWnd::QPlaybackWnd(QWidget* parent) : ::QPlaybackWnd(Variant::Viewer, true, parent) {}

}  // namespace replay
