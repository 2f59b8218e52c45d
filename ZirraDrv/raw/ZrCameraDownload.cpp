// RAW download: copies recorded frames from camera memory to a RAW recording on disk, one
// call per frame, unchanged (raw sensor data). The caller's thread reads frames into a ring
// of eight buffers; a writer thread saves the filled buffers in order while the next ones are
// read. The hand-off uses a condition variable, so a buffer handed over is never lost and a
// buffer is refilled only after the writer has saved it. The reader takes the first buffer
// of the ring the writer has saved: a writer that keeps up leaves most buffers untouched. The
// buffers start zero (a camera's read may leave a buffer's tail unwritten). The writer thread
// also cuts the image file of a recording being replaced while the first frames are read.
//
// A download that fails before its first frame is on disk, or that is abandoned before its
// last frame, removes the files it created, so that no incomplete recording is left looking
// complete. One that fails later (a full disk, a camera that stops answering) keeps the
// frames already on disk as a shorter recording: its image files are cut to those frames and
// its side files describe exactly them (compressed recordings too); the call still returns
// the failure.
//
// A download downloads the recording it was set up for, or fails. On a camera that keeps its
// own state (the newer types on a camera link) the set-up reads what identifies the recording
// the camera holds (state, latest frame index, total of recorded frames, trigger position and
// time) and compares it with what the recording's end left; every later call compares the
// camera's state, and a failed frame read, a read that succeeded after one failed, and the last
// call compare all of it. Only frames read before a comparison that held are kept. Results of a
// download that ends this way:
//   15  the camera no longer holds the recording (it restarted, went idle, records again or
//       holds another one); the frames read before it changed stay as a shorter recording;
//   18  the same, and no frame could be kept: the recording's files are removed (also at
//       set-up, where nothing is created: the camera holds no recording, or another one);
//   11  the recording has not ended yet (its watch still runs), nothing created.
// Other failures keep their codes (10 port failure or a camera that does not answer, 14 read
// time-out, 20 disk): the frames read and checked before them stay as a shorter recording when
// there are any, else the files are removed; "rawfile.xml" tells how many.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Geometry.h"
#include "Rates.h"
#include "WPort.h"
#include "WTrace.h"
#include "ZrCamera.h"
#include "ZrDownload.h"
#include "libzros.h"
#include "rawfile.h"

namespace {

constexpr uint64_t kSegmentLimit = uint64_t{1} << 28;  // image files stay below 256 MiB
constexpr uint32_t kWriterWaitMs = 4000;               // writer without progress: 14
constexpr uint32_t kReadTimeoutMs = 5000;

uint64_t Up(uint64_t v, uint64_t k) { return k ? (v + k - 1) / k * k : v; }
uint32_t Hold32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

bool InSet(uint32_t t, std::initializer_list<uint32_t> set) {
  return std::find(set.begin(), set.end(), t) != set.end();
}

uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// ---------------------------------------------------------------------------
// Download state and writer thread
// ---------------------------------------------------------------------------

struct RAW_DOWNLOAD {
  RAW_GEOMETRY geo{};
  std::string base;
  uint32_t count = 0;
  uint32_t firstFrame = 0;    // camera frame of the first call
  uint32_t nextSeq = 0;       // the frame the next call must bring (frames come in order)
  uint32_t slotsPerFrame = 1;
  uint32_t framesRead = 0;    // frames read from the camera, whose bytes the statistics count
  uint32_t framesPerSegment = 0;
  bool threaded = false;
  bool finished = false;   // the last call completed successfully: keep the files
  // The camera's recording is checked (see the file comment): what identified it at set-up,
  // whether it was found lost, and the slots handed over / read before a check that held.
  bool checks = false;
  bool lost = false;
  CKvnCamera::RecordingIdentity expected;
  uint64_t submittedSlots = 0;
  uint64_t confirmedSlots = 0;
  // Compressed recordings: where each frame written ends in its image file.
  std::vector<uint64_t> compressedEnds;
  std::vector<std::string> created;  // files of this recording, removed unless finished
  CRawImageWriter file;

  // The eight buffers in one anonymous mapping, whose pages start zero. It is asked for huge
  // pages: a fresh buffer of small pages takes a fault per 4 KiB as the first read fills it,
  // which on a virtual machine made reading a frame several times slower than copying it.
  struct Mapping {
    void* p = nullptr;
    size_t bytes = 0;
    ~Mapping() { OS_UnmapHuge(p, bytes); }
  } mapping;
  std::array<uint8_t*, 8> buffers{};
  uint32_t bufferBytes = 0;
  uint32_t nextBuffer = 0;  // the ring's next buffer to fill
  bool primed = false;      // a prefetch download has read its first (discarded) frame
  std::string staleStats;   // "rawstats.xml" of the folder, removed by the writer thread

  uint32_t startTick = 0;
  uint64_t startMs = 0;
  uint64_t networkMs = 0;   // synchronous groups: caller's read time

  // Shared with the writer thread under mu.
  std::mutex mu;
  std::condition_variable cv;
  std::array<uint32_t, 8> length{};   // bytes to write of a handed-over buffer
  std::array<bool, 8> busy{};         // handed over and not yet saved
  std::deque<uint32_t> queue;         // handed-over buffers in order
  bool stop = false;
  ZR_ERROR writerError = ZR_ERROR_NONE;
  uint64_t diskMs = 0;
  uint64_t progress = 0;              // buffers saved so far (for the no-progress limit)
  bool cutting = false;               // the writer is still cutting the old image file
  std::thread writer;

  ~RAW_DOWNLOAD() {
    StopWriter();
    file.Close();
    if (!finished)
      for (const std::string& f : created) std::remove(f.c_str());
  }

  bool AllocateBuffers(uint32_t bytes) {
    bufferBytes = bytes;
    const uint64_t each = Up(bytes, 4096);
    const uint64_t all = each * buffers.size();
    if (each == 0 || all > SIZE_MAX) return false;
    mapping.bytes = static_cast<size_t>(all);
    mapping.p = OS_MapHuge(mapping.bytes);
    if (!mapping.p) return false;
    uint8_t* const first = static_cast<uint8_t*>(mapping.p);
    for (size_t i = 0; i < buffers.size(); ++i) buffers[i] = first + i * each;
    return true;
  }

  void StartWriter() {
    threaded = true;
    cutting = true;
    writer = std::thread([this] { Run(); });
  }

  void StopWriter() {
    if (!writer.joinable()) return;
    {
      std::lock_guard<std::mutex> lk(mu);
      stop = true;
    }
    cv.notify_all();
    writer.join();
  }

