// The playback bar (touch and viewer forms) and the recording strip: handle, knob and marker
// geometry, drag limits, tool-tip and label texts, thumbnail slots and the memory text.
#include "AcquisitionWnd.h"
#include "GuiTest.h"
#include "QPlaybackWnd.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QStorageInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

namespace {

// A shown bar whose track is 24 .. 24 + W (the grid keeps 24 pixels either side).
template <typename Bar>
void Show(Bar& bar, int width) {
  // The asserts return from this helper only, so a failure here does not stop the calling test.
  // The expected pixels in the tests rest on the track width checked below: a bar of 1088 has a
  // track of 1040, 800 gives 752 and 600 gives 552.
  bar.resize(width, 80);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  ASSERT_EQ(bar.track()->x(), 24);
  ASSERT_EQ(bar.track()->width(), width - 48);
}

// geometry() is in the parent's coordinates, so the point can be sent to the bar itself as a mouse
// position. QRect rounds the centre down: a knob at x 24, 24 pixels wide, has it at 35.
QPoint Centre(QWidget* w) { return w->geometry().center(); }

TEST(PlaybackBar, StartsWithTheFullRange) {
  QPlaybackWnd bar(true);
  Show(bar, 1088);
  EXPECT_EQ(bar.minimumSize(), QSize(128, 80));
  EXPECT_EQ(bar.sliderPosition(), 0);
  EXPECT_EQ(bar.startPosition(), 0);
  EXPECT_EQ(bar.stopPosition(), 99);
  EXPECT_EQ(bar.startText()->text(), "0");
  EXPECT_EQ(bar.stopText()->text(), "99");
  EXPECT_FALSE(bar.triggerMarker()->isVisible());
  EXPECT_FALSE(bar.zeroText()->isVisible());
  const int ty = bar.track()->y();
  // The start handle lies to the left of its position and the stop handle to the right, so at full
  // range they fill the two 24-pixel margins: 0 to 23, and from 24 + 1040 = 1064. The frame and
  // the right shade end at the same pixel, as 23 + 1043 and 1063 + 3 are both 1066.
  EXPECT_EQ(bar.knob()->geometry(), QRect(24, ty - 4, 24, 64));
  EXPECT_EQ(bar.startHandle()->geometry(), QRect(0, ty, 24, 56));
  EXPECT_EQ(bar.stopHandle()->geometry(), QRect(1064, ty, 24, 56));
  EXPECT_EQ(bar.leftShade()->geometry(), QRect(24, ty, 1, 56));
  EXPECT_EQ(bar.rightShade()->geometry(), QRect(1063, ty, 3, 56));
  EXPECT_EQ(bar.rangeFrame()->geometry(), QRect(23, ty, 1043, 56));
}

TEST(PlaybackBar, RangeMarkerAndTexts) {
  QPlaybackWnd bar(true);
  Show(bar, 1088);
  // The third argument is the trigger frame and the fourth the frame rate. Texts count from the
  // trigger: 0 - 250 = -250 and 999 - 250 = 749, each divided by 1000 for the seconds.
  bar.setSliderRange(0, 999, 250, 1000);
  EXPECT_EQ(bar.startText()->text(), "-250 (-0.25 s)");
  EXPECT_EQ(bar.stopText()->text(), "749 (0.749 s)");
  EXPECT_TRUE(bar.triggerMarker()->isVisible());
  EXPECT_TRUE(bar.zeroText()->isVisible());
  EXPECT_EQ(bar.zeroText()->text(), "0");
  // Integer division drops the fraction: 260000 / 999 gives 260, so x is 284. The 8-pixel marker
  // is centred there from 280, and the zero text starts at 276.
  const int x = 24 + 1040 * 250 / 999;
  EXPECT_EQ(bar.triggerMarker()->geometry(), QRect(x - 4, bar.track()->y() + 1, 8, 54));
  EXPECT_EQ(bar.zeroText()->pos(), QPoint(x - 8, bar.startText()->y()));
  bar.setStartStopPosition(100, 500);
  // The handle's right edge marks the start position, hence the 24 taken off the track's origin.
  // Frame 100 falls at 104 on the track, so the handle stands at 104; frame 500 falls at 520,
  // which puts the stop handle at 544.
  EXPECT_EQ(bar.startHandle()->x(), 24 - 24 + 100 * 1040 / 999);
  EXPECT_EQ(bar.stopHandle()->x(), 24 + 500 * 1040 / 999);
  // No event processing comes between the resize and the checks, so a shown bar has to move its
  // parts within the resize call. With a track of 552, frame 500 is at 24 + 276 = 300 and the
  // marker at 24 + 138 - 4 = 158.
  bar.resize(600, 80);  // everything follows the track
  EXPECT_EQ(bar.stopHandle()->x(), 24 + 500 * 552 / 999);
  EXPECT_EQ(bar.triggerMarker()->x(), 24 + 552 * 250 / 999 - 4);

  // A rate of 0 drops the seconds from the texts, and a trigger of 0 hides the marker. The same
  // call also has to undo what the earlier range had shown.
  bar.setSliderRange(0, 99, 0, 0);
  EXPECT_EQ(bar.startText()->text(), "0");
  EXPECT_EQ(bar.stopText()->text(), "99");
  EXPECT_FALSE(bar.triggerMarker()->isVisible());

  QString tip;
  // With the trigger at 0 the value is written as passed, even though -250 lies outside the range
  // 0 to 999. Only the rate decides whether the seconds follow.
  bar.setSliderRange(0, 999, 0, 1000);
  bar.BuildTooltipText(tip, -250);
  EXPECT_EQ(tip, "-250 (-0.25 s)");
  bar.setSliderRange(0, 999, 0, 0);
  bar.BuildTooltipText(tip, -250);
  EXPECT_EQ(tip, "-250");
}

TEST(PlaybackBar, WithoutLabelsOnlyTheMarkerShows) {
  QPlaybackWnd bar(false);
  Show(bar, 600);
  // Trigger and rate are both set, so the constructor's false is what keeps the texts hidden here;
  // the marker does not depend on it.
  bar.setSliderRange(0, 99, 20, 30);
  EXPECT_FALSE(bar.startText()->isVisible());
  EXPECT_FALSE(bar.zeroText()->isVisible());
  EXPECT_TRUE(bar.triggerMarker()->isVisible());
}

TEST(PlaybackBar, KnobStaysBetweenTheHandles) {
  QPlaybackWnd bar(true);
  Show(bar, 1088);
  bar.setSliderRange(0, 999, 250, 1000);
  bar.setStartStopPosition(100, 500);
  // The knob scales over the track less its own width, 1040 - 24 = 1016, so that the last frame
  // brings its right edge to the end of the track. Frame 300 gives 305, hence x 329. Pending
  // events run before the knob is read.
  bar.setSliderPosition(300);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar.knob()->x(), 24 + 300 * 1016 / 999);
  // The spies are made after the position is set, so they count nothing but the drag.
  QSignalSpy moved(&bar, &QPlaybackWnd::sliderValueChanged), released(&bar, &QPlaybackWnd::sliderReleased);
  QPoint p = Centre(bar.knob());
  QTest::mousePress(&bar, Qt::LeftButton, {}, p);
  QTest::mouseMove(&bar, p + QPoint(1000, 0));
  // The knob stops with its right edge against the stop handle: 544 - 24 = 520. Turned back into a
  // frame, that is 496 * 999 / 1016 = 487, within the stop position of 500, and the tool tip shows
  // 487 - 250 = 237.
  EXPECT_EQ(bar.knob()->x(), bar.stopHandle()->x() - 24);
  ASSERT_EQ(moved.count(), 1);
  const int high = moved.last()[0].toInt();
  EXPECT_EQ(high, (544 - 24 - 24) * 999 / 1016);
  EXPECT_LE(high, bar.stopPosition());
  EXPECT_EQ(QToolTip::text(), QString("%1 (%2 s)").arg(high - 250).arg(double(high - 250) / 1000, 0, 'g', 3));
  QTest::mouseMove(&bar, p + QPoint(-1000, 0));
  EXPECT_EQ(bar.knob()->x(), bar.startHandle()->x() + 24);
  EXPECT_GE(moved.last()[0].toInt(), bar.startPosition());
  // After the release the knob is placed again from its whole frame number. At the left limit it
  // stood at 128, which is frame 102 by the same formula; frame 102 maps back to 24 + 103 = 127,
  // so it may shift by a pixel.
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, p + QPoint(-1000, 0));
  EXPECT_EQ(released.count(), 1);
  EXPECT_EQ(bar.sliderPosition(), moved.last()[0].toInt());
  EXPECT_EQ(bar.knob()->x(), 24 + bar.sliderPosition() * 1016 / 999);
}

