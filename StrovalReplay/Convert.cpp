#include "Convert.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BorderData.h"
#include "KVNCamera.h"
#include "KVNFileSequence.h"
#include "Pictara.h"

int OutputDepthFor(int fileType, int sourceDepth, int outputDepth) {
  switch (fileType) {
    case GFT_TIFF: case GFT_PNG: case GFT_QPW: case GFT_QRW: case GFT_QCW:
      return outputDepth;
    default:
      return sourceDepth <= 16 ? 8 : 24;
  }
}

// Largest frame side the conversion buffers are sized for (as the image-file library).
constexpr int kMaxFrameSide = 1 << 15;

bool IsRawCfaType(int t) { return t == GFT_TP2 || t == GFT_GLA || t == GFT_QRW || t == GFT_QCW; }

QString FrameFileName(const QString& base, int number, const QString& ext) {
  char digits[32];
  std::snprintf(digits, sizeof digits, number < 0 ? "%07d" : "%06d", number);
  return base + QString::fromLatin1(digits) + "." + ext;
}

bool IsBarePrefix(const char* prefix, int fileType) {
  if (!prefix) return false;
  const size_t n = strnlen(prefix, sizeof(SAVE_CFG::namePrefix));
  if (n == sizeof(SAVE_CFG::namePrefix)) return false;  // not terminated
  if (n == 0) return fileType < 11;                     // a movie would be a hidden ".ext" file
  if (!std::strcmp(prefix, ".") || !std::strcmp(prefix, "..")) return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ch = uint8_t(prefix[i]);
    if (ch == '/' || ch == '\\' || ch < 0x20 || ch == 0x7F) return false;
  }
  return true;
}

namespace {

// One planned run over frame numbers start .. start + count - 1.
struct Plan {
  int type = 0;
  int count = 0;
  int start = 0;
  bool reset = false;
  bool perFrameCall = false;  // single-image files written as frame 0 of 1 (image sequences)
  QString base, ext, moviePath;
  _GFILE_HEADER header{};
  const _RGBQ* palette = nullptr;
  size_t frameBytes = 0;      // pixel bytes the library takes for one frame
  bool tp2 = false;
  BORDER_DATA border{};
  const char* failMessage = kMsgRawFailed;
};

QString Written(int n, int total) {
  return QString("%1 of %2 frames have been written.").arg(n).arg(total);
}

// The frame loop shared by both conversions. read(k) delivers frame number k's pixels (or null
// when they cannot be produced: the run fails).
ConvertResult RunFrames(Plan& p, const std::function<const uint8_t*(int)>& read, ConvertControl& control) {
  ConvertResult res;
  res.framesTotal = p.count > 0 ? p.count : 0;
  if (control.progress) control.progress(0, res.framesTotal);
  std::vector<uint8_t> stage;
  if (p.tp2) stage.resize(p.frameBytes + kGFileBorderBytes);
  const bool movie = p.type >= 11;
  for (int i = 0; i < p.count; ++i) {
    const int k = p.start + i;
    QString path = movie ? p.moviePath : FrameFileName(p.base, p.reset ? i : k, p.ext);
    const uint8_t* px = read(k);
    if (!px) {
      res.status = CONVERT_FAILED;
      res.message = p.failMessage;
      res.detail = QString("Frame %1 could not be prepared. ").arg(k) + Written(movie ? 0 : i, p.count);
      return res;
    }
    if (p.tp2) {
      std::memcpy(stage.data(), px, p.frameBytes);
      UpdateBorderData(&p.border, k);
      std::memcpy(stage.data() + p.frameBytes, &p.border, kGFileBorderBytes);
      px = stage.data();
    }
    const QByteArray native = QFile::encodeName(path);
    const bool single = p.perFrameCall && !movie;
    const int r = WriteGFile(native.constData(), single ? 0 : i, p.type, &p.header, p.palette, 0, px,
                             single ? 1 : p.count);
    if (r != GF_OK) {
      // A failed movie is removed by the library; a page container keeps its whole pages.
      const bool pages = movie && (p.type == GFT_QPW || p.type == GFT_QRW || p.type == GFT_QCW);
      res.framesWritten = !movie || pages ? i : 0;
      res.status = CONVERT_FAILED;
      res.message = p.failMessage;
      res.detail = QString("%1 could not be written (%2). ")
                       .arg(path, r == GF_WRITE_FAILED ? "the disk is full or failed"
                                  : r == GF_CANNOT_OPEN ? "the folder cannot be written"
                                                        : QString("error %1").arg(r)) +
                   Written(res.framesWritten, p.count);
      return res;
    }
    res.framesWritten = i + 1;
    if (control.progress) control.progress(i + 1, p.count);
    if (control.AbortPending()) {
      const bool yes = control.confirmAbort ? control.confirmAbort() : true;
      if (yes) {
        if (movie && i + 1 < p.count) {
          // Reading an abandoned movie finalises it, so it opens everywhere with its frames.
          int pages = 0;
          GetNumberOfPages(QFile::encodeName(p.moviePath).constData(), &pages);
        }
        res.status = CONVERT_ABORTED;
        res.message = kMsgAborted;
        res.detail = Written(res.framesWritten, p.count);
        return res;
      }
      control.ClearAbort();
    }
  }
  return res;
}

ConvertResult Refused(const char* message, const QString& why) {
  ConvertResult r;
  r.status = CONVERT_REFUSED;
  r.message = message;
  r.detail = why;
  return r;
}

// Frames of a range; a range whose length does not fit an int is treated as empty.
int FrameCount(const SAVE_CFG& cfg) {
  const int64_t c = int64_t(cfg.stop) - int64_t(cfg.start) + 1;
  return c > 0 && c <= INT32_MAX ? int(c) : 0;
}

void FillPalette(_RGBQ* pal) {
  for (int i = 0; i < 256; ++i) pal[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 1};
}

QString Ext(int type) {
  char ext[128] = {};
  GetExtFromGFileType(type, ext);
  return QString::fromLatin1(ext);
}

}  // namespace

