// The viewer's rules that need no window: install paths, tile and title texts, thumbnail
// geometry, playback steps and the status text, the drag zones, the information rows and the
// checks that keep a deletion inside the folder of its item.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include "KVNFileSequence.h"
#include "ZirraDrv.h"

class QFontMetrics;

namespace replay {

// ---- install layout ----
// The codec list tool beside the program: "<program folder>/Vidcatalog".
QString VidcatalogPath(const QString& appDir);
// The folder of colortbl.xml: the program folder cut at its last "/" (when that is not the
// first character) with "/Resources" appended.
QString ResourcesFolder(const QString& appDir);

// ---- file pages ----
inline constexpr int kPageTiles = 24;
inline constexpr int kMaxItems = 128;
QString RawTileText(const char* name);
QString SequenceTileText(const _ZR_IMGITEM& item);
// Each line of a tile's text cut at its end, with an ellipsis, to the width the tile gives it.
QString ElideTileText(const QString& text, const QFontMetrics& fm, int width);
// The frame fitted into box x box keeping its aspect ratio; an empty frame gives an empty size.
QSize FitInto(int width, int height, int box);
QString PageText(int first, int count, int listed);

// ---- titles and status ----
QString RawTitle(const char* name, const char* model, int width, int height, int depth);
QString SequenceTitle(const _ZR_IMGITEM& item, int width, int height, int depth);
// Frames advanced per display step by speed index 0..6.
int SpeedStep(int speedIndex);
QString SpeedIcon(int speedIndex);
// broc: a RAW recording in BROC mode with sections of brocLen frames.
QString StatusText(const QString& title, int frame, int frames, int preTrigger, int rate, bool broc,
                   int brocLen);

// ---- dragging ----
inline constexpr const char* kDragMime = "application/kvn-raw-viewer";
QRect DeadZone(const QPoint& entry);
// The bin's rectangle doubled about its centre.
QRect DropZone(const QRect& bin);

// ---- file information ----
struct _ACQ_INFO {
  char name[128];
  char model[128];
  char fileType[128];
  uint8_t raw;
  int32_t frames;
  int32_t preTrigger;
  int32_t frameRate;
  int32_t playbackFrameRate;
  int32_t exposure;   // microseconds
  int32_t width;
  int32_t height;
  int32_t pixelDepth;
};
static_assert(sizeof(_ACQ_INFO) == 420);
QString FileTypeToString(int type, const QString& current);
QString DurationText(int frames, int rate);
// The eight value texts of the information table.
QStringList InfoValues(const _ACQ_INFO& info);
QStringList InfoLabels(bool raw);

// A recording in the listed folder that the driver could not take: its name relative to the
// folder (as the driver names recordings) and why it cannot be read, as a sentence.
struct UnreadableRecording {
  QString name;
  QString why;
};
// The recordings below root that are not among listed (names compared ignoring case), in the
// order the file system gives them, at most room of them. A recording is a folder holding a
// "rawfile.xml" entry, or a folder that cannot be looked into (it may hold one); folders
// without the entry are looked through as the driver looks through them.
QList<UnreadableRecording> UnreadableRecordings(const QString& root, const QStringList& listed, int room);

// ---- deletion ----
// The folder of a listed RAW recording when it may be deleted: the name is complete (not cut
// at the record's room), the folder lies strictly inside the listed folder with no symbolic
// link on the way, and it holds "rawfile.xml". Empty, with the reason in *why, otherwise.
QString RawFolderToDelete(const QString& listedFolder, const char* name, QString* why = nullptr);
// Deletes a recording's folder with everything in it, hidden and system entries (dot files,
// broken links, sockets) too; links are removed as links, never followed. False, with what
// was left in *why, when anything stays.
bool DeleteRecordingFolder(const QString& path, QString* why = nullptr);
// The bare file names that make up a sequence, in frame order; empty (with the reason) when a
// name would leave the sequence's folder or the record cannot be named.
QStringList SequenceFilesToDelete(_ZR_IMGITEM item, QString* why = nullptr);
// Removes the files of a sequence from its folder, which must be the listed folder or its
// sub-folder reached without a symbolic link; files that are links are removed as links.
// Every file is looked for first; false at the first file missing or not removed.
bool DeleteSequenceFiles(const _ZR_IMGITEM& item, const QString& listedFolder, QString* why = nullptr);

}  // namespace replay
