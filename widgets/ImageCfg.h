// The console's IMAGE panel: one row per image parameter (GAIN, SHARPEN, GAMMA, BRIGHTNESS,
// CONTRAST and, for colour cameras, HUE, SATURATION, CFA FILTER) with minus and plus buttons
// and a value that opens the keypad when tapped, plus the optional single/double exposure and
// dark-column toggles. Every change is emitted at once as a row index and raw value.
#pragma once

#include <QLabel>

class QPushButtonNF;
class QPushLabel;

// The panel's values, copied at construction.
struct IMG_CFG {
  int nColor;       // colour camera: rows HUE, SATURATION and CFA FILTER shown
  int nGain;        // gain step 0..2
  int nSharpen;     // 0..10
  int nGamma;       // 5..20
  int nBrightness;  // 0..50
  int nContrast;    // 0..20
  int nHue;         // 0..360
  int nSaturation;  // 0..20
  int nCIThr;       // colour-interpolation threshold 0..255 (255: interpolation off)
  int nExpMode;     // 0 single, 1 double exposure
  int nExpModeOn;   // exposure-mode toggle present
  int nDCS;         // dark-column correction 0/1
  int nDCSOn;       // dark-column toggle present
};
static_assert(sizeof(IMG_CFG) == 13 * 4, "IMG_CFG is thirteen integers");

// The gain names by gain step.
extern const char* const g_pszGain[5];

class ImageCfg : public QLabel {
  Q_OBJECT
 public:
  // Rows of the panel, also the parameter indexes of refreshedImgParam.
  enum Row { kGain, kSharpen, kGamma, kBrightness, kContrast, kHue, kSaturation, kCFAFilter, kRows };
  static constexpr int kDarkColumns = 8;
  static constexpr int kResetAll = -1;

  ImageCfg(IMG_CFG* cfg, QWidget* parent);

  void RefreshGain(bool emitIt);
  void RefreshSharpen(bool emitIt);
  void RefreshGamma(bool emitIt);
  void RefreshBrightness(bool emitIt);
  void RefreshContrast(bool emitIt);
  void RefreshHue(bool emitIt);
  void RefreshSaturation(bool emitIt);
  void RefreshCFAFilter(bool emitIt);
  void CheckEMButton(bool doubleExposure);
  void CheckDCSButton(bool on);
  void ResetConfiguration();
  void Hide();

  // The raw value of a keypad entry v on a row (clamped to the row's range).
  static int EntryToRaw(int row, double v);
  // Lower and upper raw bound of a row for the buttons.
  static int RowMinimum(int row);
  static int RowMaximum(int row);

  int rows() const { return m_rows; }
  int rawValue(int row) const { return row >= 0 && row < kRows ? *m_raw[row] : 0; }
  const IMG_CFG& config() const { return m_cfg; }
  QLabel* valueLabel(int row) const { return row >= 0 && row < m_rows ? m_value[row] : nullptr; }
  QPushButtonNF* minusButton(int row) const { return row >= 0 && row < m_rows ? m_minus[row] : nullptr; }
  QPushButtonNF* plusButton(int row) const { return row >= 0 && row < m_rows ? m_plus[row] : nullptr; }
  QPushLabel* expModeButton() const { return m_expMode; }
  QPushLabel* darkColumnsButton() const { return m_dcs; }

 signals:
  void refreshedImgParam(int index, int value);
  void refreshedExpMode(int mode);
  void restoreImgParam();

 public slots:
  void OnButtonMinus();
  void OnButtonPlus();
  void OnExpMode();
  void OnDCS();

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void Refresh(int row, bool emitIt);
  void EditRow(int row);
  int RowOf(QObject* button) const;

  IMG_CFG m_cfg;
  int* m_raw[kRows];
  int m_rows = 0;
  QPushButtonNF* m_minus[kRows] = {};
  QPushButtonNF* m_plus[kRows] = {};
  QLabel* m_value[kRows] = {};
  QPushLabel* m_expMode = nullptr;
  QPushLabel* m_dcs = nullptr;
};
