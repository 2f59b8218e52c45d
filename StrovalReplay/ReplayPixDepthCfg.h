// The viewer's pixel-depth panel: one checkable choice per output depth the recording offers
// (which bits of the sensor value are shown). Kept in the viewer's namespace: the console has
// a panel of the same name with flip, rotation and video output besides.
#pragma once

#include <QLabel>
#include <cstdint>

class QLPushLabel;

namespace replay {

// The output-panel record; the viewer's panel reads the first three fields only.
struct _PD_CFG {
  int32_t color;        // 1: colour texts
  int32_t depthCount;   // choices offered (at most 8)
  int32_t depth;        // current choice
  int32_t videoPresent;
  int32_t videoOutput;
  int32_t hdmiMode;
  int32_t flip;
  int32_t rotation;
};
static_assert(sizeof(_PD_CFG) == 32, "_PD_CFG is eight 32-bit integers");

// The text of depth choice index (0-7) for a mono or colour recording.
const char* PixelDepthText(bool color, int index);

class PixDepthCfg : public QLabel {
  Q_OBJECT
 public:
  PixDepthCfg(_PD_CFG* cfg, QWidget* parent);

  void SelectPDButton(int index);
  int depth() const { return m_depth; }
  int count() const { return m_count; }
  QLPushLabel* depthButton(int i) const { return i >= 0 && i < m_count ? m_buttons[i] : nullptr; }

 signals:
  void pixelDepthSelect(int index);

 public slots:
  void OnPixelDepth();

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  int m_count;
  int m_depth;
  QLPushLabel* m_buttons[8] = {};
};

}  // namespace replay
