// Region frame.
#include "QRoiFrame.h"

#include <algorithm>

// Keeps a window in sensor pixels and shows it as a child widget scaled to its parent. The
// setRoi() overloads go from sensor to screen through Place(), while offsetRoi() and resizeRoi()
// go from screen to sensor, both using ComputeZoom(). The six-argument setRoi() has to come first,
// since it supplies the sensor size the others depend on.
QRoiFrame::QRoiFrame(QWidget* parent) : QLabel(parent) {
  m_label = new QLabel(this);
  m_label->setGeometry(0, 0, 128, 128);
  m_label->setAlignment(Qt::AlignCenter);
  m_label->setStyleSheet("QLabel { color: #FF8000; background: transparent; border: none; font-size: 13px; }");
  m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

int QRoiFrame::ComputeZoom() const {
  const QWidget* p = parentWidget();
  if (!p || m_sensorW <= 0 || m_sensorH <= 0) return 0;
  // The smaller ratio wins, so the whole sensor fits: a 960 x 540 parent and a 1920 x 1080 sensor
  // give 5000, half size.
  const int64_t sx = int64_t(p->width()) * 10000 / m_sensorW;
  const int64_t sy = int64_t(p->height()) * 10000 / m_sensorH;
  return int(std::max<int64_t>(0, std::min(sx, sy)));
}

// With no usable zoom the old geometry stays, but the sensor window is already stored, so a later
// setRoi() can place it.
void QRoiFrame::Place() {
  const int64_t s = ComputeZoom();
  if (s > 0) {
    move(int(m_x * s / 10000), int(m_y * s / 10000));
    resize(int(m_w * s / 10000), int(m_h * s / 10000));
  }
  UpdateLabel();
}

void QRoiFrame::UpdateLabel() {
  m_label->move((width() - m_label->width()) / 2, (height() - m_label->height()) / 2);
  // With the frame rate enabled the text stays as it is until the owner answers the signal with
  // updateLabelFps().
  if (m_maxFps) emit calculateMaxFrameRate(m_w, m_h);
  else m_label->setText(QString("%1x%2").arg(m_w).arg(m_h));
}

void QRoiFrame::updateLabelFps(int w, int h, int maxFps) {
  m_label->setText(QString("%1x%2\n[MAX: %3 fps]").arg(w).arg(h).arg(maxFps));
}

void QRoiFrame::setRoi(int x, int y, int w, int h, int sensorW, int sensorH) {
  m_sensorW = sensorW;
  m_sensorH = sensorH;
  setRoi(x, y, w, h);
}

void QRoiFrame::setRoi(int x, int y, int w, int h) {
  m_x = x;
  m_y = y;
  m_w = w;
  m_h = h;
  Place();
}

// For 640 x 480 on a 1920 x 1080 sensor the corner is (640, 300).
void QRoiFrame::setRoi(int w, int h) { setRoi((m_sensorW - w) / 2, (m_sensorH - h) / 2, w, h); }

void QRoiFrame::resetRoi() { setRoi(0, 0, m_sensorW, m_sensorH); }

void QRoiFrame::centerRoi() { setRoi(m_w, m_h); }

void QRoiFrame::offsetRoi(int dx, int dy) {
  const QWidget* p = parentWidget();
  const int64_t s = ComputeZoom();
  if (!p || s <= 0) return;
  const int nx = std::clamp(x() + dx, 0, std::max(0, p->width() - width()));
  const int ny = std::clamp(y() + dy, 0, std::max(0, p->height() - height()));
  // Clearing the lowest bit keeps the offset even: at zoom 10000, x = 101 becomes 100.
  m_x = std::max(0, std::min(int(nx * 10000 / s), m_sensorW - m_w)) & ~1;
  m_y = std::max(0, std::min(int(ny * 10000 / s), m_sensorH - m_h)) & ~1;
  // Moves to the screen position, not one recomputed from the rounded offset, which could swallow
  // small steps: at zoom 3333, x = 7 gives 20, and 20 scales back to 6.
  move(nx, ny);
  UpdateLabel();
}

// The top-left corner stays put, so the size is limited by the room to its right and below, first
// on screen and then on the sensor.
void QRoiFrame::resizeRoi(int dw, int dh) {
  const QWidget* p = parentWidget();
  const int64_t s = ComputeZoom();
  if (!p || s <= 0) return;
  int nw = width() + dw, nh = height() + dh;
  nw = nw < 8 ? 8 : std::min(nw, p->width() - x());
  nh = nh < 8 ? 8 : std::min(nh, p->height() - y());
  int sw = int(nw * 10000 / s), sh = int(nh * 10000 / s);
  sw = sw < 8 ? 8 : std::min(sw, m_sensorW - m_x);
  sh = sh < 8 ? 8 : std::min(sh, m_sensorH - m_y);
  m_w = sw & ~1;
  m_h = sh & ~1;
  resize(nw, nh);
  UpdateLabel();
}

void QRoiFrame::getRoi(int* x, int* y, int* w, int* h) const {
  if (x) *x = m_x;
  if (y) *y = m_y;
  if (w) *w = m_w;
  if (h) *h = m_h;
}

// The corner is tested first; with resizing off it counts as a move. Otherwise p is not checked
// against the frame, so the caller must know the pointer is over it.
int QRoiFrame::frameStatus(const QPoint& p) const {
  const QPoint local = p - pos();
  if (m_resize && local.x() >= width() - 24 && local.y() >= height() - 24 && local.x() < width() &&
      local.y() < height())
    return 1;
  return m_move ? 2 : 0;
}

bool QRoiFrame::isThis(QWidget* w) const { return w && (w == this || w == m_label); }

void QRoiFrame::setStyleSheets(const QString& frameStyle, const QString& labelStyle) {
  setStyleSheet(frameStyle);
  if (!labelStyle.isEmpty()) m_label->setStyleSheet(labelStyle);
}

void QRoiFrame::ReadCurrentCoordinates(int& x, int& y, int& w, int& h, int& parentW, int& parentH) const {
  x = this->x();
  y = this->y();
  w = width();
  h = height();
  const QWidget* p = parentWidget();
  parentW = p ? p->width() : 0;
  parentH = p ? p->height() : 0;
}
