// The IMAGE panel: rows, steps, keypad entries and the two toggles.
#include "ImageCfg.h"

#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "ImagePanelLook.h"
#include "QPushButtonNF.h"
#include "QPushLabel.h"
#include "TouchPad.h"
#include "PanelLook.h"

// Shows camera settings as rows that step a raw integer and display it in the operator's units.
// Row numbers index the titles, limits, widgets and m_raw, whose pointers lead to the
// configuration fields, so one set of slots serves all rows. Buttons and keypad entries change the
// raw value and then call Refresh, which updates the text and emits the raw value. The two
// toggles, where enabled, follow the same path of change, redraw and signal.
const char* const g_pszGain[5] = {"1.00", "1.41", "2.00", "2.82", "4.00"};

namespace {

// The limits are raw values, not displayed ones, and they stop the minus and plus buttons.
struct RowSpec {
  const char* title;
  int min, max;
};
// The order must match the row constants used for m_raw. The first five rows are the ones a
// monochrome camera gets, so colour rows belong after them.
const RowSpec kRowSpec[ImageCfg::kRows] = {
    {"GAIN", 0, 2},       {"SHARPEN", 0, 10},    {"GAMMA", 5, 20},      {"BRIGHTNESS", 0, 50},
    {"CONTRAST", 0, 20},  {"HUE", 0, 360},       {"SATURATION", 0, 20}, {"CFA FILTER", 0, 255}};

const char kToggleStyle[] =
    "QLabel { color: #a0a0a0; border: 1px solid #333333; border-radius: 4px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a3a3a, stop:1 #0a0a0a); }";

// Truncation toward zero that does not lose a step to binary rounding (0.6 - 0.5 gives
// 0.0999..., which times 20 would truncate to 1 instead of 2).
int Trunc(double v) { return int(v + (v >= 0 ? 1e-6 : -1e-6)); }

QString Fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

}  // namespace

// cfg is dereferenced at once and must not be null. The colour, exposure and dark-column flags are
// read here to decide which widgets exist; widgets left out stay unbuilt for the life of the
// panel.
ImageCfg::ImageCfg(IMG_CFG* cfg, QWidget* parent) : QLabel(parent), m_cfg(*cfg) {
  // These pointers must be set before the first Refresh, which reads its value through them.
  m_raw[kGain] = &m_cfg.nGain;
  m_raw[kSharpen] = &m_cfg.nSharpen;
  m_raw[kGamma] = &m_cfg.nGamma;
  m_raw[kBrightness] = &m_cfg.nBrightness;
  m_raw[kContrast] = &m_cfg.nContrast;
  m_raw[kHue] = &m_cfg.nHue;
  m_raw[kSaturation] = &m_cfg.nSaturation;
  m_raw[kCFAFilter] = &m_cfg.nCIThr;
  setObjectName("imageCfg");
  setStyleSheet("QLabel#imageCfg { background: transparent; }");
  const bool colour = m_cfg.nColor != 0;
  m_rows = colour ? kRows : 5;
  // Starts from the full panel and takes off what is missing: three colour rows of 44, the
  // exposure toggle with its gap, and the dark-column toggle. A monochrome panel without toggles
  // gets 460 - 132 - 60 - 44 = 224, which is 4 + 5 * 44.
  int h = 460;
  if (!colour) h -= 132;
  if (!m_cfg.nExpModeOn) h -= 60;
  if (!m_cfg.nDCSOn) h -= 44;
  setFixedSize(180, h);

  for (int i = 0; i < m_rows; ++i) {
    const int y = 4 + 44 * i;
    m_minus[i] = zrui::PanelButton(this, QString(QChar(0x2013)), 4, y, 40, 40);
    m_value[i] = new QLabel(this);
    m_value[i]->setGeometry(44, y, 92, 40);
    m_value[i]->setAlignment(Qt::AlignCenter);
    m_value[i]->setTextFormat(Qt::RichText);
    m_value[i]->setStyleSheet(zrui::kPanelValueStyle);
    m_plus[i] = zrui::PanelButton(this, "+", 136, y, 40, 40);
    connect(m_minus[i], &QPushButton::clicked, this, &ImageCfg::OnButtonMinus);
    connect(m_plus[i], &QPushButton::clicked, this, &ImageCfg::OnButtonPlus);
  }
  const int e = 4 + 44 * m_rows;
  if (m_cfg.nExpModeOn) {
    m_expMode = new QPushLabel(this);
    m_expMode->setGeometry(4, e + 20, 172, 40);
    m_expMode->setAlignment(Qt::AlignCenter);
    m_expMode->setTextFormat(Qt::RichText);
    m_expMode->setStyleSheet(kToggleStyle);
    connect(m_expMode, &QPushLabel::clicked, this, &ImageCfg::OnExpMode);
    CheckEMButton(m_cfg.nExpMode == 1);
  }
  if (m_cfg.nDCSOn) {
    m_dcs = new QPushLabel(this);
    // The toggle moves up into the free place when there is no exposure toggle above it.
    m_dcs->setGeometry(4, m_cfg.nExpModeOn ? e + 64 : e, 172, 40);
    m_dcs->setAlignment(Qt::AlignCenter);
    m_dcs->setTextFormat(Qt::RichText);
    m_dcs->setStyleSheet(kToggleStyle);
    connect(m_dcs, &QPushLabel::clicked, this, &ImageCfg::OnDCS);
    CheckDCSButton(m_cfg.nDCS != 0);
  }
  // Fills in the texts without signals, so building the panel does not report changes.
  for (int i = 0; i < m_rows; ++i) Refresh(i, false);
}

