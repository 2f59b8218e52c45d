// The viewer's conversions as the operator drives them: the save panel's controls per file type
// and its steppers and keypads, real conversions of generated recordings and image sequences
// started from the panel (read back from disk), abort, refused names, the batch window's list,
// options and a batch of three with one failing, the codec list reached from both, and the
// settings that outlive the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "GuiTest.h"
#include "Pictara.h"
#include "QImageView.h"
#include "QPlaybackWnd.h"
#include "QPushButtonNF.h"
#include "RawBatchWnd.h"
#include "ReplayPixDepthCfg.h"
#include "QLPushLabel.h"
#include "SaveToFile.h"
#include "TouchPad.h"
#include "RawGen.h"
#include "ViewerFixture.h"
#include <cstring>
#include "codecdlg.h"

namespace fs = std::filesystem;
using viewertest::Folder;
using viewertest::Window;

namespace {

// Finds a child by type and object name, a QPushButton unless the caller names another class. A
// name that is not found is recorded as a failure with the name in its text; the test itself runs
// on and the caller gets null.
template <class W = QPushButton>
W* Child(QWidget* w, const char* name) {
  W* c = w->findChild<W*>(name);
  EXPECT_NE(nullptr, c) << name;
  return c;
}

// Sends a real press and release to the middle of the button, so a disabled button stays without
// effect, just as for the operator. Tests use this to show that a locked stepper changes nothing.
void Click(QWidget* w, const char* name) { QTest::mouseClick(Child(w, name), Qt::LeftButton); }
QString Text(QWidget* w, const char* name) { return Child<QLabel>(w, name)->text(); }

// The texts of the message boxes recorded so far, in the order Messages() holds them. Tests call
// zrtest::ClearMessages() before the action they watch, so that the count and the positions belong
// to that action.
QStringList MessageTexts() {
  QStringList out;
  for (const auto& m : zrtest::Messages()) out << m.request.text;
  return out;
}

// File names, without their folder, of the regular files whose extension equals ext, dot included
// (".png"). Sub-folders are not searched, and a folder that does not exist gives an empty list
// rather than an exception.
std::vector<std::string> FilesIn(const QString& dir, const std::string& ext) {
  std::vector<std::string> v;
  if (!fs::is_directory(dir.toStdString())) return v;
  for (auto& e : fs::directory_iterator(dir.toStdString()))
    if (e.is_regular_file() && e.path().extension() == ext) v.push_back(e.path().filename().string());
  // A directory iterator promises no order, so both this list and the one from Names are sorted
  // before they are compared.
  std::sort(v.begin(), v.end());
  return v;
}

// The file names a run should leave for the frame numbers first to last, both included. The
// extension comes without its dot here, unlike in FilesIn.
std::vector<std::string> Names(const char* prefix, int first, int last, const char* ext) {
  std::vector<std::string> v;
  for (int k = first; k <= last; ++k) {
    char b[64];
    // The sign takes one place of the width, so a negative number gets seven: -3 becomes "-000003"
    // and 4 becomes "000004", six digits in both.
    std::snprintf(b, sizeof b, k < 0 ? "%s%07d.%s" : "%s%06d.%s", prefix, k, ext);
    v.push_back(b);
  }
  // Sorting by characters is not sorting by number: '-' comes before '0', and "-000001" before
  // "-000003". FilesIn sorts the same way, so the two lists can be compared as they are.
  std::sort(v.begin(), v.end());
  return v;
}

// Types the keypad of the next modal dialog and presses OK; the tap on label opens it.
void TypeOnKeypad(QWidget* top, QWidget* label, const char* digits) {
  // The timer has to be set before the click below: that click opens a modal dialog and does not
  // return until it closes. The timer then fires in the dialog's own event loop, where the keypad
  // is the active modal widget.
  QTimer::singleShot(0, [digits] {
    auto* pad = qobject_cast<TouchPad*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, pad);
    QTest::keyClick(pad, Qt::Key_C);
    QTest::keyClicks(pad, digits);
    QTest::mouseClick(pad->findChild<QPushButton*>("Btn_OK"), Qt::LeftButton);
  });
  // The click goes to the panel, not to the label. geometry() is in the coordinates of the label's
  // parent, so the point is right for a label that lies directly on top.
  QTest::mouseClick(top, Qt::LeftButton, {}, label->geometry().center());
}

// A record for a panel without a window: frames -3 to 20 available, 0 to 5 marked, and the output
// depth equal to the source depth. The fields not set here are zero. The range tests below count
// on these limits.
SAVE_CFG PanelCfg(int type, int sourceDepth = 8) {
  SAVE_CFG c{};
  c.rawSource = 1;
  std::snprintf(c.namePrefix, sizeof c.namePrefix, "Image");
  c.fileType = type;
  c.minStart = -3;
  c.maxStop = 20;
  c.start = 0;
  c.stop = 5;
  c.fps = 24;
  c.sourceDepth = sourceDepth;
  c.outputDepth = sourceDepth;
  c.resetIndexes = 1;
  return c;
}

// The window with the recording `name` open and the save panel shown.
SaveToFile* OpenPanel(replay::MainWindow& w, int slot) {
  // slot is the index in the window's rawItems. The convert button shows and hides the panel in
  // turn, so the panel must be hidden when this is called. The window keeps the panel; the pointer
  // returned is its savePanel, good while the window lives.
  w.OpenRawFile(slot);
  EXPECT_NE(-1, w.openItem);
  QTest::mouseClick(w.convertButton, Qt::LeftButton);
  EXPECT_NE(nullptr, w.savePanel);
  if (w.savePanel) {
    EXPECT_TRUE(w.savePanel->isVisible());
  }
  return w.savePanel;
}

}  // namespace

// ---- the save panel ----

TEST(SavePanel, ControlsFollowTheFileType) {
  // The three flags say which groups of steppers a file type leaves enabled: codec and quality
  // together, frame rate, output depth. The same flags decide where the panel shows NONE instead
  // of a value; MPEG, with three times false, shows it for codec, quality and rate.
  struct Case { const char* button; int type; bool codec, fps, depth; };
  const Case cases[] = {{"FBtn1", GFT_TIFF, false, false, true}, {"FBtn2", GFT_JPEG, true, false, false},
                        {"FBtn3", GFT_PNG, false, false, true},  {"FBtn4", GFT_QPW, false, false, true},
                        {"FBtn5", GFT_QRW, false, true, true},   {"FBtn6", GFT_QCW, false, true, true},
                        {"FBtn7", GFT_MPEG, false, false, false}, {"FBtn8", GFT_MOV, true, true, false}};
  SaveToFile p;
  // A 12-bit source makes the depth rule visible: with 8 bits, a type that must go down to 8 could
  // not be told from one that keeps the source's depth.
  SAVE_CFG cfg = PanelCfg(GFT_TIFF, 12);
  p.SetConfiguration(&cfg);
  EXPECT_EQ(QSize(268, 432), p.size());
  for (const Case& c : cases) {
    Click(&p, c.button);
    EXPECT_EQ(c.type, p.configuration().fileType) << c.button;
    // The comparison covers both sides: the button just clicked must be checked and the other
    // seven must not be.
    for (int n = 1; n <= 8; ++n)
      EXPECT_EQ(QString("FBtn%1").arg(n) == c.button, Child(&p, QString("FBtn%1").arg(n).toLatin1())->isChecked());
    for (const char* n : {"CodMi", "CodPl", "QualMi", "QualPl"}) EXPECT_EQ(c.codec, Child(&p, n)->isEnabled()) << c.button << n;
    for (const char* n : {"FpsMi", "FpsPl"}) EXPECT_EQ(c.fps, Child(&p, n)->isEnabled()) << c.button << n;
    for (const char* n : {"OutMi", "OutPl"}) EXPECT_EQ(c.depth, Child(&p, n)->isEnabled()) << c.button << n;
    EXPECT_EQ(c.codec, Text(&p, "CodVal").contains("#FF8000")) << c.button;
    // A value in use is drawn in the colour looked for above; a value the type has no use for
    // reads NONE. Text and enabled steppers are checked apart, since one could change without the
    // other.
    EXPECT_EQ(!c.codec, Text(&p, "CodVal").contains("NONE")) << c.button;
    EXPECT_EQ(!c.codec, Text(&p, "QualVal").contains("NONE")) << c.button;
    EXPECT_EQ(!c.fps, Text(&p, "FpsVal").contains("NONE")) << c.button;
    // Types without a free depth write 8 bits for a 12-bit source.
    if (!c.depth) {
      EXPECT_EQ(8, p.configuration().outputDepth) << c.button;
    }
  }
  // JPEG lists its codec; MOV at least one encoder; MPEG none.
  Click(&p, "FBtn2");
  EXPECT_EQ(1, p.codecCount());
  EXPECT_TRUE(Text(&p, "CodVal").contains("Photo - JPEG"));
  EXPECT_TRUE(Text(&p, "QualVal").contains(">20<"));
  Click(&p, "FBtn7");
  EXPECT_EQ(0, p.codecCount());
  _CODEC_INFO codec{};
  // A mark to recognise: MPEG has no codec, so GetConfiguration must answer false and leave the
  // caller's codec record as it was, 4321 included, while it still fills in the rest of the
  // configuration.
  codec.quality = 4321;
  SAVE_CFG out{};
  EXPECT_FALSE(p.GetConfiguration(&out, &codec));
  EXPECT_EQ(4321u, codec.quality);
  EXPECT_EQ(GFT_MPEG, out.fileType);
  // A number without a name answers 0 and leaves the string alone, which the text "keep" shows; a
  // known one answers 1 and replaces it.
  QString name = "keep";
  EXPECT_EQ(0, SaveToFile::FileTypeToString(7, name));
  EXPECT_EQ("keep", name);
  EXPECT_EQ(1, SaveToFile::FileTypeToString(17, name));
  EXPECT_EQ("AVI", name);
}

