/*
 * Builds the save panel and keeps its state: one SAVE_CFG and, for file types that have codecs, a
 * table of codecs with a current index. SetConfiguration loads the record, the button slots and
 * mousePressEvent change it in place, RefreshLabels redraws the values from it, and
 * GetConfiguration hands it out. The controls hold no settings of their own; what counts is m_cfg
 * and the codec table. A change of file type has to run through button marking, depth fixing,
 * codec table and labels, since each of these depends on the type. The conversion itself is left
 * to whoever receives saveImages.
 */
#include "SaveToFile.h"

#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <algorithm>
#include <cstring>

#include "Pictara.h"
#include "ReplayRules.h"
#include "TouchPad.h"
#include "codecdlg.h"
#include "PanelLook.h"

// The position in this list is also the position in g_szFStrng and in the panel's m_type buttons,
// so an entry is added, moved or removed in both arrays together.
const int g_anFTList[kOfferedTypes] = {GFT_TIFF, GFT_JPEG, GFT_PNG, GFT_QPW, GFT_QRW, GFT_QCW, GFT_MPEG, GFT_MOV};
const char* const g_szFStrng[kOfferedTypes] = {"TIFF", "JPEG", "PNG", "QPW", "QRW", "QCW", "MPEG", "MOV"};

const char* const kConversionStyle =
    "QLabel { color: #aaaaaa; background: transparent; }"
    "QLabel:disabled { color: #777777; }"
    "QPushButton { color: #aaaaaa; border: 1px solid #444444; border-radius: 3px;"
    " background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #000000, stop:1 #222222); }"
    "QPushButton:checked { color: #ffffff; border-color: #888888; }"
    "QPushButton:disabled { color: #777777; background: transparent; }"
    "QLineEdit { color: #ffffff; background-color: #181818; border: 1px solid #444444; }"
    "QLineEdit:read-only { color: #aaaaaa; }";

// GFT_AVI_CODEC is not in g_anFTList, so within this panel only JPEG and MOV turn the codec
// controls on.
bool IsCodecFileType(int t) { return t == GFT_JPEG || t == GFT_AVI_CODEC || t == GFT_MOV; }
bool IsFpsFileType(int t) {
  return t == GFT_QRW || t == GFT_AVI || t == GFT_QCW || t == GFT_AVI_CODEC || t == GFT_MOV;
}
bool IsFreeDepthFileType(int t) {
  return t == GFT_TIFF || t == GFT_PNG || t == GFT_QPW || t == GFT_QRW || t == GFT_QCW;
}

// Both texts go in with one arg call, so a percent sign followed by a digit inside a codec name is
// not taken for a place marker.
QString ValueLabelText(const QString& name, const QString& value, bool active) {
  if (!active) return QString("<p>%1<br/><font size=2>%2</font></p>").arg(name, value);
  return panel::ValueText(name, value);
}

// The panel shows quality / 500, and a step moves that shown number by exactly one even from a
// value off the grid: 7300 shows 14, down gives 6500 (13) and up gives 7500 (15). Below 500 the
// value is kept, as the unsigned subtraction would wrap around.
uint32_t QualityDown(uint32_t q) { return q >= 500 ? (q / 500) * 500 - 500 : q; }
// The limit catches the last step, and a value already at or above 10000 is returned unchanged.
uint32_t QualityUp(uint32_t q) { return q < 10000 ? std::min<uint32_t>(10000, (q / 500) * 500 + 500) : q; }

void SetArrowButton(QPushButton* b, const char* name) {
  QIcon icon;
  icon.addFile(QString(":/res/arr_%1.png").arg(name), QSize(), QIcon::Normal);
  icon.addFile(QString(":/res/arr_%1_dsb.png").arg(name), QSize(), QIcon::Disabled);
  b->setText(QString());
  b->setIcon(icon);
  b->setIconSize(QSize(32, 32));
}

namespace {

// The panel is a label itself: its own rule names it, so that it outweighs the transparent
// background that the conversion look gives every label.
const char* const kPanelStyle = "QLabel#SaveToFile { background-color: black; border: 1px solid #444444; }";
// Set on the buttons themselves, where it wins over the 12px font size of the panel's own style
// sheet.
const char* const kPlusMinusStyle = "QPushButton { font-size: 20px; }";
const QString kEnDash = QString(QChar(0x2013));

}  // namespace

