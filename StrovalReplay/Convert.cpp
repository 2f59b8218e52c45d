#include "Convert.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "BorderData.h"
#include "FrameBytes.h"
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

QString PrefixProblem(const char* prefix, int fileType) {
  if (!prefix) return "No file name prefix is given.";
  const size_t n = strnlen(prefix, sizeof(SAVE_CFG::namePrefix));
  if (n == sizeof(SAVE_CFG::namePrefix)) return "The file name prefix is too long.";
  // A movie would be a hidden ".ext" file.
  if (n == 0) return fileType < 11 ? QString() : "A movie needs a file name prefix.";
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ch = uint8_t(prefix[i]);
    if (ch == '/' || ch == '\\')
      return QString("The file name prefix must be a plain name without a folder ('%1' is not allowed).").arg(QChar(ch));
    if (ch < 0x20 || ch == 0x7F) return "The file name prefix must not hold control characters.";
  }
  // ".", ".." and every name starting with a point: the files would be hidden from the pages.
  if (prefix[0] == '.') return "The file name prefix must not start with a point: such files are hidden.";
  return QString();
}

bool IsBarePrefix(const char* prefix, int fileType) { return PrefixProblem(prefix, fileType).isEmpty(); }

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
  QString sourceName = "recording";  // where the frames come from, for the messages
};

// Reads frame `number`. `into`, when given, is a buffer of the frame's bytes that the reader
// may put the pixels in (its result's pixels are then `into`), sparing a copy from a buffer of
// its own.
using FrameReader = std::function<FrameRead(int number, uint8_t* into)>;

QString Written(int n, int total) {
  return QString("%1 of %2 frames have been written.").arg(n).arg(total);
}

QString WriteError(int r) {
  switch (r) {
    case GF_WRITE_FAILED: return "the disk is full or failed";
    case GF_CANNOT_OPEN: return "the folder cannot be written";
    case GF_CODEC: return "the codec cannot encode these frames; choose another codec";
    case GF_UNSUPPORTED: return "the file type cannot hold these frames";
    default: return QString("error %1").arg(r);
  }
}

// What the frames of a run that stopped early left behind: a movie is finalised with the frames
// it holds (reading it does that); a failed movie was removed by the library, and so is one
// whose end cannot be written (a full disk), while a page container keeps its whole pages.
int KeptFrames(const Plan& p, int written, bool writeFailed) {
  const bool movie = p.type >= 11;
  if (!movie) return written;
  const bool pages = p.type == GFT_QPW || p.type == GFT_QRW || p.type == GFT_QCW;
  if (writeFailed && !pages) return 0;
  if (written > 0 && written < p.count) {
    int n = 0;
    if (GetNumberOfPages(QFile::encodeName(p.moviePath).constData(), &n) != GF_OK) return 0;
  }
  return written;
}

void ReadFailed(const Plan& p, int i, ConvertResult& res) {
  const int k = p.start + i;
  res.framesWritten = KeptFrames(p, i, false);
  res.status = CONVERT_FAILED;
  res.message = p.failMessage;
  const QString which = i + 1 < p.count ? QString("frames %1 to %2 have not been converted").arg(k).arg(p.start + p.count - 1)
                                        : QString("it has not been converted");
  res.detail = QString("Frame %1 cannot be read from the %2; %3. ").arg(k).arg(p.sourceName, which) +
               Written(res.framesWritten, p.count);
}

void WriteFailed(const Plan& p, int i, const QString& path, int r, ConvertResult& res) {
  res.framesWritten = KeptFrames(p, i, true);
  res.status = CONVERT_FAILED;
  res.message = p.failMessage;
  res.detail = QString("%1 could not be written (%2). ").arg(path, WriteError(r)) + Written(res.framesWritten, p.count);
}