// A type number from the settings may have no button in the panel. It must then become TIFF in the
// record as well as on the buttons, or a run would write a type that the panel does not show. A
// new panel for each number keeps one case from helping the next.
TEST(SavePanel, StoredTypesThatAreNotOfferedOpenWithTiff) {
  for (int stored : {int(GFT_TP2), int(GFT_BMP), 99}) {
    SaveToFile p;
    SAVE_CFG cfg = PanelCfg(stored);
    p.SetConfiguration(&cfg);
    EXPECT_EQ(GFT_TIFF, p.configuration().fileType) << stored;
    EXPECT_TRUE(Child(&p, "FBtn1")->isChecked()) << stored;
  }
}

// Start and stop are set to 10 and 11, next to each other, so that one step inwards from either
// end has to be refused while a step outwards still works. Quality and the keypads are then driven
// to their limits on the same panel, each step starting from the value the last one left.
TEST(SavePanel, SteppersAndKeypadsKeepTheirRanges) {
  SaveToFile p;
  SAVE_CFG cfg = PanelCfg(GFT_JPEG);
  cfg.start = 10;
  cfg.stop = 11;
  p.SetConfiguration(&cfg);
  // FROM plus and TO minus would make the range empty.
  Click(&p, "FromPl");
  Click(&p, "ToMi");
  EXPECT_EQ(10, p.configuration().start);
  EXPECT_EQ(11, p.configuration().stop);
  Click(&p, "FromMi");
  EXPECT_EQ(9, p.configuration().start);
  EXPECT_TRUE(Text(&p, "FromVal").contains(">9<"));
  // Quality: 10000 is the top; the keypad's 25 stores 10000, -3 stores 0 (no sign key: 3).
  EXPECT_EQ(10000u, p.codecs()[p.currentCodec()].quality);
  Click(&p, "QualPl");
  EXPECT_EQ(10000u, p.codecs()[p.currentCodec()].quality);
  // One step is 500 of the stored quality, so 10000 goes to 9500.
  Click(&p, "QualMi");
  EXPECT_EQ(9500u, p.codecs()[p.currentCodec()].quality);
  // The keypad takes the number as the panel shows it, in units of 500: 25 would be 12500 and is
  // held at 10000, and 3 below is stored as 1500.
  TypeOnKeypad(&p, Child<QLabel>(&p, "QualVal"), "25");
  EXPECT_EQ(10000u, p.codecs()[p.currentCodec()].quality);
  TypeOnKeypad(&p, Child<QLabel>(&p, "QualVal"), "3");
  EXPECT_EQ(1500u, p.codecs()[p.currentCodec()].quality);
  // FROM and TO keypads clamp to the range around the other end.
  TypeOnKeypad(&p, Child<QLabel>(&p, "FromVal"), "15");
  // TO still stands at 11, so the typed 15 ends at 10, one below it. The 99 typed for TO is then
  // held at maxStop, which PanelCfg set to 20.
  EXPECT_EQ(10, p.configuration().start);
  TypeOnKeypad(&p, Child<QLabel>(&p, "ToVal"), "99");
  EXPECT_EQ(20, p.configuration().stop);
  // The codec chosen travels with the record.
  _CODEC_INFO codec{};
  SAVE_CFG out{};
  EXPECT_TRUE(p.GetConfiguration(&out, &codec));
  EXPECT_EQ(1500u, codec.quality);
  EXPECT_STREQ("Photo - JPEG", codec.name);
}

// For a colour source a step is one bit in each of three samples, so the depth moves by 3: from 24
// through 27, 30 and 33 to 36. The same panel is then switched to JPEG and MOV, to see the depth
// fixed and the rate limited.
TEST(SavePanel, OutputDepthStepsByTypeAndSource) {
  SaveToFile p;
  SAVE_CFG cfg = PanelCfg(GFT_TIFF, 36);
  cfg.outputDepth = 24;
  p.SetConfiguration(&cfg);
  std::vector<int> seen{p.configuration().outputDepth};
  // Four clicks reach the source's 36 bits; the two after them must leave it there.
  for (int i = 0; i < 6; ++i) {
    Click(&p, "OutPl");
    seen.push_back(p.configuration().outputDepth);
  }
  EXPECT_EQ(std::vector<int>({24, 27, 30, 33, 36, 36, 36}), seen);
  EXPECT_TRUE(Text(&p, "OutVal").contains("36 BIT"));
  Click(&p, "FBtn2");  // JPEG: 24 bits, no steps
  EXPECT_EQ(24, p.configuration().outputDepth);
  // The button is disabled for JPEG, so this click must not move the depth from 24.
  Click(&p, "OutMi");
  EXPECT_EQ(24, p.configuration().outputDepth);
  EXPECT_TRUE(Text(&p, "OutVal").contains("24 BIT"));
  // Frame rate: MOV steps within 1..50.
  Click(&p, "FBtn8");
  // Forty clicks from the 24 of PanelCfg are more than enough to run into the upper limit, which
  // must hold at exactly 50. The keypad's 0.5 below is lifted to the lower limit, 1.
  for (int i = 0; i < 40; ++i) Click(&p, "FpsPl");
  EXPECT_EQ(50.0, p.configuration().fps);
  TypeOnKeypad(&p, Child<QLabel>(&p, "FpsVal"), "0.5");
  EXPECT_EQ(1.0, p.configuration().fps);
}

// OUT offers the depths the run can write: every depth up to a RAW recording's own, an
// image sequence's own depth or 8 bits a sample.
TEST(SavePanel, OutputDepthsAreThoseTheSourceCanBeWrittenWith) {
  // down and up form one walk: the plus clicks start where the minus clicks ended. The repeated
  // last number in a list is a click at the limit that must change nothing. A RAW source of 12
  // bits goes 11, 10, 9, 8, 8 and back up; an image sequence of 16 jumps between 16 and 8.
  struct Case {
    bool raw;
    int source;
    std::vector<int> down, up;  // OUT after each minus from the source depth, then each plus
  };
  const Case cases[] = {
      {false, 16, {8, 8}, {16, 16}},
      {false, 12, {8, 8}, {12, 12}},
      {false, 48, {24, 24}, {48, 48}},
      {false, 8, {8}, {8}},
      {true, 12, {11, 10, 9, 8, 8}, {9, 10, 11, 12, 12}},
      {true, 36, {33, 30, 27, 24, 24}, {27, 30, 33, 36, 36}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    SCOPED_TRACE(c.raw);
    SaveToFile p;
    // PanelCfg marks the source as RAW; the next line replaces that for an image sequence. It has
    // to be settled before SetConfiguration, because the depths offered depend on it as well as on
    // the source depth.
    SAVE_CFG cfg = PanelCfg(GFT_TIFF, c.source);
    cfg.rawSource = c.raw ? 1 : 0;
    p.SetConfiguration(&cfg);
    std::vector<int> down, up;
    // The length of the expected list sets the number of clicks, so a longer list in the table
    // tests more steps without a change here.
    for (size_t i = 0; i < c.down.size(); ++i) {
      Click(&p, "OutMi");
      down.push_back(p.configuration().outputDepth);
    }
    for (size_t i = 0; i < c.up.size(); ++i) {
      Click(&p, "OutPl");
      up.push_back(p.configuration().outputDepth);
    }
    EXPECT_EQ(c.down, down);
    EXPECT_EQ(c.up, up);
  }
}

// The record starts without a name, so that what it holds afterwards can only come from the keys
// typed here. Field and record are checked apart: the field may be empty while the record keeps
// the last name that was not.
TEST(SavePanel, TheNameKeepsItsLastTextAndStaysAPlainName) {
  SaveToFile p;
  SAVE_CFG cfg = PanelCfg(GFT_TIFF);
  cfg.namePrefix[0] = 0;
  p.SetConfiguration(&cfg);
  auto* edit = Child<QLineEdit>(&p, "NameEdit");
  edit->setFocus();
  QTest::keyClicks(edit, "A");
  QTest::keyClick(edit, Qt::Key_Backspace);
  // Backspace has emptied the field, but an empty name is not taken over, so the record still
  // holds "A". The next keys start from an empty field, which is why the text below must match
  // without a leading A.
  EXPECT_STREQ("A", p.configuration().namePrefix);
  // The name is taken as typed (a run refuses what is not a plain name, and says why); it is
  // cut to the record's room.
  QTest::keyClicks(edit, "ab/..\\c");
  EXPECT_EQ("ab/..\\c", edit->text());
  EXPECT_STREQ("ab/..\\c", p.configuration().namePrefix);
  edit->clear();
  // The letter takes two bytes in UTF-8, so 200 of them are 400 bytes, far beyond the record's
  // room. The cut must fall between letters: 64 of them make 128 bytes, and half of a 65th must
  // not be stored.
  for (int i = 0; i < 200; ++i) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_Eacute, QString(QChar(0x00E9)), {});
  EXPECT_LE(std::strlen(p.configuration().namePrefix), 129u);
  EXPECT_EQ(128u, std::strlen(p.configuration().namePrefix));  // 64 two-byte letters
}