TEST(PlaybackBar, HandlesCannotCrossTheKnob) {
  QPlaybackWnd bar(true);
  Show(bar, 1088);
  bar.setSliderRange(0, 999, 0, 0);
  bar.setStartStopPosition(100, 900);
  bar.setSliderPosition(500);
  QCoreApplication::processEvents();
  const int knobX = bar.knob()->x();

  QPoint p = Centre(bar.stopHandle());
  QTest::mousePress(&bar, Qt::LeftButton, {}, p);
  // Handles are converted over the full track of 1040, not the knob's 1016. The knob stands at
  // 532, so the stop handle halts at 556 and its position becomes 532 * 999 / 1040 = 511.
  QTest::mouseMove(&bar, p - QPoint(2000, 0));
  EXPECT_EQ(bar.stopHandle()->x(), knobX + 24);
  EXPECT_EQ(bar.stopPosition(), (knobX + 24 - 24) * 999 / 1040);
  EXPECT_EQ(QToolTip::text(), QString::number(bar.stopPosition()));
  QTest::mouseMove(&bar, p + QPoint(2000, 0));
  EXPECT_EQ(bar.stopHandle()->x(), 24 + 1040);
  EXPECT_EQ(bar.stopPosition(), 999);
  // The release comes at the old centre, far from the last move, and the right shade must still
  // show the full range: the moves set the handle, not the release point.
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, p);
  const int ty = bar.track()->y();
  EXPECT_EQ(bar.rightShade()->geometry(), QRect(1063, ty, 3, 56));

  p = Centre(bar.startHandle());
  QTest::mousePress(&bar, Qt::LeftButton, {}, p);
  // The start handle meets the knob from the other side, at 532 - 24 = 508. Dragged the other way
  // it ends at 0, one handle width before the track, which is frame 0.
  QTest::mouseMove(&bar, p + QPoint(2000, 0));
  EXPECT_EQ(bar.startHandle()->x(), knobX - 24);
  QTest::mouseMove(&bar, p - QPoint(2000, 0));
  EXPECT_EQ(bar.startHandle()->x(), 0);
  EXPECT_EQ(bar.startPosition(), 0);
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, p);
  EXPECT_EQ(bar.sliderPosition(), 500);  // handles never move the cursor
}

