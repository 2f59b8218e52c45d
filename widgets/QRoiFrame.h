// A movable, resizable rectangle over the live image that stands for a window on the sensor
// (region of interest, auto-exposure or motion-trigger window). It keeps the window in sensor
// pixels while the owner drags it in screen pixels; its parent is the image view's frame
// widget, so its geometry is in that widget's coordinates.
#pragma once

#include <QLabel>
#include <QPoint>
#include <QString>

class QRoiFrame : public QLabel {
  Q_OBJECT
 public:
  explicit QRoiFrame(QWidget* parent);

  void setRoi(int x, int y, int w, int h, int sensorW, int sensorH);
  void setRoi(int x, int y, int w, int h);
  // A w x h window centred on the sensor.
  void setRoi(int w, int h);
  void resetRoi();
  void centerRoi();
  // Drag steps in screen pixels; the window follows in sensor pixels, kept inside the image.
  void offsetRoi(int dx, int dy);
  void resizeRoi(int dw, int dh);
  void getRoi(int* x, int* y, int* w, int* h) const;
  int sensorWidth() const { return m_sensorW; }
  int sensorHeight() const { return m_sensorH; }
  // p in parent coordinates: 1 resize (bottom-right 24 x 24 corner), 2 move, 0 neither.
  int frameStatus(const QPoint& p) const;
  bool isThis(QWidget* w) const;
  void enableResize(bool on) { m_resize = on; }
  void enableMove(bool on) { m_move = on; }
  void enableMaxFps(bool on) { m_maxFps = on; }
  bool isResizeEnabled() const { return m_resize; }
  bool isMoveEnabled() const { return m_move; }
  // "%dx%d\n[MAX: %d fps]"
  void updateLabelFps(int w, int h, int maxFps);
  void setStyleSheets(const QString& frameStyle, const QString& labelStyle);
  // Screen scale in 1/10000 units; 0 while the sensor or the parent has no size.
  int ComputeZoom() const;
  void ReadCurrentCoordinates(int& x, int& y, int& w, int& h, int& parentW, int& parentH) const;
  QLabel* label() const { return m_label; }

 signals:
  void calculateMaxFrameRate(int w, int h);

 private:
  void Place();
  void UpdateLabel();

  QLabel* m_label = nullptr;
  int m_x = 0, m_y = 0, m_w = 0, m_h = 0;
  int m_sensorW = 0, m_sensorH = 0;
  bool m_resize = true;
  bool m_move = true;
  bool m_maxFps = false;
};
