// The console over the scripted driver on the offscreen platform: first start, the settings
// store and its clamped values, the options dialog's limits and wrap-around, the address,
// information, memory, sequence and advanced dialogs, the live worker and the shutdown.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QPointer>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "AdvancedCfgDlg.h"
#include "CamIPAddress.h"
#include "CamInfoDlg.h"
#include "CamLabel.h"
#include "ConfigDlg.h"
#include "DeckFixture.h"
#include "GuiTest.h"
#include "InfoDlg.h"
#include "MainWindow.h"
#include "MemoryOptDlg.h"
#include "MessageBoxes.h"
#include "NetAdapters.h"
#include "QButtonMenu.h"
#include "QPushButtonNF.h"
#include "TouchPad.h"

using decktest::WaitFor;

namespace {

// When the options dialog comes up next (it is modal), notes that it was shown and leaves it
// with Cancel.
void CancelOptionsWhenShown(bool& shown) {
  // A zero timer fires at the next turn of an event loop, which is the nested loop of the modal
  // dialog. So this is called before the step that opens the dialog, as that step does not return
  // until the dialog is left. The flag is held by reference and must still exist when the timer
  // fires. If some other window or none is modal then, the flag becomes false and nothing is
  // clicked.
  QTimer::singleShot(0, [&shown] {
    auto* dlg = qobject_cast<ConfigDlg*>(QApplication::activeModalWidget());
    shown = dlg != nullptr;
    if (dlg) QTest::mouseClick(dlg->cancelButton(), Qt::LeftButton);
  });
}

// CallsOf returns one entry per recorded call, so its size is the number of calls. Where the
// camera matters, tests compare the entries themselves, for example {0, 1} for one call on camera
// 0 and then one on camera 1. The result is unsigned, hence the 1u and 0u in the comparisons.
size_t CountCalls(const std::string& name) { return fake::CallsOf(name).size(); }

// Both the stored settings and the folder tree under the test home go. With either left from an
// earlier test, a window would not go through a first start, and a folder that already exists
// could not show that the console makes it.
void ClearStore() {
  QFile::remove(decktest::SettingsFile());
  QDir(zrtest::TestHome() + "/KVN").removeRecursively();
}

// ---- Start-up and settings ----

TEST(DeckStart, FirstStartMakesTheFolderAndWritesTheStore) {
  ClearStore();
  decktest::Cameras(1);
  // Cleaned, because the stored value and the window's folder are compared with it as plain
  // strings.
  const QString folder = QDir::cleanPath(QDir::homePath() + "/KVN/Download");
  {
    // The inner block ends the window's life before the checks below it: the driver is unloaded by
    // its destructor, and the store is read back when no window can change it any more.
    MainWindow w;
    EXPECT_EQ(1u, CountCalls("ZrLoadDriver"));
    w.ReadGlobalSettings();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(folder, w.downloadFolder());
    // The folder is stored at once, in the store both applications share.
    ASSERT_TRUE(QFileInfo::exists(decktest::SettingsFile()));
    // Read through a separate settings object before WriteGlobalSettings is called, so the value
    // can only come from the start itself.
    EXPECT_EQ(folder, QSettings("KVN", "HX").value("Settings/DownloadFolder").toString());
    EXPECT_EQ(folder.toStdString() + "/sd_trace.txt", fake::S().tracePath);
    EXPECT_NE(0u, fake::LogCount("folder " + folder.toStdString()));
    w.WriteGlobalSettings();
  }
  EXPECT_EQ(1u, CountCalls("ZrUnloadDriver"));
  QSettings s("KVN", "HX");
  // The complete set of keys is expected only now, after WriteGlobalSettings. The values that
  // follow are the defaults, since nothing was stored before this start.
  const QStringList keys = s.allKeys();
  for (const char* k : {"JumboPacket", "NetAdapter", "DownloadFolder", "NetworkPerformance", "ExposureUnits",
                        "Background", "AcqNameOption", "Trace", "AutoDownloadOption", "AcqName", "OptimizeForTablet"})
    EXPECT_TRUE(keys.contains(QString("Settings/") + k)) << k;
  EXPECT_EQ(-1, s.value("Settings/JumboPacket").toInt());
  EXPECT_EQ("*ALL*", s.value("Settings/NetAdapter").toString());
  EXPECT_EQ(2500, s.value("Settings/NetworkPerformance").toInt());
  EXPECT_EQ(0, s.value("Settings/Trace").toInt());
  EXPECT_EQ(1, s.value("Settings/OptimizeForTablet").toInt());
}

TEST(DeckStart, StoredValuesThatIndexTablesAreClamped) {
  ClearStore();
  decktest::Cameras(1);
  {
    // The block destroys the settings object, whose destructor writes pending changes, before a
    // window reads the store.
    QSettings s("KVN", "HX");
    // Every value here lies outside its range and comes back as the nearest limit: 9 as 3, -4 as
    // 0, 77 as 5, 5 as 1 and 3 as 1.
    s.setValue("Settings/Background", 9);
    s.setValue("Settings/ExposureUnits", -4);
    s.setValue("Settings/JumboPacket", 77);
    s.setValue("Settings/AcqNameOption", 5);
    s.setValue("Settings/Trace", 3);
  }
  MainWindow w;
  w.ReadGlobalSettings();
  EXPECT_EQ(3, w.background());
  EXPECT_TRUE(w.styleSheet().contains("#484848"));
  const _CONFIG c = w.CurrentConfig();
  EXPECT_EQ(0, c.nExposureUnits);
  EXPECT_EQ(5, c.nJumboPacket);
  EXPECT_EQ(1, c.nAcqNameOption);
  EXPECT_EQ(1, c.nTrace);
  // The style is chosen by index without a window: 2 gives #303030, while the clamped 3 above
  // gives #484848. The wording is compared whole, so a change to the font part of the style fails
  // here too.
  EXPECT_EQ(QString("background-color: #303030; font-size:13px; font-weight:normal;"), MainWindow::BackgroundStyle(2));
}

TEST(DeckStart, ViewerIsStartedByItsFullPathBesideTheConsole) {
  // The path is built from the program's own folder, so starting the viewer depends neither on the
  // current folder nor on the search path.
  const QString path = MainWindow::ViewerPath();
  EXPECT_TRUE(QFileInfo(path).isAbsolute());
  EXPECT_EQ(QCoreApplication::applicationDirPath() + "/StrovalReplay", path);
}

TEST(DeckStart, ColourTablesComeFromResourcesBesideBin) {
  decktest::Cameras(1);
  zrtest::ClearMessages();
  MainWindow w;
  // The program's folder is <prefix>/bin; the tables are in <prefix>/Resources.
  w.InitColorBalanceTables(ZR_BUILD_BIN_DIR);
  EXPECT_EQ(4, w.colorBalance().GetTableCount());
  MainWindow none;
  none.InitColorBalanceTables(zrtest::TestHome() + "/bin");  // no file: no tables, no message
  EXPECT_EQ(0, none.colorBalance().GetTableCount());
  EXPECT_TRUE(zrtest::Messages().isEmpty());
}

// ---- Options dialog ----

std::vector<_TV_ADAPTER> ThreeAdapters() {
  // Three made-up adapters that differ in name, address and hardware address, so a test can tell
  // from any of these which row was chosen.
  std::vector<_TV_ADAPTER> v(3);
  for (int i = 0; i < 3; ++i) {
    std::snprintf(v[i].name, sizeof v[i].name, "eth%d", i);
    v[i].ipAddress = 0x0A000001u + uint32_t(i << 8);
    const uint8_t mac[6] = {0x00, 0x1B, 0xAC, 0x0D, 0xE0, uint8_t(0xF0 + i)};
    std::memcpy(v[i].mac, mac, 6);
  }
  return v;
}

struct Options : ::testing::Test {
  // The adapter list is replaced for the whole process, so the rows do not depend on the machine
  // running the tests. TearDown must undo it, or later tests would go on seeing the three made-up
  // adapters.
  void SetUp() override { deck::SetAdapterSource(ThreeAdapters); }
  void TearDown() override { deck::SetAdapterSource(nullptr); }
  // The first value is the datagram selector, where -1 stands for Optimal, and the second is the
  // network performance. Tests change single fields before they build a dialog from it.
  _CONFIG cfg{-1, 2500, 0, 0, 0, 0, 0};
};

TEST_F(Options, NetworkPerformanceStepsAndWraps) {
  struct Case { int start; bool plus; int want; };
  // The step is 100 and the range 100 to 15000. A step that would pass a limit stops on it first:
  // 14950 + 100 = 15050 becomes 15000, and 150 - 100 = 50 becomes 100. Only a tap made on the
  // limit itself wraps to the other end.
  const Case cases[] = {{14950, true, 15000}, {15000, true, 100}, {150, false, 100}, {100, false, 15000},
                        {2500, true, 2600}, {2500, false, 2400}, {14900, true, 15000}};
  for (const Case& k : cases) {
    cfg.nNetworkPerformance = k.start;
    ConfigDlg dlg(&cfg, "/tmp", "*ALL*");
    QTest::mouseClick(k.plus ? dlg.plusButton(ConfigDlg::kPerformance) : dlg.minusButton(ConfigDlg::kPerformance),
                      Qt::LeftButton);
    // Zeroed, so that the start value cannot be mistaken for a result: what is compared was
    // written by GetConfig.
    _CONFIG out{};
    QString f, a;
    dlg.GetConfig(&out, f, a);
    EXPECT_EQ(k.want, out.nNetworkPerformance) << k.start << (k.plus ? " +" : " -");
  }
}

TEST_F(Options, RowsWrapAroundTheirRanges) {
  ConfigDlg dlg(&cfg, "/tmp", "*ALL*");
  auto text = [&](int row) { return dlg.valueLabel(row)->text(); };
  // Adapter row: BROADCAST, eth0, eth1, eth2, BROADCAST.
  EXPECT_TRUE(text(ConfigDlg::kAdapter).contains("BROADCAST"));
  // The list has four positions, BROADCAST and the three adapters, so the fourth tap comes back to
  // the start.
  for (const char* want : {"eth0", "eth1", "eth2", "BROADCAST"}) {
    QTest::mouseClick(dlg.plusButton(ConfigDlg::kAdapter), Qt::LeftButton);
    EXPECT_TRUE(text(ConfigDlg::kAdapter).contains(want)) << want;
  }
  // One step back from BROADCAST wraps to the last adapter. The row stays on eth2, which the check
  // of the hardware address after OK relies on.
  QTest::mouseClick(dlg.minusButton(ConfigDlg::kAdapter), Qt::LeftButton);
  EXPECT_TRUE(text(ConfigDlg::kAdapter).contains("eth2"));
  // Datagram: Optimal - minus wraps to the largest.
  QTest::mouseClick(dlg.plusButton(ConfigDlg::kDatagram), Qt::LeftButton);
  // The plus and this minus cancel out and bring the row back to Optimal. The next minus is the
  // one that wraps, to the entry shown as 8680, whose selector is the 5 expected after OK.
  QTest::mouseClick(dlg.minusButton(ConfigDlg::kDatagram), Qt::LeftButton);
  QTest::mouseClick(dlg.minusButton(ConfigDlg::kDatagram), Qt::LeftButton);
  EXPECT_TRUE(text(ConfigDlg::kDatagram).contains("8680"));
  // Four backgrounds, numbered 0 to 3: starting at 0, four taps pass 1, 2 and 3 and end at Black
  // again.
  for (int i = 0; i < 4; ++i) QTest::mouseClick(dlg.plusButton(ConfigDlg::kBackground), Qt::LeftButton);
  EXPECT_TRUE(text(ConfigDlg::kBackground).contains("Black"));
  QTest::mouseClick(dlg.minusButton(ConfigDlg::kExposure), Qt::LeftButton);
  EXPECT_TRUE(text(ConfigDlg::kExposure).contains("Fractions of second"));
  QTest::mouseClick(dlg.plusButton(ConfigDlg::kTrace), Qt::LeftButton);
  EXPECT_TRUE(text(ConfigDlg::kTrace).contains("ON"));
  QTest::mouseClick(dlg.minusButton(ConfigDlg::kTrace), Qt::LeftButton);
  EXPECT_TRUE(text(ConfigDlg::kTrace).contains("OFF"));
  // OK hands back eth2's hardware address in lower case with colons and the datagram selector.
  QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
  EXPECT_EQ(QDialog::Accepted, dlg.result());
  _CONFIG out{};
  QString folder, adapter;
  dlg.GetConfig(&out, folder, adapter);
  EXPECT_EQ("00:1b:ac:0d:e0:f2", adapter);
  EXPECT_EQ(5, out.nJumboPacket);
  EXPECT_EQ("/tmp", folder);
}

// Browse... opens the folder chooser both applications share; a folder typed into it and
// then "Choose" tapped is the download folder, and a cancelled chooser changes nothing.
TEST_F(Options, BrowseChoosesATypedFolder) {
  // The chooser starts in this folder. Its two subfolders are what the list shows, and the wait
  // for at least two rows further down counts on both.
  const QString root = zrtest::TestHome() + "/browse";
  ASSERT_TRUE(QDir().mkpath(root + "/typed"));
  ASSERT_TRUE(QDir().mkpath(root + "/tapped"));
  // tapped: a folder of the list tapped before the path is typed.
  struct Case { QString tapped, typed; bool choose; QString want; };
  // A typed path wins over a folder tapped before it, a tapped folder alone is taken, and a
  // cancelled chooser leaves the dialog's folder at the root although a path was typed.
  const Case cases[] = {{"", root + "/typed", true, root + "/typed"},
                        {root + "/tapped", root + "/typed", true, root + "/typed"},
                        {root + "/tapped", "", true, root + "/tapped"},
                        {"", root + "/typed", false, root}};
  for (const Case& c : cases) {
    ConfigDlg dlg(&cfg, root, "*ALL*");
    dlg.show();
    bool seen = false;
    // This runs inside the chooser's own event loop, started by the click on Browse below.
    // Capturing locals by reference works because that click returns only after the chooser has
    // closed.
    QTimer::singleShot(0, [&] {
      auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      // With no chooser open, nothing is done and the flag stays false, which the check after the
      // click reports.
      if (!chooser) return;
      seen = true;
      EXPECT_EQ(QString(zrui::kFolderDialogStyle), chooser->styleSheet());
      // The child widgets looked up by name next belong to Qt's own file dialog. A native dialog
      // would not offer them, so the test depends on this option.
      EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
      auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
      auto* buttons = chooser->findChild<QDialogButtonBox*>("buttonBox");
      if (!name || !buttons) {
        ADD_FAILURE() << "no name field or buttons";
        // The chooser has to be closed on a failure as well, since its modal loop would otherwise
        // keep the test waiting.
        chooser->reject();
        return;
      }
      chooser->activateWindow();
      // Keys reach the name field only through the focus, and the focus needs an active window.
      EXPECT_TRUE(QTest::qWaitForWindowActive(chooser));
      if (!c.tapped.isEmpty()) {
        QAbstractItemView* list = chooser->findChild<QAbstractItemView*>("listView");
        // The file system model fills its list in the background, so the rows are waited for
        // before the loop looks among them.
        QTRY_VERIFY_WITH_TIMEOUT(list && list->model()->rowCount(list->rootIndex()) >= 2, 5000);
        for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r) {
          // Rows are counted below the view's root index, which is the folder shown. Without that
          // parent the index would refer to the top of the whole file system.
          const QModelIndex at = list->model()->index(r, 0, list->rootIndex());
          if (at.data().toString() == QFileInfo(c.tapped).fileName())
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(at).center());
        }
      }
      // Typed as the operator does, into the focused field, key by key.
      if (!c.typed.isEmpty()) {
        name->setFocus();
        // Selecting everything makes the typed path replace what a tap has put into the field
        // instead of being added to it.
        name->selectAll();
        QTest::keyClicks(name, c.typed);
        EXPECT_EQ(c.typed, name->text());
      }
      if (!c.choose) {
        chooser->reject();
        return;
      }
      // The button keeps its standard identity as Open whatever label it shows, so it is looked up
      // by that and not by its text.
      QPushButton* choose = buttons->button(QDialogButtonBox::Open);
      ASSERT_NE(nullptr, choose);
      EXPECT_TRUE(choose->isEnabled());
      QTest::mouseClick(choose, Qt::LeftButton);
      // A successful choice has hidden the chooser by now. One that is still open is reported and
      // rejected, so that the modal loop ends and the next case can run.
      if (chooser->isVisible()) {
        ADD_FAILURE() << "the chooser stayed open";
        chooser->reject();
      }
    });
    QTest::mouseClick(dlg.browseButton(), Qt::LeftButton);
    EXPECT_TRUE(seen);
    EXPECT_EQ(c.want, dlg.folderEdit()->text()) << c.tapped.toStdString() << " then " << c.typed.toStdString();
  }
}

