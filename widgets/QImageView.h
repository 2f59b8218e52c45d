// The central image area: centres the frame widget, zooms it by a percentage or to fit, drags a
// zoomed image with one finger or the mouse (thin bars show where the view is) and pinches it
// with two fingers; maps view positions to frame pixels.
#pragma once

#include <QLabel>
#include <QPoint>

class QImageWidget;

class QImageView : public QLabel {
  Q_OBJECT
 public:
  explicit QImageView(QWidget* parent = nullptr);

  // Hands a 32-bit ARGB frame to the frame widget, then acts on the deferred zoom mode.
  void setImage(uchar* argb, int width, int height);
  // 0 none, 2 fit the next frame to the view, any other value re-apply the current zoom.
  void setAsyncZoom(int mode) { m_asyncZoom = mode; }
  void resetImage();
  void setImageVisible(bool visible);
  void showFrame();
  void hideFrame();
  bool isFrameVisible() const;
  void setZoom(int percent);
  void fitTo(int width, int height);
  void fitToWindow();
  void backupZoom() { m_savedZoom = m_zoom; }
  void restoreZoom();
  void adjustImageSize() { ResizeImage(); }
  QPoint mapToImagePixmap(const QPoint& p) const;

  void ResizeImage();
  void CenterImage();
  void ResizeScroolBars();
  void HideScroolBars();

  QImageWidget* imageWidget() const { return m_image; }
  QLabel* overlay() const { return m_overlay; }
  QLabel* horizontalIndicator() const { return m_hBar; }
  QLabel* verticalIndicator() const { return m_vBar; }

  // The zoom in percent; the owner reads it directly.
  int m_zoom = 100;

 public slots:
  void ProcessMultiTouchZoom(int type, int percent);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  int FitZoom(int width, int height);

  QImageWidget* m_image = nullptr;
  QLabel* m_overlay = nullptr;
  QLabel* m_vBar = nullptr;
  QLabel* m_hBar = nullptr;
  int m_asyncZoom = 0;
  int m_savedZoom = 100;
  int m_dragging = 0;
  int m_lastX = 0;
  int m_lastY = 0;
};