// ---- conversions started from the panel ----

TEST(SaveDialog, ConvertsTheMarkedRangeOfARecordingAndReadsBack) {
  // Choices of earlier tests would otherwise come back from the settings and replace the defaults
  // expected here, such as TIFF and the name "Image". The other tests that open a viewer window
  // start the same way.
  QSettings("KVN", "HX").clear();
  Folder f;
  // A recording with a circular buffer (frames numbered from the trigger) and one without.
  rawgen::Recipe r;
  r.cameraType = 9;
  r.width = 64;
  r.height = 16;
  r.frameCount = 10;
  r.preTrigger = 3;
  r.folder = f.root + "/take";
  // Both recordings have 10 frames, 3 of them before the trigger; this setting is what makes them
  // differ. With it the frames are numbered from the trigger, -3 to 6, and without it, as in
  // "zero", from 0 to 9.
  r.editHeader = [](_RAW_FILE_HEADER& hd) { hd.CameraFile.Settings.RecMode = 1; };
  ASSERT_TRUE(rawgen::Write(r, nullptr));
  ASSERT_TRUE(viewertest::Raw(f, "zero", 64, 16, 10, 3));
  auto w = Window(f.q(), 0);
  ASSERT_EQ(2, w->listedCount);
  // The order of the list is not taken for granted: the recording is looked up by its name, and
  // with two entries 1 - take is the other one.
  const int take = QString(w->rawItems[0].Name) == "take" ? 0 : 1;
  zrtest::ClearMessages();
  SaveToFile* p = OpenPanel(*w, take);
  ASSERT_NE(nullptr, p);
  // Frame numbers from the trigger frame: -3 .. 6; the first showing takes the settings.
  const SAVE_CFG& c = p->configuration();
  EXPECT_EQ(-3, c.minStart);
  EXPECT_EQ(6, c.maxStop);
  EXPECT_EQ(-3, c.start);
  EXPECT_EQ(6, c.stop);
  EXPECT_STREQ("Image", c.namePrefix);
  EXPECT_EQ(GFT_TIFF, c.fileType);
  EXPECT_EQ(1, c.resetIndexes);
  EXPECT_EQ(8, c.sourceDepth);
  // The panel sits centred over the image.
  const QRect v = w->imageView->geometry();
  // The panel is a child of the window, as the image view is, so both rectangles can be compared
  // directly.
  EXPECT_EQ(v.center().x(), p->geometry().center().x());

  Click(p, "Reset");  // number by frame: -000003 .. 000006
  Click(p, "FBtn3");  // PNG
  Click(p, "Save");
  // The run takes place inside the click on Save, which returns when the conversion is over. The
  // result, the files and the state of the bars can therefore be checked at once, without waiting.
  EXPECT_FALSE(p->isVisible());
  EXPECT_FALSE(w->IsConverting());
  EXPECT_EQ(CONVERT_DONE, w->lastConvertResult.status);
  EXPECT_EQ(10, w->lastConvertResult.framesWritten);
  EXPECT_TRUE(MessageTexts().isEmpty()) << MessageTexts().join("|").toStdString();
  const QString folder = f.q("take");
  // Ten files, Image-000003 to Image000006: Reset has been switched off, so the names carry the
  // frame numbers instead of counting from 0.
  EXPECT_EQ(Names("Image", -3, 6, "png"), FilesIn(folder, ".png"));
  for (const std::string& n : FilesIn(folder, ".png")) {
    _GFILE_HEADER hd{};
    const QByteArray path = (folder + "/" + QString::fromStdString(n)).toLocal8Bit();
    ASSERT_EQ(0, ReadGFileHeader(path.constData(), GFT_PNG, &hd)) << n;
    EXPECT_EQ(64, hd.width);
    EXPECT_EQ(16, hd.height);
  }
  // Besides the pictures the run leaves an XML file with the same prefix.
  EXPECT_TRUE(QFile::exists(folder + "/Image.xml"));
  EXPECT_FALSE(w->progressBar->isVisible());
  EXPECT_FALSE(w->abortButton->isVisible());
  // The bottom bar is disabled during a run; here it must be usable again, with progress bar and
  // Abort gone.
  EXPECT_TRUE(w->bottomBar->isEnabled());

  // A second showing keeps the panel's own choices; a movie of a range.
  QTest::mouseClick(w->convertButton, Qt::LeftButton);
  ASSERT_TRUE(p->isVisible());
  EXPECT_EQ(GFT_PNG, p->configuration().fileType);
  EXPECT_EQ(0, p->configuration().resetIndexes);
  Click(p, "FBtn4");  // QPW, one file
  // FROM moves from -3 to -2, which leaves 9 of the 10 frames. They go into one file, so the
  // number of its pages tells whether the marked range was kept.
  Click(p, "FromPl");
  Click(p, "Save");
  EXPECT_EQ(CONVERT_DONE, w->lastConvertResult.status);
  int pages = 0;
  ASSERT_EQ(0, GetNumberOfPages((folder + "/Image.qpw").toLocal8Bit().constData(), &pages));
  EXPECT_EQ(9, pages);
  // The zoom control takes the panel's place; a press in the window closes it too.
  QTest::mouseClick(w->convertButton, Qt::LeftButton);
  ASSERT_TRUE(p->isVisible());
  QTest::mouseClick(w->zoomButton, Qt::LeftButton);
  EXPECT_FALSE(p->isVisible());
  QTest::mouseClick(w->zoomButton, Qt::LeftButton);
  QTest::mouseClick(w->convertButton, Qt::LeftButton);
  ASSERT_TRUE(p->isVisible());
  // A point in the window's corner, away from the panel, which sits in the middle of the image.
  QTest::mouseClick(w.get(), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_FALSE(p->isVisible());
  // Pressing the button while the panel shows hides it.
  QTest::mouseClick(w->convertButton, Qt::LeftButton);
  QTest::mouseClick(w->convertButton, Qt::LeftButton);
  EXPECT_FALSE(p->isVisible());

  // Without a circular buffer the frames are numbered 0 .. 9 and read as numbered: the
  // first file holds the recording's first frame.
  w->CloseOpenItem();
  SaveToFile* z = OpenPanel(*w, 1 - take);
  // The window reuses its one panel for the second recording, so the choices made before are still
  // there, Reset switched off among them; the frame range, though, must follow the new recording.
  ASSERT_EQ(z, p);
  EXPECT_EQ(0, z->configuration().minStart);
  EXPECT_EQ(9, z->configuration().maxStop);
  Click(z, "FBtn1");
  Click(z, "Save");
  EXPECT_EQ(CONVERT_DONE, w->lastConvertResult.status);
  const QString zf = f.q("zero");
  ASSERT_EQ(Names("Image", 0, 9, "tif"), FilesIn(zf, ".tif"));
  std::vector<uint8_t> first(64 * 16), again(64 * 16);
  // A line of 64 grey pixels at 8 bits is 64 bytes, so the buffer of 64 * 16 bytes holds the whole
  // picture.
  ASSERT_EQ(0, ReadGFilePages((zf + "/Image000000.tif").toLocal8Bit().constData(), GFT_TIFF, 0, 1, 64, 16,
                              first.data(), nullptr));
  // Loads frame 0 through the window's own reader for a comparison byte by byte. Had the run
  // counted from the trigger, Image000000 would hold frame 3 and the buffers would differ.
  w->reader.ReadMemory(0, 0);
  EXPECT_EQ(0, std::memcmp(first.data(), w->reader.RawBuffer(), first.size()));
}

// The test acts from inside the run: the handler on the progress bar is called while Click on Save
// has not yet returned. At frame 3 it tries to close the window, at 5 it asks for an abort and is
// answered No, at 20 it asks again and is answered Yes. The answers are queued in that order, one
// for each box.
TEST(SaveDialog, AbortAsksAndKeepsTheFramesWritten) {
  QSettings("KVN", "HX").clear();
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "long", 64, 16, 40, 0));
  auto w = Window(f.q(), 0);
  SaveToFile* p = OpenPanel(*w, 0);
  ASSERT_NE(nullptr, p);
  // The warning of the refused close, then the first question answered No (the run goes on)
  // and the second Yes.
  zrtest::ClearMessages();
  zrtest::QueueAnswer(QMessageBox::Ok);
  zrtest::QueueAnswer(QMessageBox::No);
  zrtest::QueueAnswer(QMessageBox::Yes);
  int clicks = 0;
  bool inputRefused = false, stillOpen = false;
  QObject::connect(w->progressBar, &QProgressBar::valueChanged, w.get(), [&](int v) {
    if (v == 3) {
      w->close();  // refused while the run lasts
      stillOpen = w->isVisible();
    }
    // The counter ties the two presses to their order: 20 counts only after the press at 5, and
    // neither value can press twice if the bar reports it again.
    if ((v == 5 && clicks == 0) || (v == 20 && clicks == 1)) {
      ++clicks;
      // Read before the press, while the run is still on; the value left for the check below is
      // the one taken at frame 20.
      inputRefused = !w->bottomBar->isEnabled() && w->abortButton->isVisible();
      QTest::mouseClick(w->abortButton, Qt::LeftButton);
    }
  });
  Click(p, "Save");
  EXPECT_EQ(2, clicks);
  EXPECT_TRUE(inputRefused);
  const ConvertResult& r = w->lastConvertResult;
  ASSERT_EQ(CONVERT_ABORTED, r.status);
  // The press comes when 20 frames are written, and the run stops there: no further frame may be
  // added while the question is open or after the answer.
  EXPECT_EQ(20, r.framesWritten);
  EXPECT_TRUE(stillOpen);
  const QStringList m = MessageTexts();
  // Four boxes: the warning for the refused close, the question twice, and the report with the
  // number of frames. The report's count is compared with the files on disk below.
  ASSERT_EQ(4, m.size()) << m.join("|").toStdString();
  EXPECT_EQ("Stroval Replay is converting files. Wait until the conversion is done or abort the conversion", m[0]);
  EXPECT_EQ(2, zrtest::Messages()[0].request.kind);
  EXPECT_EQ("Abort the conversion?", m[1]);
  EXPECT_EQ("Abort the conversion?", m[2]);
  EXPECT_EQ(QString("The conversion procedure has been aborted.\n%1 of 40 frames have been written.").arg(r.framesWritten),
            m[3]);
  EXPECT_EQ(0, zrtest::Messages()[3].request.kind);
  const auto files = FilesIn(f.q("long"), ".tif");
  ASSERT_EQ(size_t(r.framesWritten), files.size());
  _GFILE_HEADER hd{};
  // The list is sorted, so the last name is the last frame written. That it can be read shows that
  // the abort did not leave a file half finished.
  EXPECT_EQ(0, ReadGFileHeader((f.q("long") + "/" + QString::fromStdString(files.back())).toLocal8Bit().constData(),
                               GFT_TIFF, &hd));
}

