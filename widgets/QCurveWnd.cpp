// Curve chart painting and handle dragging.
#include "QCurveWnd.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

// Draws a lookup table as a line over a dotted grid and lets the mouse move its control points.
// Points are held in percent, and handleCentre turns them into pixels for both hit testing and
// painting, so a handle is grabbed where it is drawn. A press picks the handle, moves turn pixels
// back into percent and emit pointChanged, and the release ends the drag. Dragging changes only
// the points; the line stays as it is until SetCurvePointsAndValues brings a new table.
QCurveWnd::QCurveWnd(int divisionsX, int divisionsY, const QColor& colour, QWidget* parent)
    : QWidget(parent), m_divX(divisionsX), m_divY(divisionsY), m_pen(colour, 1, Qt::SolidLine),
      m_dotPen(colour, 1, Qt::DotLine) {}

void QCurveWnd::SetCurvePointsAndValues(const int* x, const int* y, int points, const uint16_t* table, int entries) {
  m_points = (x && y) ? std::clamp(points, 0, kMaxPoints) : 0;
  for (int i = 0; i < m_points; ++i) {
    m_x[i] = x[i];
    m_y[i] = y[i];
  }
  m_entries = table ? std::clamp(entries, 0, kMaxEntries) : 0;
  std::copy(table, table + m_entries, m_table);
  update();
}

void QCurveWnd::Enable(bool on) {
  m_enabled = on;
  // Ends a running drag, so moves do nothing even if the chart is enabled again before the button
  // is released.
  if (!on) m_dragging = false;
  update();
}

QPoint QCurveWnd::handleCentre(int i) const {
  const int L = kInset, R = width() - 1 - kInset, T = kInset, B = height() - 1 - kInset;
  // Percent y grows upwards while pixels grow downwards. In a widget 288 pixels high, B is 271,
  // and 50 % gives 271 - 255 * 50 / 100 = 144.
  return QPoint(L + (R - L + 1) * pointX(i) / 100, B - (B - T) * pointY(i) / 100);
}

void QCurveWnd::mousePressEvent(QMouseEvent* e) {
  if (!m_enabled || e->button() != Qt::LeftButton) return;
  const QPoint p = e->position().toPoint();
  // Where handles overlap, the lowest index wins.
  for (int i = 0; i < m_points; ++i) {
    const QPoint c = handleCentre(i);
    if (QRect(c.x() - 8, c.y() - 8, 16, 16).contains(p)) {
      m_dragging = true;
      m_dragPoint = i;
      m_last = c;
      return;
    }
  }
}

void QCurveWnd::mouseMoveEvent(QMouseEvent* e) {
  if (!m_enabled || !m_dragging || !(e->buttons() & Qt::LeftButton)) return;
  const int W = width(), H = height(), F = W - 2 * kInset;
  // Keeps both divisors below, F - 1 and H - 2 * kInset - 1, at 1 or more.
  if (F <= 1 || H <= 2 * kInset + 1) return;
  const QPoint p = e->position().toPoint();
  const int i = m_dragPoint;
  // A point stays between its neighbours: it never passes the previous or the next one.
  const int lo = i > 0 ? handleCentre(i - 1).x() : kInset;
  const int hi = i + 1 < m_points ? handleCentre(i + 1).x() : W - 1 - kInset;
  // std::clamp needs its lower bound not to exceed the upper one, hence the max.
  const int px = std::clamp(p.x(), lo, std::max(lo, hi));
  const int py = std::clamp(p.y(), kInset, H - 1 - kInset);
  if (px == m_last.x() && py == m_last.y()) return;
  m_last = QPoint(px, py);
  // The frame's first and last pixels are 0 and 100 %, rounded to the nearest percent, so a
  // point dragged onto its neighbour or onto the frame's edge takes exactly that value.
  m_x[i] = std::clamp(int((px - kInset) * 100.0 / (F - 1) + 0.5), 0, 100);
  // Pixels and percent do not map one to one: the percent value keeps the same order.
  if (i > 0) m_x[i] = std::max(m_x[i], m_x[i - 1]);
  if (i + 1 < m_points) m_x[i] = std::min(m_x[i], m_x[i + 1]);
  m_y[i] = std::clamp(int((H - 1 - kInset - py) * 100.0 / (H - 2 * kInset - 1) + 0.5), 0, 100);
  update();
  emit pointChanged(i, m_x[i], m_y[i]);
}

void QCurveWnd::mouseReleaseEvent(QMouseEvent*) {
  m_dragging = false;
  m_dragPoint = -1;
}

void QCurveWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(QColor(48, 48, 48));
  p.setBrush(Qt::black);
  p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 2, 2);
  const int L = kInset, T = kInset, R = width() - 1 - kInset, B = height() - 1 - kInset;
  if (R <= L || B <= T) return;
  p.setBrush(Qt::NoBrush);
  p.setPen(m_pen);
  p.drawRect(L, T, R - L, B - T);
  p.setPen(m_dotPen);
  for (int k = 1; k < m_divX; ++k) {
    // The step is a whole number, so the last cell takes the remainder: 255 pixels in 4 divisions
    // give lines at 63, 126 and 189.
    const int x = L + k * ((R - L) / m_divX);
    p.drawLine(x, T, x, B);
  }
  for (int k = 1; k < m_divY; ++k) {
    const int y = T + k * ((B - T) / m_divY);
    p.drawLine(L, y, R, y);
  }
  p.setRenderHint(QPainter::Antialiasing);
  if (m_entries > 0) {
    const int n = m_entries;
    QPolygonF line;
    // Heights are scaled by the entry count, so in a 256-entry table the value 128 lies halfway
    // up.
    for (int k = 0; k < n; ++k) line << QPointF(L + double(k) * (R - L + 1) / n, B - double(m_table[k]) * (B - T) / n);
    p.setPen(QPen(QColor(255, 128, 0), 2));
    p.drawPolyline(line);
  }
  for (int i = 0; i < m_points; ++i) {
    const QPoint c = handleCentre(i);
    if (m_enabled) {
      p.setPen(QPen(QColor(255, 0, 0), 2));
      p.setBrush(QColor(160, 0, 0));
    } else {
      p.setPen(m_pen);
      p.setBrush(QColor(48, 48, 48));
    }
    p.drawEllipse(QRect(c.x() - 8, c.y() - 8, 16, 16));
  }
}
