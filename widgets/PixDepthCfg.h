// The console's output panel, opened beside the IMAGE panel: which bits of the sensor value
// are output (the pixel-depth choices), horizontal and vertical flip, rotation in 90-degree
// steps and, on cameras with a video output, computer and HDMI output and the HDMI mode.
// Every choice is emitted at once.
#pragma once

#include <QLabel>

class QLPushLabel;

// The panel's values, copied at construction.
struct _PD_CFG {
  int nColor;        // colour camera: chooses the depth texts
  int nPDCount;      // pixel-depth choices the camera offers (at most 8)
  int nPD;           // current choice
  int nVideoOutOn;   // the camera has an HDMI output
  int nVideoOut;     // 0 computer only, 1 computer and HDMI, 3 HDMI only
  int nHDMIMode;     // 0..5
  int nFlip;         // bit 0 horizontal, bit 1 vertical
  int nRotate;       // 0..3 = 0, 90, 180, 270 degrees
};
static_assert(sizeof(_PD_CFG) == 8 * 4, "_PD_CFG is eight integers");

extern const char* const g_pszPDMono[8];
extern const char* const g_pszPDColor[8];
extern const char* const g_pszHDMI[6];
extern const char* const g_pszRotate[4];

class PixDepthCfg : public QLabel {
  Q_OBJECT
 public:
  PixDepthCfg(_PD_CFG* cfg, QWidget* parent);

  void SetPDcount(int count);
  void SelectPDButton(int index);
  void SelectFlipButton(int flags);
  void SelectRotateButton(int rotation);
  void SelectVideoOutButtons(int output);
  void SelectHDMIButton(int mode);
  void ShowHDMIButtons(bool show);

  // Vertical room the third depth row takes from the rows below it (0 with six choices or fewer).
  static int RowShift(int depthCount) { return depthCount > 6 ? 28 : 0; }

  const _PD_CFG& config() const { return m_cfg; }
  QLPushLabel* depthButton(int i) const { return i >= 0 && i < 8 ? m_depth[i] : nullptr; }
  QLPushLabel* flipButton(int axis) const { return axis == 0 ? m_flipH : m_flipV; }
  QLPushLabel* rotateButton() const { return m_rotate; }
  QLPushLabel* pcButton() const { return m_pc; }
  QLPushLabel* hdmiButton() const { return m_hdmi; }
  QLPushLabel* hdmiModeButton(int i) const { return i >= 0 && i < 6 ? m_mode[i] : nullptr; }

 signals:
  void pixelDepthSelect(int index);
  void flipRotateSelect(int flip, int rotation);
  void videoOutSelect(int output);
  void hdmiSelect(int mode);

 public slots:
  void OnPixelDepth();
  void OnFlip();
  void OnRotate();
  void OnVideoOutputPC();
  void OnVideoOutputHDMI();
  void OnHDMIMode();

 private:
  void VideoOutChanged();

  _PD_CFG m_cfg;
  QLPushLabel* m_depth[8] = {};
  QLPushLabel* m_flipH = nullptr;
  QLPushLabel* m_flipV = nullptr;
  QLPushLabel* m_rotate = nullptr;
  QLPushLabel* m_pc = nullptr;
  QLPushLabel* m_hdmi = nullptr;
  QLPushLabel* m_mode[6] = {};
};
