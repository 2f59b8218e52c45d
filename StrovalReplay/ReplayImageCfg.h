// The viewer's image-parameter panel: nine parameter rows (CFA FILTER, ANTI-ALIAS, SHARPEN,
// SHARPEN THR, GAMMA, BRIGHTNESS, CONTRAST, HUE, SATURATION; a mono recording has rows 1-6
// only), each with minus and "+" buttons and a value that opens the keypad, RESET, and six
// look-up-table buttons (User, LUT A-E). Every change is emitted at once as a row and raw value.
// Kept in the viewer's namespace: the console has a panel of the same name.
#pragma once

#include <QLabel>
#include <QString>
#include <cstdint>
#include <functional>

class QLPushLabel;
class QPushButton;
class TouchPad;

namespace replay {

// The panel's record: colour flag, the nine rows' raw values (index = panel row) and the
// look-up table (0 none, 1 user curve, 2..6 tables A..E).
struct IMG_CFG {
  int32_t color;
  int32_t param[9];
  int32_t lut;
};
static_assert(sizeof(IMG_CFG) == 44, "IMG_CFG is eleven 32-bit integers");

// Rows of the panel (the index of refreshedImgParam).
enum ImageRow {
  kRowCfaFilter = 0,
  kRowAntiAlias,
  kRowSharpen,
  kRowSharpenThr,
  kRowGamma,
  kRowBrightness,
  kRowContrast,
  kRowHue,
  kRowSaturation,
  kImageRows
};

// The rules of one row: its name, raw range and reset value, and how its value is shown and
// entered.
struct ImageRowRule {
  const char* name;
  int minRaw;
  int maxRaw;
  int reset;
  bool decimal;    // decimal keypad
  bool sign;       // keypad with the sign key
  double minEntry;
  double maxEntry;
};
const ImageRowRule& ImageRowRuleOf(int row);
// The value a row shows for a raw value (fixed notation where the row has decimals).
QString ImageRowShown(int row, int raw);
// The raw value an accepted keypad entry v gives.
int ImageRowEntryToRaw(int row, double v);
// The value label's rich text for a raw value.
QString ImageRowText(int row, int raw);

class ImageCfg : public QLabel {
  Q_OBJECT
 public:
  ImageCfg(IMG_CFG* cfg, QWidget* parent);

  void RefreshCFAFilter(bool emitChange);
  void RefreshAntiAlias(bool emitChange);
  void RefreshSharpen(bool emitChange);
  void RefreshSharpenThr(bool emitChange);
  void RefreshGamma(bool emitChange);
  void RefreshBrightness(bool emitChange);
  void RefreshContrast(bool emitChange);
  void RefreshHue(bool emitChange);
  void RefreshSaturation(bool emitChange);
  void SelectLutButton(int index);
  void Hide();

  const IMG_CFG& config() const { return m_cfg; }
  // Null for the rows that a mono recording lacks.
  QPushButton* minusButton(int row) const { return m_minus[row]; }
  QPushButton* plusButton(int row) const { return m_plus[row]; }
  QLabel* valueLabel(int row) const { return m_value[row]; }
  QPushButton* resetButton() const { return m_reset; }
  QLPushLabel* lutButton(int i) const { return m_lutButtons[i]; }

  // Runs a row's keypad and returns its dialog result; tests replace it to type an entry.
  static std::function<int(::TouchPad&)> keypadRunner;

 signals:
  void refreshedImgParam(int row, int value);
  void refreshedLut(int lut);
  void restoreImgParam();

 public slots:
  void OnButtonMinus();
  void OnButtonPlus();
  void OnResetConfiguration();
  void OnButtonLutIdx();

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void RefreshRow(int row, bool emitChange);
  int RowOfButton(QObject* button) const;
  void Step(int delta);
  void EditRow(int row);

  IMG_CFG m_cfg;
  QPushButton* m_minus[kImageRows] = {};
  QLabel* m_value[kImageRows] = {};
  QPushButton* m_plus[kImageRows] = {};
  QPushButton* m_reset = nullptr;
  QLPushLabel* m_lutButtons[6] = {};
};

// The look of the viewer panels' pieces, shared by the three panels.
namespace panelstyle {
extern const char* const kStepButton;  // minus and "+" (20-pixel font)
extern const char* const kTextButton;  // RESET and TARGET-like wide buttons
extern const char* const kValueLabel;  // grey centred value text
extern const char* const kStripOff;    // check strip: dark grey gradient
extern const char* const kStripOn;     // check strip: light grey gradient
extern const char* const kChoice;      // the button of a checkable choice
}  // namespace panelstyle

}  // namespace replay
