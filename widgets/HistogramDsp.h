// The console's HISTOGRAM panel: one graph and, for colour cameras, the luma, RGB and YUV
// choices. The live preview refreshes the graph after every frame while the panel is shown.
#pragma once

#include <QLabel>

class QHistogramWnd;
class QLPushLabel;

class HistogramDsp : public QLabel {
  Q_OBJECT
 public:
  enum { kLuma = 0, kRGB = 1, kYUV = 2 };

  HistogramDsp(bool colour, QWidget* parent);

  int selection() const { return m_choice; }
  QHistogramWnd* graph() const { return m_graph; }
  QLPushLabel* choiceButton(int i) const { return i >= 0 && i < 3 ? m_buttons[i] : nullptr; }

 public slots:
  void OnLuma();
  void OnRGB();
  void OnYUV();

 private:
  void Select(int choice);

  QHistogramWnd* m_graph = nullptr;
  QLPushLabel* m_buttons[3] = {};
  int m_choice = kLuma;
};