TEST_F(Options, AfterAcquisitionDownloadForcesAutomaticNames) {
  cfg.nAutoDownloadOption = 1;
  cfg.nAcqNameOption = 1;
  {
    // Both options are set to 1, a combination the dialog does not keep: the constructor already
    // shows automatic names. The hardware address given here is that of eth1, which selects its
    // row.
    ConfigDlg dlg(&cfg, "/tmp", "00:1b:ac:0d:e0:f1");
    EXPECT_TRUE(dlg.valueLabel(ConfigDlg::kAcqName)->text().contains("Automatic (date and time)"));
    EXPECT_TRUE(dlg.valueLabel(ConfigDlg::kAdapter)->text().contains("eth1"));
  }
  // The row has two positions, so plus and minus both lead from 0 to the download option. Each
  // direction must force the automatic names by itself.
  for (bool plus : {true, false}) {
    cfg.nAutoDownloadOption = 0;
    cfg.nAcqNameOption = 1;
    // An adapter that is not in the list, such as one unplugged since it was stored, falls back to
    // BROADCAST.
    ConfigDlg dlg(&cfg, "/tmp", "gone");
    EXPECT_TRUE(dlg.valueLabel(ConfigDlg::kAdapter)->text().contains("BROADCAST"));
    QTest::mouseClick(plus ? dlg.plusButton(ConfigDlg::kAfterAcq) : dlg.minusButton(ConfigDlg::kAfterAcq),
                      Qt::LeftButton);
    EXPECT_TRUE(dlg.valueLabel(ConfigDlg::kAfterAcq)->text().contains("Download, erase and arm the camera"));
    EXPECT_TRUE(dlg.valueLabel(ConfigDlg::kAcqName)->text().contains("Automatic (date and time)"));
  }
}

