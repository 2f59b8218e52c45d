// The A/B view panel: ten mutually exclusive buttons choosing how the images of a camera pair
// are combined in the CAM AB view (interlaced, anaglyph, superposed, one over the other, side
// by side, each with A and B either way round).
#pragma once

#include <QLabel>

class QPushButton;

class Config3D : public QLabel {
  Q_OBJECT
 public:
  static constexpr int kModes = 10;

  explicit Config3D(int mode, QWidget* parent = nullptr);

  int mode() const { return m_mode; }
  QPushButton* button(int i) const { return i >= 0 && i < kModes ? m_buttons[i] : nullptr; }
  // Checks that mode's button and unchecks the others, without a signal; an index outside
  // 0..9 leaves every button unchecked.
  void Select3DButton(int mode);
  // Hides the panel and always tells the window to restore its view.
  void Hide();

 signals:
  void refresh3DView(int mode);
  void restore3DView();

 public slots:
  void OnButtonMode();

 private:
  int m_mode = 0;
  QPushButton* m_buttons[kModes] = {};
};