// Asks about a pending abort after frame `written`; true when the run stops there.
bool AbortHere(const Plan& p, int written, ConvertControl& control, ConvertResult& res) {
  if (!control.AbortPending()) return false;
  const bool yes = control.confirmAbort ? control.confirmAbort() : true;
  if (!yes) {
    control.ClearAbort();
    return false;
  }
  res.framesWritten = KeptFrames(p, written, false);
  res.status = CONVERT_ABORTED;
  res.message = kMsgAborted;
  res.detail = Written(res.framesWritten, p.count);
  return true;
}

QString FramePath(const Plan& p, int i) {
  return p.type >= 11 ? p.moviePath : FrameFileName(p.base, p.reset ? i : p.start + i, p.ext);
}

int WriteFrame(const Plan& p, const QByteArray& path, int i, const uint8_t* px) {
  const bool single = p.perFrameCall && p.type < 11;
  return WriteGFile(path.constData(), single ? 0 : i, p.type, &p.header, p.palette, 0, px, single ? 1 : p.count);
}

// Frame i's pixels as the library takes them (TP2: the border block behind them) in `out`.
const uint8_t* Stage(Plan& p, int i, const uint8_t* px, std::vector<uint8_t>& out) {
  if (!p.tp2) return px;
  out.resize(p.frameBytes + kGFileBorderBytes);
  std::memcpy(out.data(), px, p.frameBytes);
  UpdateBorderData(&p.border, p.start + i);
  std::memcpy(out.data() + p.frameBytes, &p.border, kGFileBorderBytes);
  return out.data();
}

// Gives a further source of a run's frames (a handle on the same recording in the same state),
// or an empty function when there is none.
using FurtherReader = std::function<FrameReader()>;