// A tap on a value label opens the keypad; what it accepts is clamped to the row's range.
void TypeOnKeypad(QWidget* top, QLabel* label, const char* digits) {
  // Queued before the click below, because the keypad is modal and that click returns only when
  // the keypad has closed.
  QTimer::singleShot(0, [digits] {
    auto* pad = qobject_cast<TouchPad*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, pad);
    // The C key clears the value the keypad opens with. Without it the digits would be added to
    // the old number.
    QTest::keyClick(pad, Qt::Key_C);
    QTest::keyClicks(pad, digits);
    QTest::mouseClick(pad->findChild<QPushButton*>("Btn_OK"), Qt::LeftButton);
  });
  // The click goes to the dialog at the label's place, not to the label. The label's geometry is
  // relative to its parent, so the label must be a direct child of the widget passed as the top.
  QTest::mouseClick(top, Qt::LeftButton, {}, label->geometry().center());
}

TEST_F(Options, KeypadValuesAreClamped) {
  struct Case { const char* typed; int want; };
  // A value too large becomes 15000 and one too small 100. Within the range a typed value is kept
  // as it is: 4321 is not rounded to the step of 100 that the buttons use.
  for (const Case& k : {Case{"99999", 15000}, Case{"7", 100}, Case{"4321", 4321}}) {
    ConfigDlg dlg(&cfg, "/tmp", "*ALL*");
    TypeOnKeypad(&dlg, dlg.valueLabel(ConfigDlg::kPerformance), k.typed);
    _CONFIG out{};
    QString f, a;
    dlg.GetConfig(&out, f, a);
    EXPECT_EQ(k.want, out.nNetworkPerformance) << k.typed;
  }
}

TEST_F(Options, OutOfRangeValuesAreClampedBeforeTheyIndexTexts) {
  _CONFIG bad{40, 99999, 7, -3, 9, 12, 5};
  // No button is tapped here, so the clamping has to be done by the constructor, before it picks
  // the first texts: selector 40 ends at the last entry, 8680, and 99999 at 15000.
  ConfigDlg dlg(&bad, "/tmp", "*ALL*");
  EXPECT_TRUE(dlg.valueLabel(ConfigDlg::kDatagram)->text().contains("8680"));
  EXPECT_TRUE(dlg.valueLabel(ConfigDlg::kBackground)->text().contains("Gray (-70%)"));
  EXPECT_TRUE(dlg.valueLabel(ConfigDlg::kPerformance)->text().contains("15000"));
}

TEST_F(Options, CancelLeavesTheWindowsSettingsUnchanged) {
  ClearStore();
  decktest::Cameras(1);
  MainWindow w;
  w.ReadGlobalSettings();
  // Writing once puts the complete set of settings into the file. After that, any difference
  // between the two readings comes from the dialog.
  w.WriteGlobalSettings();
  const QByteArray before = [] {
    QFile f(decktest::SettingsFile());
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  QTimer::singleShot(0, [] {
    auto* dlg = qobject_cast<ConfigDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, dlg);
    // The background is changed first so that Cancel has something to discard. A dialog that
    // applied its changes at once would fail on the window's background or on the file's bytes.
    QTest::mouseClick(dlg->plusButton(ConfigDlg::kBackground), Qt::LeftButton);
    QTest::mouseClick(dlg->cancelButton(), Qt::LeftButton);
  });
  w.GeneralOptionsApp();
  EXPECT_EQ(0, w.background());
  QFile f(decktest::SettingsFile());
  f.open(QIODevice::ReadOnly);
  EXPECT_EQ(before, f.readAll());
}

// ---- Address dialog ----

TEST(DeckAddress, InvalidTextsKeepTheDialogOpen) {
  struct Case { const char* addr; const char* mask; };
  // One case for each kind of mistake: a part above 255, a mask with three parts, letters, and an
  // address with three parts. A bad mask is refused like a bad address, with the same message.
  const Case bad[] = {{"10.0.0.300", "255.255.255.0"}, {"10.0.0.7", "255.255.255"}, {"abc", "255.255.255.0"},
                      {"10.0.0", "255.255.255.0"}};
  for (const Case& k : bad) {
    CamIPAddress dlg(0x0A000002, 0x0A000007, 0xFFFFFF00);
    dlg.show();
    dlg.addressEdit()->setText(k.addr);
    dlg.maskEdit()->setText(k.mask);
    zrtest::ClearMessages();
    QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    ASSERT_EQ(1, zrtest::Messages().size()) << k.addr;
    EXPECT_EQ("Invalid IP Address.", zrtest::Messages()[0].request.text);
    EXPECT_TRUE(dlg.isVisible()) << k.addr << " " << k.mask;
    EXPECT_NE(QDialog::Accepted, dlg.result());
  }
  CamIPAddress dlg(0x0A000002, 0x0A000007, 0xFFFFFF00);
  dlg.show();
  dlg.addressEdit()->setText("192.168.10.44");
  dlg.maskEdit()->setText("255.255.0.0");
  QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
  EXPECT_EQ(QDialog::Accepted, dlg.result());
  // The four parts from the highest byte down: 192 is C0, 168 is A8, 10 is 0A and 44 is 2C.
  EXPECT_EQ(0xC0A80A2Cu, dlg.m_newAddress);
  EXPECT_EQ(0xFFFF0000u, dlg.m_newMask);

  CamIPAddress cancel(1, 2, 3);
  cancel.show();
  cancel.addressEdit()->setText("1.2.3.4");
  QTest::mouseClick(cancel.cancelButton(), Qt::LeftButton);
  EXPECT_EQ(QDialog::Rejected, cancel.result());
  // The text typed was a valid address, yet after Cancel the result is still 0. Callers must look
  // at the dialog's result before they use it.
  EXPECT_EQ(0u, cancel.m_newAddress);
}

// ---- Camera tile and information ----

TEST(DeckCameraInfo, TableShowsTheRecordAndTakesEdits) {
  _ZR_ENUMITEM r = decktest::Record(1);
  r.CamIpAddress = 0x0A000005;
  r.CamNetmask = 0xFFFFFF00;
  // The second argument tells whether the camera is open. With false the address and mask can be
  // edited, with true only the name can, as the last checks of this test show.
  CamInfoDlg dlg(&r, false);
  QTableWidget* t = dlg.table();
  ASSERT_EQ(13, t->rowCount());
  EXPECT_EQ("1 us", t->item(9, 1)->text());
  EXPECT_EQ("33.33 MHz", t->item(10, 1)->text());
  EXPECT_EQ("2 (C)", t->item(6, 1)->text());
  EXPECT_EQ("120.150.7", t->item(7, 1)->text());
  EXPECT_EQ("10.0.0.5", t->item(1, 1)->text());
  // A change of letter case only is no rename; a bad address is ignored.
  t->item(0, 1)->setText("CAM1");
  t->item(1, 1)->setText("10.0.0");
  // ExitInfo compares the table with the record and sets the change flags. It can run more than
  // once on one dialog, and the edits made after it are picked up by reject below.
  dlg.ExitInfo();
  EXPECT_FALSE(dlg.NameChanged());
  EXPECT_FALSE(dlg.IPAddressChanged());
  EXPECT_EQ(0x0A000005u, r.CamIpAddress);
  // The name is cut to 127 characters so that the terminator still fits into the record.
  t->item(0, 1)->setText(QString(200, 'x'));
  t->item(2, 1)->setText("255.255.0.0");
  dlg.reject();
  EXPECT_TRUE(dlg.NameChanged());
  // The address text was left at an invalid value and only the mask is new, but that is enough to
  // count as a change. The new address then equals the present one, because address and mask are
  // handed over together.
  EXPECT_TRUE(dlg.IPAddressChanged());
  EXPECT_EQ(127u, std::strlen(r.Name));
  // The typed mask waits for the camera to accept it; the record keeps the camera's.
  EXPECT_EQ(0xFFFFFF00u, r.CamNetmask);
  EXPECT_EQ(0xFFFF0000u, dlg.NewNetmask());
  EXPECT_EQ(0x0A000005u, dlg.NewIPAddress());

  // A record whose name fills its whole field (no terminator) is read no further than it.
  std::memset(r.Name, 'a', sizeof r.Name);
  CamInfoDlg full(&r, false);
  full.ExitInfo();
  EXPECT_FALSE(full.NameChanged());
  EXPECT_FALSE(full.IPAddressChanged());

  r.MinExposure = 900;
  CamInfoDlg open(&r, true);
  // Below one microsecond the value is shown in nanoseconds, so 900 is not rounded to 0 or 1 us.
  EXPECT_EQ("900 ns", open.table()->item(9, 1)->text());
  EXPECT_FALSE(open.table()->item(1, 1)->flags() & Qt::ItemIsEditable);
  EXPECT_FALSE(open.table()->item(2, 1)->flags() & Qt::ItemIsEditable);
  EXPECT_TRUE(open.table()->item(0, 1)->flags() & Qt::ItemIsEditable);
}