QPushButton* SaveToFile::Button(const char* name, const QString& text, int x, int y, int w, int h) {
  auto* b = new QPushButton(text, this);
  b->setObjectName(name);
  b->setGeometry(x, y, w, h);
  // Without a focus policy a click leaves the keyboard where it is, for example in the name field.
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

QLabel* SaveToFile::Value(const char* name, int x, int y, int w, int h) {
  auto* l = new QLabel(this);
  l->setObjectName(name);
  l->setGeometry(x, y, w, h);
  l->setAlignment(Qt::AlignCenter);
  // ValueLabelText delivers markup, so the format is fixed here instead of being detected from the
  // text.
  l->setTextFormat(Qt::RichText);
  return l;
}

SaveToFile::SaveToFile(QWidget* parent) : QLabel(parent) {
  // The rule in kPanelStyle selects by this object name; with another name the panel would lose
  // its black background and border.
  setObjectName("SaveToFile");
  resize(268, 432);
  setStyleSheet(QString(kPanelStyle) + kConversionStyle + "SaveToFile, QLabel, QPushButton { font-size: 12px; }");
  auto* title = new QLabel(tr("IMAGE NAME"), this);
  title->setGeometry(8, 6, 252, 16);
  m_name = new QLineEdit(this);
  m_name->setObjectName("NameEdit");
  m_name->setGeometry(8, 24, 252, 28);
  // Every name is taken as typed: a conversion refuses one that is not a plain visible name,
  // and says why.
  m_name->setMaxLength(int(sizeof(SAVE_CFG::namePrefix)) - 1);
  // textEdited reports typing only, so the setText call in SetConfiguration does not come back
  // through OnTextEdited.
  connect(m_name, &QLineEdit::textEdited, this, &SaveToFile::OnTextEdited);

  // Six buttons fit in a row: n = 5 sits at x 223, y 60, and n = 6 starts the second row at x 8, y
  // 104.
  for (int n = 0; n < kOfferedTypes; ++n) {
    m_type[n] = Button(QString("FBtn%1").arg(n + 1).toLatin1().constData(), g_szFStrng[n], 8 + (n % 6) * 43,
                       60 + (n / 6) * 44, 40, 40);
    m_type[n]->setCheckable(true);
    connect(m_type[n], &QPushButton::clicked, this, &SaveToFile::OnFileType);
  }

  m_codMi = Button("CodMi", "", 8, 152, 40, 40);
  SetArrowButton(m_codMi, "prv");
  m_codVal = Value("CodVal", 50, 152, 168, 40);
  m_codPl = Button("CodPl", "", 220, 152, 40, 40);
  SetArrowButton(m_codPl, "nxt");
  m_qualMi = Button("QualMi", kEnDash, 8, 196, 40, 40);
  m_qualVal = Value("QualVal", 50, 196, 168, 40);
  m_qualPl = Button("QualPl", "+", 220, 196, 40, 40);

  // FROM | TO, then OUT | FPS: each a value between a minus and a plus button.
  struct Row { const char *mi, *val, *pl; QPushButton** bMi; QLabel** v; QPushButton** bPl; int x, y; };
  // Each row carries the addresses of the member pointers that the loop fills. These members have
  // no initial value, so the loop must run before the style and connect loops below read them.
  const Row rows[] = {{"FromMi", "FromVal", "FromPl", &m_fromMi, &m_fromVal, &m_fromPl, 8, 246},
                      {"ToMi", "ToVal", "ToPl", &m_toMi, &m_toVal, &m_toPl, 136, 246},
                      {"OutMi", "OutVal", "OutPl", &m_outMi, &m_outVal, &m_outPl, 8, 294},
                      {"FpsMi", "FpsVal", "FpsPl", &m_fpsMi, &m_fpsVal, &m_fpsPl, 136, 294}};
  for (const Row& r : rows) {
    *r.bMi = Button(r.mi, kEnDash, r.x, r.y, 30, 40);
    *r.v = Value(r.val, r.x + 31, r.y, 60, 40);
    *r.bPl = Button(r.pl, "+", r.x + 94, r.y, 30, 40);
  }
  for (QPushButton* b : {m_qualMi, m_qualPl, m_fromMi, m_fromPl, m_toMi, m_toPl, m_outMi, m_outPl, m_fpsMi, m_fpsPl})
    b->setStyleSheet(kPlusMinusStyle);
  // The minus buttons share one slot, which tells them apart by sender(); a new button needs both
  // a connection here and a branch there. The plus buttons work the same way.
  for (QPushButton* b : {m_codMi, m_qualMi, m_fromMi, m_toMi, m_outMi, m_fpsMi})
    connect(b, &QPushButton::clicked, this, &SaveToFile::OnButtonMinus);
  for (QPushButton* b : {m_codPl, m_qualPl, m_fromPl, m_toPl, m_outPl, m_fpsPl})
    connect(b, &QPushButton::clicked, this, &SaveToFile::OnButtonPlus);

  m_reset = Button("Reset", tr("Reset\nIndexes"), 8, 344, 124, 40);
  m_reset->setCheckable(true);
  connect(m_reset, &QPushButton::clicked, this, &SaveToFile::OnResetNumbers);
  m_delete = Button("Delete", tr("Delete\nRAW File"), 136, 344, 124, 40);
  m_delete->setCheckable(true);
  connect(m_delete, &QPushButton::clicked, this, &SaveToFile::OnDeleteRaw);
  m_save = Button("Save", "SAVE", 8, 388, 252, 38);
  // Signal to signal: the press is passed on as saveImages, and the receiver fetches the settings.
  connect(m_save, &QPushButton::clicked, this, &SaveToFile::saveImages);

  // Gives the panel a consistent look before a record arrives. Neither call writes m_cfg, so the
  // settings proper start with SetConfiguration.
  SelectFileTypeBtn(0);
  RefreshLabels();
}

SaveToFile::~SaveToFile() = default;

// Hands over an empty second argument and takes an empty answer as an unknown id, so name is
// written only on success.
int SaveToFile::FileTypeToString(int type, QString& name) {
  const QString s = replay::FileTypeToString(type, QString());
  if (s.isEmpty()) return 0;
  name = s;
  return 1;
}

// Takes over a whole record and brings the controls into line with it. A null pointer is ignored
// before the wait cursor is set, so the override and its restore stay paired.
void SaveToFile::SetConfiguration(const SAVE_CFG* cfg) {
  if (!cfg) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  m_cfg = *cfg;
  // The prefix is read up to its terminating zero further down, so one is forced into the last
  // byte of the copy.
  m_cfg.namePrefix[sizeof m_cfg.namePrefix - 1] = 0;
  int selected = 0;
  bool matched = false;
  for (int n = 0; n < kOfferedTypes; ++n) {
    // The library answers 0 for a type it supports; the button of any other type is greyed out.
    const bool supported = IsGFileTypeSupported(g_anFTList[n]) == 0;
    m_type[n]->setEnabled(supported);
    if (supported && !matched && g_anFTList[n] == m_cfg.fileType) {
      selected = n;
      matched = true;
    }
  }
  // A type that is not offered or not supported is replaced by the first entry, TIFF. From here on
  // fileType is one of g_anFTList, and the calls below rely on the final value.
  m_cfg.fileType = g_anFTList[selected];
  SelectFileTypeBtn(selected);
  FixPixelDepth();
  m_name->setText(QString::fromUtf8(m_cfg.namePrefix));
  // setChecked does not emit clicked, so the toggling slots do not run and flip the value just
  // loaded.
  m_reset->setChecked(m_cfg.resetIndexes != 0);
  m_delete->setChecked(m_cfg.deleteRaw != 0);
  InitCodecTable(m_cfg.fileType);
  RefreshLabels();
  QApplication::restoreOverrideCursor();
}

// out is filled whatever the answer is; the answer speaks only of codec. The count test also keeps
// m_codecIndex from being used on an empty table.
bool SaveToFile::GetConfiguration(SAVE_CFG* out, _CODEC_INFO* codec) const {
  if (out) *out = m_cfg;
  if (codec && IsCodecFileType(m_cfg.fileType) && m_codecCount > 0) {
    *codec = m_codecs[m_codecIndex];
    return true;
  }
  return false;
}

void SaveToFile::SelectFileTypeBtn(int index) {
  for (int n = 0; n < kOfferedTypes; ++n) m_type[n]->setChecked(n == index);
  const int t = g_anFTList[index];
  // A braced list in a range loop needs one element type, hence the casts where buttons and labels
  // are mixed.
  for (QWidget* w : {static_cast<QWidget*>(m_codMi), static_cast<QWidget*>(m_codPl), static_cast<QWidget*>(m_codVal),
                     static_cast<QWidget*>(m_qualMi), static_cast<QWidget*>(m_qualPl), static_cast<QWidget*>(m_qualVal)})
    w->setEnabled(IsCodecFileType(t));
  for (QWidget* w : {static_cast<QWidget*>(m_fpsMi), static_cast<QWidget*>(m_fpsPl), static_cast<QWidget*>(m_fpsVal)})
    w->setEnabled(IsFpsFileType(t));
  for (QWidget* w : {m_outMi, m_outPl}) w->setEnabled(IsFreeDepthFileType(t));
}

// Types without a free depth get 8 bits for sources up to 16 bits and 24 above: 12 becomes 8, 36
// becomes 24. The change stays in the record, so going from TIFF at 12 bits to JPEG and back
// leaves 8 until plus is pressed.
void SaveToFile::FixPixelDepth() {
  if (!IsFreeDepthFileType(m_cfg.fileType)) m_cfg.outputDepth = m_cfg.sourceDepth <= 16 ? 8 : 24;
}

// Rebuilds the table from the library, which drops codec and quality choices made before, even
// when the same type is pressed again. On each early return the count is 0, which Codec() turns
// into a null pointer.
void SaveToFile::InitCodecTable(int type) {
  m_codecCount = 0;
  m_codecIndex = 0;
  std::memset(m_codecs, 0, sizeof m_codecs);
  if (!IsCodecFileType(type)) return;
  _CODEC_INFO cur{};
  GetGCompressionCodec(type, &cur);
  // Passes the room in the table and comes back as the number of codecs.
  int count = kMaxCodecs;
  if (EnumGCompressionCodecs(type, m_codecs, &count) != 0 || count < 1) {
    // A failed call may have filled part of the table, so it is emptied again.
    std::memset(m_codecs, 0, sizeof m_codecs);
    return;
  }
  m_codecCount = std::min(count, kMaxCodecs);
  for (int i = 0; i < m_codecCount; ++i)
    if (m_codecs[i].codecType == cur.codecType) {
      // The current codec's quality replaces the listed one. Without a match the first codec stays
      // selected with its listed quality; if several entries match, the last one is selected.
      m_codecs[i].quality = cur.quality;
      m_codecIndex = i;
    }
}

// Draws each value from m_cfg and the codec table. It changes no setting, so handlers call it
// after their change.
void SaveToFile::RefreshLabels() {
  const int t = m_cfg.fileType;
  m_fromVal->setText(ValueLabelText("FROM", QString::number(m_cfg.start)));
  m_toVal->setText(ValueLabelText("TO", QString::number(m_cfg.stop)));
  m_outVal->setText(ValueLabelText("OUT", QString("%1 BIT").arg(m_cfg.outputDepth)));
  if (IsFpsFileType(t))
    m_fpsVal->setText(ValueLabelText("FPS", QString::number(m_cfg.fps, 'g')));
  else
    m_fpsVal->setText(ValueLabelText("FPS", "NONE", false));
  const _CODEC_INFO* c = IsCodecFileType(t) ? Codec() : nullptr;
  if (c) {
    const QString name = replay::CodecShownName(c->name, sizeof c->name);
    // The name may fill its array without a terminating zero, so the length is bounded by the
    // array.
    const QString listed = QString::fromUtf8(c->name, int(strnlen(c->name, sizeof c->name)));
    m_codVal->setText(ValueLabelText("CODEC NAME", name));
    // The tool tip gives the listed name only where the shown one was shortened.
    m_codVal->setToolTip(name == listed ? QString() : listed);
    m_qualVal->setText(ValueLabelText("CODEC QUALITY", QString::number(c->quality / 500)));
  } else {
    // No codec applies, or the library lists none for this type.
    m_codVal->setText(ValueLabelText("CODEC NAME", "NONE", false));
    m_codVal->setToolTip(QString());
    m_qualVal->setText(ValueLabelText("CODEC QUALITY", "NONE", false));
  }
}

// Finds the pressed button through sender(), so a direct call without a signal changes nothing.
void SaveToFile::OnFileType() {
  for (int n = 0; n < kOfferedTypes; ++n) {
    if (sender() != m_type[n]) continue;
    m_cfg.fileType = g_anFTList[n];
    SelectFileTypeBtn(n);
    FixPixelDepth();
    InitCodecTable(m_cfg.fileType);
    RefreshLabels();
    return;
  }
}

// Each branch tests its limit before stepping, so a press at the limit changes nothing.
void SaveToFile::OnButtonMinus() {
  QObject* s = sender();
  const int t = m_cfg.fileType;
  if (s == m_codMi) {
    if (IsCodecFileType(t) && m_codecIndex > 0) --m_codecIndex;
  } else if (s == m_qualMi) {
    if (IsCodecFileType(t) && Codec()) Codec()->quality = QualityDown(Codec()->quality);
  } else if (s == m_fromMi) {
    if (m_cfg.start > m_cfg.minStart) --m_cfg.start;
  } else if (s == m_toMi) {
    // The range keeps stop at least one above start: with start 10, stop goes down to 11 and no
    // further.
    if (m_cfg.stop > m_cfg.start + 1) --m_cfg.stop;
  } else if (s == m_outMi) {
    if (IsFreeDepthFileType(t) && !m_cfg.rawSource) {
      // An image sequence is written at its own depth or narrowed to 8 bits a sample; it has
      // no conversion to the depths between.
      m_cfg.outputDepth = std::min(m_cfg.outputDepth, m_cfg.sourceDepth > 16 ? 24 : 8);
    } else if (IsFreeDepthFileType(t)) {
      // Deep sources lose 3 bits a step, one for each of three samples: 36, 33, 30, 27, 24. Others
      // lose one: 12, 11, 10, 9, 8.
      if (m_cfg.sourceDepth > 16) {
        if (m_cfg.outputDepth >= 25) m_cfg.outputDepth -= 3;
      } else if (m_cfg.outputDepth >= 9) {
        m_cfg.outputDepth -= 1;
      }
    }
  } else if (s == m_fpsMi) {
    // Whole steps keep the fraction, 29.5 to 28.5, and the limit turns 1.5 into 1.0.
    if (IsFpsFileType(t) && m_cfg.fps > 1.0) m_cfg.fps = std::max(1.0, m_cfg.fps - 1.0);
  }
  RefreshLabels();
}

void SaveToFile::OnButtonPlus() {
  QObject* s = sender();
  const int t = m_cfg.fileType;
  if (s == m_codPl) {
    // With an empty table the right side is -1, so the index stays 0.
    if (IsCodecFileType(t) && m_codecIndex < m_codecCount - 1) ++m_codecIndex;
  } else if (s == m_qualPl) {
    if (IsCodecFileType(t) && Codec()) Codec()->quality = QualityUp(Codec()->quality);
  } else if (s == m_fromPl) {
    if (m_cfg.start < m_cfg.stop - 1) ++m_cfg.start;
  } else if (s == m_toPl) {
    if (m_cfg.stop < m_cfg.maxStop) ++m_cfg.stop;
  } else if (s == m_outPl) {
    // A raw source climbs by the same 3 or 1 bits as it went down; a sequence returns to its
    // source depth in one press, for example from 8 to 12.
    if (IsFreeDepthFileType(t) && m_cfg.outputDepth < m_cfg.sourceDepth)
      m_cfg.outputDepth = m_cfg.rawSource ? m_cfg.outputDepth + (m_cfg.sourceDepth > 16 ? 3 : 1) : m_cfg.sourceDepth;
  } else if (s == m_fpsPl) {
    if (IsFpsFileType(t) && m_cfg.fps < 50.0) m_cfg.fps = std::min(50.0, m_cfg.fps + 1.0);
  }
  RefreshLabels();
}

void SaveToFile::OnResetNumbers() {
  // The checkable button has already toggled itself when clicked arrives; the record is flipped
  // and the button then set from it, so the two cannot drift apart.
  m_cfg.resetIndexes = m_cfg.resetIndexes ? 0 : 1;
  m_reset->setChecked(m_cfg.resetIndexes != 0);
}

void SaveToFile::OnDeleteRaw() {
  m_cfg.deleteRaw = m_cfg.deleteRaw ? 0 : 1;
  m_delete->setChecked(m_cfg.deleteRaw != 0);
}

void SaveToFile::OnTextEdited(const QString& text) {
  // An emptied field leaves the last prefix in the record: deleting "ab" letter by letter ends
  // with "a" stored.
  if (text.isEmpty()) return;
  // At most the record's room in UTF-8, cut between characters.
  QString s = text;
  // The field limits characters but the record limits bytes, and an accented letter takes two or
  // more bytes in UTF-8, so a text the field accepts can still be too long.
  QByteArray b = s.toUtf8();
  while (b.size() > int(sizeof m_cfg.namePrefix) - 1) {
    // A character outside the basic plane is two units in a QString; both go together, as a lone
    // half has no valid UTF-8 form.
    s.chop(s.size() >= 2 && s.at(s.size() - 1).isLowSurrogate() ? 2 : 1);
    b = s.toUtf8();
  }
  // The text is at most one byte shorter than the array, so the cleared rest always holds the
  // terminating zero.
  std::memset(m_cfg.namePrefix, 0, sizeof m_cfg.namePrefix);
  std::memcpy(m_cfg.namePrefix, b.constData(), size_t(b.size()));
}

// Opens the editor for the value label under the pointer. An accepted entry is clamped again to
// the range offered, and a cancelled one changes nothing.
void SaveToFile::mousePressEvent(QMouseEvent* e) {
  QWidget* w = childAt(e->position().toPoint());
  const int t = m_cfg.fileType;
  if (w == m_codVal && IsCodecFileType(t)) {
    // Also needed for the clamp below, whose upper bound would be -1 for an empty table.
    if (m_codecCount < 1) return;
    codecdlg dlg(m_codecs, m_codecCount, m_codecIndex, this);
    if (dlg.exec() == QDialog::Accepted) m_codecIndex = std::clamp(dlg.selectedItem(), 0, m_codecCount - 1);
  } else if (w == m_qualVal && IsCodecFileType(t)) {
    if (!Codec()) return;
    replay::TouchPad pad(tr("QUALITY"), int(Codec()->quality / 500), 0, 20, false, this);
    // The pad works in the shown units, so accepting 14 stores 7000 even if the value was 7300
    // before.
    if (pad.exec() == QDialog::Accepted) Codec()->quality = uint32_t(std::clamp(pad.GetValue(), 0, 20) * 500);
  } else if (w == m_fromVal) {
    // The upper bound is raised to lo if stop leaves no room, because clamp needs ordered bounds;
    // the stop branch lowers its lower bound for the same reason.
    const int lo = m_cfg.minStart, hi = std::max(lo, m_cfg.stop - 1);
    replay::TouchPad pad(tr("START"), m_cfg.start, lo, hi, true, this);
    if (pad.exec() == QDialog::Accepted) m_cfg.start = std::clamp(pad.GetValue(), lo, hi);
  } else if (w == m_toVal) {
    const int hi = m_cfg.maxStop, lo = std::min(hi, m_cfg.start + 1);
    replay::TouchPad pad(tr("STOP"), m_cfg.stop, lo, hi, true, this);
    if (pad.exec() == QDialog::Accepted) m_cfg.stop = std::clamp(pad.GetValue(), lo, hi);
  } else if (w == m_fpsVal && IsFpsFileType(t)) {
    replay::TouchPad pad(tr("FPS"), m_cfg.fps, 1.0, 50.0, false, this);
    if (pad.exec() == QDialog::Accepted) m_cfg.fps = std::clamp(pad.GetDblValue(), 1.0, 50.0);
  } else {
    return;
  }
  RefreshLabels();
}

void SaveToFile::hideEvent(QHideEvent* e) {
  // The name field gives the keyboard back when the panel closes: keys then reach the window,
  // whose arrows step the frames.
  QWidget* f = QApplication::focusWidget();
  // Focus held by a widget outside the panel is left alone.
  if (f && isAncestorOf(f)) f->clearFocus();
  QLabel::hideEvent(e);
}