// A row outside the table gives 0 for both limits.
int ImageCfg::RowMinimum(int row) { return row >= 0 && row < kRows ? kRowSpec[row].min : 0; }
int ImageCfg::RowMaximum(int row) { return row >= 0 && row < kRows ? kRowSpec[row].max : 0; }

// Rows that were not built, such as HUE on a monochrome camera, are ignored. Raw 30 for BRIGHTNESS
// shows (30 - 25) / 100 = 0.05, and raw 180 for HUE shows 0. EntryToRaw reverses these formulas,
// so the two must be changed together.
void ImageCfg::Refresh(int row, bool emitIt) {
  if (row < 0 || row >= m_rows) return;
  const int v = *m_raw[row];
  QString text;
  switch (row) {
    // The clamp keeps the index inside the five texts even if the configuration holds another
    // value.
    case kGain: text = g_pszGain[std::clamp(v, 0, 4)]; break;
    case kSharpen: text = Fixed(v / 10.0, 1); break;
    case kGamma: text = Fixed(v / 10.0, 1); break;
    case kBrightness: text = Fixed((v - 25) / 100.0, 2); break;
    case kContrast: text = Fixed(v / 20.0 + 0.5, 2); break;
    case kHue: text = QString::number(v - 180); break;
    case kSaturation: text = Fixed(v / 10.0, 1); break;
    default: text = QString::number(v); break;
  }
  m_value[row]->setText(panel::ValueText(kRowSpec[row].title, text));
  // Receivers get the raw value, not the number on display.
  if (emitIt) emit refreshedImgParam(row, v);
}

void ImageCfg::RefreshGain(bool emitIt) { Refresh(kGain, emitIt); }
void ImageCfg::RefreshSharpen(bool emitIt) { Refresh(kSharpen, emitIt); }
void ImageCfg::RefreshGamma(bool emitIt) { Refresh(kGamma, emitIt); }
void ImageCfg::RefreshBrightness(bool emitIt) { Refresh(kBrightness, emitIt); }
void ImageCfg::RefreshContrast(bool emitIt) { Refresh(kContrast, emitIt); }
void ImageCfg::RefreshHue(bool emitIt) { Refresh(kHue, emitIt); }
void ImageCfg::RefreshSaturation(bool emitIt) { Refresh(kSaturation, emitIt); }
void ImageCfg::RefreshCFAFilter(bool emitIt) { Refresh(kCFAFilter, emitIt); }

// Returns -1 for any object that is not a row button, including the null sender of a direct call.
int ImageCfg::RowOf(QObject* button) const {
  for (int i = 0; i < m_rows; ++i)
    if (button == m_minus[i] || button == m_plus[i]) return i;
  return -1;
}

void ImageCfg::OnButtonMinus() {
  const int row = RowOf(sender());
  // At the limit nothing changes and no signal goes out; a value already below the minimum is left
  // alone as well.
  if (row < 0 || *m_raw[row] <= kRowSpec[row].min) return;
  --*m_raw[row];
  Refresh(row, true);
}

void ImageCfg::OnButtonPlus() {
  const int row = RowOf(sender());
  if (row < 0 || *m_raw[row] >= kRowSpec[row].max) return;
  ++*m_raw[row];
  Refresh(row, true);
}

// Clamps to the displayed range first and then scales, so the result lies within the raw range.
// CONTRAST 1.25 becomes (1.25 - 0.5) * 20 = 15, and BRIGHTNESS -0.07 becomes -7 + 25 = 18. Adding
// 25 after the truncation keeps negative entries rounding toward zero.
int ImageCfg::EntryToRaw(int row, double v) {
  switch (row) {
    case kSharpen: return Trunc(std::clamp(v, 0.0, 1.0) * 10);
    case kGamma: return Trunc(std::clamp(v, 0.5, 2.0) * 10);
    case kBrightness: return Trunc(std::clamp(v, -0.25, 0.25) * 100) + 25;
    case kContrast: return Trunc((std::clamp(v, 0.5, 1.5) - 0.5) * 20);
    // The fraction is dropped before the offset is added: -10.5 gives -10 + 180 = 170.
    case kHue: return std::clamp(int(v) + 180, 0, 360);
    case kSaturation: return Trunc(std::clamp(v, 0.0, 2.0) * 10);
    case kCFAFilter: return std::clamp(int(v), 0, 255);
    default: return 0;
  }
}

