// A histogram graph: one to four count curves drawn as vertical bars (or polylines) over a
// dotted grid, with x labels below and y labels (fractions of the pixel total) to the left.
#pragma once

#include <QColor>
#include <QFont>
#include <QPen>
#include <QRect>
#include <QWidget>

class QHistogramWnd : public QWidget {
  Q_OBJECT
 public:
  // Grid style bits.
  enum {
    kRectangle = 1,
    kGrid = 2,
    kPolyline = 4,
    kDataRange = 8,
    kXInt = 16,
    kXReal = 32,
    kYInt = 64,
    kYReal = 128,
  };
  static constexpr int kMaxValues = 1024;
  static constexpr int kMaxCurves = 4;

  QHistogramWnd(int gridStyle, int xTicks, int yTicks, const QColor& colour, QWidget* parent = nullptr);

  // Copies count x values and nCurves curves of count entries (both cut to the graph's room);
  // the x range becomes values[0]..values[count - 1].
  void setValues(const int* values, const int* const* curves, int pixelTotal, int count, int nCurves);
  void setMinMax(int xMin, int xMax);
  void setGridTicks(int xTicks, int yTicks);
  void setGridStyle(int style);
  void setCumulative(bool on);
  void SetGraphRectangle(QRect& r) const;
  void ComputeYMinMax(int& yMin, int& yMax) const;

  int curveCount() const { return m_nCurves; }
  int valueCount() const { return m_count; }
  int pixelTotal() const { return m_pixels; }
  int xMinimum() const { return m_xMin; }
  int xMaximum() const { return m_xMax; }
  // The text of y label k (0 bottom .. yTicks - 1 top) as it is drawn.
  QString yLabel(int k) const;
  // The colour curve c is drawn in.
  QColor curveColour(int c) const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  int m_style;
  int m_xTicks;
  int m_yTicks;
  bool m_cumulative = false;
  int m_xMin = 0;
  int m_xMax = 255;
  int m_nCurves = 0;
  int m_pixels = 100;
  int m_count = 0;
  int m_values[kMaxValues] = {};
  int m_curves[kMaxCurves][kMaxValues] = {};
  QPen m_pen;
  QPen m_gridPen;
  QFont m_font;
};