// Reads the frames of a run on threads of their own, up to a few frames ahead of the one the
// run takes, each copied out of its source's buffer into a buffer of its own: the read-out of
// the next frames goes on while the run writes the current one. With up to `sources` - 1
// further sources, the run still takes the frames in order from a ring shared by all:
// - `together`: the further sources are opened before the reading starts, and source k of n
//   reads frames k, k + n, k + 2n ...
// - otherwise the first source reads from the start and the further ones are opened
//   meanwhile, one at a time, each on the thread that then reads with it (opening one takes
//   about as long as reading a few dozen frames); every source reads the next frame none has
//   started, so one that opens late, or does not open, holds no frame up.
// A frame that cannot be read or prepared ends the reading there (no source starts a frame
// after it); the run meets it in its turn, after the frames before it. Each source is used by
// its thread alone until the run has returned.
class ReadAhead {
 public:
  ReadAhead(const FrameReader& read, const FurtherReader& further, int sources, int first, int count, size_t bytes,
            bool together)
      : m_first(first), m_end(count), m_bytes(bytes), m_further(further), m_together(together) {
    m_reads.push_back(read);
    if (together) {
      while (further && int(m_reads.size()) < sources) {
        FrameReader more = further();
        if (!more) break;
        m_reads.push_back(std::move(more));
      }
      m_opened = int(m_reads.size());
    } else if (further && sources > 1) {
      m_reads.resize(size_t(sources));
      m_opening = sources - 1;
    }
    const size_t n = m_reads.size();
    const size_t budget = size_t(256) << 20;
    m_slots.resize(n * std::clamp<size_t>(budget / n / std::max<size_t>(bytes, 1), 2, 4));
    for (size_t k = 0; k < n; ++k) m_threads.emplace_back([this, k] { Run(int(k)); });
  }
  ~ReadAhead() {
    {
      std::lock_guard<std::mutex> l(m_lock);
      m_closing = true;
    }
    m_changed.notify_all();
    for (std::thread& t : m_threads) t.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Frame i of the run, the next in order: what its read gave, and when it has pixels, those
  // pixels in `pixels` (swapped in; the buffer given back is used for a later frame).
  FrameRead Take(int i, FrameBytes& pixels) {
    Slot& s = m_slots[size_t(i) % m_slots.size()];
    std::unique_lock<std::mutex> l(m_lock);
    m_changed.wait(l, [&] { return s.frame == i; });
    FrameRead fr = s.result;
    if (fr.pixels) {
      pixels.swap(s.pixels);
      fr.pixels = pixels.data();
    }
    s.frame = -1;
    m_taken = i + 1;
    l.unlock();
    m_changed.notify_all();
    return fr;
  }

  // Sources that read the run's frames: the first and the further ones that opened. Waits for
  // the openings still going on (each is finished even when the run has ended meanwhile).
  int Sources() {
    std::unique_lock<std::mutex> l(m_lock);
    m_changed.wait(l, [&] { return m_opening == 0; });
    return m_opened;
  }

 private:
  struct Slot {
    FrameBytes pixels;
    FrameRead result;
    int frame = -1;  // the frame it holds, -1 when free
  };
  // On source k's thread: opens further source k, one opening at a time; false when it did not
  // open (nor does any opened after it).
  bool Open(int k) {
    std::lock_guard<std::mutex> one(m_openLock);
    FrameReader more;
    if (!m_openFailed) more = m_further();
    m_openFailed = !more;
    m_reads[size_t(k)] = std::move(more);
    {
      std::lock_guard<std::mutex> l(m_lock);
      --m_opening;
      if (!m_openFailed) ++m_opened;
    }
    m_changed.notify_all();
    return !m_openFailed;
  }
  void Run(int source) {
    if (!m_together && source > 0 && !Open(source)) return;
    const FrameReader& read = m_reads[size_t(source)];
    const int step = int(m_reads.size());
    const int ring = int(m_slots.size());
    for (int own = source;;) {
      int i = 0;
      {
        std::unique_lock<std::mutex> l(m_lock);
        // Together each source reads its own frames k, k + n, ...; else the next none has started.
        int& next = m_together ? own : m_next;
        // Frame i goes to slot i mod ring, free once frame i - ring has been taken.
        m_changed.wait(l, [&] { return m_closing || next >= m_end || next - m_taken < ring; });
        if (m_closing || next >= m_end) return;
        i = next;
        next += m_together ? step : 1;
      }
      Slot& s = m_slots[size_t(i) % m_slots.size()];
      // The slot is this thread's until its frame number is set.
      s.pixels.resize(m_bytes);
      const FrameRead fr = read(m_first + i, s.pixels.data());
      s.result = fr;
      if (!fr.failed && fr.pixels) {
        if (fr.pixels != s.pixels.data()) std::memcpy(s.pixels.data(), fr.pixels, m_bytes);
      } else {
        s.result.pixels = nullptr;
      }
      const bool last = fr.failed || !fr.pixels;
      {
        std::lock_guard<std::mutex> l(m_lock);
        s.frame = i;
        if (last) m_end = std::min(m_end, i + 1);
      }
      m_changed.notify_all();
      if (last) return;
    }
  }

  const int m_first;
  int m_end;  // frames from here on are not read: one before could not be
  const size_t m_bytes;
  const FurtherReader m_further;
  const bool m_together;
  std::vector<FrameReader> m_reads;  // source k's, set by its thread before it reads
  std::vector<Slot> m_slots;
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_next = 0;   // the next frame no source has started
  int m_taken = 0;  // frames the run has taken
  int m_opening = 0;  // further sources not yet opened or given up
  int m_opened = 1;   // sources that read
  bool m_closing = false;
  std::mutex m_openLock;     // one opening at a time; held while opening
  bool m_openFailed = false;  // under m_openLock
  std::vector<std::thread> m_threads;
};

// One frame after the other on the calling thread, read ahead: movies and page containers,
// and runs with a single writer.
ConvertResult RunSerial(Plan& p, const FrameReader& read, ConvertControl& control) {
  ConvertResult res;
  res.framesTotal = p.count > 0 ? p.count : 0;
  std::vector<uint8_t> stage;
  FrameBytes pixels;
  ReadAhead ahead(read, nullptr, 1, p.start, p.count, p.frameBytes, true);
  for (int i = 0; i < p.count; ++i) {
    const QString path = FramePath(p, i);
    const FrameRead fr = ahead.Take(i, pixels);
    if (fr.failed) {
      ReadFailed(p, i, res);
      return res;
    }
    if (!fr.pixels) {
      res.status = CONVERT_FAILED;
      res.message = p.failMessage;
      res.detail = QString("Frame %1 could not be prepared. ").arg(p.start + i) + Written(KeptFrames(p, i, false), p.count);
      return res;
    }
    const int r = WriteFrame(p, QFile::encodeName(path), i, Stage(p, i, fr.pixels, stage));
    if (r != GF_OK) {
      WriteFailed(p, i, path, r, res);
      return res;
    }
    res.framesWritten = i + 1;
    if (control.progress) control.progress(i + 1, p.count);
    if (AbortHere(p, i + 1, control, res)) return res;
  }
  return res;
}

// Gives the whole file `temp` the name `path`. A rename over an existing file makes ext4 write
// the new file's data out at once, in this thread, which costs more than writing the file
// did; exchanging the two names and removing the old file under the hidden name costs no such
// write, and the name still never shows a partial file. Anything but a plain file in the way
// is left to the rename, which refuses it.
bool PutInPlace(const char* temp, const char* path) {
#ifdef RENAME_EXCHANGE
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISREG(st.st_mode)) {
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_EXCHANGE) == 0) {
      std::remove(temp);  // the earlier run's file
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  }
#endif
  return std::rename(temp, path) == 0;
}