TEST(DeckCameraInfo, TilePicturesTextAndButtons) {
  EXPECT_EQ(":/res/camera-k.png", CamLabel::PictureFor(22, 0));
  EXPECT_EQ(":/res/camera-uq.png", CamLabel::PictureFor(30, 0));
  // For this type the flags choose the picture, and 0x8 takes precedence: with both flags set the
  // result is the pnq picture, with 0x4 alone pn and with neither pm.
  EXPECT_EQ(":/res/camera-pnq.png", CamLabel::PictureFor(18, 0x8 | 0x4));
  EXPECT_EQ(":/res/camera-pn.png", CamLabel::PictureFor(18, 0x4));
  EXPECT_EQ(":/res/camera-pm.png", CamLabel::PictureFor(18, 0));
  _ZR_ENUMITEM r = decktest::Record(3);
  CamLabel tile(&r, false);
  EXPECT_EQ(nullptr, tile.button3D());
  // A tile made without the 3D button must still answer this question, so the missing button
  // counts as not selected.
  EXPECT_FALSE(tile.is3DSelected());
  EXPECT_TRUE(tile.textLabel()->text().contains("<b>Cam3</b>"));
  EXPECT_TRUE(tile.textLabel()->text().contains("USB 2.0"));
  r.LinkType = ZR_LINK_ETHERNET;
  r.NewDesign = 0;
  // This tile is made with a 3D button, but the unusable address hides it together with the
  // information button. The button exists all the same, so the calls below can use it.
  CamLabel bad(&r, true);
  EXPECT_TRUE(bad.textLabel()->text().contains("INVALID IP ADDRESS!!!"));
  EXPECT_TRUE(bad.infoButton()->isHidden());
  EXPECT_TRUE(bad.button3D()->isHidden());
  bad.resetButton()->setChecked(true);
  bad.button3D()->setChecked(true);
  // Selection is read from the button's checked state and not from its visibility, so a hidden
  // button can still count. ResetControls is what clears both.
  EXPECT_TRUE(bad.isResetSelected());
  EXPECT_TRUE(bad.is3DSelected());
  bad.ResetControls();
  EXPECT_FALSE(bad.isResetSelected());
  EXPECT_FALSE(bad.is3DSelected());
}

// ---- Memory and sequence dialogs ----

TEST(DeckMemory, ClosingWithoutAChoiceKeepsTheRecordings) {
  {
    MemoryOptDlg dlg(true);
    dlg.show();
    QTest::keyClick(&dlg, Qt::Key_Escape);
    // Escape ends the dialog without any option button, so the option must already have its
    // harmless value when the dialog opens. The other blocks check the same for close and for the
    // Return key.
    EXPECT_EQ(MemoryOptDlg::kReturn, dlg.selectedOption());
  }
  {
    MemoryOptDlg dlg(true);
    dlg.show();
    dlg.close();
    EXPECT_EQ(MemoryOptDlg::kReturn, dlg.selectedOption());
  }
  {
    MemoryOptDlg dlg(true);
    dlg.show();
    QTest::keyClick(&dlg, Qt::Key_Return);  // no button takes the default
    EXPECT_EQ(MemoryOptDlg::kReturn, dlg.selectedOption());
    // The dialog survived the Return key, so the same one can now take a real choice, which also
    // ends it with result 1.
    QTest::mouseClick(dlg.option1(), Qt::LeftButton);
    EXPECT_EQ(MemoryOptDlg::kFormat, dlg.selectedOption());
    EXPECT_EQ(1, dlg.result());
  }
  MemoryOptDlg other(false);
  EXPECT_EQ("View recorded images or save them", other.option2()->text());
  EXPECT_EQ("Return to the previous view and save images", MemoryOptDlg(true).option2()->text());
}

TEST(DeckMemory, SequenceInformationTexts) {
  struct Case { int frames, pre, fps; const char* time; const char* delay; };
  // The time is frames divided by fps with three significant digits: 1234 / 1000 = 1.234 reads
  // 1.23, and 2000000 / 1000 = 2000 turns into 2e+03. The delay does the same with the images
  // before the trigger, 100 / 500 = 0.2. At 0 fps there is no division and a dash takes the place
  // of the number.
  const Case cases[] = {{1000, 100, 500, "2 s (1000 images)", "0.2 s (100 images)"},
                        {1234, 0, 1000, "1.23 s (1234 images)", "0 s (0 images)"},
                        {2000000, 10, 1000, "2e+03 s (2000000 images)", "0.01 s (10 images)"},
                        {50, 5, 0, "- s (50 images)", "- s (5 images)"}};
  for (const Case& k : cases) {
    _ACQ_INFO info{k.frames, k.pre, k.fps, 250, 640, 480, 8};
    InfoDlg dlg(&info);
    EXPECT_EQ(k.time, dlg.table()->item(0, 1)->text().toStdString());
    EXPECT_EQ(k.delay, dlg.table()->item(1, 1)->text().toStdString());
    EXPECT_EQ("640 x 480", dlg.table()->item(2, 1)->text());
    EXPECT_EQ("8 bit", dlg.table()->item(3, 1)->text());
    EXPECT_EQ(QString("250 \u00b5s"), dlg.table()->item(5, 1)->text());
  }
}

// The two columns of both information tables fill the table's width: no empty band at the
// right, and every value whole.
TEST(DeckMemory, InformationTablesFillTheirWidth) {
  _ACQ_INFO info{1000, 100, 500, 250, 640, 480, 8};
  InfoDlg seq(&info);
  _ZR_ENUMITEM r = decktest::Record(1);
  CamInfoDlg cam(&r, false);
  for (QTableWidget* t : {seq.table(), cam.table()}) {
    // The window is shown first because the viewport has its final width only after the layout has
    // run.
    t->window()->show();
    const int used = t->columnWidth(0) + t->columnWidth(1);
    EXPECT_EQ(t->viewport()->width(), used) << t->window()->objectName().toStdString();
    const QFontMetrics fm(t->font());
    for (int row = 0; row < t->rowCount(); ++row) {
      // A row may have no item in the value column, and then there is no text to measure.
      if (t->item(row, 1)) {
        EXPECT_LE(fm.horizontalAdvance(t->item(row, 1)->text()), t->columnWidth(1))
            << t->item(row, 1)->text().toStdString();
      }
    }
    t->window()->hide();
  }
}

// ---- Touch without a keyboard or a title bar ----

// The button that closes a dialog is within reach of a finger: shown, inside the dialog, clear
// of the table, and large enough.
void ExpectCloseButtonReachable(QDialog& dlg, QPushButton* b, QWidget* table) {
  // A fatal check returns from this helper only, and the calling test goes on. The button and the
  // table must be direct children of the dialog, as their geometries are compared with the
  // dialog's own rectangle.
  ASSERT_NE(nullptr, b);
  EXPECT_TRUE(b->isVisible());
  EXPECT_TRUE(dlg.rect().contains(b->geometry())) << dlg.objectName().toStdString();
  if (table) {
    EXPECT_FALSE(table->geometry().intersects(b->geometry())) << dlg.objectName().toStdString();
  }
  EXPECT_GE(b->height(), 40);
  EXPECT_GE(b->width(), 80);
  EXPECT_EQ("Close", b->text());
}

TEST(DeckTouch, InformationDialogsCloseByTouch) {
  _ACQ_INFO info{1000, 100, 500, 250, 640, 480, 8};
  InfoDlg seq(&info);
  seq.show();
  ExpectCloseButtonReachable(seq, seq.closeButton(), seq.table());
  QTest::mouseClick(seq.closeButton(), Qt::LeftButton);
  EXPECT_FALSE(seq.isVisible());

  // Closing by touch keeps the edits, as every other way of closing does.
  _ZR_ENUMITEM r = decktest::Record(1);
  CamInfoDlg cam(&r, false);
  cam.show();
  ExpectCloseButtonReachable(cam, cam.closeButton(), cam.table());
  cam.table()->item(0, 1)->setText("Bench A");
  QTest::mouseClick(cam.closeButton(), Qt::LeftButton);
  EXPECT_FALSE(cam.isVisible());
  EXPECT_EQ(1, cam.result());
  EXPECT_TRUE(cam.NameChanged());
  EXPECT_STREQ("Bench A", r.Name);
}

// ---- The window with cameras ----

struct Window : ::testing::Test {
  // Every test of this group starts with an empty store, two cameras and no recorded messages, so
  // message counts in the tests begin at zero. Store values a test needs are written after this
  // has run.
  void SetUp() override {
    ClearStore();
    decktest::Cameras(2);
    zrtest::ClearMessages();
  }
};