  void Run() {
    // While the caller reads the first frames: the statistics of a recording this one
    // replaces go (they are written anew at the end; a link in their place is left for that
    // write to refuse), and the old image file is cut. Both wait for the old files' pages
    // to leave the page cache.
    struct stat st;
    if (!staleStats.empty() && lstat(staleStats.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      std::remove(staleStats.c_str());
    const uint64_t cutFrom = NowMs();
    const bool begun = file.Begin();
    const uint64_t cutMs = NowMs() - cutFrom;
    std::unique_lock<std::mutex> lk(mu);
    diskMs += cutMs;
    if (!begun && writerError == ZR_ERROR_NONE) writerError = ZR_ERROR_DISK;
    cutting = false;
    cv.notify_all();
    for (;;) {
      cv.wait(lk, [this] { return stop || !queue.empty(); });
      if (stop) return;
      const uint32_t i = queue.front();
      queue.pop_front();
      const bool skip = writerError != ZR_ERROR_NONE;
      const uint32_t bytes = length[i];
      lk.unlock();
      bool ok = true;
      uint64_t took = 0;
      if (!skip) {
        const uint64_t t0 = NowMs();
        ok = file.WriteFrame(buffers[i], bytes);
        took = NowMs() - t0;
      }
      lk.lock();
      diskMs += took;
      if (!ok && writerError == ZR_ERROR_NONE) writerError = ZR_ERROR_DISK;
      busy[i] = false;
      ++progress;
      cv.notify_all();
    }
  }

  // Waits until pred holds; 14 when the writer makes no progress for kWriterWaitMs. Cutting
  // the old image file has no limit, as when the file was cut on the caller's thread.
  template <typename Pred>
  ZR_ERROR WaitWriter(std::unique_lock<std::mutex>& lk, Pred pred) {
    while (!pred()) {
      const uint64_t seen = progress;
      if (!cv.wait_for(lk, std::chrono::milliseconds(kWriterWaitMs),
                       [&] { return pred() || progress != seen; }) &&
          !cutting)
        return ZR_ERROR_TIMEOUT;
    }
    return ZR_ERROR_NONE;
  }

  // A buffer to fill: without a writer the next one of the ring; with one the first buffer
  // the writer has saved (or never held), waiting while all eight are handed over.
  ZR_ERROR Acquire(uint32_t& index) {
    index = nextBuffer;
    if (threaded) {
      std::unique_lock<std::mutex> lk(mu);
      const ZR_ERROR r = WaitWriter(lk, [&] { return std::find(busy.begin(), busy.end(), false) != busy.end(); });
      if (r != ZR_ERROR_NONE) return r;
      if (writerError != ZR_ERROR_NONE) return writerError;
      index = static_cast<uint32_t>(std::find(busy.begin(), busy.end(), false) - busy.begin());
    }
    return ZR_ERROR_NONE;
  }

  // Hands a filled buffer to the writer (or writes it at once without one).
  ZR_ERROR Submit(uint32_t index, uint32_t bytes) {
    nextBuffer = (index + 1) % 8;
    if (!threaded) {
      const uint64_t t0 = NowMs();
      const bool ok = file.WriteFrame(buffers[index], bytes);
      diskMs += NowMs() - t0;
      return ok ? ZR_ERROR_NONE : ZR_ERROR_DISK;
    }
    {
      std::lock_guard<std::mutex> lk(mu);
      if (writerError != ZR_ERROR_NONE) return writerError;
      length[index] = bytes;
      busy[index] = true;
      queue.push_back(index);
    }
    cv.notify_all();
    return ZR_ERROR_NONE;
  }

  // Everything handed over is on disk (or the writer's error).
  ZR_ERROR Drain() {
    if (!threaded) return ZR_ERROR_NONE;
    std::unique_lock<std::mutex> lk(mu);
    const ZR_ERROR r = WaitWriter(lk, [&] {
      return queue.empty() && std::none_of(busy.begin(), busy.end(), [](bool b) { return b; });
    });
    if (r != ZR_ERROR_NONE) return r;
    return writerError;
  }
};

void CKvnCamera::RawDownloadDeleter::operator()(RAW_DOWNLOAD* d) const { delete d; }

void CKvnCamera::AbandonRawDownload() {
  if (m_pRawDownload && !m_pRawDownload->finished)
    CWTrace::Trace(CameraId(), 0, "RAW download of %s abandoned: incomplete recording removed",
                   m_pRawDownload->base.c_str());
  m_pRawDownload.reset();
}

// ---------------------------------------------------------------------------
// The recording the download is for
// ---------------------------------------------------------------------------

bool CKvnCamera::DownloadChecksRecording() {
  const uint32_t t = Type();
  return LinkType() <= ZR_LINK_GRABBER && IsNewerType(t) && !(t >= 12 && t <= 17) && m_pPort;
}

ZR_ERROR CKvnCamera::ReadRecordingIdentity(RecordingIdentity& id) {
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  PortLock lock(*this, 10000);
  if (!lock.Held()) return lock.WaitStatus() == 3 ? ZR_ERROR_BUSY : ZR_ERROR_HARDWARE;
  RecordingIdentity got;
  uint32_t status = 0;
  if (CameraStatus(status) != ZR_ERROR_NONE) return ZR_ERROR_HARDWARE;
  got.state = status >> 16;
  got.busy = status & 1u;
  // Each read is asked again when its answer is lost; one never answered leaves no value.
  auto ask = [&](auto read) {
    for (uint32_t i = 0; i < kPortReadTries; ++i)
      if (read() == 0) return true;
    return false;
  };
  if (!ask([&] { return m_pPort->GetLatestFrameIndex(&got.latest); })) return ZR_ERROR_HARDWARE;
  if (!ask([&] { return m_pPort->GetTriggerPos(&got.trigPos, &got.trigTime); })) return ZR_ERROR_HARDWARE;
  // Not every camera counts its recorded frames: a refused total is no part of the identity.
  got.totalKnown = ask([&] { return m_pPort->GetTotRecFrames(&got.total); });
  id = got;
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::DownloadRecordingHeld() {
  if (!m_pRawDownload || !m_pRawDownload->checks) return ZR_ERROR_NONE;
  RAW_DOWNLOAD& d = *m_pRawDownload;
  RecordingIdentity now;
  const ZR_ERROR r = ReadRecordingIdentity(now);
  if (r != ZR_ERROR_NONE) return r;
  const RecordingIdentity& e = d.expected;
  const bool same = now.state == e.state && now.busy == e.busy && now.latest == e.latest &&
                    now.trigPos == e.trigPos && now.trigTime == e.trigTime && now.totalKnown == e.totalKnown &&
                    (!now.totalKnown || now.total == e.total);
  if (same) return ZR_ERROR_NONE;
  CWTrace::Trace(CameraId(), 0,
                 "RAW download: the camera no longer holds the recording (state %u/%u, latest %u/%u, total %u/%u)",
                 now.state, e.state, now.latest, e.latest, now.total, e.total);
  d.lost = true;
  m_bRecordedData = 0;
  m_bRecordingLost = 1;
  m_bEndIdentityKnown = false;
  return ZR_ERROR_STATE;
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

void CKvnCamera::ComputeRawDownloadGeometry(uint32_t frame, RAW_GEOMETRY& g) {
  g = RAW_GEOMETRY{};
  _CAMERA_SETTINGS* s = Active();
  const uint32_t t = Type(), sv = SubModel();
  const bool nd = NewDesign();
  const bool cal = CalibrationMode();
  const uint64_t B = uint64_t{s->Binning} + 1;
  const uint32_t rw = Hold32(B * s->RoiWidth), rh = Hold32(B * s->RoiHeight);
  const uint32_t dc = m_nDarkCols, dr = m_nDarkRows;
  const uint32_t plusDiv = s->Plus + 1;
  g.expMode3 = s->ExpMode == 3;

  // 1. Groups.
  if (InSet(t, {9, 10, 11, 21, 22, 24, 26}) || (InSet(t, {18, 19, 20, 23, 25, 27, 28, 29, 30, 31, 32}) && nd))
    g.group = RAW_GROUP_NEW_DESIGN;
  else if (InSet(t, {18, 19, 20, 23, 25}))
    g.group = RAW_GROUP_COMPRESSED;
  else if (t >= 12 && t <= 17)
    g.group = RAW_GROUP_TEXT;
  else
    g.group = RAW_GROUP_LEGACY;

  // 2. Read lag: prefetch reading returns the previous frame. A RAW recording serves the
  // frame asked for, so it has no lag.
  g.prefetch = (InSet(t, {9, 10, 11, 21, 22, 24, 26}) && CfwVersion() >= 124) ||
               (t >= 27 && t <= 32 && CfwVersion() >= 154);
  if (LinkType() >= ZR_LINK_NO_PLUGIN) g.prefetch = false;
  g.lag = (g.group == RAW_GROUP_NEW_DESIGN && g.prefetch && !g.expMode3) ? 1 : 0;

  uint64_t S = 0;
  switch (g.group) {
    case RAW_GROUP_NEW_DESIGN: {
      const uint32_t W0 = rw + dc, H0 = rh + dr;
      uint32_t w = W0, v = H0;
      const bool pc = t == 11 || t == 20 || (t == 29 && sv == 0);
      const bool kaIndexed = (t == 9 && sv == 3) ||
                             ((((t == 18 || t == 27) && sv < 3) || (t == 9 && sv == 0)) && s->HdRoi == 2);
      const bool kaS = (t == 9 && (sv == 1 || sv == 2)) || ((t == 18 || t == 27) && sv >= 3);
      if (t == 21) {
        KdResizedToRealSize(nd ? 1 : 0, cal ? 1 : 0, W0, H0, w, v);
      } else if (pc && s->HdRoi >= 2 && !cal) {
        PcIndexToRealSize(s->HdRoi, w, v);
        w += dc;
      } else if (t == 29) {
        if (s->HdRoi >= 2)
          UcIndexToRealSize(s->HdRoi, w, v);
        else if (!cal)
          UcResizedToRealSize(rw, rh, w, v);
        else
          w = rw, v = rh;
        w += dc;
      } else if (kaIndexed && !cal) {
        KaIndexToRealSize(s->HdRoi, w, v);
      } else if (kaS) {
        if (cal)
          w = rw, v = rh;
        else
          KaSResizedToRealSize(rw, rh, w, v);
        w += dc, v += dr;
      } else if (InSet(t, {22, 23, 24, 25, 32})) {
        const bool ke = t == 22 || t == 23;
        if (cal)
          w = rw, v = rh;
        else if (s->FreeRoi)
          ke ? KeResizedToRealSize(s->HdRoi, rw, rh, w, v) : KfResizedToRealSize(s->HdRoi, rw, rh, w, v);
        else
          ke ? KeIndexToRealSize(s->HdRoi, s->HdZoom, w, v) : KfIndexToRealSize(s->HdRoi, s->HdZoom, w, v);
        w += dc, v += dr;
      } else if ((t == 19 || t == 28) && Super1024() && !cal) {
        w = dc + (rw == 1016 ? 1024 : rw);
        v = H0;
      } else if (t == 26 || t == 30) {
        if (s->HdRoi >= 2)
          KhIndexToRealSize(s->HdRoi, w, v);
        else if (!cal)
          KhResizedToRealSize(rw, rh, w, v);
        else
          w = rw, v = rh;
        w += dc, v += dr;
      } else if (t == 31) {
        if (cal)
          w = rw, v = rh;
        else
          UeResizedToRealSize(rw, rh, w, v);
        w += dc;
      }
      const uint64_t wv = uint64_t{w} * v;
      uint64_t h;
      if (t == 9 && sv == 0 && CfwVersion() < 67) {
        h = wv, g.pixelDepth = 8;
      } else if (t == 21) {
        h = wv * 3 / 2, g.pixelDepth = 12;
      } else if (InSet(t, {10, 19, 28}) || kaS) {
        h = nd ? wv * 5 / 4 : uint64_t{v} * (VendorOption() >= 2 ? uint64_t{dc} + SensorWidth() : w);
        g.pixelDepth = 10;
      } else if (InSet(t, {22, 23, 24, 25, 32})) {
        h = wv * 5 / 4, g.pixelDepth = 10;
        const bool ke = t == 22 || t == 23;
        uint32_t dx = 0, dy = 0;
        uint16_t hw = 0, hh = 0;
        if (s->FreeRoi)
          ke ? KeResizedToResizedDelta(s->HdRoi, rw, rh, dx, dy, hw, hh)
             : KfResizedToResizedDelta(s->HdRoi, rw, rh, dx, dy, hw, hh);
        else
          ke ? KeIndexToResizedDelta(s->HdRoi, s->HdZoom, dx, dy, hw, hh)
             : KfIndexToResizedDelta(s->HdRoi, s->HdZoom, dx, dy, hw, hh);
        w = rw + dx, v = rh + dy;
      } else {
        h = wv * 5 / 4, g.pixelDepth = 10;
      }
      uint64_t Z;
      if (!nd || (m_EnumItem.MiscCaps & (1u << 9))) {
        Z = h / plusDiv;
      } else {
        const uint64_t n = uint64_t{w} * v;
        const uint32_t d = s->PixDepth;
        uint32_t q;
        if (s->ExpMode >= 2)
          q = 10;
        else if (d > 30)
          q = 12;
        else if (InSet(d, {9, 10, 27, 30}))
          q = t == 21 ? 12 : 10;
        else if (d == 8 || d == 24)
          q = 8;
        else
          q = 12;
        g.pixelDepth = q;
        Z = q == 10 ? n * 5 / 4 : q == 12 ? n * 3 / 2 : n;
      }
      g.width = w, g.height = v;
      g.memoryFrameBytes = h;
      S = Up(Z, 4096);
      break;
    }
    case RAW_GROUP_COMPRESSED: {
      const uint32_t height = rh + dr;
      const uint32_t width = ((t == 19 && VendorOption() >= 2) ? SensorWidth() : rw) + dc;
      g.width = width, g.height = height;
      g.pixelDepth = 10;
      uint64_t est = (uint64_t{width} * height * 10 + 7) / 8 * s->CmpRatio / 100;
      const uint64_t payload = CfwVersion() < 73 ? 1280 : (t == 19 ? 1240 : 1260);
      est = (est + payload - 1) / payload * 1280;
      S = frame ? frame : est;
      // Room for the largest frame the camera can send and for the caller's size, whichever
      // is larger; FlushMemory refuses a caller's size beyond the buffer.
      g.bufferBytes = Hold32(std::max<uint64_t>(2 * uint64_t{width} * height / plusDiv, est) + 4);
      g.memoryFrameBytes = 0;
      break;
    }
    case RAW_GROUP_LEGACY: {
      const uint32_t height = rh;
      const uint32_t width = SensorWidth() + dc;
      const uint64_t h = uint64_t{width} * height;
      g.width = width, g.height = height;
      g.pixelDepth = 8;
      g.memoryFrameBytes = h;
      S = t == 1 ? Up(h / 40 * 50, 4096) : Up(h, 4096) / plusDiv;
      g.byIndex = t >= 6 && t <= 8;
      break;
    }
    case RAW_GROUP_TEXT:
    default: {
      g.width = rw, g.height = rh;
      g.pixelDepth = 8;
      S = Up(uint64_t{rw} * rh + 1024, 4096);
      g.memoryFrameBytes = 0;
      g.byIndex = true;
      break;
    }
  }

  // A RAW recording as the source: each stored slot is copied whole, at the recording's own
  // frame size, so the copy holds exactly the bytes of the source. A text-protocol recording
  // holds each image with its border record, in the slots a frame read addresses it by; the
  // image alone can be a whole block short of that slot.
  if (LinkType() >= ZR_LINK_NO_PLUGIN && g.group != RAW_GROUP_COMPRESSED) {
    uint64_t src = ComputeFrameSourceSize(s);
    if (g.group == RAW_GROUP_TEXT) {
      const uint64_t round = m_EnumItem.FwVersion == 0 ? 512 : 4096;
      const uint64_t halves = s->Plus ? 2 : 1;
      src = Up((uint64_t{rw} * rh + 1024) / halves, round) * halves;
    }
    if (src) {
      g.memoryFrameBytes = src;
      S = src;
    }
    g.byIndex = false;
  }

  g.slotBytes = Hold32(S);
  if (g.group != RAW_GROUP_COMPRESSED)
    g.bufferBytes = Hold32(std::max<uint64_t>(S, Up(g.memoryFrameBytes, 4096)));
  g.frameSize = Hold32(uint64_t{g.slotBytes} * (g.expMode3 ? 2 : 1));
}

// ---------------------------------------------------------------------------
// Reading one raw frame
// ---------------------------------------------------------------------------

ZR_ERROR CKvnCamera::ReadRawImage(int64_t address, uint32_t frameIndex, void* dst, uint32_t bytes, int prefetch) {
  if (!dst || !bytes) return ZR_ERROR_ARGUMENT;
  if (!m_pPort) return ZR_ERROR_HARDWARE;
  const int tries = prefetch ? 1 : 5;
  ZR_ERROR r = ZR_ERROR_HARDWARE;
  if (LinkType() < ZR_LINK_NO_PLUGIN) {
    // A camera: the family's reader with its raw flag (bit 30 asks for prefetch reading); it
    // adds its transfer time and bytes to the download counters and never writes past dst.
    // The readers count into the camera's download counters; the download's statistics take
    // what this read added to them.
    const uint32_t flags = (prefetch ? 0x40000000u : 0u) + 1u;
    // A read that fails may mean that the camera restarted: before it is asked again, and
    // before a frame read after such a failure is taken, the camera must still hold the
    // recording (a restarted camera serves its empty memory without complaint).
    const bool checks = m_pRawDownload && m_pRawDownload->checks;
    bool failed = false;
    for (int i = 0; i < tries; ++i) {
      if (failed && checks && DownloadRecordingHeld() == ZR_ERROR_STATE) return ZR_ERROR_STATE;
      const uint64_t ms0 = m_nDownloadMs, bytes0 = m_nDownloadBytes;
      r = static_cast<ZR_ERROR>(CameraReadData(&m_CameraFile, static_cast<uint64_t>(address), dst, 0, 0, 0, flags,
                                               kReadTimeoutMs, 0, bytes));
      m_nRawNetworkMs += m_nDownloadMs - ms0;
      if (r == ZR_ERROR_NONE) {
        m_nRawBytes += m_nDownloadBytes - bytes0;
        if (m_pRawDownload) ++m_pRawDownload->framesRead;
        if (failed && checks) return DownloadRecordingHeld();
        break;
      }
      failed = true;
    }
    if (r != ZR_ERROR_NONE && checks && DownloadRecordingHeld() == ZR_ERROR_STATE) return ZR_ERROR_STATE;
    return r;
  }
  // A RAW recording: the stored slot as the virtual camera serves it.
  for (int i = 0; i < tries; ++i) {
    PortLock lock(*this, 10000);
    if (!lock.Held()) return ZR_ERROR_BUSY;
    const uint64_t a = static_cast<uint64_t>(address);
    uint32_t got = 0;
    const uint64_t t0 = NowMs();
    // The raw frame as the camera holds it: no unpacking, no corrections. Bit 30 of the
    // mode asks the camera to start fetching the next frame (prefetch reading).
    const uint32_t mode = prefetch ? 0x40000000u : 0u;
    const uint32_t pr = m_pPort->ReadImage(static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32), frameIndex,
                                           static_cast<uint8_t*>(dst), bytes, static_cast<int>(mode),
                                           kReadTimeoutMs, &got);
    m_nRawNetworkMs += NowMs() - t0;
    if (pr == 0) {
      m_nRawBytes += got ? got : bytes;
      if (m_pRawDownload) ++m_pRawDownload->framesRead;
      return ZR_ERROR_NONE;
    }
    r = pr == 14 ? ZR_ERROR_TIMEOUT : ZR_ERROR_HARDWARE;
  }
  return r;
}

// ---------------------------------------------------------------------------
// The download
// ---------------------------------------------------------------------------

namespace {

// Pre-trigger frames of the downloaded range, for "rawfile.xml".
uint32_t DownloadPreTrigger(const _CAMERA_SETTINGS& s, uint32_t firstFrameIdx, uint32_t frame, uint32_t count) {
  if (s.RecMode == 0) return 0;
  if (count == s.Frames || s.PreTrig == 0) return s.PreTrig;
  if (s.Frames == 0) return 0;  // no circular recording to place the trigger in
  const uint64_t N = s.Frames;
  const uint64_t trig = (uint64_t{s.PreTrig} + firstFrameIdx) % N;
  const uint64_t pos = (trig + N - frame % N) % N;
  return pos < count ? static_cast<uint32_t>(pos) : 0;
}

// Bytes from p to the end of the camera's calibration frame it points into, 0 when it points
// into none. The readers leave m_pDarkInUse and m_pPSCInUse at the first row they corrected,
// and a frame of the Plus set is half as long as the others: neither pointer tells how much
// of its frame is left, so the calibration file takes no more than that.
uint64_t CalFrameRoom(CKvnCamera& c, const void* p) {
  if (!p) return 0;
  const uint32_t t = c.Type();
  const int nd = c.NewDesign() ? 1 : 0;
  const bool stored = c.LinkType() > 2;
  const uint64_t F = c.CalNoiseFrameBytes(), E = c.CalCoeffFrameElements();
  std::vector<uint32_t> kd;  // type 21 on camera links: one frame per predefined region
  if (t == 21 && !stored) {
    kd.assign(KdROISizeArrayLength(nd), 0);
    if (!KdInitROISizeArray(nd, kd)) kd.clear();
  }
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  uint64_t room = 0;
  auto frame = [&](const void* start, uint64_t bytes) {
    const uintptr_t b = reinterpret_cast<uintptr_t>(start);
    if (start && at >= b && at - b < bytes) room = std::max<uint64_t>(room, bytes - (at - b));
  };
  for (uint32_t i = 0; i < 128; ++i) {
    const uint64_t noise = !kd.empty() ? (i < kd.size() ? kd[i] : 0) : F;
    frame(c.m_apNoise[i], noise);
    frame(c.m_apNoisePlus[i], noise / 2);
  }
  for (const uint8_t* b : c.m_apCurBkg) frame(b, F);
  frame(c.m_pCurPSC, 2 * E);
  // Coefficient frames: the h of the model, then its Plus set of half frames; type 21 makes
  // one per region and coefficient set when its sensitivity is first calibrated.
  uint32_t h = 0;
  if (c.LinkType() == 3) h = 1;
  else if (!(nd && !c.m_bHostCal)) h = CoeffFramesNr(t, c.Revision(), c.VendorOption(), c.CfwVersion(), c.SubModel());
  if (stored && h) h = 1;
  h = std::min<uint32_t>(h, 64);
  for (uint32_t i = 0; i < 128; ++i) {
    uint64_t elements = i < h ? (!kd.empty() ? (i < kd.size() ? kd[i] / 2 : 0) : E) : std::max<uint64_t>(E / 2, 1);
    if (t == 21 && i >= h) {
      uint32_t w = 0, v = 0;
      KdPredefinedSize(0, i / 3, w, v);
      KdResizedToRealSize(nd, 1, w, v, w, v);
      elements = uint64_t{w} * v;
    }
    frame(c.m_apCoeff[i], 2 * elements);
  }
  return room;
}

// After a failed download: the whole frames on disk (every slot of a frame complete, in
// order from the first file) stay as a recording of that many frames. The image files are
// cut to them, files beyond are removed and "rawfile.xml" is written anew for them. Returns
// the frames kept, 0 when none could be (the caller then removes the recording).
uint32_t KeepWrittenFrames(RAW_DOWNLOAD& d, const _CAMERA_SETTINGS& s, uint64_t capSlots) {
  const RAW_GEOMETRY& g = d.geo;
  if (g.slotBytes == 0 || d.count == 0) return 0;
  const bool compressed = g.group == RAW_GROUP_COMPRESSED;
  if (!d.file.Begun()) return 0;  // the image file still holds whatever was there before
  const bool split = d.framesPerSegment < d.count;
  const uint64_t perFile = uint64_t{split ? d.framesPerSegment : d.count} * d.slotsPerFrame;
  const uint64_t slot = g.slotBytes;
  char name[1200];
  uint64_t slots = 0;
  // Compressed frames have slots of their own sizes: the writer noted where each one ends.
  if (compressed) slots = d.compressedEnds.size();
  for (uint32_t k = 0; !compressed && slots < uint64_t{d.count} * d.slotsPerFrame && (split || k == 0); ++k) {
    if (!FormatRawImageFileName(name, sizeof name, d.base.c_str(), split, k)) return 0;
    struct stat st;
    if (stat(name, &st) != 0) break;
    const uint64_t head = k == 0 ? kRawHeaderSize : 0;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t inFile = size > head ? std::min<uint64_t>((size - head) / slot, perFile) : 0;
    slots += inFile;
    if (inFile < perFile) break;
  }
  // Only frames read before a check that found the camera still holding the recording.
  slots = std::min(slots, capSlots);
  const uint32_t kept = static_cast<uint32_t>(std::min<uint64_t>(slots / d.slotsPerFrame, d.count));
  if (kept == 0) return 0;
  const uint64_t keptSlots = uint64_t{kept} * d.slotsPerFrame;
  const uint32_t lastFile = static_cast<uint32_t>((keptSlots - 1) / perFile);
  for (uint32_t k = 0;; ++k) {
    if (!FormatRawImageFileName(name, sizeof name, d.base.c_str(), split, k)) return 0;
    if (k > lastFile) {
      if (!split || std::remove(name) != 0) break;  // no further file
      continue;
    }
    if (k == lastFile) {
      const uint64_t head = k == 0 ? kRawHeaderSize : 0;
      const uint64_t bytes =
          compressed ? d.compressedEnds[keptSlots - 1] : head + (keptSlots - uint64_t{k} * perFile) * slot;
      if (truncate(name, static_cast<off_t>(bytes)) != 0) return 0;
    }
  }
  uint32_t perSegment = d.framesPerSegment;
  if (split && lastFile == 0) {
    // The frames fit the first file: a recording of one file, named as such.
    char single[1200];
    if (!FormatRawImageFileName(name, sizeof name, d.base.c_str(), true, 0) ||
        !FormatRawImageFileName(single, sizeof single, d.base.c_str(), false, 0) || std::rename(name, single) != 0)
      return 0;
    d.created.emplace_back(single);
    perSegment = kept;
  } else if (!split) {
    perSegment = kept;
  }
  const uint32_t preTrigger = DownloadPreTrigger(s, s.FirstFrameIdx, d.firstFrame, kept);
  if (!InitRawXMLFile(d.base.c_str(), kRawHeaderSize, g.frameSize, kept, perSegment, g.pixelDepth, preTrigger))
    return 0;
  return kept;
}

}  // namespace

ZR_ERROR CKvnCamera::FlushMemory(const char* basePath, uint32_t addrLo, uint32_t addrHi, uint32_t frame,
                                 uint32_t count, uint32_t seq) {
  if (!basePath || !*basePath || count == 0 || seq >= count) return ZR_ERROR_ARGUMENT;
  const uint32_t id = CameraId();

  // ---- Set-up (seq 0) ----
  if (seq == 0) {
    AbandonRawDownload();  // a download left unfinished is replaced
    auto d = std::unique_ptr<RAW_DOWNLOAD, RawDownloadDeleter>(new RAW_DOWNLOAD);
    d->base = basePath;
    d->count = count;
    d->firstFrame = frame;
    ComputeRawDownloadGeometry(frame, d->geo);
    const RAW_GEOMETRY& g = d->geo;
    if (g.slotBytes == 0 || g.frameSize == 0 || g.bufferBytes == 0) {
      CWTrace::Trace(id, 0, "RAW download: no frame size for the active settings");
      return ZR_ERROR_NOT_SUPPORTED;
    }
    if (g.group == RAW_GROUP_COMPRESSED && (g.slotBytes > g.bufferBytes - 4)) {
      CWTrace::Trace(id, 0, "RAW download: compressed frame of %u bytes exceeds its %u-byte buffer", g.slotBytes,
                     g.bufferBytes - 4);
      return ZR_ERROR_ARGUMENT;
    }
    // Split into image files below 256 MiB.
    uint32_t X = count;
    if (uint64_t{count} * g.frameSize >= kSegmentLimit) {
      X = static_cast<uint32_t>(kSegmentLimit / g.frameSize);
      if (X == 0) X = 1;
      while (g.lag && X > 1 && count % X == g.lag) --X;
      if (X >= count) X = count;
    }
    d->framesPerSegment = X;
    // The recording the camera holds must be the one whose end this object saw (or, for a
    // recording found at open, the one there now): nothing is created otherwise.
    if (DownloadChecksRecording()) {
      if (m_bWatchPending) {
        CWTrace::Trace(id, 0, "RAW download: the recording has not ended yet");
        return ZR_ERROR_BUSY;
      }
      RecordingIdentity held;
      const ZR_ERROR r = ReadRecordingIdentity(held);
      if (r != ZR_ERROR_NONE) {
        CWTrace::Trace(id, 0, "RAW download: the camera's recording could not be checked = %d", static_cast<int>(r));
        return r;
      }
      bool ok = !m_bRecordingLost && !held.busy && held.state != ZR_STATE_RECORDING &&
                held.state != ZR_STATE_TRIGGERED && held.state != ZR_STATE_SAVING &&
                !(held.totalKnown && held.total == 0);
      if (ok && m_bEndIdentityKnown)
        ok = held.latest == m_CameraFile.LatestFrameIndex &&
             (!m_bEndTotalKnown || !held.totalKnown || held.total == m_CameraFile.TotRecFrames);
      if (!ok) {
        CWTrace::Trace(id, 0, "RAW download: the camera holds no recording or another one (state %u, total %u)",
                       held.state, held.total);
        m_bRecordedData = 0;
        m_bRecordingLost = 1;
        m_bEndIdentityKnown = false;
        return ZR_ERROR_NO_DATA;
      }
      d->checks = true;
      d->expected = held;
    }
    // Pre-trigger position.
    _CAMERA_SETTINGS* s = Active();
    if (s->RecMode != 0 && count != s->Frames && s->PreTrig != 0 && g.group == RAW_GROUP_NEW_DESIGN) {
      uint32_t first = 0;
      if (ReadPortWord(42, &first) == ZR_ERROR_NONE) s->FirstFrameIdx = first;
    }
    const uint32_t preTrigger = DownloadPreTrigger(*s, s->FirstFrameIdx, frame, count);

    d->startTick = OS_GetTickCount();
    d->startMs = NowMs();
    m_nRawNetworkMs = 0;
    m_nRawBytes = 0;
    if (!d->AllocateBuffers(g.bufferBytes)) {
      CWTrace::Trace(id, 0, "RAW download: cannot allocate eight buffers of %u bytes", g.bufferBytes);
      return ZR_ERROR_HARDWARE;
    }

    // Header with the period and exposure the camera really uses.
    uint32_t periodSteps = s->PeriodSteps, exposureSteps = s->ExposureSteps;
    CameraGetRealPeriodAndExposure(periodSteps, exposureSteps);
    const uint32_t noiseAuto =
        (s->NoiseAuto && m_apCurBkg[0] && m_nCurBkgWidth == g.width && m_nCurBkgRows == g.height) ? 1 : 0;
    auto header = std::make_unique<_RAW_FILE_HEADER>();
    BuildRawFileHeader(*header, m_EnumItem, m_CameraFile, exposureSteps, periodSteps, noiseAuto, m_anSensorRegs,
                       m_abFwInfo);

    // Every file this recording may create, so that a failure removes them all.
    const bool split = X < count;
    const uint32_t segments = split ? (count + X - 1) / X : 1;
    char name[1200];
    for (uint32_t k = 0; k < segments; ++k)
      if (FormatRawImageFileName(name, sizeof name, basePath, split, k)) d->created.emplace_back(name);
    d->created.push_back(d->base + ".cal");
    std::string folder = d->base;
    const char* baseName = RawBaseName(basePath);
    if (!baseName) {
      CWTrace::Trace(id, 0, "RAW download: %s names no folder", basePath);
      return ZR_ERROR_ARGUMENT;
    }
    folder.resize(static_cast<size_t>(baseName - basePath));
    // The target folder must exist: a path into nothing is the caller's error (7); every
    // failure to create or write a file after this is a disk fault (20).
    struct stat st;
    if (!IsBareRawFileName(baseName) || stat(folder.empty() ? "." : folder.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      CWTrace::Trace(id, 0, "RAW download: %s names no usable folder and file name", basePath);
      return ZR_ERROR_ARGUMENT;
    }
    d->created.push_back(folder + kRawXmlName);
    d->created.push_back(folder + kRawLutXmlName);
    d->created.push_back(folder + kRawStatsXmlName);
    d->staleStats = folder + kRawStatsXmlName;

    const uint32_t slotsPerFrame = g.expMode3 ? 2 : 1;
    d->slotsPerFrame = slotsPerFrame;
    if (!d->file.Create(basePath, *header, g.slotBytes, count * slotsPerFrame, X * slotsPerFrame)) {
      CWTrace::Trace(id, 0, "RAW download: %s", RawFileLastError());
      return ZR_ERROR_DISK;
    }
    // The writer starts at once: it cuts an old image file while the side files are written.
    if (g.group != RAW_GROUP_COMPRESSED && g.group != RAW_GROUP_TEXT) d->StartWriter();

    // Calibration data: the background in use and the pixel-sensitivity table. "rawfile.xml"
    // always names the calibration file (its readers require the name), so a camera that
    // corrects its frames itself gets an empty one: the recording carries no calibration data.
    if (!RawCalFileWanted(Type(), m_EnumItem.NewDesign, m_EnumItem.MiscCaps)) {
      if (!WriteRawCalFile(basePath, nullptr, 0)) {
        CWTrace::Trace(id, 0, "RAW download: %s", RawFileLastError());
        return ZR_ERROR_DISK;
      }
    } else {
      uint64_t bkg = GetRawBufferSizeBkg(Type(), m_CameraFile.SensorPixels, s->Plus, NewDesign() ? 1 : 0);
      if (Type() == 21) bkg = KdRealCalBuffSize(g.width, g.height);
      RAW_CAL_SECTION sections[2];
      int n = 0;
      // Each section's data as far as its frame goes; the rest of the section is zeros.
      sections[n++] = {m_pDarkInUse, std::min(bkg, CalFrameRoom(*this, m_pDarkInUse)), RawCalImageBytes(bkg)};
      if (m_pPSCInUse) {
        const uint64_t px = Type() == 21 ? bkg / 2 : m_CameraFile.SensorPixels;
        sections[n++] = {m_pPSCInUse, std::min(px * 2, CalFrameRoom(*this, m_pPSCInUse)), RawCalTableBytes(px, 2)};
      }
      if (!WriteRawCalFile(basePath, sections, n)) {
        CWTrace::Trace(id, 0, "RAW download: %s", RawFileLastError());
        return ZR_ERROR_DISK;
      }
    }

    if (!InitRawXMLFile(basePath, kRawHeaderSize, g.frameSize, count, X, g.pixelDepth, preTrigger)) {
      CWTrace::Trace(id, 0, "RAW download: %s", RawFileLastError());
      return ZR_ERROR_DISK;
    }

    if (s->Lut != 0 && m_pPort) {
      const bool optionA = m_CameraFile.FwInfo18Bit19 != 0 || CfwVersion() > 123;
      uint32_t bits = InfoSnsPixDepth();
      if (optionA && (s->CameraOptions & 0x80000000u)) bits = 12;
      if (bits >= 1 && bits <= 16) {
        std::vector<uint16_t> table(size_t{1} << bits);
        uint32_t pr = 1;
        {
          PortLock lock(*this, 10000);
          if (lock.Held()) pr = m_pPort->ReadWriteLUT(0, table.data(), static_cast<uint32_t>(table.size()));
        }
        if (pr == 0 && !InitRawLUTXMLFile(basePath, table.data(), static_cast<int>(table.size()))) {
          CWTrace::Trace(id, 0, "RAW download: %s", RawFileLastError());
          return ZR_ERROR_DISK;
        }
      }
    }

    CWTrace::Trace(id, 0, "RAW download to %s: %d frames of %d bytes in camera memory, slot %d bytes, %d per file",
                   basePath, static_cast<int>(count), static_cast<int>(g.memoryFrameBytes),
                   static_cast<int>(g.slotBytes), static_cast<int>(X));
    m_pRawDownload = std::move(d);
  } else if (!m_pRawDownload || m_pRawDownload->count != count || m_pRawDownload->base != basePath) {
    return ZR_ERROR_STATE;  // no download of that recording was set up
  } else if (seq != m_pRawDownload->nextSeq) {
    // A frame skipped or brought twice would leave the recording a frame short or with one
    // twice: refused, the download stays where it is.
    return ZR_ERROR_STATE;
  }

  RAW_DOWNLOAD& d = *m_pRawDownload;
  const RAW_GEOMETRY& g = d.geo;

  // 1. The camera must be free: a busy one leaves the download as it is, to be asked again; one
  // that does not answer (lost, switched off) ends it below, keeping the frames on disk.
  uint32_t status = 0;
  ZR_ERROR available = CameraAvailable(&status);
  bool checked = !d.checks;
  if (d.checks && available != ZR_ERROR_HARDWARE && !(available == ZR_ERROR_BUSY && status == 0)) {
    // A camera in another state than at set-up, or with another latest frame, no longer holds
    // the recording (it restarted, perhaps while the caller paused): all of it is compared.
    uint32_t latest = 0;
    bool same = (status >> 16) == d.expected.state && (status & 1u) == d.expected.busy;
    if (same) {
      PortLock lock(*this, 10000);
      bool read = false;
      for (uint32_t i = 0; lock.Held() && i < kPortReadTries && !read; ++i)
        read = m_pPort->GetLatestFrameIndex(&latest) == 0;
      if (!read) available = lock.Held() ? ZR_ERROR_HARDWARE : ZR_ERROR_BUSY;
      same = read && latest == d.expected.latest;
    }
    if (available == ZR_ERROR_NONE && !same) {
      const ZR_ERROR held = DownloadRecordingHeld();
      if (held == ZR_ERROR_STATE) available = held;
      else if (held != ZR_ERROR_NONE) available = held == ZR_ERROR_BUSY ? ZR_ERROR_BUSY : ZR_ERROR_HARDWARE;
    }
    checked = available == ZR_ERROR_NONE;
  }
  if (available == ZR_ERROR_BUSY) return available;

  // 3. Raw output for this read.
  _CAMERA_SETTINGS* s = Active();
  const uint32_t savedFormat = s->ImgFormat, savedDepth = s->PixDepth;
  const bool dropResizeGroup = InSet(Type(), {22, 23, 24, 25, 32});
  // A RAW recording holds its frames raw already: nothing is programmed into it.
  const bool recording = LinkType() >= ZR_LINK_NO_PLUGIN;
  ZR_ERROR r = available;
  if (r == ZR_ERROR_NONE)
    r = static_cast<ZR_ERROR>(EnableRawMode(1, (seq == 0 && !recording) ? 1 : 0, dropResizeGroup ? 0 : 1));
  if (s->ExpMode <= 1) {
    if (Type() == 1)
      s->ImgFormat = 1;
    else if (g.group == RAW_GROUP_NEW_DESIGN || g.group == RAW_GROUP_COMPRESSED || (Type() >= 27 && Type() <= 32)) {
      if (s->ImgFormat == 7)
        s->ImgFormat = 1;
      else if (s->ImgFormat >= 2 && s->ImgFormat <= 6)
        s->ImgFormat = 0;
    } else {
      s->ImgFormat = 0;
    }
  }

  const uint64_t start = (uint64_t{addrHi} << 32) | addrLo;
  const uint32_t memIndex = g.expMode3 ? frame * 2 : frame;
  const bool last = seq >= count - 1;

  if (r == ZR_ERROR_NONE) {
    if (g.group == RAW_GROUP_COMPRESSED) {
      uint8_t* b = d.buffers[0];
      r = ReadRawImage(static_cast<int64_t>(start), frame, b + 4, g.slotBytes, 0);
      if (r == ZR_ERROR_NONE) {
        const uint64_t t0 = NowMs();
        if (!d.file.WriteCompressedFrame(b + 4, g.slotBytes / (s->Plus + 1))) {
          r = ZR_ERROR_DISK;
        } else {
          // Where this frame ends in its image file (the first file after the header).
          const uint32_t perFile = d.framesPerSegment < d.count ? d.framesPerSegment : d.count;
          const uint64_t inFile = d.compressedEnds.empty() || (perFile && d.compressedEnds.size() % perFile == 0)
                                      ? (d.compressedEnds.empty() ? kRawHeaderSize : 0)
                                      : d.compressedEnds.back();
          d.compressedEnds.push_back(inFile + RawCompressedSlotSize(g.slotBytes / (s->Plus + 1)));
          ++d.submittedSlots;
        }
        d.diskMs += NowMs() - t0;
      }
    } else {
      const uint64_t addr =
          g.byIndex ? memIndex : start + g.memoryFrameBytes * memIndex;
      const bool prefetch = g.lag != 0;
      uint32_t i = 0;
      r = d.Acquire(i);
      if (r == ZR_ERROR_NONE) r = ReadRawImage(static_cast<int64_t>(addr), memIndex, d.buffers[i], g.bufferBytes,
                                               prefetch ? 1 : 0);
      if (r == ZR_ERROR_NONE) {
        if (prefetch && !d.primed) {
          d.primed = true;  // a prefetch read returns the previous frame: nothing yet
        } else {
          r = d.Submit(i, g.slotBytes);
          if (r == ZR_ERROR_NONE) ++d.submittedSlots;
        }
      }
      if (r == ZR_ERROR_NONE && g.expMode3) {
        const uint64_t addr2 = g.byIndex ? memIndex + 1 : addr + g.memoryFrameBytes;
        const bool optionB = m_CameraFile.FwInfo19Bit4 != 0 || CfwVersion() > 123;
        r = d.Acquire(i);
        if (r == ZR_ERROR_NONE) {
          if (optionB) s->ExpMode = 1;
          r = ReadRawImage(static_cast<int64_t>(addr2), memIndex + 1, d.buffers[i], g.bufferBytes, 0);
          if (optionB) s->ExpMode = 3;
        }
        if (r == ZR_ERROR_NONE) r = d.Submit(i, g.slotBytes);
        if (r == ZR_ERROR_NONE) ++d.submittedSlots;
      }
      // The last frame of a prefetch download is still in the camera's pipeline.
      if (r == ZR_ERROR_NONE && last && prefetch && !g.expMode3 &&
          (g.group == RAW_GROUP_NEW_DESIGN || g.group == RAW_GROUP_LEGACY)) {
        r = d.Acquire(i);
        if (r == ZR_ERROR_NONE)
          r = ReadRawImage(static_cast<int64_t>(addr), memIndex, d.buffers[i], g.bufferBytes, 1);
        if (r == ZR_ERROR_NONE) r = d.Submit(i, g.slotBytes);
        if (r == ZR_ERROR_NONE) ++d.submittedSlots;
      }
    }
  }

  // 8. Raw output off again; the caller's format and depth back.
  if (available == ZR_ERROR_NONE) EnableRawMode(0, (last && !recording) ? 1 : 0, 0);
  s->ImgFormat = savedFormat;
  s->PixDepth = savedDepth;

  // Frames read in a call that found the camera holding the recording, without a read failing
  // since, are that recording's.
  if (r == ZR_ERROR_NONE && checked) d.confirmedSlots = d.submittedSlots;
  if (r == ZR_ERROR_NONE && !last) {
    d.nextSeq = seq + 1;
    return ZR_ERROR_NONE;
  }
  if (r == ZR_ERROR_STATE && !d.lost) r = ZR_ERROR_HARDWARE;  // a reader's 15 is no lost recording
  // At the end the camera must still hold the recording.
  if (r == ZR_ERROR_NONE && d.checks) r = DownloadRecordingHeld();

  // 10. Finish: everything handed over on disk, writer stopped, buffers freed, statistics.
  // After a failure the frames already handed over are still written (a read that failed
  // leaves the writer sound), so that they can be kept.
  if (r == ZR_ERROR_NONE) r = d.Drain();
  else (void)d.Drain();
  d.StopWriter();
  if (!d.file.Close() && r == ZR_ERROR_NONE) r = ZR_ERROR_DISK;
  const uint64_t total = NowMs() - d.startMs;
  const uint64_t network = m_nRawNetworkMs;
  const uint64_t disk = d.threaded ? d.diskMs : (total > network ? total - network : 0);
  auto stats = [&] {
    return InitRawStatsXMLFile(basePath, d.startTick, Hold32(total), Hold32(network), Hold32(disk),
                               static_cast<uint32_t>(m_nRawBytes), static_cast<uint32_t>(m_nRawBytes >> 32)) != 0;
  };
  if (r == ZR_ERROR_NONE && !stats()) r = ZR_ERROR_DISK;
  if (r != ZR_ERROR_NONE) {
    const char* why = RawFileLastError();
    const std::string reason = (why && *why) ? why : "read or writer";
    const uint64_t cap = d.checks ? d.confirmedSlots : ~uint64_t{0};
    const uint32_t kept = KeepWrittenFrames(d, *Active(), cap);
    if (d.lost) r = kept ? ZR_ERROR_STATE : ZR_ERROR_NO_DATA;
    if (kept) {
      // The statistics of the part kept; without room for them the recording is still whole.
      // Frames read but never written (the writer failed behind the reads) are not counted.
      if (d.framesRead > kept) m_nRawBytes = m_nRawBytes / d.framesRead * kept;
      if (!stats()) std::remove((std::string(basePath, static_cast<size_t>(RawBaseName(basePath) - basePath)) +
                                 kRawStatsXmlName).c_str());
      d.finished = true;
      CWTrace::Trace(id, 0, "RAW download of %s failed at frame %d of %d (%s) = %d: the %d frames on disk kept",
                     basePath, static_cast<int>(seq), static_cast<int>(count), reason.c_str(), static_cast<int>(r),
                     static_cast<int>(kept));
    } else {
      CWTrace::Trace(id, 0, "RAW download of %s failed at frame %d of %d (%s) = %d: recording removed", basePath,
                     static_cast<int>(seq), static_cast<int>(count), reason.c_str(), static_cast<int>(r));
    }
  } else {
    d.finished = true;
  }
  m_pRawDownload.reset();
  return r;
}