// A refusal has to come before anything is written, so the test takes the folder listings and the
// content of rawfile.xml first and compares them after the attempts. Each name goes through the
// field as an operator would type it, and the panel must pass it on unchanged; the run is what
// refuses it.
TEST(SaveDialog, NamesThatWouldReplaceRecordingFilesAreRefusedWithAMessage) {
  QSettings("KVN", "HX").clear();
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "take", 32, 8, 4, 0));
  auto w = Window(f.q(), 0);
  SaveToFile* p = OpenPanel(*w, 0);
  ASSERT_NE(nullptr, p);
  // The file is open only inside the lambda and is closed again before the first attempt. A file
  // that cannot be opened gives an empty array, which the comparison at the end would not accept
  // as the recording's text.
  const QByteArray before = [&] {
    QFile x(f.q("take/rawfile.xml"));
    return x.open(QIODevice::ReadOnly) ? x.readAll() : QByteArray();
  }();
  const QStringList files = QDir(f.q("take")).entryList(QDir::Files | QDir::Hidden);
  // The folder above is watched too, as a name with ".." or a slash could lead out of the
  // recording's folder. Hidden entries are listed because ".hidden" would otherwise go unnoticed.
  const QStringList top = QDir(f.q()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  // A recording file's name, a folder in the name, names that make hidden files: each typed
  // into the panel is refused with a message that says why, and nothing is written.
  const struct {
    // typed is the name entered, and why a piece of text that the message must contain: for "a/b"
    // the quoted slash, for the names that begin with a point the word "point".
    const char* typed;
    const char* why;
  } cases[] = {{"rawfile", "rawfile"}, {"a/b", "'/'"}, {"..x", "point"}, {".hidden", "point"}, {"..", "point"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The button would hide a panel that is showing, so it is pressed only when the last attempt
    // left the panel closed.
    if (!p->isVisible()) QTest::mouseClick(w->convertButton, Qt::LeftButton);
    ASSERT_TRUE(p->isVisible());
    auto* edit = Child<QLineEdit>(p, "NameEdit");
    edit->selectAll();
    QTest::keyClicks(edit, c.typed);
    ASSERT_STREQ(c.typed, p->configuration().namePrefix);
    zrtest::ClearMessages();
    Click(p, "Save");
    EXPECT_EQ(CONVERT_REFUSED, w->lastConvertResult.status);
    ASSERT_EQ(1, MessageTexts().size());
    EXPECT_TRUE(MessageTexts()[0].startsWith("Unable to convert the RAW sequence\n"));
    EXPECT_TRUE(MessageTexts()[0].contains(c.why)) << MessageTexts()[0].toStdString();
    // Compared after each name, so that the trace shows which one wrote something.
    EXPECT_EQ(files, QDir(f.q("take")).entryList(QDir::Files | QDir::Hidden));
    EXPECT_EQ(top, QDir(f.q()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  }
  QFile x(f.q("take/rawfile.xml"));
  ASSERT_TRUE(x.open(QIODevice::ReadOnly));
  EXPECT_EQ(before, x.readAll());
}

// The same panel serves a list of image files, with another kind of source: rawSource is 0 and the
// six frames are numbered 0 to 5. PNG files may be put next to the TIFF frames under another
// prefix; the sequence's own prefix together with its own type must be refused.
TEST(SaveDialog, ConvertsAnImageSequenceAndRefusesItsOwnNames) {
  QSettings("KVN", "HX").clear();
  Folder f;
  ASSERT_TRUE(viewertest::TiffRun(f.q("seq"), "Shot", 6));
  auto w = Window(f.q(), 1);
  ASSERT_EQ(1, w->listedCount);
  w->OpenImgFile(0);
  ASSERT_EQ(0, w->openItem);
  QTest::mouseClick(w->convertButton, Qt::LeftButton);
  SaveToFile* p = w->savePanel;
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0, p->configuration().rawSource);
  EXPECT_EQ(0, p->configuration().minStart);
  EXPECT_EQ(5, p->configuration().maxStop);
  zrtest::ClearMessages();
  Click(p, "FBtn3");  // PNG next to the TIFF frames
  Click(p, "Save");
  EXPECT_EQ(CONVERT_DONE, w->lastConvertResult.status);
  EXPECT_EQ(Names("Image", 0, 5, "png"), FilesIn(f.q("seq"), ".png"));
  // The sequence's own prefix and type would rewrite the frames being read.
  QTest::mouseClick(w->convertButton, Qt::LeftButton);
  auto* edit = Child<QLineEdit>(p, "NameEdit");
  edit->selectAll();
  QTest::keyClicks(edit, "Shot");
  Click(p, "FBtn1");
  Click(p, "Save");
  EXPECT_EQ(CONVERT_REFUSED, w->lastConvertResult.status);
  // The list was cleared before the first run, so one message in total also says that the
  // successful conversion showed none.
  ASSERT_EQ(1, MessageTexts().size());
  // For an image sequence the refusal opens with these words; a RAW recording gets "Unable to
  // convert the RAW sequence" instead.
  EXPECT_TRUE(MessageTexts()[0].startsWith("Unable to save the images\n"));
}

// A 16-bit image sequence is saved at every depth the panel offers, and its 16 bits arrive
// whole.
TEST(SaveDialog, ASixteenBitSequenceIsSavedAtEveryOfferedDepth) {
  QSettings("KVN", "HX").clear();
  Folder f;
  const int w = 16, h = 4;
  QDir().mkpath(f.q("seq"));
  _GFILE_HEADER hd{48, w, h, 16, 1, 0, 25.0f, 22, 777, 0, 0, 1};
  std::vector<uint16_t> px(size_t(w * h));
  for (int k = 0; k < 3; ++k) {
    // The largest value, for pixel 63 of frame 2, is 64323 + 14 + 1 = 64338, so nothing wraps at
    // 16 bits. The odd factor varies the low bits from pixel to pixel, which a path through 8 bits
    // would lose.
    for (int i = 0; i < w * h; ++i) px[size_t(i)] = uint16_t(i * 1021 + k * 7 + 1);  // low bits set
    const QString path = f.q("seq") + QString("/Deep%1.tif").arg(k, 6, 10, QChar('0'));
    ASSERT_EQ(0, WriteGFile(path.toLocal8Bit().constData(), 0, GFT_TIFF, &hd, nullptr, 0, px.data(), 1));
  }
  auto win = Window(f.q(), 1);
  ASSERT_EQ(1, win->listedCount);
  win->OpenImgFile(0);
  ASSERT_EQ(0, win->openItem);
  QTest::mouseClick(win->convertButton, Qt::LeftButton);
  SaveToFile* p = win->savePanel;
  ASSERT_NE(nullptr, p);
  Click(p, "FBtn3");  // PNG
  // At its first showing the panel offers the depth of the source. The steps below start from this
  // 16.
  ASSERT_EQ(16, p->configuration().outputDepth);
  struct Step {
    const char* button;
    int depth;
    const char* prefix;
  };
  // The order matters: minus takes 16 down to 8, and plus brings 8 back up to 16 in the second
  // pass. That pass relies on the panel keeping its depth between two runs.
  for (const Step& st : {Step{"OutMi", 8, "Low"}, Step{"OutPl", 16, "Full"}}) {
    SCOPED_TRACE(st.prefix);
    if (!p->isVisible()) QTest::mouseClick(win->convertButton, Qt::LeftButton);
    Click(p, st.button);
    ASSERT_EQ(st.depth, p->configuration().outputDepth);
    auto* edit = Child<QLineEdit>(p, "NameEdit");
    edit->selectAll();
    QTest::keyClicks(edit, st.prefix);
    zrtest::ClearMessages();
    Click(p, "Save");
    EXPECT_EQ(CONVERT_DONE, win->lastConvertResult.status) << MessageTexts().join("|").toStdString();
    std::vector<std::string> written;
    // The files of both passes lie in the same folder, so the list is narrowed to the names that
    // start with this pass's prefix.
    for (const std::string& n : FilesIn(f.q("seq"), ".png"))
      if (n.rfind(st.prefix, 0) == 0) written.push_back(n);
    EXPECT_EQ(Names(st.prefix, 0, 2, "png"), written);
    // The last frame is chosen because px still holds its samples: the loop that wrote the
    // sequence reused one buffer, and frame 2 went through it last.
    const QString last = f.q("seq") + "/" + QString::fromStdString(Names(st.prefix, 2, 2, "png")[0]);
    _GFILE_HEADER rd{};
    ASSERT_EQ(0, ReadGFileHeader(last.toLocal8Bit().constData(), GFT_PNG, &rd));
    EXPECT_EQ(st.depth, rd.bitsPerPixel);
    if (st.depth == 16) {
      std::vector<uint16_t> back(size_t(w * h));
      // The line length is given in bytes, two for each sample: 16 pixels make 32.
      ASSERT_EQ(0, ReadGFilePages(last.toLocal8Bit().constData(), GFT_PNG, 0, 1, w * 2, h, back.data(), nullptr));
      EXPECT_EQ(px, back);
    }
  }
}

// A 12-bit recording offers its 12 bits (36 for colour) in the pixel-depth panel and in OUT,
// and a TIFF written at that depth holds the samples with their lowest bits.
TEST(SaveDialog, EveryDepthARecordingHoldsIsOfferedAndWritten) {
  // bits counts a whole pixel: 12 for grey, and 3 samples of 12 bits, 36, for colour. The window's
  // title, the last button of the pixel-depth panel, the OUT value and the header of the file must
  // agree on it.
  struct Case {
    uint32_t type;
    bool colour;
    int bits;  // a pixel's bits at 12 bits a sample
    const char* last;
  };
  for (const Case& c : {Case{9, false, 12, "12 bit"}, Case{22, true, 36, "36 bit"}}) {
    SCOPED_TRACE(c.type);
    QSettings("KVN", "HX").clear();
    Folder f;
    rawgen::Recipe r;
    r.folder = f.root + "/deep";
    r.cameraType = c.type;
    r.colour = c.colour;
    r.depth = 12;
    r.width = 64;
    r.height = 32;
    r.frameCount = 3;
    std::string why;
    ASSERT_TRUE(rawgen::Write(r, nullptr, &why)) << why;
    auto w = Window(f.q(), 2);
    ASSERT_EQ(1, w->listedCount);
    w->OpenRawFile(0);
    ASSERT_EQ(0, w->openItem);
    EXPECT_TRUE(w->openTitle.endsWith(QString(" - %1 bit").arg(c.bits))) << w->openTitle.toStdString();
    QTest::mouseClick(w->imageCfgButton, Qt::LeftButton);
    ASSERT_NE(nullptr, w->pixDepthPanel);
    ASSERT_EQ(8, w->pixDepthPanel->count());
    EXPECT_EQ(c.last, w->pixDepthPanel->depthButton(7)->button()->text().toStdString());
    QTest::mouseClick(w->imageCfgButton, Qt::LeftButton);
    QTest::mouseClick(w->convertButton, Qt::LeftButton);
    SaveToFile* p = w->savePanel;
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(c.bits, p->configuration().sourceDepth);
    Click(p, "FBtn1");  // TIFF
    // Four steps are enough from the lowest depth to the top in both cases: 8 + 4 is 12, and 24 +
    // 4 * 3 is 36. If the panel already stands at the top, the clicks change nothing.
    for (int i = 0; i < 4; ++i) Click(p, "OutPl");
    ASSERT_EQ(c.bits, p->configuration().outputDepth);
    EXPECT_TRUE(Text(p, "OutVal").contains(QString("%1 BIT").arg(c.bits)));
    zrtest::ClearMessages();
    Click(p, "Save");
    ASSERT_EQ(CONVERT_DONE, w->lastConvertResult.status) << MessageTexts().join("|").toStdString();
    const QString file = f.q("deep/Image000000.tif");
    _GFILE_HEADER hd{};
    ASSERT_EQ(0, ReadGFileHeader(file.toLocal8Bit().constData(), GFT_TIFF, &hd));
    EXPECT_EQ(c.bits, hd.bitsPerPixel);
    const int samples = 64 * 32 * (c.colour ? 3 : 1);
    std::vector<uint16_t> px(static_cast<size_t>(samples));
    // The line length in bytes comes from the samples: 2048 / 32 * 2 = 128 for grey and 6144 / 32
    // * 2 = 384 for colour, that is 64 pixels of 3 samples with 2 bytes each.
    ASSERT_EQ(0, ReadGFilePages(file.toLocal8Bit().constData(), GFT_TIFF, 0, 1, samples / 32 * 2, 32, px.data(), nullptr));
    int low = 0, above = 0;
    for (uint16_t v : px) {
      // low counts the samples with one of their two lowest bits set. Ten bits shifted up by two
      // would leave both at 0 in every sample. above counts values beyond 4095, the largest 12-bit
      // number, which would show that the samples were stretched to fill 16 bits.
      low += (v & 3) != 0;
      above += v > 4095;
    }
    EXPECT_EQ(0, above);
    EXPECT_GT(low, samples / 4);  // the two bits below the 10 of the camera's usual output
    if (!c.colour) {
      // Grey samples are the recorded ones.
      int same = 0;
      // Compares with the generator's own scene for frame 0, sample by sample; counting the
      // matches gives one figure in the report instead of up to 2048 failures.
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) same += px[size_t(y * 64 + x)] == rawgen::SceneSample(r, 0, x, y);
      EXPECT_EQ(64 * 32, same);
    }
  }
}

// The first window is destroyed at the end of its block, so what the settings hold afterwards and
// what the second window's panel shows must have been stored. Name, file type and rate are changed
// here, each through its own control.
TEST(SaveDialog, TheChoicesAreKeptInTheSettings) {
  QSettings("KVN", "HX").clear();
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "take", 32, 8, 3, 0));
  {
    auto w = Window(f.q(), 0);
    SaveToFile* p = OpenPanel(*w, 0);
    ASSERT_NE(nullptr, p);
    auto* edit = Child<QLineEdit>(p, "NameEdit");
    edit->selectAll();
    QTest::keyClicks(edit, "Run");
    Click(p, "FBtn5");  // QRW with its rate
    Click(p, "FpsPl");
    Click(p, "Save");
    ASSERT_EQ(CONVERT_DONE, w->lastConvertResult.status);
  }
  QSettings s("KVN", "HX");
  EXPECT_EQ(GFT_QRW, s.value("Settings/FileType").toInt());
  // One press of plus above brought the rate to 25.
  EXPECT_EQ(25.0, s.value("Settings/OutputFps").toDouble());
  EXPECT_EQ("Run", s.value("Settings/ImagePrefix").toString());
  // The next window's panel opens with them.
  auto w = Window(f.q(), 0);
  SaveToFile* p = OpenPanel(*w, 0);
  ASSERT_NE(nullptr, p);
  EXPECT_STREQ("Run", p->configuration().namePrefix);
  EXPECT_EQ(GFT_QRW, p->configuration().fileType);
  EXPECT_EQ(25.0, p->configuration().fps);
}

