// On-screen keypad: digit, sign, point, delete and clear rules over the value text.
#include "TouchPad.h"

#include "ui_TouchPad.h"

#include <QKeyEvent>
#include <QPushButton>

namespace {

// Dark look: light dialog text, grey keys on a black-to-#222 gradient, brighter digits on a
// black-to-#333 gradient, orange value on black. The viewer's dialog is black underneath.
const char* kDialogStyle =
    "QDialog { color: #dddddd; border: 1px solid #444444; }"
    "QPushButton { color: #a0a0a0; font: bold 16px; border: 1px solid #444444; border-radius: 4px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #000000, stop:1 #222222); }"
    "QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #222222,"
    " stop:1 #000000); }"
    "QLineEdit { color: #FF8000; background: #000000; font: bold 18px; border: 1px solid #444444; }";
const char* kViewerDialogStyle =
    "QDialog { background-color: #000000; color: #dddddd; border: 1px solid #444444; }"
    "QPushButton { color: #a0a0a0; font: bold 16px; border: 1px solid #444444; border-radius: 4px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #000000, stop:1 #222222); }"
    "QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #222222,"
    " stop:1 #000000); }"
    "QLineEdit { color: #FF8000; background: #000000; font: bold 18px; border: 1px solid #444444; }";
// Set on the digit buttons themselves, where it takes precedence over the dialog's general
// QPushButton rule.
const char* kDigitStyle =
    "QPushButton { color: #eeeeee; font: bold 18px; border: 1px solid #444444; border-radius: 4px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #000000, stop:1 #333333); }"
    "QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #333333,"
    " stop:1 #000000); }";

// Longest value text; one more while a sign is still to come.
constexpr int kMaxDigits = 9;

}  // namespace

// The protected constructor builds the form and fills in the value first; the keys can be wired
// only once those widgets exist.
TouchPad::TouchPad(const QString& title, int value, int min, int max, bool allowSign, QWidget* parent)
    : TouchPad(Look::Touch, title, value, min, max, parent) {
  Initialize(title, false, allowSign, parent);
}

TouchPad::TouchPad(const QString& title, double value, double min, double max, bool allowSign,
                   QWidget* parent)
    : TouchPad(Look::Touch, title, value, min, max, parent) {
  Initialize(title, true, allowSign, parent);
}

// The range is stored for the accessors and not applied to the typed text. The double range stays
// 0 here, as the int range does in the decimal constructor.
TouchPad::TouchPad(Look look, const QString& title, int value, int min, int max, QWidget* parent)
    : QDialog(parent), m_nMin(min), m_nMax(max) {
  Setup(look, title, QString::number(value));
}

TouchPad::TouchPad(Look look, const QString& title, double value, double min, double max, QWidget* parent)
    : QDialog(parent), m_dMin(min), m_dMax(max), m_decimal(true) {
  Setup(look, title, QString::number(value, 'g', 6));
}

// Frees the form's structure of pointers; the widgets themselves are children of the dialog and go
// with it. Ui_TouchPad is only declared in the header, so the delete belongs here, where the type
// is complete.
TouchPad::~TouchPad() { delete m_ui; }

void TouchPad::Setup(Look look, const QString& title, const QString& valueText) {
  m_ui = new Ui_TouchPad;
  m_ui->setupUi(this);
  setWindowTitle(title);
  setStyleSheet(look == Look::Viewer ? kViewerDialogStyle : kDialogStyle);
  m_ui->LblValue->setText(valueText);
}

void TouchPad::Initialize(const QString& title, bool isDecimal, bool allowSign, QWidget* parent) {
  (void)title;
  (void)parent;
  Wire(isDecimal, allowSign);
}

// Meant to run once for each pad, which the public constructors already do. A second call would
// add second connections, and one press would then enter its digit twice.
void TouchPad::Wire(bool isDecimal, bool allowSign) {
  m_decimal = isDecimal;
  QPushButton* digits[] = {m_ui->Btn_0, m_ui->Btn_1, m_ui->Btn_2, m_ui->Btn_3, m_ui->Btn_4,
                           m_ui->Btn_5, m_ui->Btn_6, m_ui->Btn_7, m_ui->Btn_8, m_ui->Btn_9};
  for (QPushButton* b : digits) {
    b->setStyleSheet(kDigitStyle);
    connect(b, &QPushButton::clicked, this, &TouchPad::DigitClicked);
  }
  connect(m_ui->Btn_C, &QPushButton::clicked, this, &TouchPad::ClearAll);
  connect(m_ui->Btn_D, &QPushButton::clicked, this, &TouchPad::DigitDeleted);
  connect(m_ui->Btn_OK, &QPushButton::clicked, this, &QDialog::accept);
  if (isDecimal) connect(m_ui->Btn_PT, &QPushButton::clicked, this, &TouchPad::SetPoint);
  if (allowSign) connect(m_ui->Btn_PM, &QPushButton::clicked, this, &TouchPad::ChangeSign);
}

// Text that is not a whole number in int range, such as "0.5" or a lone minus, reads as 0, so the
// caller cannot tell it from a typed zero.
int TouchPad::GetValue() const {
  bool ok = false;
  const int v = m_ui->LblValue->text().toInt(&ok, 10);
  return ok ? v : 0;
}

double TouchPad::GetDblValue() const {
  bool ok = false;
  const double v = m_ui->LblValue->text().toDouble(&ok);
  return ok ? v : 0.0;
}

