// A small chart of a look-up curve: a 256-entry table drawn as a line over a grid, and the
// curve's control points as round handles that can be dragged while the chart is enabled.
#pragma once

#include <QColor>
#include <QPen>
#include <QPoint>
#include <QWidget>
#include <cstdint>

class QCurveWnd : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxPoints = 6;
  static constexpr int kMaxEntries = 256;
  static constexpr int kInset = 16;

  QCurveWnd(int divisionsX, int divisionsY, const QColor& colour, QWidget* parent = nullptr);

  // Copies at most six points (percent) and 256 table entries, then repaints.
  void SetCurvePointsAndValues(const int* x, const int* y, int points, const uint16_t* table, int entries);
  void Enable(bool on);

  bool isHandleEnabled() const { return m_enabled; }
  int pointCount() const { return m_points; }
  int pointX(int i) const { return i >= 0 && i < m_points ? m_x[i] : 0; }
  int pointY(int i) const { return i >= 0 && i < m_points ? m_y[i] : 0; }
  int entryCount() const { return m_entries; }
  // Centre of handle i in widget pixels.
  QPoint handleCentre(int i) const;

 signals:
  void pointChanged(int point, int x, int y);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  bool m_enabled = true;
  int m_divX;
  int m_divY;
  QPen m_pen;
  QPen m_dotPen;
  int m_points = 0;
  int m_x[kMaxPoints] = {};
  int m_y[kMaxPoints] = {};
  int m_entries = 0;
  uint16_t m_table[kMaxEntries] = {};
  bool m_dragging = false;
  int m_dragPoint = -1;
  QPoint m_last;
};