ConvertResult ConvertRawFile(QKVNCamera& reader, const _ZR_ENUMITEM& item, const QString& downloadFolder,
                             int preTrigger, const SAVE_CFG& cfg0, ConvertControl& control) {
  const SAVE_CFG cfg = cfg0;  // the run's own copy
  control.ClearAbort();
  const int type = cfg.fileType;
  const QString ext = Ext(type);
  if (ext.isEmpty()) return Refused(kMsgRawFailed, QString("The file type %1 is not known.").arg(type));
  if (!IsBarePrefix(cfg.namePrefix, type))
    return Refused(kMsgRawFailed, "The file name prefix must be a plain name without a folder.");
  const QString prefix = QString::fromUtf8(cfg.namePrefix);
  // The side file "<prefix>.xml" must not replace one of the recording's own files.
  for (const char* own : {"rawfile", "rawlut", "rawstats"})
    if (prefix.compare(own, Qt::CaseInsensitive) == 0)
      return Refused(kMsgRawFailed, QString("The prefix %1 would replace a file of the recording.").arg(prefix));

  const QString root = QDir::cleanPath(downloadFolder);
  const QString name = QString::fromUtf8(item.Name, int(strnlen(item.Name, sizeof item.Name)));
  const QString folder = QDir::cleanPath(root + "/" + name);
  if (name.isEmpty() || !folder.startsWith(root + "/"))
    return Refused(kMsgRawFailed, "The recording's folder lies outside the download folder.");
  const QString side = folder + "/" + prefix + ".xml";
  if (QFileInfo::exists(side)) {
    QFile f(side);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text) || !f.readLine(512).contains("<Configuration>"))
      return Refused(kMsgRawFailed, QString("%1 exists and is not a side file of a sequence.").arg(side));
  }

  int w = 0, h = 0, b = 0;
  reader.GetImageInfo(&w, &h, &b);
  int d = OutputDepthFor(type, b, cfg.outputDepth);
  Plan p;
  p.type = type;
  p.start = cfg.start;
  p.count = FrameCount(cfg);
  p.reset = cfg.resetIndexes != 0;
  p.tp2 = type == GFT_TP2;
  p.failMessage = kMsgRawFailed;
  p.base = folder + "/" + prefix;
  p.ext = ext;
  p.moviePath = p.base + "." + ext;
  if (p.tp2) {
    const BorderSource src = BorderSourceFromRaw(reader, item.Name);
    InitBorderData(&p.border, src);
  }
  _RGBQ palette[256];
  FillPalette(palette);
  p.palette = palette;
  const bool cfa = IsRawCfaType(type);
  p.header = {48, w, h, d, d <= 16 ? 1 : 2, 0, float(cfg.fps), uint32_t(item.CameraType), item.SerialNumber,
              cfa ? 1u : 0u, cfa ? uint32_t(reader.GetCFAPattern()) : 0u, 0};
  p.frameBytes = size_t(w) * size_t(h) * size_t(GFileBytesPerPixel(d));
  if (w <= 0 || h <= 0 || w > kMaxFrameSide || h > kMaxFrameSide || p.frameBytes == 0)
    return Refused(kMsgRawFailed, QString("The output depth of %1 bits is not possible.").arg(d));

  std::vector<uint8_t> conv;
  int n = 0;
  if (d != b) {
    const size_t px = size_t(w) * size_t(h);
    conv.assign(px * (d <= 8 ? 1 : d <= 16 ? 2 : d <= 24 ? 3 : 6), 0);
    n = int(d <= 16 ? px : 3 * px);
  }
  QDir().mkpath(folder);
  QKVNFileSequence::WriteRateAndExposure(folder, prefix, reader.GetRate(),
                                         int(reader.GetParam(ZR_PARAM_EXPOSURE) / 1000));
  if (cfa) {
    reader.EnableRawMode(1);
    if (!conv.empty() && d == 24) {
      b /= 3;
      n /= 3;
      d /= 3;
    }
  }
  auto read = [&](int k) -> const uint8_t* {
    const int index = preTrigger + k;
    if (!conv.empty()) {
      reader.ReadMemoryAndConvert(0, index, conv.data(), b, d, n);
      return conv.size() >= p.frameBytes ? conv.data() : nullptr;
    }
    reader.ReadMemory(0, index);
    return reader.RawBuffer() && reader.RawBufferBytes() >= p.frameBytes ? reader.RawBuffer() : nullptr;
  };
  ConvertResult res = RunFrames(p, read, control);
  if (cfa) reader.EnableRawMode(0);
  return res;
}