QString TouchPad::text() const { return m_ui->LblValue->text(); }

// Shared by the ten digit keys: the digit is read from the caption of the key that sent the
// signal, so captions must be plain digits. Called directly, without a sender, it does nothing.
void TouchPad::DigitClicked() {
  auto* b = qobject_cast<QPushButton*>(sender());
  if (!b) return;
  DigitClick(b->text().toInt());
}

// A lone "0" is replaced rather than extended, so no leading zeros build up, and a further 0
// leaves it alone. A waiting sign is used up at this point: sign then 5 turns "0" into "-5".
void TouchPad::DigitClick(int digit) {
  QString t = m_ui->LblValue->text();
  if (t == "0") {
    if (digit == 0) return;
    t = QString::number(digit);
    if (m_signPending) t.prepend('-');
    // The limit counts characters, not digits, so a minus or a point takes one place: "-12345678"
    // is already full. A digit beyond the limit is dropped.
    m_signPending = false;
  } else if (t.length() < kMaxDigits || (m_signPending && t.length() < kMaxDigits + 1)) {
    t.append(QString::number(digit));
  }
  m_ui->LblValue->setText(t);
}

// A non-zero value gets its minus added or removed at once, "12" to "-12" and back. Zero has no
// sign to show, so the wish is kept in m_signPending until DigitClick replaces the "0"; a second
// press cancels it.
void TouchPad::ChangeSign() {
  QString t = m_ui->LblValue->text();
  const double v = t.toDouble();
  if (v != 0) {
    if (v > 0)
      t.prepend(tr("-"));
    else
      t.remove(0, 1);
    m_signPending = false;
    m_ui->LblValue->setText(t);
  } else {
    m_signPending = !m_signPending;
  }
}

// "0" becomes "0.", which DigitClick no longer treats as a lone zero, so a following 5 gives
// "0.5". A second point is ignored.
void TouchPad::SetPoint() {
  QString t = m_ui->LblValue->text();
  if (t.isEmpty())
    t = "0.";
  else if (!t.contains('.'))
    t.append('.');
  m_ui->LblValue->setText(t);
}

void TouchPad::DigitDeleted() {
  QString t = m_ui->LblValue->text();
  t.chop(1);
  // Deleting the last character leaves "0", the state from which DigitClick starts a new number.
  if (t.isEmpty()) t = "0";
  m_ui->LblValue->setText(t);
}

void TouchPad::ClearAll() { m_ui->LblValue->setText("0"); }

// Keyboard input follows the same rules as the keys on screen, and the point is accepted only on a
// decimal pad. The event then goes on to QDialog in every case, which closes the pad on Escape.
void TouchPad::keyPressEvent(QKeyEvent* e) {
  const int k = e->key();
  if (k >= Qt::Key_0 && k <= Qt::Key_9)
    DigitClick(k - Qt::Key_0);
  else if (k == Qt::Key_Period && m_decimal)
    SetPoint();
  else if (k == Qt::Key_C)
    ClearAll();
  else if (k == Qt::Key_Backspace || k == Qt::Key_Delete)
    DigitDeleted();
  QDialog::keyPressEvent(e);
}

// Moves a null-terminated list as one block so that the span from a's left to b's right edge is
// centred in c, and likewise vertically. With a at x 10, b at 100 and 40 wide, and c 200 wide, the
// block's left goes to (10 - 100 + 200 - 40) / 2 = 35, so dx is 25 and both margins are 35.
void TouchPad::CenterControls(QWidget** list, QWidget* a, QWidget* b, QWidget* c) {
  const int dx = (a->x() - b->x() + c->width() - b->width()) / 2 - a->x();
  const int dy = (a->y() - b->y() + c->height() - b->height()) / 2 - a->y();
  for (QWidget** w = list; *w; ++w) (*w)->move((*w)->x() + dx, (*w)->y() + dy);
}

void TouchPad::ResizeControls(int percent, QWidget** list, QWidget* origin, QWidget* ignored) {
  (void)ignored;
  // Copied before the moves, because origin may itself be in the list.
  const QPoint o = origin->pos();
  for (QWidget** w = list; *w; ++w) (*w)->move((*w)->pos() - o);
  // Scales position and size from the origin's corner, which now counts as 0,0 and is not added
  // back. At 150 percent, a control at 30,20 sized 40 x 40 with the origin at 10,10 goes to 20,10
  // and then to 30,15 at 60 x 60. Divisions drop the fraction.
  for (QWidget** w = list; *w; ++w) {
    const QRect g = (*w)->geometry();
    (*w)->setGeometry(g.x() * percent / 100, g.y() * percent / 100, g.width() * percent / 100,
                      g.height() * percent / 100);
  }
}

namespace replay {

// Goes through the protected constructor to get the viewer look; the public one would apply the
// touch style and wire the keys itself.
TouchPad::TouchPad(const QString& title, int value, int min, int max, bool allowSign, QWidget* parent)
    : ::TouchPad(Look::Viewer, title, value, min, max, parent) {
  Initialize(false, allowSign);
}

TouchPad::TouchPad(const QString& title, double value, double min, double max, bool allowSign,
                   QWidget* parent)
    : ::TouchPad(Look::Viewer, title, value, min, max, parent) {
  Initialize(true, allowSign);
}

void TouchPad::Initialize(bool isDecimal, bool allowSign) {
  Wire(isDecimal, allowSign);
  m_signPending = false;
}

}  // namespace replay