int WriterThreads(const Plan& p, const ConvertControl& control) {
  if (p.type >= 11 || p.count < 2) return 1;
  const int n = control.writers > 0 ? control.writers : int(std::thread::hardware_concurrency());
  return std::clamp(n, 1, 16);
}

// Handles that read the frames of a run that writes one image per file on several writers:
// as many as asked, else one per kWritersPerReader writers and per kFramesPerReader frames of
// the run (opening one takes about as long as reading a few dozen frames), up to kMaxReaders;
// one otherwise. A frame's read-out takes about as long as writing its file (a 640 x 480
// colour frame somewhat longer than its TIFF, a grey one about half as long), so one reader
// keeps up with about two writers.
constexpr int kMaxReaders = 4;
constexpr int kFramesPerReader = 100;
constexpr int kWritersPerReader = 2;
int ReaderCount(const Plan& p, const ConvertControl& control) {
  const int writers = WriterThreads(p, control);
  if (writers < 2) return 1;
  if (control.readers > 0) return std::min(control.readers, kMaxReaders);
  return std::clamp(std::min(writers / kWritersPerReader, p.count / kFramesPerReader), 1, kMaxReaders);
}

// One image per file on several threads. This thread reads the frames in order into a ring of
// buffers; the writers encode each into a hidden file of its own next to its final name, and
// this thread gives the files their names in frame order once they are whole. Progress, the
// abort question and a failure therefore see the frames in order, as a serial run does: the
// named files are always frames 0 .. n-1 of the run, nothing else is touched, and every file
// holds the bytes the serial run writes.
ConvertResult RunParallel(Plan& p, const FrameReader& read, const FurtherReader& further, ConvertControl& control,
                          int writers) {
  ConvertResult res;
  res.framesTotal = p.count;
  const size_t bytes = p.frameBytes + (p.tp2 ? size_t(kGFileBorderBytes) : 0);
  const size_t budget = size_t(512) << 20;  // frame buffers of one run
  const int ring = int(std::clamp<size_t>(budget / std::max<size_t>(bytes, 1), 2, size_t(2 * writers)));
  struct Job {
    FrameBytes buf;
    QByteArray temp;
    int frame = -1;
    int result = GF_OK;
    bool done = false;
  };
  std::vector<Job> jobs(static_cast<size_t>(ring));
  std::mutex lock;
  std::condition_variable work, finished;
  std::deque<int> queue;
  bool closing = false;
  int idle = 0;  // writers waiting for a frame
  // Under the lock, the queue not empty: writes its first frame.
  auto writeFirst = [&](std::unique_lock<std::mutex>& l) {
    Job& j = jobs[size_t(queue.front())];
    queue.pop_front();
    l.unlock();
    const int r = WriteFrame(p, j.temp, j.frame, j.buf.data());
    l.lock();
    j.result = r;
    j.done = true;
    finished.notify_all();
  };
  auto writer = [&] {
    std::unique_lock<std::mutex> l(lock);
    while (true) {
      ++idle;
      work.wait(l, [&] { return closing || !queue.empty(); });
      --idle;
      if (queue.empty()) return;
      writeFirst(l);
    }
  };
  // The reading starts first. Writers are started as frames find none waiting, up to
  // `writers`: where the read-out sets the pace a few keep up, and starting a thread can cost
  // as much as writing a small file.
  std::vector<uint8_t> stage;
  FrameBytes pixels;
  ReadAhead ahead(read, further, ReaderCount(p, control), p.start, p.count, p.frameBytes, control.readers > 0);
  std::vector<std::thread> pool;
  pool.reserve(size_t(writers));
  int submitted = 0, named = 0;
  bool stop = false;
  // Gives frame `named` its name once written; false when the run stops there.
  auto nameNext = [&](bool wait) {
    Job& j = jobs[size_t(named % ring)];
    {
      std::unique_lock<std::mutex> l(lock);
      if (!j.done && !wait) return false;
      finished.wait(l, [&] { return j.done; });
    }
    const QString path = FramePath(p, named);
    int r = j.result;
    if (r == GF_OK && !PutInPlace(j.temp.constData(), QFile::encodeName(path).constData())) r = GF_CANNOT_OPEN;
    if (r != GF_OK) {
      std::remove(j.temp.constData());
      WriteFailed(p, named, path, r, res);
      stop = true;
      return false;
    }
    j.frame = -1;
    res.framesWritten = ++named;
    if (control.progress) control.progress(named, p.count);
    if (AbortHere(p, named, control, res)) stop = true;
    return !stop;
  };
  while (!stop && named < p.count) {
    if (submitted < p.count && submitted - named < ring) {
      const FrameRead fr = ahead.Take(submitted, pixels);
      if (fr.failed || !fr.pixels) {
        // The frames before it are still named in order; the run then stops at this one.
        while (!stop && named < submitted) nameNext(true);
        if (stop) break;
        if (fr.failed) {
          ReadFailed(p, submitted, res);
        } else {
          res.status = CONVERT_FAILED;
          res.message = p.failMessage;
          res.detail = QString("Frame %1 could not be prepared. ").arg(p.start + submitted) + Written(named, p.count);
        }
        break;
      }
      Job& j = jobs[size_t(submitted % ring)];
      if (p.tp2) {
        const uint8_t* px = Stage(p, submitted, fr.pixels, stage);
        j.buf.assign(px, px + bytes);
      } else {
        j.buf.swap(pixels);  // the frame's own buffer; the one given back holds a named frame
      }
      const QString target = FramePath(p, submitted);
      const QFileInfo fi(target);
      j.temp = QFile::encodeName(fi.path() + "/." + fi.fileName() + ".part");
      j.frame = submitted;
      j.done = false;
      j.result = GF_OK;
      bool another = false;
      {
        std::lock_guard<std::mutex> l(lock);
        queue.push_back(submitted % ring);
        another = int(queue.size()) > idle && int(pool.size()) < writers;
      }
      work.notify_one();
      if (another) {
        try {
          pool.emplace_back(writer);
        } catch (const std::system_error&) {
          writers = int(pool.size());  // no more threads: the ones there are write on
        }
      }
      if (pool.empty()) {
        // Not even one writer could start: this thread writes the frame itself.
        std::unique_lock<std::mutex> l(lock);
        while (!queue.empty()) writeFirst(l);
      }
      ++submitted;
      while (!stop && named < submitted && nameNext(false)) {
      }
      continue;
    }
    nameNext(true);
  }
  {
    std::lock_guard<std::mutex> l(lock);
    queue.clear();  // frames not started are dropped
    closing = true;
  }
  work.notify_all();
  for (std::thread& t : pool) t.join();
  // Files written after the frame where the run stopped never get their names.
  for (Job& j : jobs)
    if (j.frame >= 0 && j.done) std::remove(j.temp.constData());
  res.readers = ahead.Sources();
  return res;
}