TEST(PlaybackBar, EmptySpanAndLongRecordings) {
  QPlaybackWnd bar(true);
  Show(bar, 1200);
  // First and last frame are equal, so the span that positions are divided by is 0. The parts must
  // then rest at the start of the track.
  bar.setSliderRange(5, 5, 0, 0);
  bar.setStartStopPosition(5, 5);
  bar.setSliderPosition(5);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar.knob()->x(), 24);
  EXPECT_EQ(bar.stopHandle()->x(), 24);
  EXPECT_EQ(bar.startHandle()->x(), 0);
  // Two million frames on a 1152-pixel track: positions scale without overflow.
  bar.setSliderRange(0, 2000000, 0, 0);
  // The wider bar matters: 2000000 * 1152 exceeds the 2147483647 a 32-bit int can hold, while a
  // track of 1040 would still fit. Frame 1000000 lands halfway, at 576.
  bar.setStartStopPosition(1000000, 2000000);
  bar.setSliderPosition(2000000);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar.knob()->x(), 24 + 1152 - 24);
  EXPECT_EQ(bar.stopHandle()->x(), 24 + 1152);
  EXPECT_EQ(bar.startHandle()->x(), 576);
}

TEST(PlaybackBar, ThumbnailSlots) {
  QPlaybackWnd bar(true);
  // The count is cut to 48, so 47 is the last slot. A label offered for slot 48 is not stored and
  // stays the caller's to delete.
  bar.setThumbsCount(60);
  EXPECT_EQ(bar.thumbsCount(), 48);
  auto* extra = new QLabel;
  bar.addThumb(48, extra);
  EXPECT_EQ(bar.thumb(48), nullptr);
  delete extra;
  QPointer<QLabel> a = new QLabel(bar.track()), b = new QLabel(bar.track());
  bar.addThumb(0, a);
  bar.addThumb(47, b);
  EXPECT_EQ(bar.thumb(0), a.data());
  // The QPointers turn null as soon as their labels are destroyed. No events run before the
  // checks, so a deferred deletion would fail here.
  bar.removeThumbs();
  EXPECT_TRUE(a.isNull());
  EXPECT_TRUE(b.isNull());
  EXPECT_EQ(bar.thumbsCount(), 0);
}