// A first MOV offers a common compressed codec; the codec chosen for a movie is the one the
// panel shows afterwards and the one kept in the settings.
TEST(SaveDialog, TheMovieCodecIsCommonAtFirstAndStaysAsChosen) {
  QSettings("KVN", "HX").clear();
  Folder f;
  ASSERT_TRUE(viewertest::Raw(f, "take", 32, 8, 3, 0));
  auto w = Window(f.q(), 0);
  SaveToFile* p = OpenPanel(*w, 0);
  ASSERT_NE(nullptr, p);
  Click(p, "FBtn8");  // MOV
  ASSERT_GE(p->codecCount(), 2);
  const QString first = QString::fromUtf8(p->codecs()[p->currentCodec()].name);
  EXPECT_TRUE(first.contains("H.264") || first.contains("Motion JPEG")) << first.toStdString();
  // Step to Motion JPEG, save, open the panel again.
  int mjpeg = -1;
  // Looks the codec up by its name, since its place in the list depends on the encoders present;
  // -1 would mean that it is not offered.
  for (int i = 0; i < p->codecCount(); ++i)
    if (QString::fromUtf8(p->codecs()[i].name) == "MJPEG (Motion JPEG)") mjpeg = i;
  ASSERT_GE(mjpeg, 0);
  while (p->currentCodec() < mjpeg) Click(p, "CodPl");
  while (p->currentCodec() > mjpeg) Click(p, "CodMi");
  // One of the two loops above has stepped to the codec with the panel's buttons, one entry a
  // click; if it was the current one already, neither ran.
  EXPECT_TRUE(Text(p, "CodVal").contains("MJPEG (Motion JPEG)"));
  Click(p, "Save");
  ASSERT_EQ(CONVERT_DONE, w->lastConvertResult.status) << w->lastConvertResult.Text().toStdString();
  QTest::mouseClick(w->convertButton, Qt::LeftButton);
  ASSERT_TRUE(p->isVisible());
  EXPECT_EQ(GFT_MOV, p->configuration().fileType);
  // The type and the place in the list must both survive the run and the second showing, in the
  // record as well as in the label.
  EXPECT_EQ(mjpeg, p->currentCodec());
  EXPECT_TRUE(Text(p, "CodVal").contains("MJPEG (Motion JPEG)")) << Text(p, "CodVal").toStdString();
  // The names must differ from one another: the search above goes by name, and with two equal
  // names an operator could not tell which codec is chosen.
  for (int i = 0; i < p->codecCount(); ++i)
    for (int j = i + 1; j < p->codecCount(); ++j) EXPECT_STRNE(p->codecs()[i].name, p->codecs()[j].name);
}

