/*
 * Converts the selected recordings one after another on the calling thread and gathers an entry
 * for each one it reaches. For a recording it checks the target folder, opens the camera file,
 * chooses 8 or 24 bits, and hands a read callback to RunFrameLoop, which drives the frames. A
 * failure is noted and the loop goes on, while an abort ends it after the current recording is
 * closed. The final message is then built from the entries and the list of failures.
 */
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
  // A second call during a run is not queued: it asks the running one to abort and returns
  // CONVERT_REFUSED.
  if (m_running.exchange(true)) {
    m_control.RequestAbort();
    res.status = CONVERT_REFUSED;
    return res;
  }
  const RawBatchOptions opt = m_opt;  // frozen for the whole run
  const SAVE_CFG& cfg = opt.cfg;
  const int type = cfg.fileType;
  // This count is the progress range. The selection is asked for again when the loop reaches a
  // recording, so the number opened may differ from it.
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
  QKVNCamera cam;
  QStringList failures;
  bool aborted = false;

  for (size_t ri = 0; ri < records.size() && !aborted; ++ri) {
    if (!isSelected(int(ri))) continue;
    _ZR_ENUMITEM rec = records[ri];
    RawBatchEntry e;
    // The name field may be filled to its last byte without a closing zero, so its length is
    // bounded by the field size.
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
    // cleanPath has resolved any ".." by now. With root /data/out, the name ../x becomes /data/x
    // and is refused, and the slash in the comparison also keeps /data/out2 from passing.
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
    // Depths up to 16 are written as 8 bits and deeper ones as 24. Depths 8 and 24 need no
    // conversion and leave conv empty; 12 bits at 100 x 100 needs 10000 samples, and 48 bits needs
    // 30000.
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
    if (cfa) {
      cam.EnableRawMode(1);
      // In raw mode a pixel has one sample instead of three, so depth 48 with 24 output bits
      // becomes 16 to 8, with a third of the samples.
      if (!conv.empty() && depth > 16) {
        depth /= 3;
        samples /= 3;
        bits /= 3;
      }
    }
    // The frames through the conversions' frame loop: image files on several writers, named
    // in frame order; a frame that cannot be read or written ends the recording there.
    FrameLoop loop;
    loop.type = type;
    loop.count = frames > 0 ? frames : 0;
    loop.first = -pre;
    loop.reset = cfg.resetIndexes != 0;
    loop.base = base;
    loop.ext = ext;
    loop.header = &hd;
    loop.palette = palette;
    loop.frameBytes = frameBytes;
    loop.failMessage = kMsgRawFailed;
    loop.read = [&](int number) {
      // Frame numbers count from the trigger while the reader counts from 0. With 100 pre-trigger
      // frames the first number is -100, which reads index 0.
      const int k = number + pre;
      FrameRead fr;
      if (!conv.empty()) {
        fr.failed = cam.ReadMemoryAndConvert(0, k, conv.data(), depth, bits, samples) != ZR_ERROR_NONE;
        fr.pixels = conv.size() >= frameBytes || cfa ? conv.data() : nullptr;
      } else {
        fr.failed = cam.ReadMemory(0, k) != ZR_ERROR_NONE;
        fr.pixels = cam.RawBuffer() && cam.RawBufferBytes() >= frameBytes ? cam.RawBuffer() : nullptr;
      }
      if (k == 0 && preview && !fr.failed) {
        cam.RefreshQImageBuffer();
        preview(cam, w, h);
      }
      return fr;
    };
    m_control.progress = frameProgress;
    m_control.confirmAbort = confirmAbort;
    const ConvertResult r = RunFrameLoop(loop, m_control);
    e.framesWritten = r.framesWritten;
    if (r.status == CONVERT_ABORTED) {
      // The abort does not leave the loop at once: raw mode is still switched off, the camera
      // closed and the entry stored before the loop condition ends the run.
      aborted = true;
      e.status = CONVERT_ABORTED;
      e.message = r.message;
      e.detail = r.detail;
    } else if (r.status != CONVERT_DONE) {
      fail(kMsgRawFailed, r.detail);
    }
    // The same camera object opens the next recording, so raw mode must not stay on.
    if (cfa) cam.EnableRawMode(0);
    cam.Close();
    res.entries << e;
  }
  if (frameProgress) frameProgress(0, 0);
  if (sequenceProgress) sequenceProgress(0, 0);

  if (aborted) {
    res.status = CONVERT_ABORTED;
    res.message = kMsgAborted;
    // Each recording once, in the order of the run: a failure with its reason (which says
    // what it left), another with the frames it wrote.
    QStringList lines;
    int failed = 0;
    for (const RawBatchEntry& x : res.entries) {
      // fail() sets the failed status and adds one line together, so the n-th failed entry belongs
      // to the n-th line in failures.
      if (x.status == CONVERT_FAILED)
        lines << failures.value(failed++);
      else if (x.framesWritten > 0)
        lines << x.name + ": " + Written(x.framesWritten, x.framesTotal);
    }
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
