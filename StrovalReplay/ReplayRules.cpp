/*
 * Builds the texts, sizes and paths the viewer shows, finds recordings that cannot be read, and
 * decides which files a deletion may touch. The functions share no state: each works from its
 * arguments, and a refused deletion reports its reason through Fail into an optional string.
 * Deleting a RAW recording takes two calls: RawFolderToDelete checks the name and returns a path,
 * which DeleteRecordingFolder then empties and removes without repeating those checks.
 * DeleteSequenceFiles does both halves itself, taking its names from SequenceFilesToDelete.
 */
#include "ReplayRules.h"

#include <QFontMetrics>
#include <QStringList>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstring>
#include <cerrno>
#include <unistd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <dirent.h>

namespace replay {

QString VidcatalogPath(const QString& appDir) { return QString("%1%2").arg(appDir, "/Vidcatalog"); }

QString ResourcesFolder(const QString& appDir) {
  QString path = appDir;
  const int cut = path.lastIndexOf('/');
  // "/opt/viewer/bin" gives "/opt/viewer/Resources", while "/bin" has its only slash at 0 and
  // gives "/bin/Resources".
  if (cut > 0) path.truncate(cut);
  return path + "/Resources";
}

QString RawTileText(const char* name) {
  // strnlen stops at 128, so a name that fills its field without a terminator is not read past its
  // end.
  QString text = QString::fromLocal8Bit(name, int(strnlen(name, 128)));
  text.replace('\\', '/');
  const int cut = text.lastIndexOf('/');
  // The last slash becomes the line break: "a/b/c" shows "a/b" above "c". A name without a folder
  // gets a blank second line, so each tile text has at least two lines.
  if (cut > 0)
    text[cut] = '\n';
  else
    text += "\n ";
  return text;
}

QString SequenceTileText(const _ZR_IMGITEM& item) {
  const QString file = QString::fromLocal8Bit(item.prefix) + "." + QString::fromLocal8Bit(item.extension);
  if (item.subFolder[0] == 0) return file + "\n ";
  return QString::fromLocal8Bit(item.subFolder) + "\n" + file;
}

QString ElideTileText(const QString& text, const QFontMetrics& fm, int width) {
  QStringList lines = text.split('\n');
  for (QString& l : lines) l = fm.elidedText(l, Qt::ElideRight, width);
  return lines.join('\n');
}

QSize FitInto(int width, int height, int box) {
  if (width <= 0 || height <= 0) return QSize();
  // The longer side takes the whole box and the other is scaled: 1920 x 1080 in a box of 160 gives
  // 160 x 90. The product is formed in 64 bits so it cannot overflow, and qMax keeps a very thin
  // frame from shrinking to nothing.
  if (width >= height) return QSize(box, qMax(1, int(qint64(height) * box / width)));
  return QSize(qMax(1, int(qint64(width) * box / height)), box);
}

QString PageText(int first, int count, int listed) {
  // first counts from 0: first 24 with count 24 of 50 reads "Items 25 to 48 of 50".
  return QString("Items %1 to %2 of %3").arg(first + 1).arg(first + count).arg(listed);
}

QString RawTitle(const char* name, const char* model, int width, int height, int depth) {
  QString n = QString::fromLocal8Bit(name, int(strnlen(name, 128)));
  n.replace('\\', '/');
  return QString::asprintf("%s (%s) - %d x %d  - %d bit", n.toLocal8Bit().constData(), model, width, height,
                           depth);
}

QString SequenceTitle(const _ZR_IMGITEM& item, int width, int height, int depth) {
  if (item.subFolder[0] == 0)
    return QString::asprintf("%s.%s - %d x %d  - %d bit", item.prefix, item.extension, width, height, depth);
  return QString::asprintf("%s/%s.%s - %d x %d  - %d bit", item.subFolder, item.prefix, item.extension, width,
                           height, depth);
}

int SpeedStep(int speedIndex) {
  static const int steps[7] = {1, 2, 4, 8, 12, 16, 20};
  return speedIndex >= 0 && speedIndex < 7 ? steps[speedIndex] : 1;
}

QString SpeedIcon(int speedIndex) {
  // The step is padded to two digits, so index 2 (step 4) names pb_speed_04x.png.
  return QString(":/res/pb_speed_%1x.png").arg(SpeedStep(speedIndex), 2, 10, QChar('0'));
}

QString StatusText(const QString& title, int frame, int frames, int preTrigger, int rate, bool broc, int brocLen) {
  int section = 0, inside = frame;
  if (broc) {
    // Without a usable section length the whole recording counts as one section, and an empty
    // recording uses 1 so the division below never meets zero. With sections of 100, frame 250
    // lies in section 2 at inside = 50.
    const int len = brocLen > 0 ? brocLen : frames > 0 ? frames : 1;
    section = frame / len;
    inside = frame - section * len;
  }
  // Without a frame rate there is nothing to divide by, so the time is left out of the text.
  if (rate <= 0)
    return QString("%1 - Image %2 of %3 (Pos: %4)").arg(title).arg(inside + 1).arg(frames).arg(inside - preTrigger);
  if (broc) {
    // Position and time count from the trigger of the section, while the image number still counts
    // through the whole recording. For inside = 50, 20 frames before the trigger and 1000 frames
    // per second, this gives position 30 and 0.030 s.
    const int pos = inside - preTrigger;
    return QString("%1 - Image %2 of %3 (BROC:%4 Pos: %5 Time: %6 s)")
        .arg(title)
        .arg(frame + 1)
        .arg(frames)
        .arg(section)
        .arg(pos)
        .arg(QString::number(double(pos) / rate, 'f', 3));
  }
  const int pos = frame - preTrigger;
  return QString("%1 - Image %2 of %3 (Pos: %4 Time: %5 s)")
      .arg(title)
      .arg(frame + 1)
      .arg(frames)
      .arg(pos)
      .arg(QString::number(double(pos) / rate, 'f', 3));
}

// Both corners belong to a QRect, so -8 to +7 makes a square of 16 x 16 pixels.
QRect DeadZone(const QPoint& entry) { return QRect(QPoint(entry.x() - 8, entry.y() - 8), QPoint(entry.x() + 7, entry.y() + 7)); }

QRect DropZone(const QRect& bin) {
  QRect zone(0, 0, bin.width() * 2, bin.height() * 2);
  zone.moveCenter(bin.center());
  return zone;
}

// A type without a case returns current, so the caller keeps the text it passed in.
QString FileTypeToString(int type, const QString& current) {
  switch (type) {
    case 1: return "TIFF";
    case 2: return "BMP";
    case 3: return "JPEG";
    case 4: return "PNG";
    case 5: return "TP2";
    case 6: return "GLA";
    case 11: return "QPW";
    case 12: return "QRW";
    case 14: return "QCW";
    case 13:
    case 17: return "AVI";
    case 16: return "MPEG";
    case 20: return "MOV";
    default: return current;
  }
}

QString DurationText(int frames, int rate) {
  // With no rate only the image count is shown. Otherwise the seconds get three significant
  // digits: 1234 frames at 1000 read "1.23 s (1234 images)".
  if (rate == 0) return QString("%1 images").arg(frames);
  return QString("%1 s (%2 images)").arg(QString::number(double(frames) / rate, 'g', 3)).arg(frames);
}

QStringList InfoLabels(bool raw) {
  return {"Name", raw ? "Camera Model" : "File Type", "Time", "Trigger delay", "Resolution", "Pixel depth",
          "Frame Rate", "Exposure"};
}

// The values are matched to InfoLabels by position alone, so a row added, removed or moved here
// needs the same change there.
QStringList InfoValues(const _ACQ_INFO& info) {
  QStringList v;
  v << QString::fromLocal8Bit(info.name, int(strnlen(info.name, sizeof info.name)));
  v << QString::fromLocal8Bit(info.raw ? info.model : info.fileType,
                              int(strnlen(info.raw ? info.model : info.fileType, 128)));
  v << DurationText(info.frames, info.frameRate);
  v << DurationText(info.preTrigger, info.frameRate);
  v << QString("%1 x %2").arg(info.width).arg(info.height);
  v << QString("%1 bit").arg(info.pixelDepth);
  // A RAW recording shows its recording rate only. A sequence shows both rates when both are set,
  // else whichever is not zero.
  if (info.raw) {
    v << (info.frameRate ? QString("%1 fps").arg(info.frameRate) : QString("N/A"));
  } else if (info.frameRate && info.playbackFrameRate) {
    v << QString("%1 fps (Playback: %2 fps)").arg(info.frameRate).arg(info.playbackFrameRate);
  } else if (info.frameRate || info.playbackFrameRate) {
    v << QString("%1 fps").arg(info.frameRate ? info.frameRate : info.playbackFrameRate);
  } else {
    v << "N/A";
  }
  v << (info.exposure ? QString("%1 \u00B5s").arg(info.exposure) : QString("N/A"));
  return v;
}

namespace {

// Returns false so that a bool function can return the call directly; functions of other types put
// it before a comma and return their own empty value.
bool Fail(QString* why, const QString& text) {
  if (why) *why = text;
  return false;
}

// True when a folder below root (links not followed) holds a recording's side file.
bool HoldsNestedRecording(const QString& root) {
  // The iterator yields what lies below root but not root itself, so the recording's own side file
  // does not count. Hidden folders are searched because a deletion would take them too.
  QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo fi(it.next());
    if (fi.isSymLink()) continue;
    if (QFileInfo::exists(fi.absoluteFilePath() + "/rawfile.xml")) return true;
  }
  return false;
}

}  // namespace

