// The floating resolution panel: a column of checkable resolution buttons, the display
// (full / decimated) toggle, the optional camera-side JPEG toggle and, by camera, either
// CENTER and RESET or the zoom-to-ROI toggle with a grid of dynamic-magnification buttons.
#pragma once

#include <QLabel>

class QLPushLabel;
class QPushButtonNF;
class QPushLabel;

// What the panel is built for (seven 32-bit integers, copied by init).
struct _RES_CFG {
  int nMode;              // 0 free region, 1 fixed (HD) resolutions, 2 dynamic magnification
  int nDisplayDecimated;  // 1 when the live display is decimated
  int nZoomToRoi;         // 1 when zoom to ROI is on (mode 2)
  int nResCount;          // resolution buttons, at most 32
  int nMagCount;          // magnification buttons, at most 32
  int nJpegSupported;     // the camera encodes JPEG itself
  int nJpegOn;            // camera-side JPEG state
};
static_assert(sizeof(_RES_CFG) == 7 * 4, "_RES_CFG is seven integers");

class QRoiControl : public QLabel {
  Q_OBJECT
 public:
  static constexpr int kMaxButtons = 32;

  explicit QRoiControl(QWidget* parent);
  void init(const _RES_CFG* cfg);
  void setValue(int index, int a, int b);
  void getValue(int index, int* a, int* b) const;
  void setText(int index, const QString& text);
  void setDText(int index, const QString& text);
  void setSelection(int index);
  void setDSelection(int index);
  void setSelectionByVal(int a, int b);
  int selection() const { return m_selection; }
  int dselection() const { return m_dselection; }
  int zoomToRoi() const { return m_cfg.nZoomToRoi; }
  void ShowDynMagButtons(bool show);
  void CheckDynMagButton(bool zoomToRoi);
  void CheckJpegButton(bool on);
  void CheckOptimizedButton(bool decimated);

  // For the tests and the window's layout.
  int resolutionCount() const { return m_cfg.nResCount; }
  int magnificationCount() const { return m_cfg.nMagCount; }
  QLPushLabel* resolutionButton(int i) const { return i >= 0 && i < m_cfg.nResCount ? m_res[i] : nullptr; }
  QLPushLabel* magnificationButton(int i) const { return i >= 0 && i < m_cfg.nMagCount ? m_mag[i] : nullptr; }
  QPushLabel* displayToggle() const { return m_display; }
  QPushLabel* jpegToggle() const { return m_jpeg; }
  QPushLabel* zoomToRoiToggle() const { return m_z2r; }
  QPushButtonNF* centerButton() const { return m_center; }
  QPushButtonNF* resetButton() const { return m_reset; }
  bool isDecimated() const { return m_cfg.nDisplayDecimated != 0; }
  bool isJpegOn() const { return m_cfg.nJpegOn != 0; }

 signals:
  void imageRoi(int index);
  void imageDynMag(int index);
  void imageCenter();
  void imageReset();
  void imageOptimize(int on);
  void imageZ2R(int on);
  void imageJPG(int on);

 public slots:
  void SelectRoi();
  void SelectDynamicMag();
  void SelectOptimization();
  void SelectJpeg();
  void SelectZ2R();

 private:
  QPushLabel* Toggle();

  _RES_CFG m_cfg = {};
  QLPushLabel* m_res[kMaxButtons] = {};
  int m_valA[kMaxButtons] = {};
  int m_valB[kMaxButtons] = {};
  QLPushLabel* m_mag[kMaxButtons] = {};
  QPushButtonNF* m_reset = nullptr;
  QPushButtonNF* m_center = nullptr;
  QPushLabel* m_display = nullptr;
  QPushLabel* m_jpeg = nullptr;
  QPushLabel* m_z2r = nullptr;
  int m_selection = 0;
  int m_dselection = 0;
};