// The frame loop shared by both conversions; further readers only for a run on several writers.
ConvertResult RunFrames(Plan& p, const FrameReader& read, const FurtherReader& further, ConvertControl& control) {
  if (control.progress) control.progress(0, p.count > 0 ? p.count : 0);
  const int writers = WriterThreads(p, control);
  return writers > 1 ? RunParallel(p, read, further, control, writers) : RunSerial(p, read, control);
}

}  // namespace

ConvertResult RunFrameLoop(const FrameLoop& loop, ConvertControl& control) {
  Plan p;
  p.type = loop.type;
  p.count = loop.count;
  p.start = loop.first;
  p.reset = loop.reset;
  p.base = loop.base;
  p.ext = loop.ext;
  p.moviePath = loop.base + "." + loop.ext;
  if (!loop.header) {
    ConvertResult r;
    r.status = CONVERT_REFUSED;
    r.message = loop.failMessage;
    return r;
  }
  p.header = *loop.header;
  p.palette = loop.palette;
  p.frameBytes = loop.frameBytes;
  p.failMessage = loop.failMessage;
  p.sourceName = loop.sourceName;
  return RunFrames(p, [&](int number, uint8_t*) { return loop.read(number); }, nullptr, control);
}

namespace {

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

// Values the driver keeps for a handle beside its settings block, which the read-out uses.
constexpr ZR_PARAM kHandleValues[] = {ZR_PARAM_ROW_CORR,  ZR_PARAM_BKG_OPTION, ZR_PARAM_GLOBAL_OFFSET,
                                      ZR_PARAM_BKG_GAIN,  ZR_PARAM_RAW12_MODE, ZR_PARAM_ROW_DUP,
                                      ZR_PARAM_CFA_PATTERN_SET};

uint32_t CameraIdOf(CZrCamera& cam) {
  uint32_t id = 0, unused = 0;
  return cam.GetCameraInfo(ZR_INFO_CAMERA_ID, &id, &unused) == ZR_ERROR_NONE ? id : 0;
}

// What a reader's frames depend on beside its recording, taken before the run: its settings
// block whole (as its handle was given it), its output depth index and the values the driver
// keeps for the handle.
struct ReaderState {
  _ZR_SETTINGS settings{};
  int depthIndex = 0;
  uint32_t values[std::size(kHandleValues)] = {};
  bool complete = false;
};

ReaderState StateOf(QKVNCamera& reader) {
  ReaderState st;
  st.settings = *reader.Settings();
  st.depthIndex = reader.GetExtPixDepth();
  // A tone table loaded by the caller cannot be read back from the driver, and a block changed
  // since it was last applied is not what the reader's handle reads with.
  st.complete = st.settings.Lut != 1 && !reader.IsVideoOutput() && !reader.SettingsPending();
  for (size_t i = 0; i < std::size(kHandleValues); ++i)
    st.complete = st.complete && reader.GetParameter(kHandleValues[i], &st.values[i]) == ZR_ERROR_NONE;
  return st;
}

// A further handle on the recording in `folder` in the reader state `st`; null when it cannot
// be opened or brought into exactly that state.
std::unique_ptr<QKVNCamera> OpenReaderLike(const ReaderState& st, const QString& folder) {
  if (!st.complete) return nullptr;
  auto cam = std::make_unique<QKVNCamera>();
  if (cam->OpenRaw(QFile::encodeName(folder).constData()) != ZR_ERROR_NONE) return nullptr;
  // The index first: setting it writes the pixel gain, which the block copy then overrides.
  cam->SetExtPixDepth(st.depthIndex);
  *cam->Settings() = st.settings;
  if (st.settings.Lut >= 2 && cam->SetParameter(ZR_PARAM_LUT, st.settings.Lut) != ZR_ERROR_NONE) return nullptr;
  if (cam->Configure() != ZR_ERROR_NONE) return nullptr;
  for (size_t i = 0; i < std::size(kHandleValues); ++i) {
    const ZR_PARAM id = kHandleValues[i];
    uint32_t have = 0;
    if (cam->GetParameter(id, &have) != ZR_ERROR_NONE) return nullptr;
    if (have == st.values[i]) continue;
    if (cam->SetParameter(id, st.values[i]) != ZR_ERROR_NONE || cam->GetParameter(id, &have) != ZR_ERROR_NONE ||
        have != st.values[i])
      return nullptr;
  }
  // The driver may have adjusted the block to this handle: then it is not the reader's state.
  if (std::memcmp(cam->Settings(), &st.settings, sizeof st.settings) != 0 || cam->GetExtPixDepth() != st.depthIndex)
    return nullptr;
  return cam;
}

}  // namespace