TEST_F(Window, EnumerateOpenLivePreviewAndExitWithArmedCameraAsks) {
  auto w = std::make_unique<MainWindow>();
  w->ReadGlobalSettings();
  w->EnumerateCameras();
  ASSERT_EQ(2, w->cameraTilesCount());
  ASSERT_NE(nullptr, w->cameraTile(1)->button3D());
  QSignalSpy opened(w->cameraTile(0), &QPushLabel::clicked);
  // The signal is emitted directly and handled before the emit returns, so the camera is already
  // open and armed in the next line without waiting.
  emit w->cameraTile(0)->clicked();
  ASSERT_TRUE(w->isRunning());
  EXPECT_TRUE(w->statusLabel()->text().endsWith("Armed")) << w->statusLabel()->text().toStdString();
  EXPECT_TRUE(w->worker().isRunning());
  EXPECT_EQ(20, w->worker().period());
  // Live images arrive from the worker (armed: the running recording's preview).
  ASSERT_TRUE(WaitFor([&] { return w->refreshedImages() >= 3; }, 5000));
  // ExitThread returns only when the worker has stopped, so the recorded calls no longer grow
  // while they are counted.
  w->worker().ExitThread();
  EXPECT_FALSE(w->worker().isRunning());
  EXPECT_GE(CountCalls("ZrMemoryPreview"), 3u);
  // Two cameras are listed, but only the tapped one is started, and only once.
  EXPECT_EQ(std::vector<int>{0}, fake::CallsOf("ZrMemoryStartGrab"));

  // Exit through the system menu: the question comes first; No still closes and unloads.
  w->worker().StartThread(false, true, 20);
  zrtest::QueueAnswer(QMessageBox::No);
  // Clearing the calls limits the counts below to what the exit does, without the start calls made
  // earlier.
  fake::ClearCalls();
  w->EditSystem();
  ASSERT_NE(nullptr, w->systemMenu());
  EXPECT_TRUE(w->systemMenu()->isVisibleTo(w.get()));
  emit w->systemMenu()->buttonClicked(4);
  ASSERT_EQ(1, zrtest::Messages().size());
  EXPECT_EQ("The camera is armed. Stop the camera before exit?", zrtest::Messages()[0].request.text);
  EXPECT_EQ(QMessageBox::No, zrtest::Messages()[0].request.defaultButton);
  EXPECT_FALSE(w->worker().isRunning());
  // No means that the recording goes on in the camera: it is closed and the driver unloaded
  // without a stop being sent.
  EXPECT_EQ(0u, CountCalls("ZrMemoryStopGrab"));
  EXPECT_EQ(1u, CountCalls("ZrCloseCamera"));
  EXPECT_EQ(1u, CountCalls("ZrUnloadDriver"));
  const auto calls = fake::Calls();
  // The counts above have shown that both calls are present, so neither search ends at the end of
  // the list, and comparing the two positions gives the order of the calls.
  const auto close = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.second == "ZrCloseCamera"; });
  const auto unload = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.second == "ZrUnloadDriver"; });
  EXPECT_LT(close, unload);
  // The window has already unloaded the driver in its exit path. Its destructor must notice that
  // and not unload it again.
  w.reset();
  EXPECT_EQ(1u, CountCalls("ZrUnloadDriver"));  // once only
}

TEST_F(Window, ExitAnsweredYesStopsThePair) {
  MainWindow w;
  w.ReadGlobalSettings();
  w.EnumerateCameras();
  // The partner is marked before the first tile is tapped, because the tap is what opens the
  // cameras and reads the mark. This makes two open cameras instead of one.
  w.cameraTile(1)->button3D()->setChecked(true);
  emit w.cameraTile(0)->clicked();
  ASSERT_EQ(2, w.manager().openCamerasCount());
  ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() >= 2; }, 5000));
  zrtest::QueueAnswer(QMessageBox::Yes);
  w.close();
  ASSERT_EQ(1, zrtest::Messages().size());
  EXPECT_EQ("The cameras are armed. Stop the cameras before exit?", zrtest::Messages()[0].request.text);
  // Both cameras are stopped and closed, in the order of their indexes, and the single answer
  // covers the pair.
  EXPECT_EQ((std::vector<int>{0, 1}), fake::CallsOf("ZrMemoryStopGrab"));
  EXPECT_EQ((std::vector<int>{0, 1}), fake::CallsOf("ZrCloseCamera"));
}

TEST_F(Window, PausedCameraExitsWithoutAQuestion) {
  MainWindow w;
  w.ReadGlobalSettings();
  w.EnumerateCameras();
  emit w.cameraTile(0)->clicked();
  w.StopRestartCamera();  // pause
  EXPECT_FALSE(w.isRunning());
  EXPECT_FALSE(w.worker().isRunning());
  EXPECT_TRUE(w.statusLabel()->text().endsWith("Idle"));
  w.close();
  EXPECT_TRUE(zrtest::Messages().isEmpty());
  EXPECT_EQ(1u, CountCalls("ZrCloseCamera"));
}

TEST_F(Window, ARecordEndQueuedAfterCloseIsDropped) {
  MainWindow w;
  w.ReadGlobalSettings();
  w.EnumerateCameras();
  emit w.cameraTile(0)->clicked();
  // The pointer is kept on purpose past the closing of the camera. It plays the part of a signal
  // that was queued while the camera was open and is delivered afterwards.
  void* cam = w.manager().camera(0);
  w.worker().ExitThread();
  zrtest::QueueAnswer(QMessageBox::Yes);
  w.GotoLeft();
  EXPECT_EQ(0, w.manager().openCamerasCount());
  w.EndRecording(cam);  // must not touch the closed camera
  w.Notification(cam, 0, 0);
  // Neither late call had an effect: the window still shows the camera list with its two tiles.
  EXPECT_EQ(2, w.cameraTilesCount());
  EXPECT_TRUE(w.cameraTile(0)->isVisibleTo(&w));
}

TEST_F(Window, OptionsWithoutCameraReenumerateAndApply) {
  MainWindow w;
  w.ReadGlobalSettings();
  fake::ClearLog();
  QTimer::singleShot(0, [] {
    auto* dlg = qobject_cast<ConfigDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, dlg);
    QTest::mouseClick(dlg->plusButton(ConfigDlg::kBackground), Qt::LeftButton);
    QTest::mouseClick(dlg->plusButton(ConfigDlg::kTrace), Qt::LeftButton);
    QTest::mouseClick(dlg->okButton(), Qt::LeftButton);
  });
  w.GeneralOptionsApp();
  EXPECT_EQ(1, w.background());
  EXPECT_TRUE(w.styleSheet().contains("#181818"));
  // The test itself has not enumerated before, so the two tiles can only come from accepting the
  // options.
  EXPECT_EQ(2, w.cameraTilesCount());  // enumerated again
  EXPECT_EQ(1, QSettings("KVN", "HX").value("Settings/Trace").toInt());
  EXPECT_EQ(1, QSettings("KVN", "HX").value("Settings/Background").toInt());
}

TEST_F(Window, JpegAndTabletOptimisationExcludeEachOther) {
  MainWindow w;
  w.ReadGlobalSettings();
  w.EnumerateCameras();
  emit w.cameraTile(0)->clicked();
  // With the worker stopped, the log is filled by this thread alone while the two selections are
  // made.
  w.worker().ExitThread();
  fake::ClearLog();
  // The optimisation is on by default in an empty store, so choosing JPEG has something to turn
  // off. The next call goes the other way and must write the JPEG parameter back to 0.
  w.SelectJpeg(1);
  EXPECT_EQ(0, w.optimizeForTablet());
  w.SelectOptimization(1);
  EXPECT_EQ(1, w.optimizeForTablet());
  const std::string jpeg = std::to_string(int(ZR_PARAM_JPEG));
  std::vector<std::string> sets;
  for (const auto& l : fake::Log())
    if (l.rfind("set " + jpeg + "=", 0) == 0) sets.push_back(l);
  // The filter keeps only writes of the JPEG parameter, and the whole list is compared, so a
  // repeated or extra write fails as well as a missing one.
  EXPECT_EQ((std::vector<std::string>{"set " + jpeg + "=1", "set " + jpeg + "=0"}), sets);
  zrtest::QueueAnswer(QMessageBox::No);
}

TEST_F(Window, MissingDownloadFolderWarnsThenOpensTheOptions) {
  QSettings("KVN", "HX").setValue("Settings/DownloadFolder", zrtest::TestHome() + "/no/such/folder");
  MainWindow w;
  w.ReadGlobalSettings();
  bool optionsShown = false;
  CancelOptionsWhenShown(optionsShown);
  w.ShowMainWindow();
  ASSERT_EQ(1, zrtest::Messages().size());
  EXPECT_TRUE(zrtest::Messages()[0].request.text.startsWith("The default download folder is unavailable."));
  // The kind tells the sort of message box: 2 goes with this warning, while other tests here
  // expect 0 for failures and 1 for a success.
  EXPECT_EQ(2, zrtest::Messages()[0].request.kind);
  EXPECT_TRUE(optionsShown);
}

