// Save panel.
#include "SaveOpt.h"

#include <QLineEdit>

#include "QPushButtonNF.h"

namespace {

const char kButtonStyle[] =
    "QPushButton { color: #a0a0a0; font: bold 12px; border: 1px solid #444444; border-radius: 4px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #303030, stop:1 #000000); }"
    "QPushButton:pressed { color: #FF8000; border: 1px solid #FF8000;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #000000, stop:1 #303030); }";

const char kNameStyle[] = "QLineEdit { color: #a0a0a0; background: #000000; border: 1px solid #5c5c5c; }";

// Gap around and between the parts; the sizes written out in init() include it.
constexpr int kMargin = 4;
constexpr int kStep = 76;  // button width 72 plus the gap

}  // namespace

// Creates the parts once, with the three buttons stacked at one spot. init() must run before the
// panel is shown, since it places them and decides which are visible.
SaveOpt::SaveOpt(QWidget* parent) : QLabel(parent) {
  setObjectName("saveOpt");
  setStyleSheet("QLabel#saveOpt { background: transparent; border: none; }");
  m_name = new QLineEdit(this);
  m_name->setObjectName("saveName");
  m_name->setFixedSize(224, 40);
  m_name->setStyleSheet(kNameStyle);
  m_name->move(kMargin, kMargin);
  // The order is the mode number used by button() and downloadImages. The macro only marks the
  // texts for translation; tr() looks them up below.
  static const char* const kTexts[3] = {QT_TRANSLATE_NOOP("SaveOpt", "Save\nRAW"),
                                        QT_TRANSLATE_NOOP("SaveOpt", "Save\nJPEG"),
                                        QT_TRANSLATE_NOOP("SaveOpt", "Save\nHDMI")};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QPushButtonNF(tr(kTexts[i]), this);
    b->setFixedSize(72, 48);
    b->setStyleSheet(kButtonStyle);
    b->move(kMargin, kMargin);
    m_buttons[i] = b;
  }
  connect(m_buttons[0], &QPushButton::clicked, this, &SaveOpt::OnButtonRaw);
  connect(m_buttons[1], &QPushButton::clicked, this, &SaveOpt::OnButtonJpeg);
  connect(m_buttons[2], &QPushButton::clicked, this, &SaveOpt::OnButtonHDMI);
}

QPushButton* SaveOpt::button(int mode) const { return mode >= 0 && mode < 3 ? m_buttons[mode] : nullptr; }

// Can be called again before each showing, because it sets position and visibility afresh for the
// field and the buttons.
void SaveOpt::init(bool jpeg, bool hdmi, bool showName, QString& name) {
  int width = 0, height = 0, row = 0;
  if (showName) {
    m_name->move(kMargin, kMargin);
    m_name->setText(name);
    m_name->show();
    row = 48;
    height = 100;
    width = 232;
  } else {
    // The hidden field keeps its earlier text, and getName() still returns it.
    m_name->hide();
    row = kMargin;
    height = 56;
    // RAW alone needs 4 + 72 + 4 = 80, and each further button adds 76, so all three without the
    // field make 232.
    width = 80;
  }
  m_buttons[0]->move(kMargin, row);
  m_buttons[0]->show();
  // The next free place. It moves on only when JPEG is shown, so HDMI closes the gap: x is 156
  // after JPEG and 80 without it.
  int x = kMargin + kStep;
  if (jpeg) {
    m_buttons[1]->move(x, row);
    m_buttons[1]->show();
    x += kStep;
    width += kStep;
  } else {
    m_buttons[1]->hide();
  }
  if (hdmi) {
    m_buttons[2]->move(x, row);
    m_buttons[2]->show();
    width += kStep;
  } else {
    m_buttons[2]->hide();
  }
  resize(width, height);
}

void SaveOpt::getName(QString& name) const { name = m_name->text(); }

void SaveOpt::OnButtonRaw() { emit downloadImages(0); }
void SaveOpt::OnButtonJpeg() { emit downloadImages(1); }
void SaveOpt::OnButtonHDMI() { emit downloadImages(2); }