ConvertResult ConvertRawFile(QKVNCamera& reader, const _ZR_ENUMITEM& item, const QString& downloadFolder,
                             int preTrigger, const SAVE_CFG& cfg0, ConvertControl& control) {
  const SAVE_CFG cfg = cfg0;  // the run's own copy
  control.ClearAbort();
  const int type = cfg.fileType;
  const QString ext = Ext(type);
  if (ext.isEmpty()) return Refused(kMsgRawFailed, QString("The file type %1 is not known.").arg(type));
  const QString badPrefix = PrefixProblem(cfg.namePrefix, type);
  if (!badPrefix.isEmpty()) return Refused(kMsgRawFailed, badPrefix);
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

  FrameBytes conv;
  int n = 0;
  if (d != b) {
    const size_t px = size_t(w) * size_t(h);
    conv.assign(px * (d <= 8 ? 1 : d <= 16 ? 2 : d <= 24 ? 3 : 6), 0);
    n = int(d <= 16 ? px : 3 * px);
  }
  QDir().mkpath(folder);
  // Further readers on the same recording, each with a camera ID of its own (the image library
  // keeps its working buffers per camera ID). Opening one sets the RAW plug-in's folder to the
  // recording's parent, so only a recording straight in the folder the recordings were listed
  // from gets them.
  const ReaderState state = StateOf(reader);
  const bool alike = !name.contains('/') && !name.contains('\\') &&
                     QDir::cleanPath(QKVNCamera::GetImagesFolder()) == root;
  std::vector<uint32_t> ids{CameraIdOf(reader)};
  struct Extra {
    std::unique_ptr<QKVNCamera> cam;
    FrameBytes conv;
  };
  std::vector<std::unique_ptr<Extra>> extra;
  if (cfa) {
    reader.EnableRawMode(1);
    if (!conv.empty() && d == 24) {
      b /= 3;
      n /= 3;
      d /= 3;
    }
  }
  // Each reader converts into a buffer of its own, or straight into the buffer it is given
  // where the conversion fills exactly one frame's bytes. The driver reads into the buffer it
  // is given; one too small for a frame request (exposure pairs) takes the raw buffer.
  const size_t converted = size_t(n) * (d == 8 || d == 24 ? 1 : 2);
  auto readWith = [&](QKVNCamera* cam, FrameBytes* out) -> FrameReader {
    return [&, cam, out](int k, uint8_t* into) -> FrameRead {
      const int index = preTrigger + k;
      FrameRead fr;
      if (!out->empty()) {
        uint8_t* to = into && converted == p.frameBytes ? into : out->data();
        fr.failed = cam->ReadMemoryAndConvert(0, index, to, b, d, n) != ZR_ERROR_NONE;
        fr.pixels = to == into || out->size() >= p.frameBytes ? to : nullptr;
        return fr;
      }
      if (into && !cam->IsVideoOutput()) {
        const ZR_ERROR r = cam->ReadMemoryInto(0, index, into, p.frameBytes);
        if (r != ZR_ERROR_BUFFER_SMALL) {
          fr.failed = r != ZR_ERROR_NONE;
          fr.pixels = into;
          return fr;
        }
      }
      fr.failed = cam->ReadMemory(0, index) != ZR_ERROR_NONE;
      fr.pixels = cam->RawBuffer() && cam->RawBufferBytes() >= p.frameBytes ? cam->RawBuffer() : nullptr;
      return fr;
    };
  };
  auto further = [&]() -> FrameReader {
    if (!alike) return nullptr;
    auto x = std::make_unique<Extra>();
    x->cam = OpenReaderLike(state, folder);
    const uint32_t id = x->cam ? CameraIdOf(*x->cam) : 0;
    if (id == 0 || std::find(ids.begin(), ids.end(), id) != ids.end()) return nullptr;
    if (cfa && x->cam->EnableRawMode(1) != ZR_ERROR_NONE) return nullptr;
    x->conv = conv;
    ids.push_back(id);
    extra.push_back(std::move(x));
    return readWith(extra.back()->cam.get(), &extra.back()->conv);
  };
  ConvertResult res = RunFrames(p, readWith(&reader, &conv), further, control);
  if (cfa) reader.EnableRawMode(0);
  for (auto& x : extra) x->cam->Close();
  extra.clear();
  // The rate-and-exposure side file belongs to the frames written, and only to them.
  if (res.framesWritten > 0)
    QKVNFileSequence::WriteRateAndExposure(folder, prefix, reader.GetRate(),
                                           int(reader.GetParam(ZR_PARAM_EXPOSURE) / 1000));
  return res;
}