// A download folder that is missing when the console starts or when a camera is tapped: the
// console's own folder under the home folder is made again; another folder (a disk not
// mounted) is not made in its place, and the operator is told, at the start and when a camera
// is opened. The camera opens either way.
TEST_F(Window, AMissingDownloadFolderIsMadeAgainOrTheOperatorIsTold) {
  const QString warning = "The default download folder is unavailable. Please open the Options window and select a "
                          "valid folder to download the images.";
  struct Case {
    const char* name;
    bool defaultFolder;  // the console's own folder, else one elsewhere
    bool goneAtStart;    // missing before the start, else removed after it
  };
  // Two kinds of folder times two moments of loss. Only a folder elsewhere that is already gone at
  // the start brings up the warning and the options at the start, but both cases elsewhere bring
  // the warning at the tap.
  for (const Case& c : {Case{"default, missing at start", true, true}, Case{"default, removed later", true, false},
                        Case{"elsewhere, missing at start", false, true}, Case{"elsewhere, removed later", false, false}}) {
    SCOPED_TRACE(c.name);
    // The fixture prepares one test and not each pass of the loop, so its steps are repeated here.
    // Otherwise a case would see the store and messages of the one before.
    ClearStore();
    decktest::Cameras(2);
    zrtest::ClearMessages();
    const QString folder = c.defaultFolder ? QDir::cleanPath(QDir::homePath() + "/KVN/Download")
                                           : zrtest::TestHome() + "/usbdisk/Download";
    QDir().mkpath(folder);
    QSettings("KVN", "HX").setValue("Settings/DownloadFolder", folder);
    if (c.goneAtStart) QDir(folder).removeRecursively();
    MainWindow w;
    w.ReadGlobalSettings();
    // The start: the options dialog, when it comes, is left with Cancel.
    bool optionsShown = false;
    CancelOptionsWhenShown(optionsShown);
    w.ShowMainWindow();
    // When no dialog came up, the zero timer is still pending. It is run here, while its flag
    // exists, and so cannot fire later into a flag that has gone or close another dialog.
    QApplication::processEvents();
    const bool told = !c.defaultFolder && c.goneAtStart;
    ASSERT_EQ(told ? 1 : 0, zrtest::Messages().size());
    EXPECT_EQ(told, optionsShown);
    if (!c.goneAtStart) QDir(folder).removeRecursively();
    zrtest::ClearMessages();

    // A tap on a camera: made again, or the warning; then the camera opens and is armed.
    w.EnumerateCameras();
    ASSERT_EQ(2, w.cameraTilesCount());
    emit w.cameraTile(0)->clicked();
    // After the tap the folder exists exactly when it is the console's own.
    EXPECT_EQ(c.defaultFolder, QFileInfo(folder).isDir());
    if (c.defaultFolder) {
      EXPECT_TRUE(zrtest::Messages().isEmpty()) << zrtest::Messages()[0].request.text.toStdString();
    } else {
      ASSERT_EQ(1, zrtest::Messages().size());
      EXPECT_EQ(warning, zrtest::Messages()[0].request.text);
      EXPECT_EQ(2, zrtest::Messages()[0].request.kind);
    }
    EXPECT_EQ(1, w.manager().openCamerasCount());
    EXPECT_TRUE(w.isRunning());
    EXPECT_TRUE(w.statusLabel()->text().endsWith("Armed")) << w.statusLabel()->text().toStdString();
    w.worker().ExitThread();
    zrtest::QueueAnswer(QMessageBox::Yes);
    w.close();
  }
}

TEST_F(Window, TheListTakesATypedAddressOnlyWhenTheCameraAcceptsIt) {
  _ZR_ENUMITEM r = decktest::Record(1);
  r.LinkType = ZR_LINK_ETHERNET;
  r.NewDesign = 1;
  r.CamIpAddress = 0x0A000005;
  r.CamNetmask = 0xFFFFFF00;
  fake::S().enumItems = {r};
  MainWindow w;
  w.ReadGlobalSettings();
  w.EnumerateCameras();
  ASSERT_EQ(1, w.cameraTilesCount());
  auto typeAddress = [&](const char* address) {
    // The pointer to the text is copied into the inner function. This is enough because the texts
    // passed are literals, which last as long as the program.
    QTimer::singleShot(0, [address] {
      auto* dlg = qobject_cast<CamInfoDlg*>(QApplication::activeModalWidget());
      ASSERT_NE(nullptr, dlg);
      dlg->table()->item(1, 1)->setText(address);
      // Leaving by reject still hands over the edits, as the table test above shows, so this
      // counts as a real change of address.
      dlg->reject();
    });
    emit w.cameraTile(0)->infoClicked();
  };
  // Refused: the list keeps the camera's address, and the operator is told.
  fake::S().addressResult = ZR_ERROR_TIMEOUT;
  typeAddress("10.0.0.77");
  ASSERT_EQ(1, zrtest::Messages().size());
  EXPECT_EQ("Unable to update the camera IP Address.", zrtest::Messages()[0].request.text);
  EXPECT_EQ(0x0A000005u, w.manager().enumItem(0)->CamIpAddress);
  EXPECT_NE(0u, fake::LogCount("address " + std::to_string(0x0A00004Du) + " " + std::to_string(0xFFFFFF00u)));
  // Accepted: the camera is asked for the typed address and the list is read again.
  fake::S().addressResult = 0;
  // The scripted list is changed by hand, so the new address can reach the window only by a fresh
  // enumeration.
  fake::S().enumItems[0].CamIpAddress = 0x0A00004D;  // what the camera answers with now
  zrtest::ClearMessages();
  typeAddress("10.0.0.77");
  EXPECT_EQ(0, zrtest::Messages().size());
  EXPECT_EQ(0x0A00004Du, w.manager().enumItem(0)->CamIpAddress);
}

// A name typed for the open camera: the camera's record, the status line and the camera keep
// it only when the camera takes it; a refused name gives way to the old one, and the operator
// is told.
TEST_F(Window, TheOpenCameraTakesATypedNameOnlyWhenTheCameraAcceptsIt) {
  struct Case {
    const char* name;
    int nameResult;  // the camera's answer to the new name
  };
  for (const Case& c : {Case{"refused", ZR_ERROR_TIMEOUT}, Case{"accepted", 0}}) {
    SCOPED_TRACE(c.name);
    ClearStore();
    decktest::Cameras(2);
    zrtest::ClearMessages();
    MainWindow w;
    w.ReadGlobalSettings();
    w.EnumerateCameras();
    ASSERT_EQ(2, w.cameraTilesCount());
    emit w.cameraTile(0)->clicked();
    ASSERT_EQ(1, w.manager().openCamerasCount());
    ASSERT_TRUE(w.isRunning());
    ASSERT_TRUE(zrtest::Messages().isEmpty()) << zrtest::Messages()[0].request.text.toStdString();
    fake::S().nameResult = c.nameResult;
    QTimer::singleShot(0, [] {
      auto* dlg = qobject_cast<CamInfoDlg*>(QApplication::activeModalWidget());
      ASSERT_NE(nullptr, dlg);
      dlg->table()->item(0, 1)->setText("Bench A");
      QTest::mouseClick(dlg->closeButton(), Qt::LeftButton);
    });
    w.InfoCamera();
    // The request goes to the driver once in both cases. Only its answer decides what the record
    // and the status line show.
    EXPECT_EQ(1u, fake::LogCount("name Bench A"));
    const bool taken = c.nameResult == 0;
    const char* shown = taken ? "Bench A" : "Cam1";
    EXPECT_STREQ(shown, w.manager().camera(0)->GetInfo()->Name);
    // The scripted camera's own name stays empty after a refusal, so the window has not tried to
    // write the old name back.
    EXPECT_EQ(taken ? "Bench A" : "", fake::S().name);
    if (taken) {
      EXPECT_TRUE(zrtest::Messages().isEmpty()) << zrtest::Messages()[0].request.text.toStdString();
    } else {
      ASSERT_EQ(1, zrtest::Messages().size());
      EXPECT_EQ("Unable to update the camera name.", zrtest::Messages()[0].request.text);
      EXPECT_EQ(0, zrtest::Messages()[0].request.kind);
    }
    // The status line names the camera by the name it holds.
    QTest::mouseClick(w.pauseButton(), Qt::LeftButton);
    EXPECT_FALSE(w.isRunning());
    EXPECT_TRUE(w.statusLabel()->text().startsWith(QString(shown) + " (")) << w.statusLabel()->text().toStdString();
    w.worker().ExitThread();
    w.close();
  }
}

TEST_F(Window, CameraWithUnusableAddressIsOfferedANewOne) {
  _ZR_ENUMITEM r = decktest::Record(1);
  r.LinkType = ZR_LINK_ETHERNET;
  r.NewDesign = 0;
  r.SerialNumber = 254;  // serial % 10000 % 256 equals the adapter's own last number
  r.CamIpAddress = 0xC0A80105;
  r.CamNetmask = 0xFFFFFF00;
  r.AdIpAddress = 0x0A0000FE;
  r.AdNetmask = 0xFFFFFF00;
  fake::S().enumItems = {r};
  MainWindow w;
  w.ReadGlobalSettings();
  w.EnumerateCameras();
  ASSERT_EQ(1, w.cameraTilesCount());
  // The texts are copied out because the dialog is gone when the tap returns. They are checked
  // afterwards, outside its modal loop.
  QString proposed, mask, current;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<CamIPAddress*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, dlg);
    proposed = dlg->addressEdit()->text();
    mask = dlg->maskEdit()->text();
    current = dlg->findChild<QLabel*>("CurrAddVal")->text();
    QTest::mouseClick(dlg->cancelButton(), Qt::LeftButton);
  });
  emit w.cameraTile(0)->clicked();
  ASSERT_EQ(1, zrtest::Messages().size());
  EXPECT_EQ("Before opening the camera, the IP address should be changed.", zrtest::Messages()[0].request.text);
  // The proposal takes the adapter's network, 10.0.0, and a last number from the serial. That
  // would be 254, which the adapter has itself, so the next choice is 1, which avoids 255 too.
  EXPECT_EQ("10.0.0.1", proposed);
  EXPECT_EQ("255.255.255.0", mask);
  EXPECT_EQ("192.168.1.5", current);
  EXPECT_EQ(0u, CountCalls("ZrOpenCamera"));
  EXPECT_EQ(0, w.manager().openCamerasCount());
}

// ---- Worker ----