TEST(ViewerPlaybackBar, MarkerNeedsFramesAfterTheTrigger) {
  replay::QPlaybackWnd bar;
  Show(bar, 800);
  EXPECT_TRUE(bar.startText()->isVisible());
  bar.setSliderRange(0, 99, 20, 0);  // first -20, last 79
  EXPECT_TRUE(bar.triggerMarker()->isVisible());
  EXPECT_TRUE(bar.zeroText()->isVisible());
  EXPECT_EQ(bar.startText()->text(), "-20");
  // The marker needs a last frame beyond the trigger: 99 - 20 = 79 shows it, 20 - 20 = 0 hides it.
  // The touch form below gets the same range and keeps its marker.
  bar.setSliderRange(0, 20, 20, 0);  // first -20, last 0
  EXPECT_FALSE(bar.triggerMarker()->isVisible());
  EXPECT_FALSE(bar.zeroText()->isVisible());

  QPlaybackWnd touch(true);
  Show(touch, 800);
  touch.setSliderRange(0, 20, 20, 0);
  EXPECT_TRUE(touch.triggerMarker()->isVisible());
}

TEST(ViewerPlaybackBar, RemoveThumbsClearsTheCountedSlots) {
  replay::QPlaybackWnd bar;
  bar.setThumbsCount(3);
  QPointer<QLabel> t[3];
  for (int i = 0; i < 3; ++i) {
    t[i] = new QLabel(bar.track());
    bar.addThumb(i, t[i]);
  }
  QPointer<QLabel> beyond = new QLabel(bar.track());
  // Slot 5 takes a label although the count is 3. removeThumbs goes by the count, so this label
  // survives and stays reachable, with the track as its parent.
  bar.addThumb(5, beyond);
  bar.removeThumbs();
  for (auto& p : t) EXPECT_TRUE(p.isNull());
  EXPECT_FALSE(beyond.isNull());
  EXPECT_EQ(bar.thumb(5), beyond.data());
  EXPECT_EQ(bar.thumbsCount(), 0);
}

// The label has no parent; a slot that accepts it takes over its deletion.
QLabel* Thumb() { return new QLabel; }