// The panel stands alone here, without a window or a recording. The modal list opens inside the
// click on the label, so the keys for it are put in a timer first. Select must bring the chosen
// row back to the panel, and Exit must drop it.
TEST(SaveDialog, TheCodecListOpensFromTheCodecLabel) {
  SaveToFile p;
  SAVE_CFG cfg = PanelCfg(GFT_MOV);
  p.SetConfiguration(&cfg);
  ASSERT_GE(p.codecCount(), 1);
  const int last = p.codecCount() - 1;
  QTimer::singleShot(0, [last] {
    auto* dlg = qobject_cast<codecdlg*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, dlg);
    // A page holds 14 codecs. For an index of 20 that is one press of the down button (20 / 14 =
    // 1) and then row 6 (20 % 14).
    for (int i = 0; i < last / 14; ++i) QTest::mouseClick(dlg->findChild<QPushButton*>("BtnDn"), Qt::LeftButton);
    dlg->PressCell(last % 14, 0);
    QTest::mouseClick(dlg->findChild<QPushButton*>("Select"), Qt::LeftButton);
  });
  QTest::mouseClick(&p, Qt::LeftButton, {}, Child<QLabel>(&p, "CodVal")->geometry().center());
  EXPECT_EQ(last, p.currentCodec());
  EXPECT_TRUE(Text(&p, "CodVal").contains(QString::fromUtf8(p.codecs()[last].name)));
  // Exit leaves the choice.
  QTimer::singleShot(0, [] {
    auto* dlg = qobject_cast<codecdlg*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, dlg);
    // Row 0 is marked but not confirmed: after Exit the panel must still be at the last codec.
    dlg->PressCell(0, 0);
    QTest::mouseClick(dlg->findChild<QPushButton*>("Exit"), Qt::LeftButton);
  });
  QTest::mouseClick(&p, Qt::LeftButton, {}, Child<QLabel>(&p, "CodVal")->geometry().center());
  EXPECT_EQ(last, p.currentCodec());
}

// ---- the batch window ----

namespace {
// Records for the list that have no files behind them, named run1, run2 and so on. The vector has
// one element even for n = 0, so that data() can be passed on. The firmware number 2 is what the
// list shows as "1.02".
std::vector<_ZR_ENUMITEM> Records(int n) {
  std::vector<_ZR_ENUMITEM> v(size_t(std::max(n, 1)));
  for (int i = 0; i < n; ++i) {
    v[size_t(i)].Size = 356;
    v[size_t(i)].CameraType = 9;
    v[size_t(i)].FwVersion = 2;
    std::snprintf(v[size_t(i)].Name, sizeof v[size_t(i)].Name, "run%d", i + 1);
  }
  return v;
}
// Unlike PanelCfg this leaves the frame range and the depths at zero.
SAVE_CFG BatchCfg(int type) {
  SAVE_CFG c{};
  c.rawSource = 1;
  std::snprintf(c.namePrefix, sizeof c.namePrefix, "Image");
  c.fileType = type;
  c.fps = 24;
  c.resetIndexes = 1;
  return c;
}
QString Cell(RawBatchWnd& d, int r, int c) {
  QTableWidgetItem* it = d.findChild<QTableWidget*>("SrcList")->item(r, c);
  return it ? it->text() : QString("<none>");
}
}  // namespace

// The window shows 13 recordings a page, so 30 of them start their pages at 0, 13 and 26, and the
// last page has 4 filled rows. The first part opens the window without a recording: the cells are
// empty, and paging and Convert are locked.
TEST(BatchWindow, ListPagesAndSelection) {
  {
    SAVE_CFG cfg = BatchCfg(GFT_TIFF);
    RawBatchWnd d("/tmp", &cfg, nullptr, 0, nullptr);
    EXPECT_EQ("Raw Conversion Batch", d.windowTitle());
    EXPECT_EQ(QSize(500, 650), d.size());
    for (int r = 0; r < 13; ++r) EXPECT_EQ("", Cell(d, r, 0));
    EXPECT_FALSE(Child(&d, "SrcMi")->isEnabled());
    EXPECT_FALSE(Child(&d, "SrcPl")->isEnabled());
    EXPECT_FALSE(Child(&d, "Convert")->isEnabled());
    EXPECT_TRUE(Text(&d, "SelVal").contains(">0<"));
  }
  auto recs = Records(30);
  SAVE_CFG cfg = BatchCfg(GFT_TIFF);
  RawBatchWnd d("/tmp/out", &cfg, recs.data(), 30, nullptr);
  EXPECT_EQ("/tmp/out", Child<QLineEdit>(&d, "DstFld")->text());
  auto* t = d.findChild<QTableWidget*>("SrcList");
  EXPECT_EQ(215, t->columnWidth(0));
  EXPECT_EQ(160, t->columnWidth(1));
  EXPECT_EQ(52, t->columnWidth(2));
  EXPECT_EQ("03 - run3", Cell(d, 2, 0));
  EXPECT_EQ("1.02", Cell(d, 2, 2));
  EXPECT_FALSE(Cell(d, 2, 1).isEmpty());
  EXPECT_FALSE(t->item(0, 0)->flags() & Qt::ItemIsEditable);
  // A click toggles one row; the count follows.
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(1, 0)).center());
  EXPECT_EQ(1, d.GetSelectedCount());
  EXPECT_EQ(1, d.selected[1]);
  EXPECT_TRUE(Child(&d, "Convert")->isEnabled());
  Click(&d, "SelAll");
  EXPECT_TRUE(Text(&d, "SelVal").contains(">30<"));
  Click(&d, "SrcPl");
  EXPECT_EQ(13, d.firstRow);
  EXPECT_EQ("14 - run14", Cell(d, 0, 0));
  // Selection belongs to the recordings and not to the rows on show: what SelAll marked on the
  // first page must be marked on the second as well.
  EXPECT_TRUE(t->item(0, 0)->isSelected());
  Click(&d, "SrcPl");
  EXPECT_EQ(26, d.firstRow);
  // Row 3 of the page that starts at 26 is index 29, the thirtieth recording; row 4 has nothing to
  // show.
  EXPECT_EQ("30 - run30", Cell(d, 3, 0));
  EXPECT_EQ("", Cell(d, 4, 0));
  EXPECT_FALSE(Child(&d, "SrcPl")->isEnabled());
  // A click on a row without a recording changes nothing.
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(8, 0)).center());
  // Row 8 here would be index 34, past the 30 recordings, so the count stays at 30.
  EXPECT_EQ(30, d.GetSelectedCount());
  Click(&d, "DeselAll");
  EXPECT_EQ(0, d.GetSelectedCount());
  EXPECT_FALSE(Child(&d, "Convert")->isEnabled());
}