namespace {

// Why a folder holding "rawfile.xml" is not a recording the driver can open.
QString WhyUnreadable(const QByteArray& dir) {
  // Opening the file is the real test of access. O_NOFOLLOW makes a symbolic link count as
  // unreadable, and O_NONBLOCK keeps a named pipe from blocking the viewer.
  auto readable = [](const QByteArray& path) {
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    close(fd);
    return true;
  };
  if (!readable(dir + "/rawfile.xml")) return "Its file rawfile.xml cannot be read.";
  QStringList images;
  if (DIR* d = opendir(dir.constData())) {
    while (dirent* e = readdir(d)) {
      const QString n = QFile::decodeName(e->d_name);
      if (n.endsWith(".raw", Qt::CaseInsensitive)) images << n;
    }
    closedir(d);
  }
  // readdir has no fixed order; sorting makes the reported file the first bad one by name.
  images.sort();
  if (images.isEmpty()) return "It has no image file.";
  for (const QString& n : images) {
    const QByteArray path = dir + "/" + QFile::encodeName(n);
    struct stat st {};
    if (!readable(path)) return QString("Its image file %1 cannot be read.").arg(n);
    if (stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
      return QString("Its image file %1 is empty.").arg(n);
  }
  // Reached by elimination: the side file opens and no image file is unreadable or empty.
  return "Its file rawfile.xml is damaged.";
}

void FindUnreadable(const QByteArray& dir, const QString& rel, const QStringList& listed, int room,
                    QList<UnreadableRecording>& out) {
  DIR* d = opendir(dir.constData());
  if (!d) return;
  // The sub-folders are collected and the handle closed before going deeper, so the recursion does
  // not hold one open directory per level.
  QList<QByteArray> subs;
  while (dirent* e = readdir(d)) {
    const QByteArray n(e->d_name);
    if (n == "." || n == "..") continue;
    struct stat st {};
    // Symbolic links are not taken as folders, so the search can neither leave the tree nor run in
    // a circle.
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) subs << n;
  }
  closedir(d);
  for (const QByteArray& n : subs) {
    // out is shared by all levels of the recursion, so room limits the total and not the finds of
    // one folder.
    if (int(out.size()) >= room) return;
    const QByteArray path = dir + "/" + n;
    const QString name = rel.isEmpty() ? QFile::decodeName(n) : rel + "/" + QFile::decodeName(n);
    // The driver's records keep 127 characters of a name: a longer one cannot stand for it.
    if (QFile::encodeName(name).size() > 127) continue;
    DIR* inner = opendir(path.constData());
    bool side = false;
    if (inner) {
      while (dirent* e = readdir(inner))
        if (std::strcmp(e->d_name, "rawfile.xml") == 0) side = true;
      closedir(inner);
    } else {
      struct stat st {};
      // errno still belongs to the failed opendir here, so it must be tested before any other
      // system call. A folder that may not be opened counts as a recording; after other errors the
      // side file itself is looked for.
      side = errno == EACCES || lstat((path + "/rawfile.xml").constData(), &st) == 0;
    }
    // Only a folder without the side file is searched further; once a folder counts as a
    // recording, nothing below it is looked at.
    if (!side) {
      FindUnreadable(path, name, listed, room, out);
      continue;
    }
    if (listed.contains(name, Qt::CaseInsensitive)) continue;
    out << UnreadableRecording{name, inner ? WhyUnreadable(path) : QString("Its folder cannot be read.")};
  }
}

}  // namespace

