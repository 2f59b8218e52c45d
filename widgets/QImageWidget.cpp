// Frame widget: scaled painting and the pinch gesture.
#include "QImageWidget.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QPaintEvent>
#include <QTouchEvent>

#include <cmath>

// Keeps a private copy of the current frame, paints it stretched over the widget and turns touches
// into input for the view. The frame is replaced under m_lock, which paintEvent and getSize also
// take, so pixels and size are read as one state. One finger becomes synthetic left-button mouse
// events and two fingers become multiTouchZoom percentages. m_mouseFromTouch and m_pinched keep
// the two apart and pair a synthetic press with its release.
QImageWidget::QImageWidget(QWidget* parent) : QWidget(parent) {
  // Without this attribute Qt does not deliver touch events to the widget.
  setAttribute(Qt::WA_AcceptTouchEvents);
}

void QImageWidget::setImage(uchar* argb, int width, int height) {
  {
    QMutexLocker lock(&m_lock);
    if (!argb || width <= 0 || height <= 0) {
      // Only the size is cleared; paintEvent tests it and leaves the old pixels undrawn.
      m_width = m_height = 0;
    } else {
      // The QImage constructor merely wraps the caller's buffer, so copy() is what detaches the
      // frame from it.
      m_frame = QImage(argb, width, height, width * 4, QImage::Format_ARGB32).copy();
      m_width = width;
      m_height = height;
    }
  }
  update();
}

void QImageWidget::resetImage() {
  {
    QMutexLocker lock(&m_lock);
    m_width = m_height = 0;
  }
  update();
}

QSize QImageWidget::getSize() {
  QMutexLocker lock(&m_lock);
  return QSize(m_width, m_height);
}

void QImageWidget::fitSizeToContent() {
  {
    QMutexLocker lock(&m_lock);
    resize(m_width, m_height);
  }
  update();
}

void QImageWidget::paintEvent(QPaintEvent* e) {
  QMutexLocker lock(&m_lock);
  if (m_width == 0 || m_height == 0) return;
  QPainter p(this);
  p.setClipRect(e->rect());
  // The target is the whole widget, so the view zooms just by resizing it.
  p.drawImage(QRect(0, 0, width(), height()), m_frame, QRect(0, 0, m_width, m_height), Qt::ColorOnly);
}

void QImageWidget::ForwardSingleTouch(QEvent::Type type, const QPointF& pos) {
  const QPointF global = mapToGlobal(pos);
  // As with a real mouse, the released button no longer counts as held.
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent me(type, pos, pos, global, Qt::LeftButton, held, Qt::NoModifier);
  // The frame widget takes no mouse input itself, so the event goes on to the view.
  QCoreApplication::sendEvent(this, &me);
}

bool QImageWidget::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
      auto* te = static_cast<QTouchEvent*>(e);
      const QList<QEventPoint>& pts = te->points();
      if (e->type() == QEvent::TouchBegin) {
        // Zero stands for no pinch yet, and TouchEnd reports it after a one-finger drag.
        m_lastPercent = 0;
        m_pinched = false;
        emit multiTouchZoom(QEvent::TouchBegin, 0);
      } else if (e->type() == QEvent::TouchUpdate) {
        if (pts.size() == 2) {
          const QPointF d = pts[0].position() - pts[1].position();
          const QPointF d0 = pts[0].pressPosition() - pts[1].pressPosition();
          const double dist = std::hypot(d.x(), d.y());
          const double dist0 = std::hypot(d0.x(), d0.y());
          m_pinched = true;
          if (dist0 > 0) {
            // Fingers that start 100 pixels apart and are now 150 apart give 150.
            const int percent = static_cast<int>(dist / dist0 * 100.0);
            if (percent != m_lastPercent) {
              m_lastPercent = percent;
              emit multiTouchZoom(QEvent::TouchUpdate, percent);
            }
          }
        }
      } else {
        emit multiTouchZoom(QEvent::TouchEnd, m_lastPercent);
      }
      // A lone finger drags; once a second finger joined, the gesture is a pinch.
      if (pts.size() >= 2) m_pinched = true;
      // A second finger or the end of the touch closes a running drag. m_pinched stays set until
      // the next TouchBegin, so lifting one finger of a pinch does not start a new drag.
      if (m_mouseFromTouch && (m_pinched || e->type() == QEvent::TouchEnd)) {
        ForwardSingleTouch(QEvent::MouseButtonRelease, pts.isEmpty() ? QPointF() : pts[0].position());
        m_mouseFromTouch = false;
      } else if (!m_pinched && pts.size() == 1 && e->type() != QEvent::TouchEnd) {
        if (!m_mouseFromTouch) {
          m_mouseFromTouch = true;
          ForwardSingleTouch(QEvent::MouseButtonPress, pts[0].position());
        } else {
          ForwardSingleTouch(QEvent::MouseMove, pts[0].position());
        }
      }
      // Qt sends the later updates and the end only if the begin was accepted.
      e->accept();
      return true;
    }
    default:
      return QWidget::event(e);
  }
}