ConvertResult ConvertImgFile(QKVNFileSequence& seq, const SAVE_CFG& cfg0, ConvertControl& control) {
  const SAVE_CFG cfg = cfg0;
  control.ClearAbort();
  const int type = cfg.fileType;
  const QString ext = Ext(type);
  if (ext.isEmpty()) return Refused(kMsgImgFailed, QString("The file type %1 is not known.").arg(type));
  const QString badPrefix = PrefixProblem(cfg.namePrefix, type);
  if (!badPrefix.isEmpty()) return Refused(kMsgImgFailed, badPrefix);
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
  p.sourceName = "image files";
  const QString folder = QDir::cleanPath(QString::fromUtf8(rec.folder));
  p.base = folder + "/" + prefix;
  p.ext = ext;
  p.moviePath = p.base + "." + ext;
  // Nor may any name of the run be one of the source's files (a source numbered with more
  // digits than the run's names meets them under a prefix of its own plus a leading digit).
  {
    QSet<QString> own;
    _ZR_IMGITEM item = rec;
    char name[kSeqPathMax];
    for (int idx = 0; idx < rec.frames; ++idx) {
      QKVNFileSequence::CreateFilePath(&item, idx, false, name);
      if (name[0]) own.insert(QString::fromUtf8(name).toLower());
    }
    for (int i = 0; i < (type >= 11 ? std::min(p.count, 1) : p.count); ++i) {
      const QString path = FramePath(p, i);
      const QString file = path.mid(path.lastIndexOf('/') + 1);
      if (own.contains(file.toLower()))
        return Refused(kMsgImgFailed,
                       QString("%1 is a file of the sequence being read; choose another prefix.").arg(file));
    }
  }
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
  auto read = [&](int k, uint8_t*) -> FrameRead {
    FrameRead fr;
    if (!conv.empty()) {
      fr.failed = seq.ReadFrameAndConvert(pre + k, conv.data(), b, d, n) != 0;
      fr.pixels = conv.data();
    } else {
      fr.failed = seq.ReadFrame(pre + k) != 0;
      fr.pixels = seq.m_pFrame;
    }
    return fr;
  };
  return RunFrames(p, read, nullptr, control);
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