QList<UnreadableRecording> UnreadableRecordings(const QString& root, const QStringList& listed, int room) {
  QList<UnreadableRecording> out;
  if (room <= 0) return out;
  QByteArray dir = QFile::encodeName(QDir::cleanPath(root));
  while (dir.size() > 1 && dir.endsWith('/')) dir.chop(1);
  FindUnreadable(dir, QString(), listed, room, out);
  return out;
}

QString RawFolderToDelete(const QString& listedFolder, const char* name, QString* why) {
  const size_t len = strnlen(name, 128);
  // The record keeps 127 characters: a name that fills them may have been cut.
  if (len == 0 || len >= 127) return Fail(why, "the recording's name is empty or cut"), QString();
  QString rel = QString::fromLocal8Bit(name, int(len));
  // Done before the split, so a ".." between backslashes is caught by the check of the parts as
  // well.
  rel.replace('\\', '/');
  if (rel.startsWith('/')) return Fail(why, "the recording's name is not inside the listed folder"), QString();
  const QStringList parts = rel.split('/');
  // Links on the way to the listed folder are resolved here and allowed; the loop below refuses
  // links only beneath it.
  const QString root = QDir(listedFolder).canonicalPath();
  if (root.isEmpty()) return Fail(why, "the listed folder does not exist"), QString();
  QString path = root;
  for (const QString& part : parts) {
    if (part.isEmpty() || part == "." || part == "..")
      return Fail(why, "the recording's name is not inside the listed folder"), QString();
    // The path grows one part at a time and is tested at each level. For "a/b" both "a" and "a/b"
    // must be real folders, so a link in the middle cannot lead the deletion elsewhere.
    path += "/" + part;
    const QFileInfo fi(path);
    if (fi.isSymLink()) return Fail(why, "the recording's folder is reached through a symbolic link"), QString();
    if (!fi.isDir()) return Fail(why, "the recording's folder does not exist"), QString();
  }
  const QFileInfo side(path + "/rawfile.xml");
  if (side.isSymLink() || !side.isFile()) return Fail(why, "the folder holds no RAW recording"), QString();
  // Deleting removes everything below the folder, so recordings nested in it would be lost with
  // it.
  if (HoldsNestedRecording(path)) return Fail(why, "the folder holds further recordings"), QString();
  return path;
}