TEST(AcquisitionStrip, SlotsCountAndSelection) {
  AcquisitionWnd strip;
  strip.resize(800, 48);
  EXPECT_EQ(strip.selectedThumb(), -1);
  EXPECT_EQ(strip.maximumHeight(), 48);
  strip.setThumbsCount(60);
  EXPECT_EQ(strip.thumbsCount(), 48);
  EXPECT_EQ(strip.selectedThumb(), -1);
  // Setting the count selects nothing, but filling a slot selects it, so the selection jumps from
  // -1 to 47.
  strip.setThumb(47, Thumb(), 1);
  EXPECT_NE(strip.thumbnail(47), nullptr);
  EXPECT_NE(strip.infoButton(47), nullptr);
  EXPECT_EQ(strip.selectedThumb(), 47);
  QLabel* refused = Thumb();
  strip.setThumb(48, refused, 1);  // no such slot; the label is the caller's still
  EXPECT_EQ(strip.thumbnail(48), nullptr);
  EXPECT_EQ(refused->parent(), nullptr);
  delete refused;
  EXPECT_EQ(strip.thumbnail(-1), nullptr);
  EXPECT_EQ(strip.infoButton(100), nullptr);
  strip.removeThumbs();
  EXPECT_EQ(strip.thumbsCount(), 0);
  EXPECT_EQ(strip.thumbnail(47), nullptr);
  EXPECT_EQ(strip.selectedThumb(), -1);
}

TEST(AcquisitionStrip, FramesLayoutAndRemoval) {
  AcquisitionWnd strip;
  strip.resize(800, 48);
  strip.setThumbsCount(3);
  strip.setThumb(0, Thumb(), 1);
  strip.setThumb(1, Thumb(), 0);
  strip.setThumb(2, Thumb(), 2);
  EXPECT_EQ(strip.selectedThumb(), 2);
  // Status 1 gives a green frame, 0 and 2 a red one. The selected slot has 2 pixels at full
  // opacity, the others 1 pixel at alpha 192. Slot 2 was filled last and is therefore selected.
  EXPECT_TRUE(strip.thumbnail(2)->styleSheet().contains("2px solid rgba(255,0,0,255)"));
  EXPECT_TRUE(strip.thumbnail(0)->styleSheet().contains("1px solid rgba(0,255,0,192)"));
  strip.selectThumb(0);
  EXPECT_TRUE(strip.thumbnail(0)->styleSheet().contains("2px solid rgba(0,255,0,255)"));
  EXPECT_EQ(strip.thumbnail(1)->styleSheet(), strip.thumbnail(2)->styleSheet());  // 2 is red as 0
  strip.setThumbStatus(1, 1);
  EXPECT_TRUE(strip.thumbnail(1)->styleSheet().contains("rgba(0,255,0,192)"));
  strip.setThumbStatus(3, 1);  // beyond the count: ignored
  for (int i = 0; i < 3; ++i) {
    // Slots repeat every 48 pixels, so slot 1 starts at 52. The info button sits 2 pixels inside
    // its thumbnail, and the label follows the last slot at 152.
    EXPECT_EQ(strip.thumbnail(i)->geometry(), QRect(4 + 48 * i, 2, 44, 44));
    EXPECT_EQ(strip.infoButton(i)->geometry(), QRect(6 + 48 * i, 4, 18, 18));
  }
  EXPECT_EQ(strip.infoLabel()->x(), 8 + 48 * 3);

  QLabel* last = strip.thumbnail(2);
  strip.selectThumb(2);
  QPointer<QLabel> gone = strip.thumbnail(1);
  // Removing slot 1 leaves two slots while the selection is still 2, equal to the new count, so it
  // drops to 1. The same rule gives 0 and finally -1 as the strip empties.
  strip.removeThumb(1);
  EXPECT_TRUE(gone.isNull());
  EXPECT_EQ(strip.thumbsCount(), 2);
  EXPECT_EQ(strip.thumbnail(1), last);  // later slots move down
  EXPECT_EQ(strip.thumbnail(2), nullptr);
  EXPECT_EQ(last->geometry(), QRect(52, 2, 44, 44));
  EXPECT_EQ(strip.selectedThumb(), 1);  // the selection that equalled the count moved back
  strip.removeThumb(1);
  EXPECT_EQ(strip.selectedThumb(), 0);
  strip.removeThumb(0);
  EXPECT_EQ(strip.thumbsCount(), 0);
  EXPECT_EQ(strip.selectedThumb(), -1);
}

