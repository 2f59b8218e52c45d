// The touch console's column of zoom buttons: Fit, 500 % ... 50 %. It only reports the choice.
#pragma once

#include <QLabel>

class QPushButton;

class QZoomControl : public QLabel {
  Q_OBJECT
 public:
  explicit QZoomControl(QWidget* parent = nullptr);

  static constexpr int kButtons = 7;

  // Checks button index alone, without a signal; an index above 6 is ignored.
  void setZoomSelection(int index);
  bool isFitToWindow() const { return m_selection == 0; }
  // The fit button reads "FIT" and the percentage on a second line.
  void setZoomFitLabel(int percent);
  QPushButton* button(int index) const;
  int selection() const { return m_selection; }

 signals:
  // -1 for fit to window, else the zoom in percent; sent on press.
  void imageZoom(int value);

 public slots:
  void selectZoom();

 private:
  QPushButton* m_buttons[kButtons] = {};
  int m_selection = 0;
};
