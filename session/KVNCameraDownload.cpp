// QKVNCamera downloads: the class-wide download folder, the folder of each new download,
// recorded frames saved as one RAW recording or as one JPEG file per frame, and playback on
// the camera's HDMI output.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

#include "KVNCamera.h"
#include "SessionUtil.h"
#include "os_fs.h"

QString QKVNCamera::s_downloadFolder;

namespace {

// A folder name from the camera record or the operator stays one level below the download
// folder: separators become '_' and a name of dots alone is refused.
QString SafeFolderName(QString name) {
  name.replace('/', '_');
  name.replace('\\', '_');
  bool dotsOnly = !name.isEmpty();
  for (QChar c : name)
    if (c != '.') dotsOnly = false;
  if (dotsOnly) return QString();
  return name;
}

}  // namespace

void QKVNCamera::SetImagesFolder(const QString& folder) {
  s_downloadFolder = folder;
  const QByteArray text = folder.toLocal8Bit();
  ZrPreConfigCamera(nullptr, ZR_PRE_RAW_FOLDER, const_cast<char*>(text.constData()), nullptr);
}

QString QKVNCamera::GetImagesFolder() { return s_downloadFolder; }

bool QKVNCamera::CreateDownloadSubFolder(QString& name) {
  m_savedDownloadFolder = s_downloadFolder;
  QString sub = name.isEmpty() ? zrsession::CreateDateTimeString() : SafeFolderName(name);
  if (sub.isEmpty()) return false;
  s_downloadFolder = QDir::cleanPath(m_savedDownloadFolder + "/" + sub);
  return QDir().mkpath(s_downloadFolder);
}

void QKVNCamera::RestoreDownloadFolder() { s_downloadFolder = m_savedDownloadFolder; }

bool QKVNCamera::CreateCurrentDownloadFolderName(bool useCameraName, QString& name) {
  // A download whose folder cannot be made has no path: nothing of it can be taken for an
  // earlier download's files.
  m_downloadPath.clear();
  QString folder;
  if (useCameraName) {
    char cam[sizeof m_item.Name];
    GetCameraName(cam);
    folder = QString::fromLocal8Bit(cam);
  } else {
    folder = name;
  }
  folder = folder.isEmpty() ? zrsession::CreateDateTimeString() : SafeFolderName(folder);
  if (folder.isEmpty()) return false;
  const QString base = s_downloadFolder + "/" + folder;
  QString path = QDir::cleanPath(base);
  int n = 0;
  while (QFileInfo::exists(path) && n < 255) {
    ++n;
    path = QDir::cleanPath(base + QString("(%1)").arg(n));
  }
  // Every name up to the last suffix is taken: a new download never reuses (and overwrites)
  // an earlier one.
  if (QFileInfo::exists(path)) return false;
  m_downloadPath = path;
  return QDir().mkpath(path);
}

ZR_ERROR QKVNCamera::DownloadRawImage(uint64_t address, int frame, int seq, int total, bool useCameraName,
                                      QString& name) {
  if (seq == 0) {
    if (!CreateCurrentDownloadFolderName(useCameraName, name)) return ZR_ERROR_PORT;
    m_downloadPath += "/Image";
  }
  const QByteArray path = m_downloadPath.toLocal8Bit();
  return MemoryDownloadRawFrame(path.constData(), uint32_t(address & 0xFFFFFFFFu), uint32_t(address >> 32),
                                uint32_t(frame), uint32_t(seq), uint32_t(total));
}

ZR_ERROR QKVNCamera::DownloadJpegImage(uint64_t address, int frame, int seq, int total, bool useCameraName,
                                       QString& name) {
  if (seq == 0) {
    if (!CreateCurrentDownloadFolderName(useCameraName, name)) return ZR_ERROR_PORT;
    m_downloadPath += "/Image";
  }
  // The frame is always transferred: in video-output mode the raw buffer would hold no
  // JPEG data for this frame.
  const uint32_t lo = uint32_t(address & 0xFFFFFFFFu), hi = uint32_t(address >> 32);
  ZR_ERROR r = ZR_ERROR_PORT;
  uint32_t bytes = 0;
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (!m_raw || RequestBytes() > m_rawBytes) return ZR_ERROR_BUFFER_SMALL;
    r = MemoryReadFrame(lo, hi, uint32_t(frame), m_raw);
    if (r != ZR_ERROR_NONE) continue;
    std::memcpy(&bytes, m_raw, 4);
    // A frame that came without JPEG data is read again like a failed read: an empty file
    // would count as a saved image.
    if (bytes == 0) {
      r = ZR_ERROR_HARDWARE;
      continue;
    }
    ReadChangingValues();
    break;
  }
  // The driver refuses the frames of a recording the camera no longer holds (15): the images
  // written before stay, each one whole, as the shorter download; a download that wrote none
  // has kept nothing (18).
  if (r == ZR_ERROR_STATE && seq == 0) return ZR_ERROR_NO_DATA;
  if (r != ZR_ERROR_NONE) return r;
  // The byte count comes from the camera: it must lie inside the buffer.
  if (m_rawBytes < 4 || bytes > m_rawBytes - 4) return ZR_ERROR_BUFFER_SMALL;
  // Opened without following a link planted under the frame's name.
  const QByteArray path = QFile::encodeName(m_downloadPath + QString("%1").arg(seq, 6, 10, QChar('0')) + ".jpg");
  FILE* fh = OS_FsOpenNoFollow(path.constData(), "wb");
  QFile file;
  if (!fh || !file.open(fh, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    if (fh) std::fclose(fh);
    return ZR_ERROR_PORT;
  }
  const qint64 written = file.write(reinterpret_cast<const char*>(m_raw + 4), qint64(bytes));
  const bool flushed = file.flush();
  file.close();
  if (written != qint64(bytes) || !flushed || file.error() != QFileDevice::NoError) {
    // A file cut short (full disk) is no image: it is removed, the images before it stay.
    QFile::remove(QFile::decodeName(path));
    return ZR_ERROR_DISK;
  }
  return ZR_ERROR_NONE;
}

ZR_ERROR QKVNCamera::StartDownloadToHDMI(uint64_t address, int frames, int first, int last) {
  return VideoPlayback(1, uint32_t(address & 0xFFFFFFFFu), uint32_t(address >> 32), uint32_t(frames),
                       uint32_t(first), uint32_t(last));
}

void QKVNCamera::StopDownloadToHDMI() { VideoPlayback(0, 0, 0, 0, 0, 0); }