TEST(AcquisitionStrip, PressAndInformationSignals) {
  AcquisitionWnd strip;
  strip.resize(800, 48);
  strip.setThumbsCount(2);
  strip.setThumb(0, Thumb(), 1);
  strip.setThumb(1, Thumb(), 0);
  strip.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
  QSignalSpy pressed(&strip, &AcquisitionWnd::acquisitionPressed), info(&strip, &AcquisitionWnd::acquisitionInfo);
  // The signal carries the slot and the position inside its thumbnail, which starts at (52, 2).
  // The point (30, 35) is clear of the info button, which covers 2 to 19 both ways.
  QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(52 + 30, 2 + 35));
  ASSERT_EQ(pressed.count(), 1);
  EXPECT_EQ(pressed[0][0].toInt(), 1);
  EXPECT_EQ(pressed[0][1].toInt(), 30);
  EXPECT_EQ(pressed[0][2].toInt(), 35);
  QTest::mouseRelease(&strip, Qt::LeftButton, {}, QPoint(52 + 30, 2 + 35));
  QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(600, 20));  // outside the thumbnails
  EXPECT_EQ(pressed.count(), 1);
  QTest::mouseClick(strip.infoButton(1), Qt::LeftButton);
  ASSERT_EQ(info.count(), 1);
  EXPECT_EQ(info[0][0].toInt(), 1);
}

TEST(AcquisitionStrip, MemoryAndDiskText) {
  // The source is static and shared by all strips. The cast to qint64 comes before the shift,
  // since 10 << 30 does not fit a 32-bit int.
  AcquisitionWnd::setFreeSpaceSource([](const QString& folder) {
    return folder == "/data" ? qint64(10) << 30 : qint64(0);
  });
  AcquisitionWnd strip;
  strip.resize(800, 48);
  QString folder = "/data";
  strip.setGeneralInfo(2048, 4096, folder);
  // The strip is not shown, so isVisible() would be false; isVisibleTo() asks whether the label
  // would appear along with it.
  EXPECT_TRUE(strip.infoLabel()->isVisibleTo(&strip));
  EXPECT_EQ(strip.infoLabel()->text(),
            "<p>Available Camera Memory<br/><font color=#FF8000>2.000 GB (50.00%)</font><br/>"
            "Total Disk Free: <font color=#FF8000>10.00 GB</p>");
  // Memory is in units of 1/1024 GB: 1000 / 1024 = 0.977. The percentage is a whole number before
  // it is formatted, so a third reads 33.00. Disk space is in bytes.
  EXPECT_EQ(AcquisitionWnd::GeneralInfoText(1000, 3000, qint64(1536) << 20).toStdString(),
            "<p>Available Camera Memory<br/><font color=#FF8000>0.977 GB (33.00%)</font><br/>"
            "Total Disk Free: <font color=#FF8000>1.50 GB</p>");
  EXPECT_TRUE(AcquisitionWnd::GeneralInfoText(5, 0, 0).contains("(0.00%)"));  // unknown total
  // The replaced source would outlive this test, so one that asks the real disk is put in for
  // whatever runs next.
  AcquisitionWnd::setFreeSpaceSource([](const QString& f) { return QStorageInfo(f).bytesAvailable(); });
}

}  // namespace