TEST_F(Window, WorkerStopsByItsFlagWhileReadsFail) {
  MainWindow w;
  w.ReadGlobalSettings();
  w.EnumerateCameras();
  emit w.cameraTile(0)->clicked();
  w.worker().ExitThread();
  // Reads that fail produce no image and no signal; the worker keeps polling and still stops.
  fake::S().previewResult = ZR_ERROR_TIMEOUT;
  const int before = w.refreshedImages();
  fake::ClearCalls();
  w.worker().StartThread(false, true, 20);
  // Three attempts show that the worker goes on after a failed read. One attempt would also be
  // seen if it gave up at once.
  ASSERT_TRUE(WaitFor([] { return fake::CallsOf("ZrMemoryPreview").size() >= 3; }, 5000));
  const auto t0 = std::chrono::steady_clock::now();
  w.worker().ExitThread();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  // Images reach the window as queued events. They are delivered here so that one sent by mistake
  // would be counted before the comparison.
  QCoreApplication::processEvents();
  EXPECT_EQ(before, w.refreshedImages());
  EXPECT_FALSE(w.worker().isRunning());
  // Restarted, images flow again.
  fake::S().previewResult = 0;
  w.worker().StartThread(false, true, 20);
  ASSERT_TRUE(WaitFor([&] { return w.refreshedImages() > before; }, 5000));
  zrtest::QueueAnswer(QMessageBox::No);
}

TEST_F(Window, StoppingDuringASlowLiveReadWaitsForThatReadOnly) {
  MainWindow w;
  w.ReadGlobalSettings();
  w.EnumerateCameras();
  emit w.cameraTile(0)->clicked();
  w.worker().ExitThread();
  fake::S().liveDelayMs = 800;  // each read waits most of its time-out
  fake::ClearCalls();
  w.worker().StartThread(false, true, 20);
  // The stop has to fall into a running read, so the first one is waited for. Its call is recorded
  // while the read is still being delayed.
  ASSERT_TRUE(WaitFor([] { return !fake::CallsOf("ZrMemoryPreview").empty(); }, 2000));
  const auto t0 = std::chrono::steady_clock::now();
  w.worker().ExitThread();
  const auto took = std::chrono::steady_clock::now() - t0;
  // One read and one period take 800 + 20 = 820 ms, which leaves room below the limit. A stop that
  // waited for a second read would need at least 1600 ms less the time already passed, and would
  // go over it.
  EXPECT_LT(took, std::chrono::milliseconds(1100));  // one read plus one period at most
  EXPECT_FALSE(w.worker().isRunning());
  fake::S().liveDelayMs = 0;
  w.close();
}

// ---- Advanced settings and calibration ----

struct Advanced : Window {
  std::unique_ptr<MainWindow> w;
  // Borrowed from the window, which drops its dialog when it is closed. A test that closes or
  // reopens the dialog must clear this pointer or fetch it again.
  AdvancedCfgDlg* dlg = nullptr;
  void SetUp() override {
    // The base steps come first, because the camera values below are set on the scripted driver
    // they prepare. All of them must be in place before the dialog is opened, which takes its
    // start values from the camera.
    Window::SetUp();
    fake::S().info[ZR_INFO_CUR_CAL] = {1, 0};
    // This value is the upper limit of its row and the sharpen value below the lower one, so the
    // limit test can press against both without moving first.
    fake::S().params[ZR_PARAM_DYNAMIC_NR] = 20;
    fake::S().params[ZR_PARAM_SHARPEN_THR] = 0;
    fake::S().params[ZR_PARAM_NOISE_RED] = 1;
    fake::S().params[ZR_PARAM_NOISE_SENS] = 1;
    fake::S().params[ZR_PARAM_NOISE_AUTO] = 0;
    fake::S().params[ZR_PARAM_NOISE_APSC] = 0;
    w = std::make_unique<MainWindow>();
    w->ReadGlobalSettings();
    w->EnumerateCameras();
    emit w->cameraTile(0)->clicked();
    w->EditAdvanced();
    dlg = w->advancedDialog();
    // A fatal failure here makes the test framework skip the test body, so the tests can use the
    // pointer without checking it again.
    ASSERT_NE(nullptr, dlg);
  }
  void TearDown() override {
    // The camera is usually still armed at this point, so an answer is ready for the question that
    // an exit can raise.
    zrtest::QueueAnswer(QMessageBox::No);
    w.reset();
  }
};

TEST_F(Advanced, ValuesStopAtTheirLimits) {
  QSignalSpy spy(dlg, &AdvancedCfgDlg::refreshAdvCfg);
  QTest::mouseClick(dlg->plusButton(AdvancedCfgDlg::kTnk), Qt::LeftButton);
  QTest::mouseClick(dlg->minusButton(AdvancedCfgDlg::kSharpen), Qt::LeftButton);
  // A tap against a limit sends no signal, so nothing is written to the camera. These values stop
  // at their ends and do not wrap as the rows of the options dialog do.
  EXPECT_EQ(0, spy.count());
  EXPECT_EQ(20, dlg->value(AdvancedCfgDlg::kTnk));
  QTest::mouseClick(dlg->minusButton(AdvancedCfgDlg::kTnk), Qt::LeftButton);
  ASSERT_EQ(1, spy.count());
  EXPECT_EQ(19, spy[0][0].toInt());
  EXPECT_FALSE(dlg->minusButton(AdvancedCfgDlg::kDenoise)->isEnabled());  // no DNR2 support
  EXPECT_EQ("<p>DENOISE<br/>N/A</p>", dlg->valueLabel(AdvancedCfgDlg::kDenoise)->text());
}

TEST_F(Advanced, KeypadEntriesAreClamped) {
  QSignalSpy spy(dlg, &AdvancedCfgDlg::refreshAdvCfg);
  TypeOnKeypad(dlg, dlg->valueLabel(AdvancedCfgDlg::kSharpen), "300");
  EXPECT_EQ(128, dlg->value(AdvancedCfgDlg::kSharpen));
  ASSERT_EQ(1, spy.count());
  // The signal carries all the values at once: position 0 is the value of the kTnk row and
  // position 3 the sharpen value, here 300 cut to 128.
  EXPECT_EQ(128, spy[0][3].toInt());
  // Without denoise support its label opens no keypad.
  QTest::mouseClick(dlg, Qt::LeftButton, {}, dlg->valueLabel(AdvancedCfgDlg::kDenoise)->geometry().center());
  // Still the one signal from the sharpen entry. A keypad would have been modal, and the click
  // above would not have returned with nobody there to close it.
  EXPECT_EQ(1, spy.count());
}

TEST_F(Advanced, TogglesFollowTheirRules) {
  QSignalSpy spy(dlg, &AdvancedCfgDlg::refreshAdvCal);
  dlg->OnCurrentPsc();  // on: factory PSC off
  EXPECT_TRUE(dlg->currentPsc());
  EXPECT_FALSE(dlg->factoryPsc());
  // This turns the factory PSC on again, so that the next step has a PSC setting to clear.
  dlg->OnFactoryPsc();
  dlg->OnFactoryBkg();  // on -> off: both PSC sets go, the PSC toggles are disabled
  EXPECT_FALSE(dlg->factoryBkg());
  EXPECT_FALSE(dlg->factoryPsc());
  EXPECT_FALSE(dlg->currentPsc());
  EXPECT_FALSE(dlg->fctPscLabel()->isEnabled());
  EXPECT_FALSE(dlg->curPscLabel()->isEnabled());
  dlg->OnCurrentBkg();
  EXPECT_TRUE(dlg->currentBkg());
  dlg->OnFactoryBkg();  // off -> on: current BKG off
  EXPECT_TRUE(dlg->factoryBkg());
  EXPECT_FALSE(dlg->currentBkg());
  // One signal for each of the five toggles, although a single toggle can change up to three
  // settings.
  ASSERT_EQ(5, spy.count());
  // Only the factory background is on at the end. Turning it on again does not bring back the PSC
  // settings that were cleared when it went off.
  EXPECT_EQ((QList<QVariant>{1, 0, 0, 0}), spy.last());
  // The window writes what the dialog reports into the camera's settings.
  w->worker().ExitThread();
  EXPECT_EQ(1u, fake::S().params[ZR_PARAM_NOISE_RED]);
  EXPECT_EQ(0u, fake::S().params[ZR_PARAM_NOISE_AUTO]);
  // The fixture started this parameter at 1, so the 0 proves that the window has written to the
  // camera.
  EXPECT_EQ(0u, fake::S().params[ZR_PARAM_NOISE_SENS]);
}

TEST_F(Advanced, CloseButtonEndsTheDialogByTouch) {
  ASSERT_TRUE(dlg->isVisible());
  ExpectCloseButtonReachable(*dlg, dlg->closeButton(), nullptr);
  // Only visible direct children are compared: their geometries share the dialog's coordinates,
  // while those of deeper widgets do not.
  for (QWidget* other : dlg->findChildren<QWidget*>())
    if (other != dlg->closeButton() && other->parentWidget() == dlg && other->isVisible()) {
      EXPECT_FALSE(other->geometry().intersects(dlg->closeButton()->geometry())) << other->objectName().toStdString();
    }
  EXPECT_TRUE(w->isLive());
  QSignalSpy restored(dlg, &AdvancedCfgDlg::restoreAdvCfg);
  QTest::mouseClick(dlg->closeButton(), Qt::LeftButton);
  EXPECT_EQ(1, restored.count());
  EXPECT_EQ(nullptr, w->advancedDialog());
  EXPECT_FALSE(w->isLive()) << "back in the armed view";
  // The window no longer has this dialog, so the fixture's pointer is cleared with it.
  dlg = nullptr;
}