bool DeleteRecordingFolder(const QString& path, QString* why) {
  QDir dir(path);
  const QFileInfo self(path);
  if (self.isSymLink() || !self.isDir()) return Fail(why, "the recording's folder is not a folder");
  bool ok = true;
  const QFileInfoList entries =
      dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QFileInfo& e : entries) {
    const QString p = path + "/" + e.fileName();
    // A link to a folder goes to the remove branch, which deletes the link and leaves its target
    // alone.
    if (!e.isSymLink() && e.isDir()) {
      // The call stands before "&& ok" so that the remaining folders are still emptied after an
      // earlier failure.
      ok = DeleteRecordingFolder(p, why) && ok;
    } else if (!QFile::remove(p)) {
      ok = false;
      Fail(why, "the file " + e.fileName() + " could not be removed");
    }
  }
  // Leaves before rmdir, which would fail on the remaining entries and replace the more exact
  // reason.
  if (!ok) return false;
  if (!dir.rmdir(path)) return Fail(why, "the folder " + self.fileName() + " could not be removed");
  return true;
}

QStringList SequenceFilesToDelete(_ZR_IMGITEM item, QString* why) {
  QStringList names;
  // item is a copy, so ending its folder text here does not touch the caller's record.
  item.folder[sizeof item.folder - 1] = 0;
  if (item.frames <= 0) return Fail(why, "the sequence has no frames"), names;
  int count = item.frames;
  int stride = 1;
  if (item.type >= 11) {
    const int fpf = item.framesPerFile > 0 ? item.framesPerFile : 1;
    // Types from 11 up hold several frames per file, so files are counted by rounding up: 250
    // frames at 100 per file give (250 + 99) / 100 = 3 files, named from frames 0, 100 and 200.
    const int64_t files = item.frames == fpf ? 1 : (int64_t(item.frames) + fpf - 1) / fpf;
    // The page counts come from the movie files' own headers, which a damaged file can make
    // as large as it likes: a movie in parts never has more files than the part numbers found.
    if (item.digits > 0 && files > int64_t(item.last) - int64_t(item.first) + 1)
      return Fail(why, "the sequence counts more frames than its parts hold"), names;
    count = int(files);
    stride = fpf;
  }
  for (int k = 0; k < count; ++k) {
    char name[kSeqPathMax];
    QKVNFileSequence::CreateFilePath(&item, k * stride, false, name);
    const QString n = QString::fromLocal8Bit(name);
    // Only bare names pass. A separator or ".." would let the deletion reach outside the
    // sequence's folder, and one such name rejects the whole list.
    if (n.isEmpty() || n.contains('/') || n.contains('\\') || n == "." || n == "..") {
      names.clear();
      return Fail(why, "a file name of the sequence leaves its folder"), names;
    }
    // Frames that lead to the same file name list it once; a second entry would fail when the file
    // is already gone.
    if (!names.contains(n)) names << n;
  }
  return names;
}

