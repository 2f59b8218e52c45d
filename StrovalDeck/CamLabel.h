// A camera tile of the camera list: the family's picture, a short description and small
// buttons for information, opening with default settings and (with a possible pair) opening
// as the second camera of a 3D pair.
#pragma once

#include "QPushLabel.h"

class QPushButtonNF;

class CamLabel : public QPushLabel {
  Q_OBJECT
 public:
  CamLabel(void* enumItem, bool with3D, QWidget* parent = nullptr);

  void SetLabelText(void* enumItem);
  bool isResetSelected() const;
  bool is3DSelected() const;
  void ResetControls();

  // The tile's parts, for tests.
  QPushButtonNF* pictureButton() const { return m_picture; }
  QPushLabel* textLabel() const { return m_text; }
  QPushButtonNF* infoButton() const { return m_info; }
  QPushButtonNF* resetButton() const { return m_reset; }
  QPushButtonNF* button3D() const { return m_3d; }
  // The picture chosen for a camera type and feature word.
  static QString PictureFor(int type, unsigned features);

 signals:
  void infoClicked();

 private:
  QPushButtonNF* m_picture = nullptr;
  QPushLabel* m_text = nullptr;
  QPushButtonNF* m_info = nullptr;
  QPushButtonNF* m_reset = nullptr;
  QPushButtonNF* m_3d = nullptr;
};