TEST_F(Advanced, CalibrationReportsTheDriversResult) {
  fake::S().calibrateSteps = 4;
  QSignalSpy progress(dlg, &AdvancedCfgDlg::progressCC);
  zrtest::ClearMessages();
  zrtest::QueueAnswer(QMessageBox::Yes);
  bool stopped = true;
  // The results of all steps are combined, so one step with the worker running is enough to fail.
  // The flag starts as true and would stay so without any step. The count of four progress signals
  // rules that out.
  fake::S().onCalibrateStep = [&](int) { stopped = stopped && !w->worker().isRunning(); };
  dlg->StartCCBkgCalibration();
  // The callback refers to a local variable of this test and is removed before that variable goes
  // away.
  fake::S().onCalibrateStep = nullptr;
  EXPECT_TRUE(stopped);  // stopped for the run
  EXPECT_TRUE(w->worker().isRunning());  // and running again after it
  EXPECT_EQ(4, progress.count());
  ASSERT_EQ(2, zrtest::Messages().size());
  EXPECT_EQ("Calibration images have been successfully acquired!", zrtest::Messages()[1].request.text);
  EXPECT_EQ(1, zrtest::Messages()[1].request.kind);
  // A successful run switches to the new images. The factory background goes off with it, since
  // the two exclude each other.
  EXPECT_TRUE(dlg->currentBkg());
  EXPECT_FALSE(dlg->factoryBkg());
  // The number names the kind of run: 3 for the background, 4 for PSC and 5 for the reset.
  EXPECT_NE(0u, fake::LogCount("calibrate 3"));

  // A failed run says so, with the driver's code, and changes no toggle.
  fake::S().calibrateResult = ZR_ERROR_ABORTED;
  zrtest::ClearMessages();
  zrtest::QueueAnswer(QMessageBox::Yes);
  dlg->StartCCPscCalibration();
  ASSERT_EQ(2, zrtest::Messages().size());
  EXPECT_TRUE(zrtest::Messages()[1].request.text.startsWith("An error occured during the calibration procedure."));
  EXPECT_TRUE(zrtest::Messages()[1].request.text.contains(QString::number(int(ZR_ERROR_ABORTED))));
  EXPECT_EQ(0, zrtest::Messages()[1].request.kind);
  EXPECT_FALSE(dlg->currentPsc());

  zrtest::ClearMessages();
  dlg->ResetCCCalibration();
  ASSERT_EQ(1, zrtest::Messages().size());
  EXPECT_NE(0u, fake::LogCount("calibrate 5"));

  // Declining the question runs nothing and leaves the preview alone.
  fake::S().calibrateResult = 0;
  w->RestoreAdvancedCfg();
  ASSERT_TRUE(WaitFor([&] { return w->worker().isRunning(); }, 1000));
  w->EditAdvanced();
  // The previous dialog was closed by RestoreAdvancedCfg, so the pointer is fetched again before
  // it is used.
  dlg = w->advancedDialog();
  ASSERT_NE(nullptr, dlg);
  zrtest::ClearMessages();
  zrtest::QueueAnswer(QMessageBox::No);
  dlg->StartCCBkgCalibration();
  EXPECT_TRUE(w->worker().isRunning());
  // The question is the only message. A run would have added its result as a second one.
  EXPECT_EQ(1, zrtest::Messages().size());
}

TEST_F(Advanced, ARunningCalibrationKeepsTheDialogAndStartsNoSecondRun) {
  // Every way of closing, and every button, tried at a progress step of the run.
  fake::S().calibrateSteps = 3;
  // This pointer becomes null by itself when the dialog is deleted. The callback tests it first,
  // so a dialog destroyed during the run shows up as "closed" and is not used after its end.
  QPointer<AdvancedCfgDlg> guard(dlg);
  QSignalSpy restored(dlg, &AdvancedCfgDlg::restoreAdvCfg);
  std::vector<std::string> seen;
  fake::S().onCalibrateStep = [&](int step) {
    if (!guard) return;
    EXPECT_TRUE(dlg->isCalibrating());
    for (QPushButton* b : {dlg->acquireBkgButton(), dlg->acquirePscButton(), dlg->resetButton(),
                           dlg->plusButton(AdvancedCfgDlg::kSharpen), dlg->minusButton(AdvancedCfgDlg::kTnk)}) {
      EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
      QTest::mouseClick(b, Qt::LeftButton);
    }
    dlg->StartCCPscCalibration();  // a press queued before the buttons went off
    dlg->ResetCCCalibration();
    // Each of the three steps tries another way of closing: the Escape key, the window's close and
    // the menu entry, which closes the dialog when it is open.
    if (step == 1) QTest::keyClick(dlg, Qt::Key_Escape);
    if (step == 2) dlg->close();
    if (step == 3) w->EditAdvanced();  // the system menu's entry
    // Closing may be put off to the event queue, so the queue is emptied before the state is
    // noted.
    QCoreApplication::processEvents();
    seen.push_back(guard && dlg->isVisible() ? "open" : "closed");
  };
  zrtest::ClearMessages();
  zrtest::QueueAnswer(QMessageBox::Yes);
  dlg->StartCCBkgCalibration();
  fake::S().onCalibrateStep = nullptr;
  EXPECT_EQ((std::vector<std::string>{"open", "open", "open"}), seen);
  // One run only: one question, one result, one calibration call.
  EXPECT_EQ(1, int(fake::LogCount("calibrate 3")));
  EXPECT_EQ(0, int(fake::LogCount("calibrate 4")));
  EXPECT_EQ(0, int(fake::LogCount("calibrate 5")));
  ASSERT_EQ(2, zrtest::Messages().size());
  EXPECT_EQ("Calibration images have been successfully acquired!", zrtest::Messages()[1].request.text);
  // The minus button was clicked at each of the three steps, and the value has still not moved.
  EXPECT_EQ(20, dlg->value(AdvancedCfgDlg::kTnk));
  // The close asked for during the run is done when it has ended.
  EXPECT_EQ(1, restored.count());
  EXPECT_EQ(nullptr, w->advancedDialog());
  // A widget released with deleteLater goes only when its deferred event is delivered, which
  // processEvents does not do at this level. Sending that event here makes the deletion visible to
  // the guard.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
  ASSERT_TRUE(WaitFor([&] { return w->worker().isRunning(); }, 2000));
  EXPECT_TRUE(w->statusLabel()->text().endsWith("Armed")) << w->statusLabel()->text().toStdString();
}

TEST_F(Advanced, TheMainWindowTakesNoInputDuringARun) {
  fake::S().calibrateSteps = 2;
  QPointer<AdvancedCfgDlg> guard(dlg);
  fake::S().onCalibrateStep = [&](int) {
    // The pause button and a close of the main window would stop or close the cameras.
    ASSERT_TRUE(w->pauseButton()->isEnabled());
    // The button itself stays enabled, as checked just before, so it is not a disabled button that
    // keeps the camera running.
    QTest::mouseClick(w->pauseButton(), Qt::LeftButton);
    w->close();
    QCoreApplication::processEvents();
  };
  zrtest::QueueAnswer(QMessageBox::Yes);
  dlg->StartCCBkgCalibration();
  // The callback uses the window and must not be left for a later run, when this fixture is gone.
  fake::S().onCalibrateStep = nullptr;
  EXPECT_TRUE(guard);
  EXPECT_EQ(1, w->manager().openCamerasCount());
  EXPECT_TRUE(w->isRunning());
}

TEST_F(Advanced, AFailedCalibrationLeavesTheLiveImageRunning) {
  fake::S().calibrateSteps = 2;
  fake::S().calibrateResult = ZR_ERROR_TIMEOUT;
  zrtest::ClearMessages();
  zrtest::QueueAnswer(QMessageBox::Yes);
  dlg->StartCCBkgCalibration();
  ASSERT_EQ(2, zrtest::Messages().size());
  EXPECT_TRUE(zrtest::Messages()[1].request.text.startsWith("An error occured during the calibration procedure."));
  // The preview runs again under the dialog, in live view.
  EXPECT_TRUE(w->worker().isRunning());
  // The count is taken after the failed run, so any increase means new images and not those from
  // before the calibration.
  const int before = w->refreshedImages();
  ASSERT_TRUE(WaitFor([&] { return w->refreshedImages() > before; }, 5000));
  EXPECT_TRUE(w->statusLabel()->text().endsWith("Live")) << w->statusLabel()->text().toStdString();

  // Closing arms again; an arming the camera refuses is not shown as armed.
  fake::S().startResult = ZR_ERROR_TIMEOUT;
  zrtest::ClearMessages();
  // With the dialog open, this entry closes it, and closing goes from the live view back to
  // arming. That is the step the refused start hits.
  w->EditAdvanced();
  EXPECT_FALSE(w->statusLabel()->text().endsWith("Armed")) << w->statusLabel()->text().toStdString();
  EXPECT_TRUE(w->statusLabel()->text().endsWith("Idle")) << w->statusLabel()->text().toStdString();
  // The refusal leaves the window in the same state as a pause, with no worker running, so the
  // restart below can begin from it.
  EXPECT_FALSE(w->isRunning());
  EXPECT_FALSE(w->worker().isRunning());
  ASSERT_EQ(1, zrtest::Messages().size());
  EXPECT_TRUE(zrtest::Messages()[0].request.text.contains(QString::number(int(ZR_ERROR_TIMEOUT))));
  EXPECT_EQ(0, zrtest::Messages()[0].request.kind);
  // Pause/restart arms again once the camera accepts it.
  fake::S().startResult = 0;
  w->StopRestartCamera();
  EXPECT_TRUE(w->statusLabel()->text().endsWith("Armed"));
  EXPECT_TRUE(w->isRunning());
}

}  // namespace
