// Image view: zoom, fit, drag with scroll indicators and pinch.
#include "QImageView.h"

#include "QImageWidget.h"

#include <QEvent>
#include <QMouseEvent>

#include <algorithm>

namespace {
// The smallest zoom a fit or a pinch leaves; positions are divided by the zoom.
constexpr int kMinZoom = 5;
const char* kIndicatorStyle = "background-color:rgba(255,255,255,80); border:none; border-radius:3px;";
}  // namespace

QImageView::QImageView(QWidget* parent) : QLabel(parent) {
  m_image = new QImageWidget(this);
  m_image->setMinimumSize(32, 32);
  m_image->hide();
  m_overlay = new QLabel(this);
  m_overlay->setStyleSheet("background: transparent; border:none");
  m_overlay->setMinimumSize(32, 32);
  m_overlay->hide();
  m_vBar = new QLabel(this);
  m_vBar->setStyleSheet(kIndicatorStyle);
  m_vBar->setMinimumSize(6, 32);
  m_vBar->setMaximumWidth(6);
  m_vBar->hide();
  m_hBar = new QLabel(this);
  m_hBar->setStyleSheet(kIndicatorStyle);
  m_hBar->setMinimumSize(32, 6);
  m_hBar->setMaximumHeight(6);
  m_hBar->hide();
  connect(m_image, &QImageWidget::multiTouchZoom, this, &QImageView::ProcessMultiTouchZoom);
}

void QImageView::setImage(uchar* argb, int width, int height) {
  // The frame goes in first, because FitZoom and ResizeImage read its size back from the widget.
  m_image->setImage(argb, width, height);
  if (m_asyncZoom == 2) m_zoom = FitZoom(this->width(), this->height());
  if (m_asyncZoom != 0) {
    ResizeImage();
    // A deferred mode serves one frame; later frames keep the widget's size until setAsyncZoom is
    // called again.
    m_asyncZoom = 0;
  }
}

void QImageView::resetImage() {
  m_image->resetImage();
  // setImage does not show the widget again; that takes setImageVisible(true).
  m_image->hide();
}

void QImageView::setImageVisible(bool visible) { m_image->setVisible(visible); }

void QImageView::showFrame() {
  m_overlay->show();
  m_overlay->raise();
}

void QImageView::hideFrame() { m_overlay->hide(); }

bool QImageView::isFrameVisible() const { return m_overlay->isVisible(); }

void QImageView::setZoom(int percent) {
  m_zoom = percent;
  ResizeImage();
}

int QImageView::FitZoom(int width, int height) {
  const QSize f = m_image->getSize();
  if (f.width() <= 0 || f.height() <= 0) return 100;
  // The smaller ratio makes both sides fit: a 1600 x 900 frame in an 800 x 600 view gives 50 and
  // 66, so 50.
  const int zoom = std::min(width * 100 / f.width(), height * 100 / f.height());
  return zoom < kMinZoom ? kMinZoom : zoom;
}

void QImageView::fitTo(int width, int height) {
  m_zoom = FitZoom(width, height);
  ResizeImage();
}

void QImageView::fitToWindow() { fitTo(width(), height()); }

void QImageView::restoreZoom() {
  m_zoom = m_savedZoom;
  ResizeImage();
}

QPoint QImageView::mapToImagePixmap(const QPoint& p) const {
  // With the image at (-100, -50) and a zoom of 200, view point (300, 150) becomes (400, 200) and
  // then frame pixel (200, 100). The result is not limited to the frame, so points beside the
  // image have to be checked by the caller.
  const QPoint r = p - m_image->pos();
  if (m_zoom <= 0) return r;
  return QPoint(r.x() * 100 / m_zoom, r.y() * 100 / m_zoom);
}

void QImageView::ResizeImage() {
  const QSize f = m_image->getSize();
  if (m_zoom == 100) {
    m_image->resize(f);
  } else {
    // Without a frame the old geometry stays and nothing is centred.
    if (f.width() <= 0 || f.height() <= 0) return;
    m_image->resize(static_cast<int>(qint64(f.width()) * m_zoom / 100),
                    static_cast<int>(qint64(f.height()) * m_zoom / 100));
  }
  CenterImage();
}