void ImageCfg::EditRow(int row) {
  if (row <= kGain || row >= m_rows) return;  // GAIN has no keypad
  const int raw = *m_raw[row];
  QWidget* owner = parentWidget() ? parentWidget() : this;
  int entry = raw;
  bool accepted = false;
  // These two rows take whole numbers through GetValue; the others use the keypad with decimals
  // and GetDblValue. HUE is offered as -180..180 and needs the sign key, although its raw value is
  // 0..360.
  if (row == kHue || row == kCFAFilter) {
    const bool hue = row == kHue;
    TouchPad pad(hue ? tr("HUE") : tr("CFA FILTER"), hue ? raw - 180 : raw, hue ? -180 : 0, hue ? 180 : 255, hue,
                 owner);
    // exec() blocks until the keypad closes, so the pad can live on the stack and be read right
    // after.
    accepted = pad.exec() == QDialog::Accepted;
    if (accepted) entry = EntryToRaw(row, pad.GetValue());
  } else {
    struct Pad { const char* title; double shown, min, max; bool sign; };
    Pad p{};
    switch (row) {
      case kSharpen: p = {"SHARPEN", raw / 10.0, 0, 1, false}; break;
      case kGamma: p = {"GAMMA", raw / 10.0, 0.5, 2, false}; break;
      case kBrightness: p = {"BRIGHTNESS", (raw - 25) / 100.0, -0.25, 0.25, true}; break;
      case kContrast: p = {"CONTRAST", raw / 20.0 + 0.5, 0.5, 1.5, false}; break;
      default: p = {"SATURATION", raw / 10.0, 0, 2, false}; break;
    }
    TouchPad pad(tr(p.title), p.shown, p.min, p.max, p.sign, owner);
    accepted = pad.exec() == QDialog::Accepted;
    if (accepted) entry = EntryToRaw(row, pad.GetDblValue());
  }
  // A cancelled keypad leaves the value alone and sends no signal. An accepted one always signals,
  // even if the number is the same.
  if (!accepted) return;
  *m_raw[row] = entry;
  Refresh(row, true);
}

void ImageCfg::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  // The event position and the label geometry are both in panel coordinates, so they can be
  // compared directly.
  for (int i = 0; i < m_rows; ++i)
    if (m_value[i]->geometry().contains(p)) {
      EditRow(i);
      return;
    }
  QLabel::mousePressEvent(e);
}

// Does nothing when the toggle was not built. The active choice is shown in orange capitals.
void ImageCfg::CheckEMButton(bool doubleExposure) {
  if (!m_expMode) return;
  m_expMode->setText(doubleExposure
                         ? "<p>EXPOSURE<br/><font color=#606060>Single</font> / <font color=#FF8000>DOUBLE</font></p>"
                         : "<p>EXPOSURE<br/><font color=#FF8000>SINGLE</font> / <font color=#606060>Double</font></p>");
}

void ImageCfg::CheckDCSButton(bool on) {
  if (!m_dcs) return;
  m_dcs->setText(on ? "<p>Dark Columns<br/><font color=#606060>Off</font> / <font color=#FF8000>ON</font></p>"
                    : "<p>Dark Columns<br/><font color=#FF8000>OFF</font> / <font color=#606060>On</font></p>");
}

void ImageCfg::OnExpMode() {
  // Any value other than 1 counts as single exposure, so the first press turns it into 1.
  m_cfg.nExpMode = m_cfg.nExpMode == 1 ? 0 : 1;
  CheckEMButton(m_cfg.nExpMode == 1);
  emit refreshedExpMode(m_cfg.nExpMode);
}

void ImageCfg::OnDCS() {
  m_cfg.nDCS = m_cfg.nDCS ? 0 : 1;
  CheckDCSButton(m_cfg.nDCS != 0);
  // Dark columns travel through the same signal as the rows, under their own number, while the
  // exposure mode has a separate signal.
  emit refreshedImgParam(kDarkColumns, m_cfg.nDCS);
}

// The raw values stand for the neutral display: GAMMA 1.0, BRIGHTNESS 0.00, CONTRAST 1.00, HUE 0
// and SATURATION 1.0. CFA FILTER and both toggles keep their settings.
void ImageCfg::ResetConfiguration() {
  m_cfg.nGain = 0;
  m_cfg.nSharpen = 0;
  m_cfg.nGamma = 10;
  m_cfg.nBrightness = 25;
  m_cfg.nContrast = 10;
  if (m_cfg.nColor) {
    m_cfg.nHue = 180;
    m_cfg.nSaturation = 10;
  }
  // The rows are redrawn silently and one kResetAll follows, so receivers handle a single reset
  // instead of a signal for each row.
  for (int i = 0; i < m_rows; ++i) Refresh(i, false);
  emit refreshedImgParam(kResetAll, 0);
}

// A plain hide() sends nothing; this one also emits restoreImgParam, after the panel is hidden.
void ImageCfg::Hide() {
  hide();
  emit restoreImgParam();
}
