// The viewer's image-parameter panel: row rules, layout, steps, keypad entries, reset and the
// look-up-table choice.
#include "ReplayImageCfg.h"

#include <QMouseEvent>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "QLPushLabel.h"
#include "QPushButtonNF.h"
#include "TouchPad.h"

namespace replay {

namespace panelstyle {
// A namespace-scope const is local to its source file unless declared extern earlier, so these
// definitions depend on the header's extern declarations to be visible to the other panels. The
// pressed rule swaps the two gradient stops, which makes the button look pushed in.
const char* const kStepButton =
    "QPushButton { color: #cccccc; font-size: 20px; border: 1px solid #555555; border-radius: 4px;"
    " background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #454545, stop:1 #151515); }"
    "QPushButton:pressed { background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #151515,"
    " stop:1 #454545); }";
const char* const kTextButton =
    "QPushButton { color: #cccccc; font-size: 14px; border: 1px solid #555555; border-radius: 4px;"
    " background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #454545, stop:1 #151515); }"
    "QPushButton:pressed { background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #151515,"
    " stop:1 #454545); }";
// 11 pixels: "SHARPEN THR" fits the 88-pixel label with its frame.
const char* const kValueLabel =
    "QLabel { color: #aaaaaa; font-size: 11px; background: rgba(0, 0, 0, 160); border: 1px solid #333333;"
    " border-radius: 4px; }";
const char* const kStripOff =
    "QLabel { border: none; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #404040, stop:1 #202020); }";
const char* const kStripOn =
    "QLabel { border: none; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #F0F0F0, stop:1 #A0A0A0); }";
// The checked text colour is the same orange that ImageRowText gives the values.
const char* const kChoice =
    "QPushButton { color: #aaaaaa; font-size: 12px; border: 1px solid #333333;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #303030, stop:1 #000000); }"
    "QPushButton:checked { color: #FF8000; }";
}  // namespace panelstyle

namespace {

// Indexed by ImageRow, so the order here must follow the enum. Raw limits bound the plus and minus
// steps, while entry limits are in shown units and bound the keypad; both must describe the same
// span. For BRIGHTNESS, raw 0 to 50 is shown as -0.25 to 0.25, and reset 25 is shown as 0.00.
const ImageRowRule kRules[kImageRows] = {
    {"CFA FILTER", 0, 255, 255, false, false, 0, 255},
    {"ANTI-ALIAS", 0, 16, 0, false, false, 0, 16},
    {"SHARPEN", 0, 10, 0, true, false, 0.0, 1.0},
    {"SHARPEN THR", 0, 128, 20, false, false, 0, 128},
    {"GAMMA", 5, 20, 10, true, false, 0.5, 2.0},
    {"BRIGHTNESS", 0, 50, 25, true, true, -0.25, 0.25},
    {"CONTRAST", 0, 20, 10, true, false, 0.5, 1.5},
    {"HUE", 0, 360, 180, false, true, -180, 180},
    {"SATURATION", 0, 20, 10, true, false, 0.0, 2.0},
};

// Truncation toward zero that keeps a step whose binary product lies a hair below the whole
// number (0.6 - 0.5 is 0.0999..., times 20 is 1.999...): the entry meant 2, not 1.
int Truncate(double x) {
  constexpr double kEps = 1e-9;
  // The margin is applied away from zero on either side, so -14.9999999999 gives -15 while a real
  // fraction such as -14.8 still gives -14.
  return int(x < 0 ? std::ceil(x - kEps) : std::floor(x + kEps));
}

bool RowExists(const IMG_CFG& c, int row) {
  return c.color || (row >= kRowAntiAlias && row <= kRowContrast);
}

}  // namespace

// An index outside the table gets the nearest row's rule: -1 yields CFA FILTER and 9 yields
// SATURATION.
const ImageRowRule& ImageRowRuleOf(int row) { return kRules[std::clamp(row, 0, kImageRows - 1)]; }

// Must stay the inverse of ImageRowEntryToRaw, because EditRow feeds this text to the keypad as
// its starting value. CONTRAST moves 0.05 per raw step, so raw 13 is shown as 1.15.
QString ImageRowShown(int row, int raw) {
  switch (row) {
    case kRowSharpen:
    case kRowGamma:
    case kRowSaturation: return QString("%1").arg(raw / 10.0, 0, 'f', 1);
    case kRowBrightness: return QString("%1").arg((raw - 25) / 100.0, 0, 'f', 2);
    case kRowContrast: return QString("%1").arg(raw / 20.0 + 0.5, 0, 'f', 2);
    case kRowHue: return QString("%1").arg(raw - 180);
    default: return QString("%1").arg(raw);
  }
}

// The entry is limited in shown units first, then scaled to raw; digits finer than one raw step
// are dropped.
int ImageRowEntryToRaw(int row, double v) {
  const ImageRowRule& r = ImageRowRuleOf(row);
  const double c = std::clamp(v, r.minEntry, r.maxEntry);
  switch (row) {
    case kRowSharpen:
    case kRowGamma:
    case kRowSaturation: return Truncate(c * 10);
    // The offset is added after truncation, so extra digits fall toward the neutral 0.00 from both
    // sides: -0.128 becomes -12 and then raw 13, and 0.128 becomes raw 37.
    case kRowBrightness: return Truncate(c * 100) + 25;
    case kRowContrast: return Truncate((c - 0.5) * 20);
    case kRowHue: return std::clamp(Truncate(v) + 180, 0, 360);
    default: return Truncate(c);
  }
}

QString ImageRowText(int row, int raw) {
  return QString("<p>") + ImageRowRuleOf(row).name + "<br/><font color=#FF8000><font size=2>" +
         ImageRowShown(row, raw) + "</font></p>";
}

std::function<int(::TouchPad&)> ImageCfg::keypadRunner = [](::TouchPad& pad) { return pad.exec(); };

// Copies the record, so cfg must not be null and is never written back; later changes are known
// only through the signals and config().
ImageCfg::ImageCfg(IMG_CFG* cfg, QWidget* parent) : QLabel(parent), m_cfg(*cfg) {
  setObjectName("ImageCfg");
  setStyleSheet("background: transparent;");
  // Each line takes 44 pixels after a 4-pixel margin. Nine rows, RESET and three lines of table
  // buttons give 4 + 13 * 44 = 576; the six mono rows give 4 + 10 * 44 = 444. Adding a row means
  // changing these heights.
  setFixedSize(176, m_cfg.color ? 576 : 444);
  int y = 4;
  for (int row = 0; row < kImageRows; ++row) {
    // Skipped rows keep null pointers and take no vertical space, so the remaining rows close up.
    if (!RowExists(m_cfg, row)) continue;
    m_minus[row] = new QPushButtonNF(QString(QChar(0x2013)), this);
    m_minus[row]->setGeometry(4, y, 40, 40);
    m_value[row] = new QLabel(this);
    m_value[row]->setGeometry(44, y, 88, 40);
    m_value[row]->setAlignment(Qt::AlignCenter);
    m_value[row]->setTextFormat(Qt::RichText);
    m_value[row]->setStyleSheet(panelstyle::kValueLabel);
    m_plus[row] = new QPushButtonNF("+", this);
    m_plus[row]->setGeometry(132, y, 40, 40);
    for (QPushButton* b : {m_minus[row], m_plus[row]}) b->setStyleSheet(panelstyle::kStepButton);
    connect(m_minus[row], &QPushButton::clicked, this, &ImageCfg::OnButtonMinus);
    connect(m_plus[row], &QPushButton::clicked, this, &ImageCfg::OnButtonPlus);
    RefreshRow(row, false);
    y += 44;
  }
  m_reset = new QPushButtonNF(tr("RESET"), this);
  m_reset->setGeometry(4, y, 168, 40);
  m_reset->setStyleSheet(panelstyle::kTextButton);
  connect(m_reset, &QPushButton::clicked, this, &ImageCfg::OnResetConfiguration);
  y += 44;
  const char* const names[6] = {"User", "LUT A", "LUT B", "LUT C", "LUT D", "LUT E"};
  for (int i = 0; i < 6; ++i) {
    m_lutButtons[i] = new QLPushLabel(tr(names[i]), this);
    // Two columns filled left to right: button 3 is at x 90 on the second line, 44 pixels below
    // the first.
    m_lutButtons[i]->setGeometry(i % 2 ? 90 : 4, y + 44 * (i / 2), 82, 40);
    m_lutButtons[i]->SetCheckable(panelstyle::kStripOff, panelstyle::kStripOn, panelstyle::kChoice);
    connect(m_lutButtons[i], &QLPushLabel::clicked, this, &ImageCfg::OnButtonLutIdx);
  }
  // The stored number is one above the button index, so 0 (no table) becomes -1 and leaves all six
  // unchecked.
  SelectLutButton(m_cfg.lut - 1);
}

// A row without a label is ignored and emits nothing, which lets the public refresh methods be
// called on a mono panel. The row itself must be within 0 to 8.
void ImageCfg::RefreshRow(int row, bool emitChange) {
  if (!m_value[row]) return;
  m_value[row]->setText(ImageRowText(row, m_cfg.param[row]));
  if (emitChange) emit refreshedImgParam(row, m_cfg.param[row]);
}

void ImageCfg::RefreshCFAFilter(bool e) { RefreshRow(kRowCfaFilter, e); }
void ImageCfg::RefreshAntiAlias(bool e) { RefreshRow(kRowAntiAlias, e); }
void ImageCfg::RefreshSharpen(bool e) { RefreshRow(kRowSharpen, e); }
void ImageCfg::RefreshSharpenThr(bool e) { RefreshRow(kRowSharpenThr, e); }
void ImageCfg::RefreshGamma(bool e) { RefreshRow(kRowGamma, e); }
void ImageCfg::RefreshBrightness(bool e) { RefreshRow(kRowBrightness, e); }
void ImageCfg::RefreshContrast(bool e) { RefreshRow(kRowContrast, e); }
void ImageCfg::RefreshHue(bool e) { RefreshRow(kRowHue, e); }
void ImageCfg::RefreshSaturation(bool e) { RefreshRow(kRowSaturation, e); }

// The null test matters: absent rows hold null buttons, so a null sender would otherwise match the
// first of them.
int ImageCfg::RowOfButton(QObject* button) const {
  for (int row = 0; row < kImageRows; ++row)
    if (button && (button == m_minus[row] || button == m_plus[row])) return row;
  return -1;
}

// The row comes from sender(), so this has an effect only when reached through a button's signal.
void ImageCfg::Step(int delta) {
  const int row = RowOfButton(sender());
  if (row < 0) return;
  // A step that would leave the row's range (or not reach it, for a value that a recording
  // stored outside it) changes nothing.
  const int v = m_cfg.param[row] + delta;
  // A CFA FILTER value of 300 stays put, as 299 is still too high, but 256 can step down to 255.
  if (v < kRules[row].minRaw || v > kRules[row].maxRaw) return;
  m_cfg.param[row] = v;
  RefreshRow(row, true);
}

void ImageCfg::OnButtonMinus() { Step(-1); }

void ImageCfg::OnButtonPlus() { Step(+1); }

void ImageCfg::OnResetConfiguration() {
  for (int row = 0; row < kImageRows; ++row) {
    if (!RowExists(m_cfg, row)) continue;
    m_cfg.param[row] = kRules[row].reset;
    RefreshRow(row, false);
  }
  // One signal stands for the whole reset, with -1 in place of a row. It goes out after all rows
  // are stored, so a directly connected receiver can read the new values from config(). The
  // look-up table is left as it was.
  emit refreshedImgParam(-1, 0);
}

void ImageCfg::OnButtonLutIdx() {
  int i = -1;
  for (int k = 0; k < 6; ++k)
    if (sender() == m_lutButtons[k]) i = k;
  if (i < 0) return;
  // Pressing the active choice again turns it off: with lut 3, button 2 sets lut to 0, while
  // button 4 sets it to 5.
  if (i == m_cfg.lut - 1) {
    m_cfg.lut = 0;
    SelectLutButton(-1);
  } else {
    m_cfg.lut = i + 1;
    SelectLutButton(i);
  }
  emit refreshedLut(m_cfg.lut);
}

// Changes only the buttons' look, not m_cfg.lut; an index that matches no button clears them all.
void ImageCfg::SelectLutButton(int index) {
  for (int k = 0; k < 6; ++k) m_lutButtons[k]->SetChecked(k == index);
}

// Unlike a plain hide(), this also tells listeners to restore; the panel's own values are kept.
void ImageCfg::Hide() {
  hide();
  emit restoreImgParam();
}

void ImageCfg::mousePressEvent(QMouseEvent* e) {
  // Presses on the panel never reach the window, which would close the panel.
  e->accept();
  if (e->button() != Qt::LeftButton) return;
  const QPoint at = e->position().toPoint();
  for (int row = 0; row < kImageRows; ++row)
    if (m_value[row] && m_value[row]->geometry().contains(at)) {
      EditRow(row);
      return;
    }
}

// Changes the stored value only if the keypad is accepted, and then emits even when the value is
// the same.
void ImageCfg::EditRow(int row) {
  const ImageRowRule& r = kRules[row];
  const QString title = tr(r.name);
  const int raw = m_cfg.param[row];
  QWidget* owner = parentWidget() ? parentWidget() : this;
  int result = 0;
  double v = 0;
  if (r.decimal) {
    // Starting from the shown text gives the keypad the rounded figure the user sees rather than a
    // raw number.
    replay::TouchPad pad(title, ImageRowShown(row, raw).toDouble(), r.minEntry, r.maxEntry, r.sign, owner);
    result = keypadRunner(pad);
    v = pad.GetDblValue();
  } else {
    // The casts keep every numeric argument an int for this whole-number keypad.
    replay::TouchPad pad(title, ImageRowShown(row, raw).toInt(), int(r.minEntry), int(r.maxEntry), r.sign, owner);
    result = keypadRunner(pad);
    v = pad.GetValue();
  }
  if (result != QDialog::Accepted) return;
  m_cfg.param[row] = ImageRowEntryToRaw(row, v);
  RefreshRow(row, true);
}

}  // namespace replay