void QImageView::CenterImage() {
  // An image larger than the view gets a negative offset, so equal parts are cut off on both
  // sides. The overlay takes the same geometry to stay aligned.
  m_image->move((width() - m_image->width()) / 2, (height() - m_image->height()) / 2);
  m_overlay->setGeometry(m_image->geometry());
  m_vBar->hide();
  m_hBar->hide();
}

void QImageView::ResizeScroolBars() {
  const int V = width(), H = height();
  const int I = m_image->width(), J = m_image->height();
  const int X = m_image->x(), Y = m_image->y();
  if (V < I) {
    // The bar is as long as the view less the hidden pixels, so it moves one pixel per image
    // pixel: view 800 and image 1000 give 600. If that falls below 32, the length is 32 and the
    // offset is scaled instead: for an image of 2000 at x = -1200, left is 768, which is 800 - 32.
    const int len = 2 * V - I > 31 ? 2 * V - I : 32;
    int left = len == 2 * V - I ? -X : X * (32 - V) / (I - V);
    left = std::min(left, V - 32);
    m_hBar->setGeometry(left, H - 7, len, 6);
    m_hBar->show();
    m_hBar->raise();
  }
  if (H < J) {
    const int len = 2 * H - J > 31 ? 2 * H - J : 32;
    int top = len == 2 * H - J ? -Y : Y * (32 - H) / (J - H);
    top = std::min(top, H - 32);
    m_vBar->setGeometry(V - 7, top, 6, len);
    m_vBar->show();
    m_vBar->raise();
  }
}

void QImageView::HideScroolBars() {
  m_vBar->hide();
  m_hBar->hide();
}

void QImageView::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  // The press must hit the image itself, not the area beside it or a visible overlay on top, and
  // the image must exceed the view on at least one axis.
  if (!m_dragging && e->button() == Qt::LeftButton && childAt(pos) == m_image &&
      (m_image->width() > width() || m_image->height() > height())) {
    m_dragging = 1;
    m_lastX = pos.x();
    m_lastY = pos.y();
    ResizeScroolBars();
  }
  QLabel::mousePressEvent(e);
}

void QImageView::mouseMoveEvent(QMouseEvent* e) {
  if (m_dragging) {
    const QPoint pos = e->position().toPoint();
    const int dx = pos.x() - m_lastX, dy = pos.y() - m_lastY;
    m_lastX = pos.x();
    m_lastY = pos.y();
    const int V = width(), H = height();
    const int I = m_image->width(), J = m_image->height();
    int x = m_image->x(), y = m_image->y();
    if (V < I) {
      x += dx;
      if (x > 0) x = 0;
      if (x + I < V) x = V - I;
    }
    if (H < J) {
      y += dy;
      if (y > 0) y = 0;
      if (y + J < H) y = H - J;
    }
    m_image->move(x, y);
    m_overlay->move(x, y);
    ResizeScroolBars();
  }
  QLabel::mouseMoveEvent(e);
}

void QImageView::mouseReleaseEvent(QMouseEvent* e) {
  m_dragging = 0;
  HideScroolBars();
  QLabel::mouseReleaseEvent(e);
}

void QImageView::resizeEvent(QResizeEvent* e) {
  (void)e;
  // The zoom is kept, but a dragged position is lost because the image is centred again.
  CenterImage();
}

void QImageView::ProcessMultiTouchZoom(int type, int percent) {
  const QSize f = m_image->getSize();
  if (type == QEvent::TouchUpdate) {
    // The percentage is relative to the start of the pinch and m_zoom stays unchanged until the
    // end, so updates do not compound. Zoom 200 with 150 percent shows 300.
    const qint64 scale = qint64(percent) * m_zoom / 100;
    m_image->resize(static_cast<int>(scale * f.width() / 100), static_cast<int>(scale * f.height() / 100));
    CenterImage();
    // This has to follow CenterImage, which hides both bars.
    ResizeScroolBars();
  } else if (type == QEvent::TouchEnd && percent != 0) {
    // A percentage of 0 means the touch never became a pinch, so the zoom is left alone.
    m_zoom = std::max(kMinZoom, static_cast<int>(qint64(percent) * m_zoom / 100));
  }
}
