#include "RawBatch.h"

#include <QDir>
#include <QFile>
#include <cstring>

#include "KVNCamera.h"
#include "Pictara.h"

namespace {
QString Written(int n, int total) { return QString("%1 of %2 frames have been written.").arg(n).arg(total); }
}  // namespace

RawBatchResult RawBatchRun::Run(const std::vector<_ZR_ENUMITEM>& records, const std::function<bool(int)>& isSelected) {
  RawBatchResult res;
  if (m_running.exchange(true)) {
    m_control.RequestAbort();
    res.status = CONVERT_REFUSED;
    return res;
  }
  const RawBatchOptions opt = m_opt;  // frozen for the whole run
  const SAVE_CFG& cfg = opt.cfg;
  const int type = cfg.fileType;
  for (size_t i = 0; i < records.size(); ++i) res.selected += isSelected(int(i)) ? 1 : 0;
  m_control.ClearAbort();

  _RGBQ palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 1};
  if (opt.hasCodec && (type == GFT_JPEG || type == GFT_AVI_CODEC || type == GFT_MOV))
    SetGCompressionCodec(type, &opt.codec);
  if (sequenceProgress) sequenceProgress(0, res.selected);
  char extBuf[128] = {};
  GetExtFromGFileType(type, extBuf);
  const QString ext = QString::fromLatin1(extBuf);
  const QString root = QDir::cleanPath(opt.folder);
  const QString prefix = QString::fromUtf8(cfg.namePrefix);
  const bool prefixOk = IsBarePrefix(cfg.namePrefix, type) && !ext.isEmpty();
  const bool cfa = type == GFT_QRW || type == GFT_QCW;
  const bool movie = type >= 11;
  QKVNCamera cam;
  QStringList failures;
  bool aborted = false;

  for (size_t ri = 0; ri < records.size() && !aborted; ++ri) {
    if (!isSelected(int(ri))) continue;
    _ZR_ENUMITEM rec = records[ri];
    RawBatchEntry e;
    e.name = QString::fromUtf8(rec.Name, int(strnlen(rec.Name, sizeof rec.Name)));
    auto fail = [&](const char* msg, const QString& why) {
      e.status = CONVERT_FAILED;
      e.message = msg;
      e.detail = why;
      failures << e.name + ": " + (why.isEmpty() ? QString(msg) : why);
    };
    if (!prefixOk) {
      fail(kMsgRawFailed, ext.isEmpty() ? QString("The file type %1 is not known.").arg(type)
                                        : PrefixProblem(cfg.namePrefix, type));
      res.entries << e;
      continue;
    }
    const QString folder = QDir::cleanPath(root + "/" + e.name);
    if (e.name.isEmpty() || !folder.startsWith(root + "/")) {
      fail(kMsgRawFailed, "The recording's folder would lie outside the batch folder.");
      res.entries << e;
      continue;
    }
    if (cam.Open(&rec) != ZR_ERROR_NONE) {
      fail(kMsgOpenFailed, QString());
      res.entries << e;
      continue;
    }
    ++res.opened;
    cam.ReadCameraSettings();
    cam.Configure();
    int w = 0, h = 0, depth = 0;
    cam.GetImageInfo(&w, &h, &depth);
    const int frames = int(cam.GetParam(ZR_PARAM_FRAMES));
    const int pre = int(cam.GetParam(ZR_PARAM_PRE_TRIG));
    if (w <= 0 || h <= 0 || w > (1 << 15) || h > (1 << 15)) {
      fail(kMsgRawFailed, QString("The frame size %1 x %2 cannot be converted.").arg(w).arg(h));
      cam.Close();
      res.entries << e;
      continue;
    }
    int bits = depth > 16 ? 24 : 8;
    const size_t px = size_t(w) * size_t(h);
    std::vector<uint8_t> conv;
    int samples = 0;
    if (bits != depth) {
      conv.assign(depth <= 16 ? px : 3 * px, 0);
      samples = int(conv.size());
    }
    _GFILE_HEADER hd{48, w, h, bits, depth <= 16 ? 1 : 2, 0, float(cfg.fps), rec.CameraType, rec.SerialNumber,
                     cfa ? 1u : 0u, cfa ? uint32_t(cam.GetCFAPattern()) : 0u, 0};
    const size_t frameBytes = px * size_t(GFileBytesPerPixel(bits));
    e.framesTotal = frames > 0 ? frames : 0;
    if (frameProgress) frameProgress(0, e.framesTotal);
    if (sequenceProgress) sequenceProgress(res.opened, res.selected);
    QDir().mkpath(folder);
    const QString base = folder + "/" + prefix;
    const QString moviePath = base + "." + ext;
    if (cfa) {
      cam.EnableRawMode(1);
      if (!conv.empty() && depth > 16) {
        depth /= 3;
        samples /= 3;
        bits /= 3;
      }
    }
    for (int k = 0; k < frames; ++k) {
      const int number = cfg.resetIndexes ? k : k - pre;
      const QString path = movie ? moviePath : FrameFileName(base, number, ext);
      if (frameProgress) frameProgress(k + 1, frames);
      const uint8_t* pixels = nullptr;
      ZR_ERROR read;
      if (!conv.empty()) {
        read = cam.ReadMemoryAndConvert(0, k, conv.data(), depth, bits, samples);
        pixels = conv.size() >= frameBytes || cfa ? conv.data() : nullptr;
      } else {
        read = cam.ReadMemory(0, k);
        pixels = cam.RawBuffer() && cam.RawBufferBytes() >= frameBytes ? cam.RawBuffer() : nullptr;
      }
      if (read != ZR_ERROR_NONE) {
        // A frame that cannot be read is never written as one: the recording stops there with
        // what it has written, a movie finalised with its frames.
        if (movie && k > 0) {
          int pagesRead = 0;
          GetNumberOfPages(QFile::encodeName(moviePath).constData(), &pagesRead);
        }
        e.framesWritten = k;
        const int number = cfg.resetIndexes ? k : k - pre;
        const QString rest = k + 1 < frames ? QString("frames %1 to %2 have not been converted")
                                                   .arg(number).arg(number + frames - 1 - k)
                                            : QString("it has not been converted");
        fail(kMsgRawFailed, QString("Frame %1 cannot be read from the recording; %2. ").arg(number).arg(rest) +
                                Written(k, frames));
        break;
      }
      if (k == 0 && preview) {
        cam.RefreshQImageBuffer();
        preview(cam, w, h);
      }
      const int r = pixels ? WriteGFile(QFile::encodeName(path).constData(), k, type, &hd, palette, 0, pixels, frames)
                           : GF_BAD_ARGUMENT;
      if (r != GF_OK) {
        const bool pages = type == GFT_QPW || type == GFT_QRW || type == GFT_QCW;
        e.framesWritten = !movie || pages ? k : 0;
        fail(kMsgRawFailed, QString("%1 could not be written (%2). ")
                                .arg(path, r == GF_WRITE_FAILED ? "the disk is full or failed"
                                           : r == GF_CANNOT_OPEN ? "the folder cannot be written"
                                                                 : QString("error %1").arg(r)) +
                                Written(e.framesWritten, frames));
        break;
      }
      e.framesWritten = k + 1;
      if (m_control.AbortPending()) {
        if (confirmAbort ? confirmAbort() : true) {
          if (movie && k + 1 < frames) {
            int pagesRead = 0;  // reading the abandoned movie finalises it
            GetNumberOfPages(QFile::encodeName(moviePath).constData(), &pagesRead);
          }
          aborted = true;
          e.status = CONVERT_ABORTED;
          e.message = kMsgAborted;
          e.detail = Written(e.framesWritten, frames);
          break;
        }
        m_control.ClearAbort();
      }
    }
    if (cfa) cam.EnableRawMode(0);
    cam.Close();
    res.entries << e;
  }
  if (frameProgress) frameProgress(0, 0);
  if (sequenceProgress) sequenceProgress(0, 0);

  if (aborted) {
    res.status = CONVERT_ABORTED;
    res.message = kMsgAborted;
    QStringList lines;
    for (const RawBatchEntry& x : res.entries)
      if (x.framesWritten > 0) lines << x.name + ": " + Written(x.framesWritten, x.framesTotal);
    if (!failures.isEmpty()) lines << failures;
    res.detail = lines.join("\n");
  } else if (!failures.isEmpty()) {
    res.status = CONVERT_FAILED;
    res.message = kMsgRawFailed;
    res.detail = failures.join("\n");
  } else {
    res.message = kMsgBatchDone;
    res.information = true;
  }
  m_control.ClearAbort();
  m_running = false;
  return res;
}
