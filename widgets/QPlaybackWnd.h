// The playback bar: a black track carrying frame thumbnails, a cursor knob on the frame shown,
// start and stop handles bounding the range to play or save, shades outside the range, a thin
// frame around it and an orange marker at the trigger frame. Values are frame indexes.
#pragma once

#include <QLabel>
#include <QString>

class QPlaybackWnd : public QLabel {
  Q_OBJECT
 public:
  static constexpr int kMaxThumbs = 48;

  QPlaybackWnd(bool showLabels, QWidget* parent = nullptr);
  ~QPlaybackWnd() override;

  // Range min..max with the start and stop at its ends (the handles move with the next
  // setStartStopPosition), frames before the trigger and the frame rate (below 1: no times).
  void setSliderRange(int min, int max, int zero, int rate);
  void setStartStopPosition(int start, int stop);
  // Stores the cursor and emits moveSlider(pos); the knob follows when the signal arrives,
  // so other threads may call it.
  void setSliderPosition(int pos);
  int sliderPosition() const { return m_pos; }
  int startPosition() const { return m_start; }
  int stopPosition() const { return m_stop; }
  int minimum() const { return m_min; }
  int maximum() const { return m_max; }

  void setThumbsCount(int n);
  int thumbsCount() const { return m_thumbCount; }
  // Slot i of 0..47 takes the label; the bar owns it from then on.
  void addThumb(int i, QLabel* thumb);
  QLabel* thumb(int i) const;
  void removeThumbs();

  // The frame number, and with a rate of at least 1 its time: "-250 (-0.25 s)".
  void BuildTooltipText(QString& out, int frame) const;
  void RefreshLabels(int first, int last);
  void RefreshZeroPosition(int offset);

  // The parts, for the owner's thumbnail row and for tests.
  QLabel* track() const { return m_track; }
  QLabel* knob() const { return m_knob; }
  QLabel* startHandle() const { return m_handleL; }
  QLabel* stopHandle() const { return m_handleR; }
  QLabel* leftShade() const { return m_shadeL; }
  QLabel* rightShade() const { return m_shadeR; }
  QLabel* rangeFrame() const { return m_frame; }
  QLabel* startText() const { return m_startText; }
  QLabel* stopText() const { return m_stopText; }
  QLabel* triggerMarker() const { return m_marker; }
  QLabel* zeroText() const { return m_zeroText; }

 signals:
  void sliderValueChanged(int value);
  void sliderReleased();
  void moveSlider(int pos);

 public slots:
  void RefreshSliderPosition(int pos);

 protected:
  enum class Variant { Touch, Viewer };
  QPlaybackWnd(Variant variant, bool showLabels, QWidget* parent);

  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  int Span() const { return m_max - m_min; }
  int KnobX(int v) const;
  int StartX(int v) const;
  int StopX(int v) const;
  void PlaceHandles();
  void PlaceLeftShade();
  void PlaceRightShade();
  void PlaceFrame();
  void ShowTip(int x, int frame);

  Variant m_variant;
  bool m_showLabels;
  QLabel* m_track = nullptr;
  QLabel* m_frame = nullptr;
  QLabel* m_shadeL = nullptr;
  QLabel* m_shadeR = nullptr;
  QLabel* m_handleL = nullptr;
  QLabel* m_handleR = nullptr;
  QLabel* m_startText = nullptr;
  QLabel* m_stopText = nullptr;
  QLabel* m_marker = nullptr;
  QLabel* m_zeroText = nullptr;
  QLabel* m_knob = nullptr;

  int m_min = 0;
  int m_max = 99;
  int m_pos = 0;
  int m_start = 0;
  int m_stop = 99;
  int m_zero = 0;
  int m_rate = 0;
  int m_drag = 0;
  int m_lastX = 0;

  QLabel* m_thumbs[kMaxThumbs] = {};
  int m_thumbCount = 0;
};

namespace replay {

// The viewer's bar: the start and stop texts always shown, the trigger marker only for a
// recording that goes on past its trigger, and removeThumbs clearing the counted slots only.
class QPlaybackWnd : public ::QPlaybackWnd {
  Q_OBJECT
 public:
  explicit QPlaybackWnd(QWidget* parent = nullptr);
};

}  // namespace replay