bool DeleteSequenceFiles(const _ZR_IMGITEM& item, const QString& listedFolder, QString* why) {
  const QStringList names = SequenceFilesToDelete(item, why);
  // Empty means refused, and the reason is already in *why.
  if (names.isEmpty()) return false;
  const QString folder = QString::fromLocal8Bit(item.folder, int(strnlen(item.folder, sizeof item.folder)));
  const QString sub = QString::fromLocal8Bit(item.subFolder, int(strnlen(item.subFolder, sizeof item.subFolder)));
  // The record's folder is the listed folder or its sub-folder, and no link leads there.
  if (QDir::cleanPath(folder) != QDir::cleanPath(sub.isEmpty() ? listedFolder : listedFolder + "/" + sub))
    return Fail(why, "the sequence's folder is not inside the listed folder");
  QString path = QDir::cleanPath(listedFolder);
  for (const QString& part : sub.split('/', Qt::SkipEmptyParts)) {
    if (part == "." || part == "..") return Fail(why, "the sequence's folder is not inside the listed folder");
    path += "/" + part;
    if (QFileInfo(path).isSymLink()) return Fail(why, "the sequence's folder is reached through a symbolic link");
  }
  QDir dir(folder);
  // Every file is checked before the first goes, so a missing one leaves the sequence whole.
  for (const QString& n : names) {
    const QFileInfo fi(dir.filePath(n));
    // A link counts as present even when its target is gone, because it is the link that gets
    // removed.
    if (!fi.isSymLink() && !fi.isFile()) return Fail(why, "the file " + n + " is missing");
  }
  for (const QString& n : names) {
    // Stops at the first failure; the files before it are already deleted.
    if (!QFile::remove(dir.filePath(n))) return Fail(why, "the file " + n + " could not be removed");
  }
  return true;
}

}  // namespace replay
