// Histogram graph painting.
#include "QHistogramWnd.h"

#include <QPainter>
#include <algorithm>

// Paints up to four count curves over a shared x axis, with the frame, grid and labels chosen by
// style bits. The setters store their arguments and request a repaint; paintEvent then works out
// the geometry from the widget size and the stored values. SetGraphRectangle gives the plot area
// and ComputeYMinMax the y scale, which the curves and the labels from yLabel share. setValues
// resets the x range when it gets values, so a setMinMax meant to override it has to come
// afterwards.
QHistogramWnd::QHistogramWnd(int gridStyle, int xTicks, int yTicks, const QColor& colour, QWidget* parent)
    : QWidget(parent), m_style(gridStyle), m_xTicks(xTicks), m_yTicks(yTicks), m_font("Arial", 10) {
  m_pen = QPen(colour, 1, Qt::SolidLine);
  m_gridPen = QPen(colour, 1, Qt::DotLine);
}

void QHistogramWnd::setValues(const int* values, const int* const* curves, int pixelTotal, int count, int nCurves) {
  m_count = values ? std::clamp(count, 0, kMaxValues) : 0;
  m_nCurves = curves ? std::clamp(nCurves, 0, kMaxCurves) : 0;
  m_pixels = pixelTotal;
  std::copy(values, values + m_count, m_values);
  for (int c = 0; c < m_nCurves; ++c) {
    // A null curve is filled with zeros so that counts from an earlier call do not reappear. Any
    // other curve must hold at least m_count entries.
    if (curves[c]) std::copy(curves[c], curves[c] + m_count, m_curves[c]);
    else std::fill(m_curves[c], m_curves[c] + m_count, 0);
  }
  // The first and last values become the range without a search, so the values have to be
  // ascending. Without values the previous range stays.
  if (m_count > 0) {
    m_xMin = m_values[0];
    m_xMax = m_values[m_count - 1];
  }
  update();
}

void QHistogramWnd::setMinMax(int xMin, int xMax) {
  m_xMin = xMin;
  m_xMax = xMax;
  update();
}

void QHistogramWnd::setGridTicks(int xTicks, int yTicks) {
  m_xTicks = xTicks;
  m_yTicks = yTicks;
  update();
}

void QHistogramWnd::setGridStyle(int style) {
  m_style = style;
  update();
}

void QHistogramWnd::setCumulative(bool on) {
  m_cumulative = on;
  update();
}

void QHistogramWnd::SetGraphRectangle(QRect& r) const {
  const bool xLabels = (m_style & (kXInt | kXReal)) != 0;
  const bool yLabels = (m_style & (kYInt | kYReal)) != 0;
  const int left = xLabels ? 40 : 24;
  int right = width() - 25, bottom = yLabels ? height() - 30 : height() - 26;
  if (!xLabels && !yLabels) {
    right = width() - 24;
    bottom = height() - 24;
  }
  // The edges are inclusive. A small widget can give right < left, which paintEvent tests before
  // drawing.
  r.setCoords(left, 24, right, bottom);
}

void QHistogramWnd::ComputeYMinMax(int& yMin, int& yMax) const {
  // Without kDataRange the scale runs to the pixel total, so a bar's height is its share of all
  // pixels.
  if (!(m_style & kDataRange)) {
    yMin = 0;
    yMax = m_pixels;
    return;
  }
  yMin = m_pixels;
  yMax = 0;
  for (int c = 0; c < m_nCurves; ++c)
    for (int i = 0; i < m_count; ++i) {
      yMin = std::min(yMin, m_curves[c][i]);
      yMax = std::max(yMax, m_curves[c][i]);
    }
}

QString QHistogramWnd::yLabel(int k) const {
  int yMin = 0, yMax = 0;
  ComputeYMinMax(yMin, yMax);
  double v = yMin;
  // The top label takes yMax directly, free of step rounding. With 5 ticks, a range of 0 to 1000
  // and 1000 pixels, label 1 is 250 / 1000 = 0.25.
  if (k >= m_yTicks - 1) v = yMax;
  else if (k > 0 && m_yTicks > 1) v = yMin + k * (double(yMax - yMin) / (m_yTicks - 1));
  // A label is a fraction of the pixels; without pixels it reads 0.
  const double f = m_pixels != 0 ? v / m_pixels : 0.0;
  // The integer form cuts the fraction off, so 0.75 reads 0. It wins if both y label bits are set.
  if (m_style & kYInt) return QString::number(int(f));
  return QString::number(f, 'f', 2);
}

QColor QHistogramWnd::curveColour(int c) const {
  if (m_nCurves <= 1) return QColor(255, 128, 0);
  static const QColor kColours[4] = {QColor(0, 128, 204), QColor(0, 204, 0), QColor(204, 0, 0), QColor(208, 208, 208)};
  return kColours[std::clamp(c, 0, 3)];
}

void QHistogramWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(QColor(48, 48, 48));
  p.setBrush(Qt::black);
  p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 2, 2);

  QRect g;
  SetGraphRectangle(g);
  const int left = g.left(), top = g.top(), right = g.right(), bottom = g.bottom();
  if (right <= left || bottom <= top) return;
  p.setBrush(Qt::NoBrush);
  if (m_style & kRectangle) {
    p.setPen(m_pen);
    p.drawRect(left, top, right - left, bottom - top);
  }
  // Ticks include both ends, so n ticks make n - 1 steps: 256 pixels and 5 ticks give 64. With
  // fewer than two ticks the step is 0 and the inner loops do not run.
  const int xStep = m_xTicks > 1 ? (right - left + 1) / (m_xTicks - 1) : 0;
  const int yStep = m_yTicks > 1 ? (bottom - top + 1) / (m_yTicks - 1) : 0;
  if (m_style & kGrid) {
    p.setPen(m_gridPen);
    for (int k = 1; k <= m_xTicks - 2; ++k) p.drawLine(left + k * xStep, top, left + k * xStep, bottom);
    for (int k = 1; k <= m_yTicks - 2; ++k) p.drawLine(left, bottom - k * yStep, right, bottom - k * yStep);
  }
  int yMin = 0, yMax = 0;
  ComputeYMinMax(yMin, yMax);

  p.setFont(m_font);
  p.setPen(m_pen);
  if (m_style & (kXInt | kXReal)) {
    auto text = [&](double v) { return (m_style & kXInt) ? QString::number(int(v)) : QString::number(v, 'f', 2); };
    const int y0 = bottom + 2, h = 14;
    p.drawText(QRect(left, y0, 32, h), Qt::AlignLeft | Qt::AlignTop, text(m_xMin));
    p.drawText(QRect(right - 32, y0, 32, h), Qt::AlignRight | Qt::AlignTop, text(m_xMax));
    for (int k = 1; k <= m_xTicks - 2; ++k) {
      // Integer division matches the grid: 0 to 255 with 5 ticks gives 64, 128 and 192. The loop
      // needs at least 3 ticks, so the divisor is never 0.
      const double v = m_xMin + k * ((m_xMax - m_xMin + 1) / (m_xTicks - 1));
      p.drawText(QRect(left + k * xStep - 16, y0, 32, h), Qt::AlignHCenter | Qt::AlignTop, text(v));
    }
  }
  if (m_style & (kYInt | kYReal)) {
    const int x0 = left - 3 - 32;
    p.drawText(QRect(x0, bottom - 7, 32, 14), Qt::AlignRight | Qt::AlignVCenter, yLabel(0));
    p.drawText(QRect(x0, top - 7, 32, 14), Qt::AlignRight | Qt::AlignVCenter, yLabel(m_yTicks - 1));
    for (int k = 1; k <= m_yTicks - 2; ++k)
      p.drawText(QRect(x0, bottom - k * yStep - 7, 32, 14), Qt::AlignRight | Qt::AlignVCenter, yLabel(k));
  }
  // The frame, grid and labels are already drawn, so an empty graph still shows its axes.
  if (m_count <= 0) return;
  // A flat range (every count equal, no pixels, one x value) still draws inside the graph.
  const int64_t yRange = std::max<int64_t>(1, int64_t(yMax) - yMin);
  const int64_t xRange = int64_t(m_xMax) - m_xMin;
  const int height = bottom - top;
  auto xAt = [&](int v) {
    if (xRange <= 0) return left;
    // The largest value lands one pixel past the edge and is clamped back: for 0 to 255 on columns
    // 40 to 295, 255 gives 296, then 295. Values outside the x range gather at the edges.
    const int64_t x = left + (int64_t(v) - m_xMin) * (right - left + 1) / xRange;
    return int(std::clamp<int64_t>(x, left, right));
  };
  for (int c = 0; c < m_nCurves; ++c) {
    p.setPen(QPen(curveColour(c), 1));
    if (m_style & kPolyline) {
      QPolygon line;
      for (int i = 0; i < m_count; ++i) {
        const int64_t hgt = std::clamp<int64_t>((int64_t(m_curves[c][i]) - yMin) * height / yRange, 0, height);
        line << QPoint(xAt(m_values[i]), bottom - int(hgt));
      }
      p.drawPolyline(line);
      continue;
    }
    for (int i = 0; i < m_count; ++i) {
      const int64_t hgt = std::clamp<int64_t>((int64_t(m_curves[c][i]) - yMin) * height / yRange, 0, height);
      // A line of zero height would still leave a dot on the baseline.
      if (hgt == 0) continue;
      const int x = xAt(m_values[i]);
      p.drawLine(x, bottom, x, bottom - int(hgt));
    }
  }
}