ConvertResult ConvertImgFile(QKVNFileSequence& seq, const SAVE_CFG& cfg0, ConvertControl& control) {
  const SAVE_CFG cfg = cfg0;
  control.ClearAbort();
  const int type = cfg.fileType;
  const QString ext = Ext(type);
  if (ext.isEmpty()) return Refused(kMsgImgFailed, QString("The file type %1 is not known.").arg(type));
  if (!IsBarePrefix(cfg.namePrefix, type))
    return Refused(kMsgImgFailed, "The file name prefix must be a plain name without a folder.");
  const QString prefix = QString::fromUtf8(cfg.namePrefix);
  const _ZR_IMGITEM& rec = seq.m_item;
  // The output goes next to the source: names of the source's own files are refused.
  if (prefix.compare(QString::fromUtf8(rec.prefix), Qt::CaseInsensitive) == 0 &&
      ext.compare(QString::fromUtf8(rec.extension), Qt::CaseInsensitive) == 0)
    return Refused(kMsgImgFailed, QString("The names %1*.%2 are those of the sequence being read.").arg(prefix, ext));

  int w = 0, h = 0, b = 0;
  seq.GetImageInfo(&w, &h, &b);
  const int d = OutputDepthFor(type, b, cfg.outputDepth);
  Plan p;
  p.type = type;
  p.start = cfg.start;
  p.count = FrameCount(cfg);
  p.reset = cfg.resetIndexes != 0;
  p.perFrameCall = true;
  p.tp2 = type == GFT_TP2;
  p.failMessage = kMsgImgFailed;
  const QString folder = QDir::cleanPath(QString::fromUtf8(rec.folder));
  p.base = folder + "/" + prefix;
  p.ext = ext;
  p.moviePath = p.base + "." + ext;
  if (p.tp2) InitBorderData(&p.border, BorderSourceFromSequence(seq));
  const bool cfa = IsRawCfaType(type);
  p.header = {48, w, h, d, d <= 16 ? 1 : 2, 0, float(cfg.fps), seq.GetModel(), seq.GetSerialNumber(),
              cfa ? 1u : 0u, cfa ? seq.GetCFAPattern() : 0u, 1};
  p.frameBytes = size_t(w) * size_t(h) * size_t(GFileBytesPerPixel(d));
  if (w <= 0 || h <= 0 || w > kMaxFrameSide || h > kMaxFrameSide || p.frameBytes == 0)
    return Refused(kMsgImgFailed, QString("The output depth of %1 bits is not possible.").arg(d));
  std::vector<uint8_t> conv;
  int n = 0;
  if (d != b) {
    // The sequence narrows 16-bit samples to 8 bits: grey of 9 to 16 bits to 8, colour of
    // 25 to 48 bits to 24. Other depth changes have no conversion and are refused.
    const bool narrows = (b > 8 && b <= 16 && d == 8) || (b > 24 && b <= 48 && d == 24);
    if (!narrows)
      return Refused(kMsgImgFailed, QString("%1-bit images cannot be saved with %2 bits.").arg(b).arg(d));
    conv.assign(p.frameBytes, 0);
    n = int(p.frameBytes);
    if (size_t(n) * 2 > seq.m_nBufferSize) return Refused(kMsgImgFailed, "The frame buffer is too small.");
  } else if (seq.m_nBufferSize < p.frameBytes) {
    return Refused(kMsgImgFailed, "The frame buffer is too small.");
  }
  const int pre = seq.GetPreTrigger();
  auto read = [&](int k) -> const uint8_t* {
    if (!conv.empty()) {
      seq.ReadFrameAndConvert(pre + k, conv.data(), b, d, n);
      return conv.data();
    }
    seq.ReadFrame(pre + k);
    return seq.m_pFrame;
  };
  return RunFrames(p, read, control);
}

ConvertResult SaveImages(const SaveSource& src, const SAVE_CFG& cfg, const _CODEC_INFO* codec,
                         ConvertControl& control) {
  if (codec && (cfg.fileType == GFT_JPEG || cfg.fileType == GFT_AVI_CODEC || cfg.fileType == GFT_MOV))
    SetGCompressionCodec(cfg.fileType, codec);
  if (src.raw) {
    if (!src.reader || !src.item) return Refused(kMsgRawFailed, "No recording is open.");
    return ConvertRawFile(*src.reader, *src.item, src.downloadFolder, src.preTrigger, cfg, control);
  }
  if (!src.sequence) return Refused(kMsgImgFailed, "No image sequence is open.");
  return ConvertImgFile(*src.sequence, cfg, control);
}

void RunOffWindowThread(const std::function<void()>& work) {
  QEventLoop loop;
  QThread* worker = QThread::create(work);
  QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  worker->start();
  loop.exec();
  worker->wait();
  delete worker;
  QCoreApplication::processEvents();  // the last progress reports
}
