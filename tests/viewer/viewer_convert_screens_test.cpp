// The conversion dialogs as the operator sees them, on a private Xvfb display: the save panel
// over an open recording, the batch window with recordings listed and selected, and the codec
// list of movie output.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTextDocumentFragment>
#include <QTest>

#include "GuiTest.h"
#include "Pictara.h"
#include "QPushButtonNF.h"
#include "RawBatchWnd.h"
#include "SaveToFile.h"
#include "TextFit.h"
#include "ViewerFixture.h"
#include "codecdlg.h"

using viewertest::CutTexts;
using viewertest::Folder;

namespace {
std::string Joined(const QStringList& l) { return l.join("\n").toStdString(); }
}  // namespace

TEST(ConvertScreens, SavePanelBatchWindowAndCodecList) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  QSettings("KVN", "HX").clear();
  Folder f;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(viewertest::Raw(f, QString("take%1").arg(i + 1).toStdString(), 160, 120, 30, 5, i % 2 == 1));
  {
    auto w = viewertest::Window(f.q(), 0);
    ASSERT_EQ(5, w->listedCount);
    w->OpenRawFile(1);
    ASSERT_EQ(1, w->openItem);
    QTest::mouseClick(w->convertButton, Qt::LeftButton);
    ASSERT_NE(nullptr, w->savePanel);
    QTest::mouseClick(w->savePanel->findChild<QPushButton*>("FBtn8"), Qt::LeftButton);  // MOV
    const QImage img = zrtest::CaptureWindow(w.get());
    ASSERT_FALSE(img.isNull());
    // The panel's own area is drawn (dark with grey and orange text), not left blank.
    const QRect panel(w->savePanel->mapTo(w.get(), QPoint(0, 0)), w->savePanel->size());
    EXPECT_GE(zrtest::ColourCount(img.copy(panel)), 8);
    // Its background is black: the margins beside and between its controls do not show the
    // picture under the panel, so its texts read as well over a bright frame as over a dark one.
    const QImage area = img.copy(panel);
    int shown = 0;
    for (int y = 4; y < area.height() - 4; ++y)
      for (int x : {2, 3, 4, 5, 6, area.width() - 3})
        if (qGray(area.pixel(x, y)) > 8) ++shown;
    EXPECT_EQ(0, shown);
    EXPECT_TRUE(zrtest::SaveScreenshot("save_panel", img));
    EXPECT_EQ(Joined(CutTexts(w->savePanel)), "");

    // Every codec of the list, chosen in turn, shows its name whole in the panel: all of it, or
    // its leading whole words when the library cut it, with the library's text as tool tip.
    auto* codVal = w->savePanel->findChild<QLabel*>("CodVal");
    ASSERT_NE(nullptr, codVal);
    int longNames = 0;
    for (int i = 0; i < w->savePanel->codecCount(); ++i) {
      const _CODEC_INFO& c = w->savePanel->codecs()[w->savePanel->currentCodec()];
      const QString listed = QString::fromUtf8(c.name, int(strnlen(c.name, sizeof c.name)));
      const QString shown = QTextDocumentFragment::fromHtml(codVal->text())
                                .toPlainText()
                                .replace(QChar::LineSeparator, '\n')
                                .section('\n', 1)
                                .trimmed();
      SCOPED_TRACE(listed.toStdString());
      EXPECT_FALSE(shown.isEmpty());
      EXPECT_TRUE(listed.startsWith(shown)) << shown.toStdString();
      if (listed.size() < 31) {
        EXPECT_EQ(listed.toStdString(), shown.toStdString());
      } else if (shown != listed) {
        ++longNames;
        EXPECT_EQ(' ', listed.at(shown.size()).toLatin1()) << "cut inside a word: " << shown.toStdString();
        EXPECT_EQ(listed.toStdString(), codVal->toolTip().toStdString());
      }
      EXPECT_EQ(Joined(CutTexts(w->savePanel)), "");
      QTest::mouseClick(w->savePanel->findChild<QPushButton*>("CodPl"), Qt::LeftButton);
    }
    EXPECT_GE(longNames, 1);  // libx264's name is longer than the library keeps
    for (int i = 0; i < w->savePanel->codecCount(); ++i)
      QTest::mouseClick(w->savePanel->findChild<QPushButton*>("CodMi"), Qt::LeftButton);
    EXPECT_EQ(0, w->savePanel->currentCodec());

    // The widest values a recording can give: long ranges counted from the trigger, a deep
    // colour source, a fractional frame rate.
    {
      SAVE_CFG kept{};
      w->savePanel->GetConfiguration(&kept, nullptr);
      SAVE_CFG wide = kept;
      wide.minStart = -9999999;
      wide.start = -9999999;
      wide.maxStop = 99999999;
      wide.stop = 99999999;
      wide.sourceDepth = wide.outputDepth = 36;
      wide.fps = 23.976;
      w->savePanel->SetConfiguration(&wide);
      EXPECT_EQ(Joined(CutTexts(w->savePanel)), "");
      QTest::mouseClick(w->savePanel->findChild<QPushButton*>("FBtn1"), Qt::LeftButton);  // TIFF: NONE texts
      EXPECT_EQ(Joined(CutTexts(w->savePanel)), "");
      EXPECT_TRUE(zrtest::SaveScreenshot("save_panel_wide_values", zrtest::CaptureWindow(w.get())));
      w->savePanel->SetConfiguration(&kept);
    }

    // The codec list of the panel's MOV codecs.
    ASSERT_GE(w->savePanel->codecCount(), 1);
    std::vector<_CODEC_INFO> list(w->savePanel->codecs(), w->savePanel->codecs() + w->savePanel->codecCount());
    codecdlg dlg(list.data(), int(list.size()), w->savePanel->currentCodec(), w.get());
    const QImage codecs = zrtest::CaptureWindow(&dlg);
    ASSERT_FALSE(codecs.isNull());
    EXPECT_FALSE(zrtest::IsBlank(codecs));
    EXPECT_TRUE(zrtest::SaveScreenshot("codec_list_from_save_panel", codecs));
    // Every page of the list: each entry shows whole in its row.
    for (int page = 0; page * 14 < int(list.size()); ++page) {
      SCOPED_TRACE(testing::Message() << "page " << page);
      EXPECT_EQ(Joined(CutTexts(&dlg)), "");
      for (int r = 0; r < dlg.findChild<QTableWidget*>("Table")->rowCount(); ++r) {
        const QString text = dlg.findChild<QTableWidget*>("Table")->item(r, 0)->text();
        const qsizetype dash = text.indexOf(" - ");
        if (dash < 0) continue;
        const _CODEC_INFO& c = list[size_t(text.left(dash).toInt() - 1)];
        const QString listed = QString::fromUtf8(c.name, int(strnlen(c.name, sizeof c.name)));
        const QString shown = text.mid(dash + 3);
        EXPECT_TRUE(listed == shown || (listed.startsWith(shown) && listed.at(shown.size()) == ' '))
            << "cut inside a word: " << text.toStdString();
      }
      QTest::mouseClick(dlg.findChild<QPushButton*>("BtnDn"), Qt::LeftButton);
    }
    dlg.close();

    // A conversion under way: the progress bar and Abort in the top bar.
    QTest::mouseClick(w->savePanel->findChild<QPushButton*>("FBtn1"), Qt::LeftButton);
    QImage running;
    QObject::connect(w->progressBar, &QProgressBar::valueChanged, w.get(), [&](int v) {
      if (v == 10 && running.isNull()) running = zrtest::CaptureWindow(w.get());
    });
    QTest::mouseClick(w->savePanel->findChild<QPushButton*>("Save"), Qt::LeftButton);
    ASSERT_FALSE(running.isNull());
    EXPECT_TRUE(zrtest::SaveScreenshot("save_running", running));
  }

  auto w = viewertest::Window(f.q(), 0);
  SAVE_CFG cfg{};
  std::snprintf(cfg.namePrefix, sizeof cfg.namePrefix, "Image");
  cfg.fileType = GFT_MOV;
  cfg.fps = 24;
  cfg.resetIndexes = 1;
  RawBatchWnd dlg(f.q("out"), &cfg, w->rawItems, w->listedCount, w.get());
  dlg.selected[0] = dlg.selected[2] = dlg.selected[3] = 1;
  dlg.RefreshRawList();
  dlg.RefreshConversionStatus();
  // One page: both page arrows show their disabled pictures.
  EXPECT_FALSE(dlg.findChild<QPushButton*>("SrcMi")->isEnabled());
  EXPECT_FALSE(dlg.findChild<QPushButton*>("SrcPl")->isEnabled());
  const QImage batch = zrtest::CaptureWindow(&dlg);
  ASSERT_FALSE(batch.isNull());
  EXPECT_EQ(QSize(500, 650), batch.size());
  EXPECT_GE(zrtest::ColourCount(batch), 8);
  EXPECT_TRUE(zrtest::SaveScreenshot("batch_window", batch));
  EXPECT_EQ(Joined(CutTexts(&dlg)), "");

  // A run under way: the preview of the recording, both bars and the Abort button.
  QImage running;
  QObject::connect(dlg.findChild<QProgressBar*>("Progress2"), &QProgressBar::valueChanged, &dlg, [&](int v) {
    if (v == 12 && running.isNull() && dlg.findChild<QProgressBar*>("Progress1")->value() == 2)
      running = zrtest::CaptureWindow(&dlg);
  });
  zrtest::ClearMessages();
  QTest::mouseClick(dlg.findChild<QPushButton*>("FBtn1"), Qt::LeftButton);
  QTest::mouseClick(dlg.findChild<QPushButton*>("Convert"), Qt::LeftButton);
  ASSERT_FALSE(running.isNull());
  EXPECT_TRUE(zrtest::SaveScreenshot("batch_running", running));
  ASSERT_EQ(1, zrtest::Messages().size());
  EXPECT_EQ("The raw files have been successfully converted.", zrtest::Messages()[0].request.text);
}
