// The frame inside the image view: keeps its own copy of a 32-bit ARGB frame, paints it scaled
// to its own size and turns a two-finger touch into zoom percentages.
#pragma once

#include <QEvent>
#include <QImage>
#include <QMutex>
#include <QSize>
#include <QWidget>

class QImageWidget : public QWidget {
  Q_OBJECT
 public:
  explicit QImageWidget(QWidget* parent = nullptr);

  // Copies width x height ARGB pixels; the caller may reuse its buffer at once.
  void setImage(uchar* argb, int width, int height);
  void resetImage();
  // The frame's size, not the widget's.
  QSize getSize();
  void fitSizeToContent();

 signals:
  // type: QEvent::TouchBegin (194), TouchUpdate (195) or TouchEnd (196); percent: the finger
  // distance as a percentage of the starting distance.
  void multiTouchZoom(int type, int percent);

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  // One finger drags the image as the left mouse button does: its touch is handed on to the
  // view as mouse presses, moves and a release.
  void ForwardSingleTouch(QEvent::Type type, const QPointF& pos);

  QMutex m_lock;
  QImage m_frame;
  int m_width = 0;
  int m_height = 0;
  int m_lastPercent = 0;
  bool m_mouseFromTouch = false;
  bool m_pinched = false;
};