// The buttons and texts follow the rules of the save panel, but the state is the window's own:
// codecs, currentCodec and saveCfg are read and set directly. ReadParameters at the end collects
// what the clicks have left.
TEST(BatchWindow, OptionsByFileType) {
  auto recs = Records(2);
  SAVE_CFG cfg = BatchCfg(GFT_MOV);
  RawBatchWnd d("/tmp", &cfg, recs.data(), 2, nullptr);
  EXPECT_TRUE(Child(&d, "FBtn8")->isChecked());
  EXPECT_FALSE(Child(&d, "FBtn9")->isEnabled());
  EXPECT_EQ("", Child(&d, "FBtn9")->text());
  EXPECT_EQ(QString(QChar(0x2013)), Child(&d, "QualMi")->text());
  for (const char* n : {"CodMi", "CodPl", "QualMi", "QualPl", "FpsMi", "FpsPl"}) EXPECT_TRUE(Child(&d, n)->isEnabled()) << n;
  Click(&d, "FBtn1");
  for (const char* n : {"CodMi", "CodPl", "QualMi", "QualPl", "FpsMi", "FpsPl"}) EXPECT_FALSE(Child(&d, n)->isEnabled()) << n;
  // The three checks are added up, so 3 means that codec, quality and rate all read NONE.
  EXPECT_EQ(3, int(Text(&d, "CodVal").contains("NONE")) + int(Text(&d, "QualVal").contains("NONE")) +
                   int(Text(&d, "FpsVal").contains("NONE")));
  Click(&d, "FBtn2");  // JPEG: codec and quality only
  EXPECT_TRUE(Child(&d, "QualPl")->isEnabled());
  EXPECT_FALSE(Child(&d, "FpsPl")->isEnabled());
  // Quality steps: 9999 → 10000 → stays; 750 → 0; shown divided by 500.
  d.codecs[d.currentCodec].quality = 9999;
  Click(&d, "QualPl");
  EXPECT_EQ(10000u, d.codecs[d.currentCodec].quality);
  Click(&d, "QualPl");
  EXPECT_EQ(10000u, d.codecs[d.currentCodec].quality);
  EXPECT_TRUE(Text(&d, "QualVal").contains(">20<"));
  d.codecs[d.currentCodec].quality = 750;
  // A step goes to a whole multiple of 500, so 750 ends at 0 and not at 250.
  Click(&d, "QualMi");
  EXPECT_EQ(0u, d.codecs[d.currentCodec].quality);
  // Clicking the checked button keeps it checked.
  Click(&d, "FBtn2");
  EXPECT_TRUE(Child(&d, "FBtn2")->isChecked());
  Click(&d, "FBtn5");  // QRW: frame rate only
  EXPECT_TRUE(Child(&d, "FpsPl")->isEnabled());
  EXPECT_FALSE(Child(&d, "QualPl")->isEnabled());
  // The keypad's value is held within 1 to 50 like the steps: 75 becomes 50, where plus has no
  // further effect, and 0 becomes 1.
  TypeOnKeypad(&d, Child<QLabel>(&d, "FpsVal"), "75");
  EXPECT_EQ(50.0, d.saveCfg.fps);
  Click(&d, "FpsPl");
  EXPECT_EQ(50.0, d.saveCfg.fps);
  TypeOnKeypad(&d, Child<QLabel>(&d, "FpsVal"), "0");
  EXPECT_EQ(1.0, d.saveCfg.fps);
  // Both are switches: Reset takes resetIndexes from the 1 of BatchCfg to 0, and Delete takes
  // deleteRaw from 0 to 1.
  Click(&d, "Reset");
  Click(&d, "Delete");
  SAVE_CFG out{};
  _CODEC_INFO codec{};
  QString folder;
  d.ReadParameters(&out, &codec, folder);
  EXPECT_EQ(GFT_QRW, out.fileType);
  EXPECT_EQ(0, out.resetIndexes);
  EXPECT_EQ(1, out.deleteRaw);
  EXPECT_EQ("/tmp", folder);
  EXPECT_EQ(0u, codec.size);  // no codec for QRW
}

// The flag is set by hand, so no conversion is going on. close() and the Escape key reach a dialog
// by different ways, and both must be refused with a message, which makes two. With the flag taken
// back, Exit closes the window.
TEST(BatchWindow, ClosingDuringARunIsRefused) {
  auto recs = Records(1);
  SAVE_CFG cfg = BatchCfg(GFT_TIFF);
  RawBatchWnd d("/tmp", &cfg, recs.data(), 1, nullptr);
  d.show();
  zrtest::ClearMessages();
  d.running = true;
  d.close();
  QTest::keyClick(&d, Qt::Key_Escape);
  EXPECT_TRUE(d.isVisible());
  ASSERT_EQ(2, MessageTexts().size());
  EXPECT_EQ("Stroval Replay is converting files. Wait until the conversion is done or abort the conversion",
            MessageTexts()[0]);
  EXPECT_EQ(2, zrtest::Messages()[0].request.kind);
  d.running = false;
  Click(&d, "Exit");
  EXPECT_FALSE(d.isVisible());
}

// The batch window is modal: the click on the batch button returns when it has closed. The steps
// for it are therefore hung on batchShown beforehand, and what they see is kept in variables of
// the test for the checks afterwards. The middle recording fails, and the other two must still be
// written in full.
TEST(BatchWindow, ThreeRecordingsOneFailingFromTheViewer) {
  QSettings("KVN", "HX").clear();
  Folder f;
  for (const char* n : {"r1", "r2", "r3"}) ASSERT_TRUE(viewertest::Raw(f, n, 48, 12, 4, 1));
  auto w = Window(f.q(), 0);
  ASSERT_EQ(3, w->listedCount);
  const QString out = f.q("out");
  QDir().mkpath(out);
  w->batchFolder = out;
  // The second recording's sub-folder name is taken by a file.
  const QString second = w->rawItems[1].Name;
  { QFile x(out + "/" + second); ASSERT_TRUE(x.open(QIODevice::WriteOnly)); x.write("x"); }
  zrtest::ClearMessages();
  RawBatchResult result;
  int seqMax = 0, seqTop = 0, frames = 0;
  bool convertShowsAbort = false, optionsLocked = false;
  QObject::connect(w.get(), &replay::MainWindow::batchShown, w.get(), [&](QDialog* dlg) {
    // Waits until the dialog runs its own event loop. With dlg as its context the call is dropped
    // if the dialog goes away first.
    QTimer::singleShot(0, dlg, [&, dlg] {
      auto* d = static_cast<RawBatchWnd*>(dlg);
      auto* p1 = d->findChild<QProgressBar*>("Progress1");
      QObject::connect(p1, &QProgressBar::valueChanged, d, [&, d, p1](int v) {
        // The highest values are kept, because a bar may go back when the next recording starts or
        // the run ends. The two flags are read here because they hold during the run and must be
        // undone after it.
        seqTop = std::max(seqTop, v);
        seqMax = std::max(seqMax, p1->maximum());
        convertShowsAbort = d->findChild<QPushButton*>("Convert")->text() == "Abort";
        optionsLocked = !d->findChild<QPushButton*>("FBtn3")->isEnabled();
      });
      QObject::connect(d->findChild<QProgressBar*>("Progress2"), &QProgressBar::valueChanged, d,
                       [&](int v) { frames = std::max(frames, v); });
      Click(d, "FBtn3");  // PNG
      Click(d, "SelAll");
      Click(d, "Convert");
      // Copied while the dialog exists, since the checks come after it has closed.
      result = d->lastResult;
      EXPECT_FALSE(d->running);
      EXPECT_EQ("Convert", d->findChild<QPushButton*>("Convert")->text());
      EXPECT_TRUE(d->findChild<QPushButton*>("FBtn3")->isEnabled());
      Click(d, "Exit");
    });
  });
  QTest::mouseClick(w->batchButton, Qt::LeftButton);
  EXPECT_EQ(CONVERT_FAILED, result.status);
  // One entry for each recording chosen, the failed one included. The upper bar also counts to 3,
  // so a failure does not stop it.
  ASSERT_EQ(3, result.entries.size());
  EXPECT_EQ(3, seqMax);
  EXPECT_EQ(3, seqTop);
  EXPECT_EQ(4, frames);
  EXPECT_TRUE(convertShowsAbort);
  EXPECT_TRUE(optionsLocked);
  // One box, the failure with the recording's name; never the success message.
  const QStringList m = MessageTexts();
  ASSERT_EQ(1, m.size()) << m.join("|").toStdString();
  EXPECT_TRUE(m[0].startsWith("Unable to convert the RAW sequence\n"));
  EXPECT_TRUE(m[0].contains(second));
  EXPECT_FALSE(m[0].contains("successfully"));
  EXPECT_EQ(0, zrtest::Messages()[0].request.kind);
  // The recordings before and after the failed one, each in a sub-folder with its own name and
  // with its 4 frames.
  for (int i : {0, 2}) {
    const QString dir = out + "/" + w->rawItems[i].Name;
    const auto files = FilesIn(dir, ".png");
    EXPECT_EQ(Names("Image", 0, 3, "png"), files) << dir.toStdString();
    for (const std::string& n : files) {
      _GFILE_HEADER hd{};
      EXPECT_EQ(0, ReadGFileHeader((dir + "/" + QString::fromStdString(n)).toLocal8Bit().constData(), GFT_PNG, &hd));
      EXPECT_EQ(48, hd.width);
    }
  }
  // The batch's choices outlive the window.
  EXPECT_EQ(GFT_PNG, w->outputFileType);
  // The window is destroyed before the settings are read, so that these checks see what outlives
  // it.
  w.reset();
  QSettings s("KVN", "HX");
  EXPECT_EQ(GFT_PNG, s.value("Settings/FileType").toInt());
  EXPECT_EQ(out, s.value("Settings/BatchFolder").toString());
}

