// Push labels, no-focus buttons, the keypad, the button menu, the message boxes and the
// compiled-in images, driven through QTest on the offscreen platform.
#include "GuiTest.h"
#include "MessageBoxes.h"
#include "QButtonMenu.h"
#include "QLPushLabel.h"
#include "QPushButtonEx.h"
#include "QPushButtonNF.h"
#include "QPushLabel.h"
#include "TouchPad.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <vector>

namespace {

TEST(PushLabel, LeftButtonOnlyAndStylePair) {
  QPushLabel l;
  l.resize(100, 40);
  l.setStyleSheet("color: red;");
  QSignalSpy clicked(&l, &QPushLabel::clicked), pressed(&l, &QPushLabel::pressed);
  // The right button must raise neither signal, so both counts are still 0 when the left button is
  // tried.
  QTest::mousePress(&l, Qt::RightButton, {}, QPoint(5, 5));
  QTest::mouseRelease(&l, Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_EQ(clicked.count(), 0);
  EXPECT_EQ(pressed.count(), 0);
  QTest::mousePress(&l, Qt::LeftButton, {}, QPoint(12, 7));
  ASSERT_EQ(pressed.count(), 1);
  EXPECT_EQ(pressed[0][0].toPoint(), QPoint(12, 7));
  QTest::mouseRelease(&l, Qt::LeftButton, {}, QPoint(12, 7));
  EXPECT_EQ(clicked.count(), 1);

  // The unchecked style comes first, the checked one second. Neither is applied until SetChecked
  // is called, and an empty style leaves the current look alone, so red stays until
  // SetChecked(false) applies grey.
  l.SetCheckable("color: grey;", "");
  EXPECT_EQ(l.styleSheet(), "color: red;");  // stored only
  l.SetChecked(true);                          // empty checked style: look kept
  EXPECT_EQ(l.styleSheet(), "color: red;");
  l.SetChecked(false);
  EXPECT_EQ(l.styleSheet(), "color: grey;");
}

TEST(LPushLabel, StripAndButtonGeometry) {
  QLPushLabel l("Row");
  l.resize(200, 40);
  l.show();
  // The strip takes the left 7 pixels by default and the button the rest: 200 - 7 = 193.
  EXPECT_EQ(l.strip()->geometry(), QRect(0, 0, 7, 40));
  EXPECT_EQ(l.button()->geometry(), QRect(7, 0, 193, 40));
  EXPECT_EQ(l.button()->text(), "Row");
  // The new width is checked after a resize, which lays out both parts again: 20 for the strip and
  // 300 - 20 = 280 for the button.
  l.SetCheckWidth(20);
  l.resize(300, 50);
  EXPECT_EQ(l.strip()->geometry(), QRect(0, 0, 20, 50));
  EXPECT_EQ(l.button()->geometry(), QRect(20, 0, 280, 50));
}

TEST(LPushLabel, CheckingAndRelayedClicks) {
  QLPushLabel l("Row");
  l.resize(200, 40);
  l.show();
  QSignalSpy clicked(&l, &QLPushLabel::clicked);
  // The styles are for the unchecked strip, the checked strip and the button, in that order.
  // Unlike QPushLabel, this class applies the unchecked style at once. Checking later changes the
  // strip and the button's checked state.
  l.SetCheckable("background: #111;", "background: #FF8000;", "color: #aaa;");
  EXPECT_TRUE(l.button()->isCheckable());
  EXPECT_EQ(l.strip()->styleSheet(), "background: #111;");
  EXPECT_EQ(l.button()->styleSheet(), "color: #aaa;");
  l.SetChecked(true);
  EXPECT_EQ(l.strip()->styleSheet(), "background: #FF8000;");
  EXPECT_TRUE(l.button()->isChecked());
  // A click on the inner button and one on the strip, x 3 being within its 7 pixels, each raise
  // the row's own clicked signal once, so a receiver need not know which part was hit.
  QTest::mouseClick(l.button(), Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
  QTest::mouseClick(&l, Qt::LeftButton, {}, QPoint(3, 20));  // on the strip
  EXPECT_EQ(clicked.count(), 2);
}

TEST(Buttons, NoFocusAndDoubleClick) {
  QWidget w;
  auto* layout = new QVBoxLayout(&w);
  auto* edit = new QLineEdit(&w);
  auto* nf = new QPushButtonNF("NF", &w);
  auto* ex = new QPushButtonEx(&w);
  auto* row = new QLPushLabel("Row", &w);
  auto* edit2 = new QLineEdit(&w);
  // Qt's default tab order follows the order in which the children were made, so the three buttons
  // stand between the two edits, and Tab has to skip them.
  for (QWidget* c : std::vector<QWidget*>{edit, nf, ex, row, edit2}) layout->addWidget(c);
  w.show();
  w.activateWindow();
  // Keyboard focus needs an active window; without one, focusWidget() can be null and the key
  // clicks below would have no target.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  edit->setFocus();
  // Four steps go round more than once, so focus passes the buttons' places in the order
  // repeatedly and must land on one of the edits each time.
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* f = QApplication::focusWidget();
    EXPECT_TRUE(f == edit || f == edit2) << "focus on " << (f ? f->metaObject()->className() : "none");
  }
  EXPECT_EQ(nf->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(ex->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(row->button()->focusPolicy(), Qt::NoFocus);

  QSignalSpy clicked(ex, &QPushButton::clicked), dbl(ex, &QPushButtonEx::doubleClicked);
  // A single click must not count as a double one, and a double click with the right button must
  // leave the count at 1.
  QTest::mouseClick(ex, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_EQ(dbl.count(), 0);
  QTest::mouseDClick(ex, Qt::LeftButton);
  EXPECT_EQ(dbl.count(), 1);
  QTest::mouseDClick(ex, Qt::RightButton);
  EXPECT_EQ(dbl.count(), 1);
}

// The keypad's keys by their on-screen text.
QPushButton* Key(TouchPad& pad, const QString& key) {
  // The tests name keys by their caption, while findChild needs the object name. The captions are
  // read as UTF-8 because the sign key's text is not ASCII.
  static const std::pair<const char*, const char*> names[] = {
      {"0", "Btn_0"}, {"1", "Btn_1"}, {"2", "Btn_2"}, {"3", "Btn_3"}, {"4", "Btn_4"},
      {"5", "Btn_5"}, {"6", "Btn_6"}, {"7", "Btn_7"}, {"8", "Btn_8"}, {"9", "Btn_9"},
      {"C", "Btn_C"}, {"<-", "Btn_D"}, {"±", "Btn_PM"}, {".", "Btn_PT"}, {"OK", "Btn_OK"}};
  for (const auto& [text, name] : names)
    if (key == QString::fromUtf8(text)) return pad.findChild<QPushButton*>(name);
  // An unknown caption gives null, as does a key that the pad lacks; Press turns either into a
  // failure that prints the caption.
  return nullptr;
}

// The assert needs a void function and ends this key sequence only; the calling test goes on to
// its own checks.
void Press(TouchPad& pad, const QStringList& keys) {
  for (const QString& k : keys) {
    QPushButton* b = Key(pad, k);
    ASSERT_NE(b, nullptr) << k.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
  }
}

// One keypad run: the starting value and sign permission, the keys to press, then the text and the
// integer expected afterwards.
struct PadCase {
  int start;
  bool allowSign;
  const char* keys;  // comma-separated key texts
  const char* text;
  int value;
};

TEST(TouchPadKeys, SequencesOnAnIntegerKeypad) {
  // A lone zero is replaced, not extended: "0,0,0" stays "0", and the sign key turns it into "-",
  // so a 5 gives "-5". A lone "-" reads as 0, and deleting the last character brings back "0".
  // Nine digits always fit an int, ten may not.
  const PadCase cases[] = {
      {0, true, "5,7", "57", 57},
      {0, true, "0,±,5", "-5", -5},
      {0, true, "±,±,5", "5", 5},
      {0, true, "0,0,0", "0", 0},
      {12, true, "±", "-12", -12},
      {12, true, "±,±", "12", 12},
      {0, true, "1,2,3,4,5,6,7,8,9,0", "123456789", 123456789},  // a tenth digit is ignored
      {0, true, "±,5,<-", "-", 0},
      {0, true, "±,5,<-,<-", "0", 0},
      {0, true, "4,2,C", "0", 0},
      {7, false, "±", "7", 7},                          // sign key not wired without a sign
      {3, true, ".", "3", 3},                           // integer keypad: no point
      {0, true, "2,5,0", "250", 250},                   // range 1..100: the caller clamps
  };
  for (const PadCase& c : cases) {
    // Each case gets a fresh pad, so no text carries over. The integer arguments pick the keypad
    // without a point. Its range is 1 to 100, yet starts of 0 and entries such as 250 stand as
    // they are.
    TouchPad pad("Value", c.start, 1, 100, c.allowSign);
    Press(pad, QString::fromUtf8(c.keys).split(','));
    EXPECT_EQ(pad.text(), QString::fromUtf8(c.text)) << c.keys;
    EXPECT_EQ(pad.GetValue(), c.value) << c.keys;
  }
}

TEST(TouchPadKeys, DecimalKeypadAndKeyboard) {
  // Floating-point arguments pick the decimal keypad. The starting text is in short general form,
  // so ten million appears with an exponent.
  TouchPad small("Gain", 0.1, 0.0, 10.0, true);
  EXPECT_EQ(small.text(), "0.1");
  TouchPad big("Gain", 10000000.0, 0.0, 1e9, true);
  EXPECT_EQ(big.text(), "1e+07");

  TouchPad pad("Gain", 3.0, 0.0, 10.0, true);
  // The second point is ignored because "3." already has one, so the 5 gives "3.5".
  Press(pad, {".", ".", "5"});
  EXPECT_EQ(pad.text(), "3.5");
  EXPECT_DOUBLE_EQ(pad.GetDblValue(), 3.5);
  // Two backspaces take "3.5" to "3." and then "3". With the point gone, a new one is accepted,
  // and the 2 gives "3.2".
  QTest::keyClick(&pad, Qt::Key_Backspace);
  QTest::keyClick(&pad, Qt::Key_Backspace);
  QTest::keyClick(&pad, Qt::Key_Period);
  QTest::keyClick(&pad, Qt::Key_2);
  EXPECT_EQ(pad.text(), "3.2");
  QTest::keyClick(&pad, Qt::Key_C);
  EXPECT_EQ(pad.text(), "0");

  TouchPad whole("Frames", 3, 0, 100, false);
  // On the integer keypad the point key has no effect, so the 4 joins the 3 as "34". Delete
  // removes the last character, as Backspace does.
  QTest::keyClick(&whole, Qt::Key_Period);
  QTest::keyClick(&whole, Qt::Key_4);
  EXPECT_EQ(whole.text(), "34");
  QTest::keyClick(&whole, Qt::Key_Delete);
  EXPECT_EQ(whole.text(), "3");
  EXPECT_EQ(whole.minimum(), 0);
  EXPECT_EQ(whole.maximum(), 100);
}

TEST(TouchPadForm, LayoutTextsAndAcceptance) {
  TouchPad pad("Exposure", 100, 1, 1000, true);
  EXPECT_EQ(pad.objectName(), "TouchPad");
  EXPECT_EQ(pad.windowTitle(), "Exposure");
  EXPECT_EQ(pad.size(), QSize(220, 350));
  // Keys are 60 by 40 in columns at x 10, 80 and 150, with rows 50 apart. The zero key covers two
  // columns and the gap between them, 60 + 10 + 60 = 130, and OK covers all three, 200.
  const struct { const char* name; const char* text; QRect g; } form[] = {
      {"Btn_D", "<-", {10, 50, 60, 40}},   {"Btn_PM", "±", {80, 50, 60, 40}},
      {"Btn_C", "C", {150, 50, 60, 40}},   {"Btn_1", "1", {10, 100, 60, 40}},
      {"Btn_5", "5", {80, 150, 60, 40}},   {"Btn_9", "9", {150, 200, 60, 40}},
      {"Btn_0", "0", {10, 250, 130, 40}},  {"Btn_PT", ".", {150, 250, 60, 40}},
      {"Btn_OK", "OK", {10, 300, 200, 40}}};
  for (const auto& f : form) {
    auto* b = pad.findChild<QPushButton*>(f.name);
    ASSERT_NE(b, nullptr) << f.name;
    EXPECT_EQ(b->text(), QString::fromUtf8(f.text)) << f.name;
    EXPECT_EQ(b->geometry(), f.g) << f.name;
    // Two conditions are compared for equality: OK must accept focus and the other listed keys
    // must refuse it.
    EXPECT_EQ(b->focusPolicy() == Qt::NoFocus, QString(f.name) != "Btn_OK") << f.name;
  }
  auto* value = pad.findChild<QLineEdit*>("LblValue");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->geometry(), QRect(10, 10, 200, 30));
  EXPECT_TRUE(value->isReadOnly());
  EXPECT_EQ(value->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(value->alignment(), Qt::AlignRight | Qt::AlignVCenter);

  // show() returns at once, where exec() would block the test, so OK can be clicked here and the
  // dialog's result read afterwards.
  pad.show();
  Press(pad, {"OK"});
  EXPECT_EQ(pad.result(), QDialog::Accepted);
}

TEST(TouchPadForm, ViewerKeypadIsBlackAndBehavesAlike) {
  replay::TouchPad pad("Gamma", 0, -10, 10, true);
  EXPECT_TRUE(pad.styleSheet().contains("background-color: #000000;"));
  // Press takes a reference to the touch keypad, so the viewer's class has to derive from it, with
  // its keys under the same object names.
  Press(pad, {"0", "±", "5"});
  EXPECT_EQ(pad.text(), "-5");
  replay::TouchPad dec("Gamma", 1.5, 0.0, 4.0, false);
  // The start text "1.5" already has a point and signs are not allowed, so the first two keys do
  // nothing and the 2 is appended.
  Press(dec, {".", "±", "2"});
  EXPECT_EQ(dec.text(), "1.52");
  ::TouchPad touch("Gamma", 0, -10, 10, true);
  EXPECT_FALSE(touch.styleSheet().contains("background-color: #000000;"));
}

TEST(ButtonMenu, GeometryOfColumnAndRow) {
  QButtonMenu column(Qt::Vertical);
  // The arguments are count, button width, height and gap. The gap also forms the border: 108 + 2
  // * 4 = 116 wide and 4 + 5 * 44 = 224 high. Equal minimum and maximum sizes keep the menu from
  // being resized.
  column.setButtons(5, 108, 40, 4, false, "");
  EXPECT_EQ(column.size(), QSize(116, 224));
  EXPECT_EQ(column.minimumSize(), column.maximumSize());
  const int ys[] = {4, 48, 92, 136, 180};
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(column.button(i), nullptr);
    EXPECT_EQ(column.button(i)->geometry(), QRect(4, ys[i], 108, 40)) << i;
  }
  QButtonMenu row(Qt::Horizontal);
  row.setButtons(4, 116, 40, 4, true, "");
  // In a row the same sums run across: 4 + 4 * 120 = 484 wide, with button 3 at 4 + 3 * 120 = 364.
  EXPECT_EQ(row.size(), QSize(484, 48));
  EXPECT_EQ(row.button(3)->geometry(), QRect(364, 4, 116, 40));
  EXPECT_EQ(row.button(4), nullptr);
  row.setText(4, "none");  // no such button: nothing happens
  row.setText(1, "RAW");
  EXPECT_EQ(row.button(1)->text(), "RAW");
  // An unknown button gives the count, here 4, which is one past the last index; -1 is used for an
  // empty selection instead.
  EXPECT_EQ(row.ButtonToIndex(nullptr), 4);

  // More than 32 buttons: the menu holds 32.
  QButtonMenu many(Qt::Vertical);
  many.setButtons(40, 10, 10, 1, false, "");
  EXPECT_EQ(many.count(), 32);
  // The height follows the 32 buttons kept, not the 40 asked for: 1 + 32 * 11 = 353.
  EXPECT_EQ(many.height(), 1 + 32 * 11);
}

TEST(ButtonMenu, SelectionSignalsAndRestore) {
  QButtonMenu menu(Qt::Vertical);
  menu.setButtons(4, 116, 40, 4, true, "");
  menu.Show();
  EXPECT_EQ(menu.selection(), -1);
  QSignalSpy clicked(&menu, &QButtonMenu::buttonClicked), pressed(&menu, &QButtonMenu::buttonPressed),
      restore(&menu, &QButtonMenu::buttonRestore);
  // A full click raises both signals once, moves the selection and leaves this button as the only
  // one checked.
  QTest::mouseClick(menu.button(2), Qt::LeftButton);
  EXPECT_EQ(menu.selection(), 2);
  ASSERT_EQ(clicked.count(), 1);
  EXPECT_EQ(clicked[0][0].toInt(), 2);
  EXPECT_EQ(pressed.count(), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(menu.button(i)->isChecked(), i == 2) << i;

  menu.setSelection(7);  // out of range: all unchecked, selection kept
  EXPECT_EQ(menu.selection(), 2);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(menu.button(i)->isChecked());
  menu.setSelection(1);
  EXPECT_EQ(menu.selection(), 1);
  EXPECT_TRUE(menu.button(1)->isChecked());

  // A press without a release reports button 3 but does not select it. Hide() then sends
  // buttonRestore with the selection still in force, 1, so a receiver that acted on the press can
  // go back.
  QTest::mousePress(menu.button(3), Qt::LeftButton);  // pressed, never clicked
  EXPECT_EQ(pressed.count(), 2);
  EXPECT_EQ(pressed[1][0].toInt(), 3);
  menu.Hide();
  ASSERT_EQ(restore.count(), 1);
  EXPECT_EQ(restore[0][0].toInt(), 1);
  EXPECT_FALSE(menu.isVisible());
  // Building the buttons again clears the selection, even though index 1 would still exist among
  // the three new ones.
  menu.setButtons(3, 50, 20, 2, false, "");
  EXPECT_EQ(menu.selection(), -1);
}

TEST(MessageBoxes, AnsweredByTheHarness) {
  // The message log belongs to the harness and outlasts a single test, so it is emptied before the
  // entries are counted.
  zrtest::ClearMessages();
  EXPECT_EQ(zrui::MessageBoxYesNo(nullptr, "Stroval Deck", zrui::kDeckMessageStyle, "Stop the cameras?"),
            QMessageBox::No);  // No is the default
  // A queued answer serves one box: the second question gets Yes, while the box after it returns
  // Ok. With nothing queued, the first question got its default.
  zrtest::QueueAnswer(QMessageBox::Yes);
  EXPECT_EQ(zrui::MessageBoxYesNo(nullptr, "Stroval Deck", zrui::kDeckMessageStyle, "Abort the conversion?"),
            QMessageBox::Yes);
  EXPECT_EQ(zrui::ShowMessageBox(nullptr, "Stroval Replay", zrui::kReplayMessageStyle, "Unable to open RAW file", 0),
            QMessageBox::Ok);
  // The log keeps the requests in call order, so index 0 is the question answered by default and 2
  // the error box, which offers Ok alone.
  const auto& log = zrtest::Messages();
  ASSERT_EQ(log.size(), 3);
  EXPECT_EQ(log[0].request.defaultButton, QMessageBox::No);
  EXPECT_EQ(log[0].request.kind, zrui::kMessageQuestion);
  EXPECT_EQ(log[1].request.text, "Abort the conversion?");
  EXPECT_EQ(log[2].request.title, "Stroval Replay");
  EXPECT_EQ(log[2].request.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(log[2].request.kind, zrui::kMessageError);
  // HOME points to the harness's folder below the temporary directory, so code that looks up HOME
  // during the tests finds that folder.
  EXPECT_TRUE(zrtest::TestHome().startsWith(QDir::tempPath()));
  EXPECT_EQ(qEnvironmentVariable("HOME"), zrtest::TestHome());
}

TEST(Resources, EveryNamedImageIsCompiledIn) {
  QStringList names = {
      "3d", "arr_dn", "arr_dn_dsb", "arr_nxt", "arr_nxt_dsb", "arr_prv", "arr_prv_dsb", "arr_up",
      "arr_up_dsb", "camera", "camera-k", "camera-pm", "camera-pn", "camera-pnq", "camera-uq",
      "enum", "handle", "handle2", "hmoon_off", "hmoon_on", "ico-err", "ico-hlp", "ico-inf",
      "ico-wrn", "image", "ind_dn", "info", "luma", "nav_left", "nav_left_hi", "nav_right",
      "nav_right_hi", "pause", "pause_off", "pb_direct", "pb_first", "pb_fwd", "pb_last",
      "pb_loop", "pb_next", "pb_prev", "pb_rew", "pb_stop", "raw", "rec", "rec_off", "reset",
      "rgb", "save", "splash", "system", "trash", "trashred", "yuv", "zoom", "zoom_off",
      "refresh", "filter", "batch", "imgproc", "batt_charge"};
  // The number is padded to two digits with zeros, giving batt_00 to batt_05; the speeds below
  // become pb_speed_01x to pb_speed_20x in the same way.
  for (int i = 0; i <= 5; ++i) names << QString("batt_%1").arg(i, 2, 10, QChar('0'));
  for (int s : {1, 2, 4, 8, 12, 16, 20}) names << QString("pb_speed_%1x").arg(s, 2, 10, QChar('0'));
  for (const QString& n : names) {
    // The ":/" prefix reads from the resources built into the program. A missing or unreadable
    // image gives a null pixmap, not an error, so the check has to ask for it; the width check
    // also rejects images narrower than 12 pixels.
    QPixmap p(":/res/" + n + ".png");
    EXPECT_FALSE(p.isNull()) << n.toStdString();
    EXPECT_GE(p.width(), 12) << n.toStdString();
  }
}

}  // namespace