// The counterpart to the run with a failure: one box at the end, with the success text. The target
// folder is not made beforehand, so the run has to create it along with a sub-folder for each
// recording.
TEST(BatchWindow, AllGoodEndsWithTheSuccessMessage) {
  QSettings("KVN", "HX").clear();
  Folder f;
  for (const char* n : {"a", "b"}) ASSERT_TRUE(viewertest::Raw(f, n, 32, 8, 3, 0));
  auto w = Window(f.q(), 0);
  ASSERT_EQ(2, w->listedCount);
  w->batchFolder = f.q("out");
  zrtest::ClearMessages();
  QObject::connect(w.get(), &replay::MainWindow::batchShown, w.get(), [&](QDialog* dlg) {
    QTimer::singleShot(0, dlg, [dlg] {
      Click(dlg, "FBtn8");  // MOV: one movie per recording
      Click(dlg, "SelAll");
      Click(dlg, "Convert");
      Click(dlg, "Exit");
    });
  });
  QTest::mouseClick(w->batchButton, Qt::LeftButton);
  ASSERT_EQ(1, MessageTexts().size());
  EXPECT_EQ("The raw files have been successfully converted.", MessageTexts()[0]);
  EXPECT_EQ(1, zrtest::Messages()[0].request.kind);
  for (const char* n : {"a", "b"}) {
    int pages = 0;
    EXPECT_EQ(0, GetNumberOfPages((f.q("out") + "/" + n + "/Image.mov").toLocal8Bit().constData(), &pages)) << n;
    // The three frames of a recording are the three pages of its movie.
    EXPECT_EQ(3, pages) << n;
  }
  EXPECT_EQ(GFT_MOV, w->outputFileType);
}

// Two runs in one window: the first meets a recording that cannot be opened and goes on with the
// rest, the second has a single recording and is aborted. The expected messages are in that order:
// the failure, the question, the report of the abort.
TEST(BatchWindow, AnUnopenableRecordingIsNamedAndAnAbortSaysWhatWasWritten) {
  QSettings("KVN", "HX").clear();
  Folder f;
  for (const char* n : {"a", "b", "c"}) ASSERT_TRUE(viewertest::Raw(f, n, 32, 8, 4, 0));
  auto w = Window(f.q(), 0);
  ASSERT_EQ(3, w->listedCount);
  w->batchFolder = f.q("out");
  // The first record no longer names a recording the driver knows.
  w->rawItems[0].CameraID = 0xDEAD;
  // The name is changed in the window's list alone, so the failure message must take it from
  // there.
  std::snprintf(w->rawItems[0].Name, sizeof w->rawItems[0].Name, "Gone");
  zrtest::ClearMessages();
  int seqTop = 0;
  QObject::connect(w.get(), &replay::MainWindow::batchShown, w.get(), [&](QDialog* dlg) {
    QTimer::singleShot(0, dlg, [&, dlg] {
      QObject::connect(dlg->findChild<QProgressBar*>("Progress1"), &QProgressBar::valueChanged, dlg,
                       [&](int v) { seqTop = std::max(seqTop, v); });
      Click(dlg, "SelAll");
      Click(dlg, "Convert");
      // Then a run stopped with the button, which reads Abort, after frame 2: Yes.
      auto* d = static_cast<RawBatchWnd*>(dlg);
      // The second run gets one recording. Its upper bar cannot pass 1, so the 2 kept in seqTop
      // comes from the first run. The fields are set directly, and the two refresh calls bring
      // list and buttons in line with them.
      d->DeselectAll();
      d->selected[2] = 1;
      d->RefreshRawList();
      d->RefreshConversionStatus();
      // Connected after the first run, which would otherwise be stopped at the second frame of a
      // recording too.
      QObject::connect(dlg->findChild<QProgressBar*>("Progress2"), &QProgressBar::valueChanged, dlg, [dlg](int v) {
        if (v == 2) QTest::mouseClick(dlg->findChild<QPushButton*>("Convert"), Qt::LeftButton);
      });
      // Boxes take the queued answers in turn, so this one is queued after the first run has shown
      // its failure.
      zrtest::QueueAnswer(QMessageBox::Yes);
      Click(dlg, "Convert");
      Click(dlg, "Exit");
    });
  });
  QTest::mouseClick(w->batchButton, Qt::LeftButton);
  EXPECT_EQ(2, seqTop);  // two of three were opened
  const QStringList m = MessageTexts();
  ASSERT_EQ(3, m.size()) << m.join("|").toStdString();
  EXPECT_EQ("Unable to convert the RAW sequence\nGone: Unable to open RAW file", m[0]);
  EXPECT_EQ("Abort the conversion?", m[1]);
  EXPECT_EQ(QString("The conversion procedure has been aborted.\n%1: 2 of 4 frames have been written.")
                .arg(w->rawItems[2].Name),
            m[2]);
  // The first run's second recording is complete, with its 4 frames, in spite of the failure
  // before it.
  EXPECT_EQ(Names("Image", 0, 3, "tif"), FilesIn(f.q("out") + "/" + w->rawItems[1].Name, ".tif"));
}

// A run that has one failure and is then aborted must end with one report that covers both: a line
// for the abort, then one for each recording. The failed recording appears with its reason and its
// count in the same line, not a second time in a box of its own.
TEST(BatchWindow, AnAbortAfterAFailureNamesEachRecordingOnce) {
  QSettings("KVN", "HX").clear();
  Folder f;
  for (const char* n : {"cut", "good"}) ASSERT_TRUE(viewertest::Raw(f, n, 32, 8, 4, 0));
  // The first recording's file ends inside its last frame.
  const QString image = f.q("cut/Image.raw");
  // Takes 512 bytes off the end. The first three frames can still be read; the failure is expected
  // at frame 3, counted from 0.
  ASSERT_TRUE(QFile::resize(image, QFileInfo(image).size() - 2 * 32 * 8));
  auto w = Window(f.q(), 2);
  ASSERT_EQ(2, w->listedCount);
  w->batchFolder = f.q("out");
  zrtest::ClearMessages();
  QObject::connect(w.get(), &replay::MainWindow::batchShown, w.get(), [&](QDialog* dlg) {
    QTimer::singleShot(0, dlg, [&, dlg] {
      auto* p1 = dlg->findChild<QProgressBar*>("Progress1");
      // Abort in the second recording, after its second frame: Yes.
      QObject::connect(dlg->findChild<QProgressBar*>("Progress2"), &QProgressBar::valueChanged, dlg, [dlg, p1](int v) {
        // Both recordings pass frame 2. The upper bar at 2 tells that the second one is being
        // converted, so the first can run into its failure undisturbed.
        if (v == 2 && p1->value() == 2) QTest::mouseClick(dlg->findChild<QPushButton*>("Convert"), Qt::LeftButton);
      });
      Click(dlg, "SelAll");
      zrtest::QueueAnswer(QMessageBox::Yes);
      Click(dlg, "Convert");
      Click(dlg, "Exit");
    });
  });
  const int cut = QString(w->rawItems[0].Name) == "cut" ? 0 : 1;
  // The batch follows the order of the list, so swapping the entries puts the damaged recording
  // first, whichever way they were listed.
  if (cut == 1) std::swap(w->rawItems[0], w->rawItems[1]);  // the damaged one first
  QTest::mouseClick(w->batchButton, Qt::LeftButton);
  const QStringList m = MessageTexts();
  // The question and the final report are the only boxes.
  ASSERT_EQ(2, m.size()) << m.join("|").toStdString();
  EXPECT_EQ("Abort the conversion?", m[0]);
  const QStringList lines = m[1].split('\n');
  ASSERT_EQ(3, lines.size()) << m[1].toStdString();
  EXPECT_EQ("The conversion procedure has been aborted.", lines[0]);
  // The failure, with what it left, in the place of the recording.
  EXPECT_TRUE(lines[1].startsWith("cut: Frame 3 cannot be read")) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].endsWith("3 of 4 frames have been written.")) << lines[1].toStdString();
  EXPECT_EQ("good: 2 of 4 frames have been written.", lines[2]);
}
