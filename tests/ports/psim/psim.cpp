// Simulated P family gigabit camera: a real UDP peer for the tests, run inside the camera
// network namespace. It answers discovery probes and the binary commands on port 1029,
// records into a memory of frames (arm, trigger, post-trigger frames, end), streams live and
// recorded frames as numbered datagrams with trailer and check bytes, resends the packets it
// is asked for, and sends announcements to 225.1.1.201:10506.
//
// With a region (--roi) its frames show a moving scene (PsimScene.h) as the sensor reads it,
// or, on a camera of the new design (--large 1) that processes its frames itself, in the
// image format asked for, scaled by its resizer when the host switches it on; its memory
// keeps every frame of a recording at the address the host computes from the address list
// (old design) or from the frame size (new design).
//
// With --kmode 1 it is a K family camera instead (KMode.h).
//
// Started again after it was killed (a camera switched off and on during a recording) it powers
// up idle with an empty memory and its power-up settings (it keeps nothing on disk), or with
// what such a camera may come back with: --recorded N, a finished recording of N frames in its
// memory; --armed 1, armed at once and waiting for a trigger with its own settings. Its status
// replies flag the restart (reply byte 1, bit 1) until a host attaches.
//
// One host controls it at a time: a second host's attach takes the control over, and the host
// that held it is told so, with a "DETACHED" announcement sent to it and its status replies
// flagged (reply byte 1, bit 2) until it attaches again.
//
// Faults are switched on and off with lines on standard input (see Control()); the simulator
// writes "READY" and one line per answered "stats"/"wait" request on standard output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "GbitProto.h"
#include "KMode.h"
#include "PsimFrame.h"
#include "PsimScene.h"

using namespace gbit;
using Clock = std::chrono::steady_clock;

namespace {

struct Config {
  std::string bind = "0.0.0.0";
  uint32_t type = 18, subModel = 0, serial = 1234567, color = 0;
  uint32_t ctrlFw = 130, linkFw = 130, revision = 3;
  uint32_t frameBytes = 1000000;
  uint32_t memFrames = 16, postFrames = 8, fps = 500;
  bool framesGiven = false;
  uint64_t memBytes = uint64_t{1} << 30;  // camera memory (--memory-mb)
  uint32_t macHigh = 0x0050, macLow = 0xC2AB1234;
  uint32_t attachStatus = 0;
  uint32_t rateMbps = 1000;  // link rate that paces the stream; 0: as fast as it goes
  bool large = false;
  std::string name;
  // Frame size from the camera's region (parameters 21, 22) and compression (48), as an
  // old-design camera stores a frame: 10-bit samples of dark + width columns in 1280-byte
  // blocks of 1260 payload bytes. Off: the fixed frameBytes.
  bool geometry = false;
  uint32_t darkCols = 0;
  // What the camera holds when it powers up, as a camera restarted during a recording may:
  // a finished recording of that many frames (--recorded), or a recording armed at once and
  // waiting for a trigger (--armed 1).
  uint32_t powerUpRecorded = 0;
  bool powerUpArmed = false;
};

// Fault knobs; guarded by g_mu.
struct Knobs {
  std::set<uint32_t> dropOnce;    // packets lost on the first transmission of each frame
  std::set<uint32_t> dropAlways;  // packets lost on every transmission
  std::set<uint32_t> dropAgain;   // packets lost on the first transmission and the first resend
  double lossRate = 0;
  std::mt19937 rng{1};
  uint32_t burstLen = 0, burstEvery = 0;  // first transmission: lose burstLen of every burstEvery
  // Random bursts on every transmission: a burst of burstMin-burstMax datagrams starts with a
  // probability that makes burstRate the average loss; burstLeft datagrams of it remain, until
  // burstEnd (the time the burst's datagrams take on the link: a burst does not outlast a
  // pause of the sender).
  double burstRate = 0;
  uint32_t burstMin = 0, burstMax = 0, burstLeft = 0;
  Clock::time_point burstEnd{};
  std::mt19937 burstRng{1};
  bool netPerfPacing = true;  // the stream's spacing grows with the network performance value
  int corruptBlock = -1;                  // damaged on the first transmission
  bool silent = false;                    // no replies, no stream
  bool stale = false;                     // replies carry another sequence number
  std::map<uint32_t, uint32_t> status;    // code -> status byte of its replies
  std::map<uint32_t, uint32_t> truncate;  // code -> bytes its replies are cut to
  std::map<uint32_t, uint32_t> late;      // code -> milliseconds its next reply is held back
  bool rebootPending = false;             // next status reply flags a restart
  uint32_t hwError = 0;
};

struct Stats {
  uint64_t cmds = 0, sent = 0, resent = 0, dropped = 0, resendReqs = 0, frames = 0, bytes = 0, bursts = 0;
  uint64_t late = 0;  // replies sent after being held back
  uint32_t netPerf = 0;
  std::string lastSetIp, lastGateway;
};

Config g_cfg;
Knobs g_knobs;
Stats g_stats;

// Tone table and colour matrix the camera received (commands 28 and 27); the table is
// applied to every frame streamed while it is not the identity.
struct Filters {
  uint32_t matrixCmds = 0, tableCmds = 0, wbTemp = 0;
  int32_t matrix[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
  std::vector<uint16_t> table;
  bool toned = false;
  Filters() : table(4096) {
    for (uint32_t i = 0; i < 4096; ++i) table[i] = uint16_t(i);
  }
};
Filters g_filters;
std::mutex g_mu;
std::atomic<bool> g_quit{false};

// Recording cycle: state 1 idle, 3 armed (recording, waiting for the trigger),
// 4 triggered (recording post-trigger frames), 5 finished with data in memory.
//
// Memory: a ring of slots. A recording with a frame count F keeps F frames; a camera of the old
// design keeps them in a ring of F + 1 slots, one of which is always being written, and reports
// as its latest-frame index the slot of the newest frame (the oldest is two slots further on);
// a camera of the new design uses F slots and reports the oldest slot. Without a frame count the
// whole memory (--frames slots, or as many frames as fit) is the ring. Slot s starts at s frame
// sizes into the memory: the old design reports it in 1280-byte blocks in its address list, the
// new design's host computes it from the start address and the frame size.

struct Recorder {
  uint32_t state = 1;
  uint32_t frames = 16, post = 8, ring = 16;  // frames kept, post-trigger frames, ring slots
  Clock::time_point start, trig;
  uint64_t total = 0;         // frames recorded so far in the cycle (frame counter)
  uint64_t triggerFrame = 0;  // frame counter at the trigger
  bool hasData = false;

  uint64_t FramesSince(Clock::time_point t) const {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count();
    return uint64_t(us) * g_cfg.fps / 1000000;
  }
  void Update() {
    if (state == 3) {
      total = FramesSince(start);
    } else if (state == 4) {
      const uint64_t after = FramesSince(trig);
      if (after >= post) {
        total = triggerFrame + post;
        state = 5;
        hasData = true;
        std::printf("RECORDED total=%llu trigger=%llu trigger_slot=%u oldest_slot=%u ring=%u kept=%u\n",
                    (unsigned long long)total, (unsigned long long)triggerFrame, Slot(triggerFrame), OldestSlot(),
                    ring, Recorded());
        std::fflush(stdout);
      } else {
        total = triggerFrame + after;
      }
    }
  }
  // A start with a frame count records that many frames (at most what the memory holds), the
  // pre-trigger count of them before the trigger; without one the whole memory and the
  // configured post-trigger count.
  void Arm(uint32_t count, uint32_t preTrigger, uint32_t capacity) {
    capacity = std::max<uint32_t>(capacity, 2);
    count = std::min(count, capacity - (g_cfg.large ? 0 : 1));
    frames = count ? count : std::min(g_cfg.memFrames, capacity);
    post = count ? count - std::min(preTrigger, count) : g_cfg.postFrames;
    ring = count && !g_cfg.large ? count + 1 : frames;
    state = 3;
    start = Clock::now();
    total = 0;
    hasData = false;
  }
  // A recording of count frames that ended before the camera powered up (nothing before its
  // trigger): what a restart left in the memory.
  void Hold(uint32_t count, uint32_t capacity) {
    Arm(count, 0, capacity);
    total = frames;
    triggerFrame = 0;
    state = 5;
    hasData = total != 0;
  }
  void Trigger() {
    Update();
    if (state != 3) return;
    triggerFrame = total;
    trig = Clock::now();
    state = 4;
  }
  uint32_t Slot(uint64_t counter) const { return uint32_t(counter % ring); }
  uint32_t Recorded() const { return uint32_t(std::min<uint64_t>(total, frames)); }
  // Memory slot of the oldest frame kept.
  uint32_t OldestSlot() const { return total > frames ? Slot(total - frames) : 0; }
  // The latest-frame index the camera reports (trigger-position reply word 12, parameter 42).
  uint32_t LatestIndex() const {
    if (g_cfg.large) return OldestSlot();
    return total ? Slot(total - 1) : 0;
  }
  // Seed of the frame in memory slot s: the latest counter that landed there.
  uint32_t SeedOfSlot(uint32_t s) const {
    if (total == 0) return 0xFFFF0000u + s;
    const uint64_t last = total - 1;
    const uint64_t lastSlot = last % ring;
    uint64_t c = last - ((lastSlot + ring - s) % ring);
    if (c > last) return 0xFFFF0000u + s;  // wrapped below zero: never written
    return uint32_t(c);
  }
};
Recorder g_rec;

std::map<uint32_t, uint32_t> g_params;
// Guards the recorder and the parameters: the network thread holds it while it serves a
// command; the control thread takes it to dump a recording.
std::mutex g_stateMu;
std::map<uint32_t, uint32_t> g_regs;
std::map<uint32_t, std::vector<uint8_t>> g_flash;
std::string g_comment;
_VENDOR_INFO g_vendor{};
uint8_t g_adc[1280]{};
uint8_t g_sensorRegs[256]{};
uint32_t g_liveCount = 0;
Clock::time_point g_powerUp = Clock::now();
// The host (IPv4, network order) that attached last and holds the camera (0: none), the hosts
// whose control another took, and whether no host attached since the power-up.
uint32_t g_holder = 0;
std::set<uint32_t> g_detached;
bool g_restarted = true;

int g_cmdSock = -1, g_bcastSock = -1, g_dataSock = -1, g_annSock = -1;

// The frame being served, kept for resend requests.
struct Served {
  std::vector<uint8_t> frame;
  uint32_t seed = 0;  // the frame's number in the trailers
  sockaddr_in dest{};
  uint32_t d = kDefaultDatagram;
  uint32_t packets = 0;
  bool valid = false;
  std::set<uint32_t> resentOnce;  // packets of this frame sent again at least once
} g_served;

uint32_t DatagramSize() {
  if (!g_cfg.large) return kDefaultDatagram;
  auto it = g_params.find(70);
  return it == g_params.end() ? kDefaultDatagram : EffectiveDatagramSize(it->second);
}

uint32_t Param(uint32_t n) {
  const auto it = g_params.find(n);
  return it == g_params.end() ? 0 : it->second;
}

// The frame a camera of the old design stores: 10-bit samples of dark + width columns (times the
// compression ratio) in 1280-byte blocks of 1260 payload bytes.
uint32_t StoredBytes(uint64_t w, uint64_t h, uint64_t cmp) {
  const uint64_t packed = ((w + g_cfg.darkCols) * h * 10 + 7) / 8 * cmp / 100;
  return uint32_t((packed + 1259) / 1260 * 1280);
}

// Bytes one frame takes in the camera's memory with the current settings: the old design's
// stored frame, the new design's 10-bit sensor samples; without a region the fixed size.
uint32_t MemoryFrameBytes() {
  if (!g_cfg.geometry) return g_cfg.frameBytes;
  const uint64_t w = Param(21), h = Param(22);
  if (g_cfg.large) return uint32_t(std::max<uint64_t>(1, (w * h * 10 + 7) / 8));
  return std::max<uint32_t>(1280, StoredBytes(w, h, Param(48)));
}

// Frames the memory holds with the current settings.
uint32_t Capacity() {
  const uint64_t f = MemoryFrameBytes();
  const uint64_t unit = g_cfg.large ? f : (f + 1279) / 1280 * 1280;
  return uint32_t(std::min<uint64_t>(g_cfg.memBytes / unit, 0x7FFFFFFF));
}

// The new design's own image pipeline runs when the host asks for processed frames (for a
// colour sensor its option word's bit 10 is then clear; a monochrome sensor's processed grey
// bytes have bit 25). A colour sensor asked for one sample a pixel (bits 20 and 24, as in a
// RAW download) sends its mosaic: the pipeline makes colour images only.
bool ProcessedOutput() {
  if (!g_cfg.geometry || !g_cfg.large) return false;
  const uint32_t options = Param(63);
  constexpr uint32_t kMosaic = (1u << 20) | (1u << 24);
  if (g_cfg.color) return (options & (1u << 10)) == 0 && (options & kMosaic) != kMosaic;
  return (options & (1u << 25)) != 0 || Param(2) != 0;
}

// The size the new design's resizer scales its processed images to: on with bit 19 of the
// option word, output width in register 688 and height - 1 in register 692. False when off.
bool ResizerOutput(uint32_t& w, uint32_t& h) {
  if (!g_cfg.large || (Param(63) & (1u << 19)) == 0) return false;
  const auto reg = [](uint32_t a) {
    const auto it = g_regs.find(a);
    return it == g_regs.end() ? 0u : it->second;
  };
  w = reg(688), h = reg(692) + 1;
  return w >= 2 && h >= 2 && w <= 8192 && h <= 8192;
}

// Bytes of the frame the camera streams with the current settings.
uint32_t FrameBytes() {
  if (!g_cfg.geometry || !g_cfg.large || !ProcessedOutput()) return MemoryFrameBytes();
  uint32_t ow = Param(21), oh = Param(22);
  ResizerOutput(ow, oh);
  const uint64_t px = uint64_t{ow} * oh;
  switch (Param(2)) {
    case 0: return uint32_t(px);
    case 2: return uint32_t(3 * px);
    case 7: return uint32_t((3 * px * 10 + 7) / 8);
    default: return uint32_t((px * 10 + 7) / 8);
  }
}

// What shapes the picture now: the region, exposure and gain, the sharpening, the tone table
// and colour matrix (kept in the look's own storage).
struct Picture {
  psim::Look look;
  std::vector<uint16_t> table;
  std::vector<int32_t> matrix;
  uint32_t cmp = 100;
};
Picture CurrentPicture() {
  Picture p;
  p.look.width = Param(21);
  p.look.height = Param(22);
  p.look.roiX = Param(19);
  p.look.roiY = Param(20);
  p.look.colour = g_cfg.color != 0;
  p.look.darkCols = g_cfg.large ? 0 : g_cfg.darkCols;
  p.look.brightness = psim::BrightnessOf(Param(1), Param(23));
  p.look.gain = Param(0);
  if (g_cfg.large) p.look.sharpen = Param(58), p.look.sharpenThr = Param(98);
  // Colour interpolation by the option word: bits 13 and 14 bilinear, bit 13 alone nearest.
  const uint32_t ci = (Param(63) >> 13) & 3;
  p.look.demosaic = ci == 3 ? 0 : ci == 1 ? 2 : 1;
  p.cmp = g_params.count(48) ? Param(48) : 100;
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_cfg.large && g_filters.toned) p.table = g_filters.table;
  const int32_t identity[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
  if (g_cfg.large && !std::equal(g_filters.matrix, g_filters.matrix + 9, identity))
    p.matrix.assign(g_filters.matrix, g_filters.matrix + 9);
  return p;
}

// The recording's picture and frame size, taken when it was armed: its frames stay as they
// were recorded whatever the settings are later.
struct Recording {
  Picture picture;
  uint32_t memoryBytes = 0;  // one frame in memory
  uint64_t start = 0;        // memory address of slot 0 (new design)
} g_recording;

// Frame n as the camera gives it: the old design's stored blocks of sensor samples with their
// check bytes; the new design's sensor samples, or its processed frame in the image format
// asked for. In large-datagram mode the host names the bytes it takes (sizeField): the camera
// sends that many.
std::vector<uint8_t> RenderFrame(const Picture& pic, uint32_t memoryBytes, uint32_t n, uint32_t sizeField) {
  psim::Look look = pic.look;
  look.table = pic.table.empty() ? nullptr : pic.table.data();
  look.matrix = pic.matrix.empty() ? nullptr : pic.matrix.data();
  std::vector<uint8_t> f;
  if (!g_cfg.large) {
    const std::vector<uint8_t> packed = psim::Pack10(psim::SensorSamples(look, n));
    const size_t payload = std::min(packed.size(), packed.size() * pic.cmp / 100);
    f.assign(memoryBytes, 0);
    for (size_t b = 0; b * kChkBlock < f.size(); ++b) {
      const size_t from = b * 1260;
      if (from < payload)
        std::memcpy(f.data() + b * kChkBlock, packed.data() + from, std::min<size_t>(1260, payload - from));
      if ((b + 1) * kChkBlock <= f.size()) FillChksum(f.data() + b * kChkBlock);
    }
  } else if (ProcessedOutput()) {
    // The resizer works on the output as it leaves the camera, recorded frames too.
    if (!ResizerOutput(look.outWidth, look.outHeight)) look.outWidth = look.outHeight = 0;
    f = psim::ProcessedFrame(look, n, Param(2));
  } else {
    f = psim::Pack10(psim::SensorSamples(look, n));
  }
  if (g_cfg.large && sizeField) f.resize(std::min<uint32_t>(sizeField, 64u << 20), 0);
  return f;
}

void BuildVendor() {
  std::memset(&g_vendor, 0, sizeof g_vendor);
  g_vendor.wSize = 504;
  std::memcpy(g_vendor.szTag, "VINF", 4);
  g_vendor.dwSerial = g_cfg.serial;
  g_vendor.bColor = uint8_t(g_cfg.color);
  g_vendor.wRevision = uint16_t(g_cfg.revision);
  g_vendor.wModel = uint16_t(g_cfg.type - 1);
  g_vendor.wFwVersion = 7;
  g_vendor.wSensorClock = 9000;  // 90 MHz
  g_vendor.wMinExposure = 10;
  g_vendor.bGigabit = 1;
  g_vendor.wCtrlFw = uint16_t(g_cfg.ctrlFw);
  g_vendor.wCtrlFw2 = uint16_t(g_cfg.linkFw);
  g_vendor.dwMacLow = g_cfg.macLow;
  g_vendor.dwMacHigh = g_cfg.macHigh;
  g_vendor.wSubModel = uint16_t(g_cfg.subModel);
}

void SendTo(int sock, const void* p, size_t n, const sockaddr_in& to) {
  ::sendto(sock, p, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The random losses of the link, for every datagram it carries (g_mu held): single losses at
// the loss rate, and bursts.
bool LinkLoses() {
  bool lost = false;
  const auto now = Clock::now();
  if (g_knobs.burstLeft && now >= g_knobs.burstEnd) g_knobs.burstLeft = 0;
  if (g_knobs.burstLeft) {
    --g_knobs.burstLeft;
    lost = true;
  } else if (g_knobs.burstRate > 0 && g_knobs.burstMax) {
    // Mean burst length L: starting with probability r / (L (1 - r)) loses r of the datagrams.
    const double meanLen = (double(g_knobs.burstMin) + double(g_knobs.burstMax)) / 2;
    const double start = g_knobs.burstRate / (meanLen * (1 - g_knobs.burstRate));
    if (std::uniform_real_distribution<double>(0, 1)(g_knobs.burstRng) < start) {
      const uint32_t len = std::uniform_int_distribution<uint32_t>(g_knobs.burstMin, g_knobs.burstMax)(g_knobs.burstRng);
      g_knobs.burstLeft = len - 1;
      // Twice the link time of the burst's datagrams (at least that of 1 Gbit/s).
      const uint64_t rate = g_cfg.rateMbps && g_cfg.rateMbps < 1000 ? g_cfg.rateMbps : 1000;
      g_knobs.burstEnd = now + std::chrono::nanoseconds(2 * uint64_t(len) * (kDefaultDatagram + 42) * 8000 / rate);
      ++g_stats.bursts;
      lost = true;
    }
  }
  if (g_knobs.lossRate > 0 && std::uniform_real_distribution<double>(0, 1)(g_knobs.rng) < g_knobs.lossRate)
    lost = true;
  return lost;
}

// Sends one stream packet unless a knob loses it; first marks the first transmission.
void SendPacket(uint32_t n, bool first, uint32_t seed) {
  const uint32_t payload = g_served.d - kTrailerBytes;
  const uint64_t at = uint64_t(n) * payload;
  if (n >= g_served.packets || at >= g_served.frame.size()) return;
  bool drop = false;
  bool corrupt = false;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_knobs.silent) return;
    if (g_knobs.dropAlways.count(n)) drop = true;
    if (first && g_knobs.dropOnce.count(n)) drop = true;
    if (g_knobs.dropAgain.count(n) && (first || g_served.resentOnce.insert(n).second)) drop = true;
    if (first && g_knobs.burstEvery && (n % g_knobs.burstEvery) < g_knobs.burstLen) drop = true;
    if (LinkLoses()) drop = true;
    if (first && g_knobs.corruptBlock >= 0) {
      const uint64_t b0 = uint64_t(g_knobs.corruptBlock) * kChkBlock;
      corrupt = b0 + 100 >= at && b0 + 100 < at + payload;
    }
    if (drop) ++g_stats.dropped;
    else if (first) ++g_stats.sent;
    else ++g_stats.resent;
  }
  if (drop) return;
  const uint32_t len = uint32_t(std::min<uint64_t>(payload, g_served.frame.size() - at));
  uint8_t dg[kMaxDatagram];
  std::memcpy(dg, g_served.frame.data() + at, len);
  if (corrupt) dg[uint64_t(g_knobs.corruptBlock) * kChkBlock + 100 - at] ^= 0x5A;
  PutTrailer(dg + len, n, n + 1 == g_served.packets, seed);
  SendTo(g_dataSock, dg, len + kTrailerBytes, g_served.dest);
}

// Sends packets paced like a camera's link: the wire time of each datagram at the configured
// rate, plus 1 ns per unit of the network performance value (camera parameter 26).
void PacedSend(const std::vector<uint32_t>& list, bool first, uint32_t seed) {
  uint32_t perf;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    perf = g_knobs.netPerfPacing ? g_stats.netPerf : 0;
  }
  const uint64_t wireNs = g_cfg.rateMbps ? uint64_t(g_served.d + 42) * 8000 / g_cfg.rateMbps : 0;
  const auto gap = std::chrono::nanoseconds(wireNs + uint64_t(perf));
  auto next = Clock::now();
  for (uint32_t n : list) {
    SendPacket(n, first, seed);
    if (gap.count() == 0) continue;
    next += gap;
    const auto now = Clock::now();
    if (now > next + std::chrono::milliseconds(1)) next = now;  // no catching up after a stall
    else if (next - now > std::chrono::microseconds(100)) std::this_thread::sleep_until(next);
  }
}

// The frame of seed without a region: pseudo-random bytes with the seed in front, through the
// tone table the camera holds.
std::vector<uint8_t> NoiseFrame(uint32_t bytes, uint32_t seed) {
  std::vector<uint8_t> f = psim_k::ServedFrame(bytes, seed);
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_filters.toned) psim::ApplyTone(f.data(), bytes, g_filters.table.data());
  return f;
}

void StreamFrame(std::vector<uint8_t> frame, uint32_t seed, const sockaddr_in& dest) {
  const uint32_t bytes = uint32_t(frame.size());
  g_served.frame = std::move(frame);
  g_served.seed = seed;
  g_served.dest = dest;
  g_served.d = DatagramSize();
  g_served.packets = PacketCount(bytes, g_served.d);
  g_served.resentOnce.clear();
  g_served.valid = true;
  std::vector<uint32_t> all(g_served.packets);
  for (uint32_t n = 0; n < g_served.packets; ++n) all[n] = n;
  PacedSend(all, true, seed);
  std::lock_guard<std::mutex> lk(g_mu);
  ++g_stats.frames;
  g_stats.bytes += bytes;
}

void Announce(const std::string& text) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(10506);
  inet_pton(AF_INET, "225.1.1.201", &to.sin_addr);
  SendTo(g_annSock, text.data(), text.size(), to);
}

void Reply(const uint8_t* cmd, uint8_t* rsp, uint32_t len, const sockaddr_in& from) {
  uint8_t code = cmd[3];
  uint8_t status;
  uint32_t sendLen = len;
  uint32_t holdMs = 0;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_knobs.silent) return;
    if (auto late = g_knobs.late.find(code); late != g_knobs.late.end()) {
      holdMs = late->second;
      g_knobs.late.erase(late);
    }
    auto it = g_knobs.status.find(code);
    status = it == g_knobs.status.end() ? rsp[0] : uint8_t(it->second);
    auto cut = g_knobs.truncate.find(code);
    if (cut != g_knobs.truncate.end()) sendLen = std::min(len, cut->second);
    PutLE16(rsp, 6, uint16_t(GetLE16(cmd, 6) + (g_knobs.stale ? 1 : 0)));
  }
  rsp[0] = status;
  rsp[3] = code;
  PutLE16(rsp, 4, uint16_t(len));  // the length field keeps what the reply should hold
  if (holdMs) {
    // A camera busy elsewhere: this thread answers nothing else meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  }
  SendTo(g_cmdSock, rsp, sendLen, from);
  if (holdMs) {
    std::lock_guard<std::mutex> lk(g_mu);
    ++g_stats.late;
  }
}

uint32_t InfoWord(uint32_t item, uint32_t which) {
  if (uint32_t k = 0; psim_k::InfoWord(item, which, g_cfg.ctrlFw, &k)) return k;
  switch (item) {
    case 15: return which == 0 ? (g_cfg.large ? 0x8000u : 0) : 0;
    case 25: return 0;
    case 1: return uint32_t(which == 0 ? g_cfg.memBytes : g_cfg.memBytes >> 32);  // memory in bytes
    case 33: return which == 0 ? uint32_t(g_cfg.memBytes / 512) : 0;             // in 512-byte units
    case 51: return which == 0 ? 0x0A4D0002u : 0xFFFFFF00u;
    case 5: return 120;
    default: return 0;
  }
}

void HandleCommand(const uint8_t* c, uint32_t n, const sockaddr_in& from) {
  if (n < 8 || c[0] != 1) return;
  const uint8_t code = c[3];
  {
    std::lock_guard<std::mutex> lk(g_mu);
    ++g_stats.cmds;
  }
  std::vector<uint8_t> r(2064, 0);
  uint32_t len = 8;
  auto w = [&](uint32_t off) { return off + 4 <= n ? GetLE32(c, off) : 0u; };
  g_rec.Update();
  switch (code) {
    case kCmdEnumerate: {
      len = 64;
      PutLE32(r.data(), kEnumRspType, g_cfg.type);
      PutLE32(r.data(), kEnumRspColor, g_cfg.color);
      PutLE32(r.data(), kEnumRspSerial, g_cfg.serial);
      PutLE32(r.data(), kEnumRspCtrlFw, g_cfg.ctrlFw);
      PutLE32(r.data(), kEnumRspCtrlFw2, g_cfg.linkFw);
      PutLE32(r.data(), kEnumRspSubModel, g_cfg.subModel << 16);
      PutLE32(r.data(), kEnumRspRevision, g_cfg.revision);
      PutLE32(r.data(), kEnumRspMacHigh, g_cfg.macHigh);
      PutLE32(r.data(), kEnumRspMacLow, g_cfg.macLow);
      PutLE32(r.data(), kEnumRspMask, 0xFFFFFF00u);
      break;
    }
    case kCmdGetInfo: {
      const uint32_t item = w(8);
      if (item == 50 || item == 200) {
        len = 264;
        const std::string& t = item == 50 ? g_cfg.name : g_comment;
        std::memcpy(r.data() + 8, t.data(), std::min<size_t>(t.size(), 255));
      } else {
        len = 16;
        PutLE32(r.data(), 8, InfoWord(item, 0));
        PutLE32(r.data(), 12, InfoWord(item, 1));
      }
      break;
    }
    case kCmdSetInfo: {
      const uint32_t item = w(8);
      if ((item == 50 || item == 200) && n >= 12) {
        std::string t(reinterpret_cast<const char*>(c + 12), strnlen(reinterpret_cast<const char*>(c + 12), n - 12));
        (item == 50 ? g_cfg.name : g_comment) = t;
      }
      break;
    }
    case kCmdAttach:
      r[0] = uint8_t(g_cfg.attachStatus);
      if (r[0] == 0) {
        const uint32_t host = from.sin_addr.s_addr;
        g_restarted = false;
        g_detached.erase(host);
        if (g_holder != 0 && g_holder != host) {
          g_detached.insert(g_holder);
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(10506);
          to.sin_addr.s_addr = g_holder;
          SendTo(g_annSock, "DETACHED", 8, to);
        }
        g_holder = host;
      }
      break;
    case kCmdDetach:
      if (g_holder == from.sin_addr.s_addr) g_holder = 0;
      break;
    case kCmdGetParameter:
      len = 12;
      PutLE32(r.data(), 8, w(8) == 42 ? g_rec.LatestIndex() : g_params[w(8)]);
      break;
    case kCmdSetParameter:
      g_params[w(8)] = w(12);
      if (w(8) == 26) {
        std::lock_guard<std::mutex> lk(g_mu);
        g_stats.netPerf = w(12);
      }
      break;
    case kCmdStartGrab:
      // The recording's frame and pre-trigger counts are the camera's FRAMES and PRE_TRIG.
      if (w(16)) {
        g_params[28] = w(16);
        g_params[29] = w(20);
      }
      g_recording.picture = CurrentPicture();
      g_recording.memoryBytes = MemoryFrameBytes();
      // The new design records from the start address the command gives (after the live
      // buffer); the old design's own addresses are those of its address list.
      g_recording.start = g_cfg.large ? (uint64_t{w(12)} << 32) | w(8) : 0;
      g_rec.Arm(w(16), w(20), Capacity());
      std::printf("ARMED frames=%u ring=%u frame_bytes=%u capacity=%u\n", g_rec.frames, g_rec.ring,
                  g_recording.memoryBytes, Capacity());
      std::fflush(stdout);
      break;
    case kCmdStopGrab:
      len = 12;
      if (g_rec.state == 3 || g_rec.state == 4) {
        g_rec.state = g_rec.total ? 5 : 1;
        g_rec.hasData = g_rec.total != 0;
      }
      PutLE32(r.data(), 8, g_rec.Recorded());
      break;
    case kCmdTriggerPos:
      len = 20;
      PutLE32(r.data(), 8, g_rec.Slot(g_rec.triggerFrame));
      PutLE32(r.data(), 12, g_rec.LatestIndex());
      PutLE32(r.data(), 16, g_rec.Recorded());
      break;
    case kCmdGetStatus: {
      len = 16;
      uint32_t st = g_rec.state;
      if (st == 1 && g_rec.hasData) st = 5;
      PutLE32(r.data(), 8, (st == 3 || st == 4) ? 1 : 0);
      PutLE32(r.data(), 12, st);
      if (g_restarted) r[1] |= 0x02;
      if (g_detached.count(from.sin_addr.s_addr)) r[1] |= 0x04;
      std::lock_guard<std::mutex> lk(g_mu);
      if (g_knobs.rebootPending && !g_knobs.silent) {
        r[1] |= 0x02;
        g_knobs.rebootPending = false;
      }
      break;
    }
    case kCmdTrigger: g_rec.Trigger(); break;
    case kCmdReset: g_rec.state = 1; break;
    case kCmdFlashOpen: len = 12; PutLE32(r.data(), 8, w(12)); break;
    case kCmdFlashClose: break;
    case kCmdFlashRead: {
      len = 2056;
      const uint32_t l = std::min<uint32_t>(w(8), 2048);
      auto it = g_flash.find(w(12));
      if (it != g_flash.end()) std::memcpy(r.data() + 8, it->second.data(), std::min<size_t>(l, it->second.size()));
      break;
    }
    case kCmdFlashWrite: {
      const uint32_t l = std::min<uint32_t>({w(8), 2048, n > 16 ? n - 16 : 0});
      g_flash[w(12)] = std::vector<uint8_t>(c + 16, c + 16 + l);
      break;
    }
    case kCmdSetIp:
    case kCmdSetGateway: {
      if (w(16) != g_cfg.macLow || w(20) != g_cfg.macHigh) return;  // not this camera
      char a[32];
      const uint32_t v = w(8);
      std::snprintf(a, sizeof a, "%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
      std::lock_guard<std::mutex> lk(g_mu);
      (code == kCmdSetIp ? g_stats.lastSetIp : g_stats.lastGateway) = a;
      break;
    }
    case kCmdHwError: {
      len = 12;
      std::lock_guard<std::mutex> lk(g_mu);
      PutLE32(r.data(), 8, g_knobs.hwError);
      break;
    }
    case kCmdAddressList: {
      len = 2056;
      // Slot i of the recording starts i frames into the memory, in 1280-byte blocks.
      const uint32_t start = w(8), cnt = std::min<uint32_t>(w(12), 512);
      const uint32_t blocks = (std::max<uint32_t>(g_recording.memoryBytes, 1) + 1279) / 1280;
      for (uint32_t i = 0; i < cnt; ++i) PutLE32(r.data(), 8 + 4 * i, (start + i) * blocks);
      break;
    }
    case kCmdGetVendor: len = 2056; std::memcpy(r.data() + 8, &g_vendor, 504); break;
    case kCmdSetVendor:
      if (n >= 8 + 504) std::memcpy(&g_vendor, c + 8, 504);
      break;
    case kCmdSetDac: break;
    case kCmdGetAdc: len = 1292; std::memcpy(r.data() + 12, g_adc, sizeof g_adc); break;
    case kCmdSetAdc: std::memcpy(g_adc, c + 12, std::min<size_t>(sizeof g_adc, n > 12 ? n - 12 : 0)); break;
    case kCmdGetSensorRegs: len = 268; std::memcpy(r.data() + 12, g_sensorRegs, 256); break;
    case kCmdSetSensorRegs:
      std::memcpy(g_sensorRegs, c + 12, std::min<size_t>(256, n > 12 ? n - 12 : 0));
      break;
    case kCmdFlushSensor: break;
    case kCmdGetRegister: {
      len = 12;
      const uint32_t a = w(8);
      PutLE32(r.data(), 8, a == 224 ? g_rec.Recorded() : g_regs[a]);
      break;
    }
    case kCmdSetRegister: g_regs[w(8)] = w(12); break;
    case kCmdSaveConfig: break;
    case kCmdGetSegment: {
      len = 1036;
      const uint32_t seg = w(8);
      if (seg == 1 && g_rec.hasData) {
        PutLE32(r.data(), 16, 1);
        PutLE32(r.data(), 20, g_rec.Recorded());
      } else {
        r[0] = 1;
      }
      break;
    }
    case kCmdFwInfo: {
      if (psim_k::On()) {  // a K camera has no firmware information
        len = 2056;
        break;
      }
      len = 2056;
      PutLE32(r.data(), 8 + 0, 1);
      PutLE32(r.data(), 8 + 4, (uint32_t('P') << 24) | (uint32_t('M') << 16));
      break;
    }
    case kCmdResend: {
      const uint32_t cnt = std::min<uint32_t>(w(8), kResendMax);
      {
        std::lock_guard<std::mutex> lk(g_mu);
        ++g_stats.resendReqs;
      }
      if (!g_served.valid) return;
      const uint32_t seed = g_served.seed;
      std::vector<uint32_t> list;
      for (uint32_t i = 0; i < cnt && 16 + 2 * i + 2 <= n; ++i) list.push_back(GetLE16(c, 16 + 2 * i));
      PacedSend(list, false, seed);
      return;  // no reply
    }
    case kCmdReadLive:
    case kCmdReadMemory: {
      len = 12;
      const uint16_t port = GetLE16(c, 10);
      uint32_t seed;
      std::vector<uint8_t> frame;
      if (code == kCmdReadLive) {
        if (g_cfg.geometry && !psim_k::On()) {
          // The scene as it is now: frames counted at the frame rate since power-up.
          seed = uint32_t(g_rec.FramesSince(g_powerUp));
          const Picture pic = CurrentPicture();
          frame = RenderFrame(pic, MemoryFrameBytes(), seed, w(16));
        } else {
          seed = psim::kLiveSeedBase + g_liveCount++;
          frame = NoiseFrame(FrameBytes(), seed);
        }
      } else {
        // By frame number when one is given, else by the memory address of the slot.
        const uint64_t addr = (uint64_t{w(16)} << 32) | w(12);
        const uint64_t stride = std::max<uint32_t>(1, g_recording.memoryBytes);
        const uint64_t slot = w(20) ? w(20) : (addr >= g_recording.start ? (addr - g_recording.start) / stride : 0);
        seed = g_rec.SeedOfSlot(uint32_t(slot % g_rec.ring));
        frame = g_cfg.geometry && !psim_k::On() ? RenderFrame(g_recording.picture, g_recording.memoryBytes, seed, w(24))
                                                : NoiseFrame(FrameBytes(), seed);
      }
      PutLE32(r.data(), 8, uint32_t(frame.size()));
      Reply(c, r.data(), len, from);
      sockaddr_in dest = from;
      dest.sin_port = htons(port);
      StreamFrame(std::move(frame), seed, dest);
      return;
    }
    case 27: {  // colour matrix in 1/256, white-balance temperature
      std::lock_guard<std::mutex> lk(g_mu);
      for (int i = 0; i < 9; ++i) g_filters.matrix[i] = int32_t(w(8 + 4 * i));
      g_filters.wbTemp = w(44);
      ++g_filters.matrixCmds;
      break;
    }
    case 28: {  // 1024 tone-table entries from the start word's first entry
      std::lock_guard<std::mutex> lk(g_mu);
      const uint32_t start = w(8), count = std::min<uint32_t>(w(12), 1024);
      for (uint32_t k = 0; k < count && 16 + 2 * k + 2 <= n; ++k)
        g_filters.table[(start + k) & 0xFFF] = GetLE16(c, 16 + 2 * k);
      ++g_filters.tableCmds;
      g_filters.toned = false;
      for (uint32_t i = 0; i < 4096 && !g_filters.toned; ++i) g_filters.toned = g_filters.table[i] != i;
      break;
    }
    case 34: len = 1032; break;
    case 199: len = 2060; std::memcpy(r.data() + 12, c + 12, std::min<size_t>(2048, n > 12 ? n - 12 : 0)); break;
    case 202: len = 1040; break;
    case 213: len = 2056; break;
    case 216: len = 1616; std::memcpy(r.data() + 8, c + 8, std::min<size_t>(1608, n > 8 ? n - 8 : 0)); break;
    case 33: len = 40; break;
    default: break;
  }
  Reply(c, r.data(), len, from);
}

void NetLoop() {
  std::vector<uint8_t> buf(65536);
  while (!g_quit) {
    pollfd p[2] = {{g_cmdSock, POLLIN, 0}, {g_bcastSock, POLLIN, 0}};
    const nfds_t np = g_bcastSock >= 0 ? 2 : 1;
    if (::poll(p, np, 50) <= 0) {
      std::lock_guard<std::mutex> lk(g_stateMu);
      g_rec.Update();
      continue;
    }
    for (nfds_t i = 0; i < np; ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = ::recvfrom(p[i].fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lk(g_stateMu);
      HandleCommand(buf.data(), uint32_t(n), from);
    }
  }
}

// The reference transfer of the benchmark: the frames' bytes as plain paced datagrams of the
// same size, with the random loss knob applied and nothing sent again.
void Blast(const std::string& ip, uint16_t port, uint32_t frames) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
  const uint32_t d = kDefaultDatagram, payload = d - kTrailerBytes;
  const uint64_t wireNs = g_cfg.rateMbps ? uint64_t(d + 42) * 8000 / g_cfg.rateMbps : 0;
  for (uint32_t f = 0; f < frames; ++f) {
    const std::vector<uint8_t> frame = psim::MakeFrame(g_cfg.frameBytes, psim::kLiveSeedBase - 1 - f);
    const uint32_t packets = PacketCount(g_cfg.frameBytes, d);
    auto next = Clock::now();
    uint8_t dg[kDefaultDatagram];
    for (uint32_t n = 0; n < packets; ++n) {
      bool drop;
      {
        std::lock_guard<std::mutex> lk(g_mu);
        drop = LinkLoses();
      }
      const uint64_t at = uint64_t(n) * payload;
      const uint32_t len = uint32_t(std::min<uint64_t>(payload, frame.size() - at));
      if (!drop) {
        std::memcpy(dg, frame.data() + at, len);
        PutTrailer(dg + len, n, n + 1 == packets, f);
        SendTo(g_dataSock, dg, len + kTrailerBytes, to);
      }
      if (!wireNs) continue;
      next += std::chrono::nanoseconds(wireNs);
      const auto now = Clock::now();
      if (now > next + std::chrono::milliseconds(1)) next = now;
      else if (next - now > std::chrono::microseconds(100)) std::this_thread::sleep_until(next);
    }
  }
}

std::set<uint32_t> ParseList(const std::string& s) {
  std::set<uint32_t> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) {
    if (item.empty()) continue;
    const auto dash = item.find('-');
    if (dash == std::string::npos) {
      out.insert(uint32_t(std::stoul(item)));
    } else {
      for (uint32_t v = uint32_t(std::stoul(item.substr(0, dash))); v <= std::stoul(item.substr(dash + 1)); ++v)
        out.insert(v);
    }
  }
  return out;
}

// Writes the kept frames of the last recording, oldest first, to path.
void DumpRecording(const std::string& path) {
  std::lock_guard<std::mutex> lk(g_stateMu);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::printf("ERROR dump %s\n", path.c_str());
    return;
  }
  const uint32_t kept = g_rec.Recorded();
  uint32_t bytes = g_cfg.geometry && !psim_k::On() ? 0 : FrameBytes();
  for (uint32_t k = 0; k < kept; ++k) {
    const uint32_t n = g_rec.SeedOfSlot(g_rec.Slot(g_rec.total - kept + k));
    const std::vector<uint8_t> frame = g_cfg.geometry && !psim_k::On()
                                           ? RenderFrame(g_recording.picture, g_recording.memoryBytes, n, 0)
                                           : psim_k::ServedFrame(bytes, n);
    bytes = uint32_t(frame.size());
    std::fwrite(frame.data(), 1, frame.size(), f);
  }
  std::fclose(f);
  std::printf("DUMPED frames=%u bytes=%u\n", kept, bytes);
}

// Control lines (one per line on standard input):
//   drop LIST | drop-always LIST   (LIST: 5,6,10-20; "none" clears)
//   drop-again LIST                lost on the first transmission and on the first resend
//   loss RATE SEED                 random loss of stream datagrams (also resends)
//   burst LEN EVERY                first transmission loses LEN of every EVERY packets
//   bursts RATE MIN MAX SEED       random bursts of MIN-MAX datagrams losing RATE of all
//                                  datagrams on average (also resends and the blast)
//   netperf N                      the camera's network performance value (a camera reset)
//   netperf-pacing 0|1             whether that value spaces the stream (default 1)
//   corrupt BLOCK | corrupt -1     damage one check block on the first transmission
//   silent 0|1   stale 0|1   status CODE VALUE   truncate CODE BYTES   hwerror N   frame-bytes N
//   late CODE MS                   the next reply to CODE goes out MS milliseconds late
//   rate-mbps N                    link rate pacing the stream (0: unpaced)
//   blast IP PORT FRAMES           the same frames as plain datagrams, no protocol (benchmark)
//   away   back   back-rebooted    the camera disappears and returns (restarted)
//   announce TEXT   trigger   stats   quit
//   dump PATH                      the last recording's frames, oldest first, into a file
void Control() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::stringstream ss(line);
    std::string cmd;
    ss >> cmd;
    std::unique_lock<std::mutex> lk(g_mu);
    if (cmd == "drop" || cmd == "drop-always" || cmd == "drop-again") {
      std::string l;
      ss >> l;
      auto& set = cmd == "drop" ? g_knobs.dropOnce : cmd == "drop-again" ? g_knobs.dropAgain : g_knobs.dropAlways;
      set = l == "none" ? std::set<uint32_t>{} : ParseList(l);
    } else if (cmd == "loss") {
      double r = 0;
      uint32_t seed = 1;
      ss >> r >> seed;
      g_knobs.lossRate = r;
      g_knobs.rng.seed(seed);
    } else if (cmd == "burst") {
      ss >> g_knobs.burstLen >> g_knobs.burstEvery;
    } else if (cmd == "bursts") {
      double r = 0;
      uint32_t lo = 0, hi = 0, seed = 1;
      ss >> r >> lo >> hi >> seed;
      g_knobs.burstRate = (r > 0 && r < 1 && lo >= 1 && hi >= lo) ? r : 0;
      g_knobs.burstMin = lo;
      g_knobs.burstMax = hi;
      g_knobs.burstLeft = 0;
      g_knobs.burstRng.seed(seed);
    } else if (cmd == "netperf") {
      ss >> g_stats.netPerf;
    } else if (cmd == "netperf-pacing") {
      int v = 1;
      ss >> v;
      g_knobs.netPerfPacing = v != 0;
    } else if (cmd == "corrupt") {
      ss >> g_knobs.corruptBlock;
    } else if (cmd == "silent" || cmd == "stale") {
      int v = 0;
      ss >> v;
      (cmd == "silent" ? g_knobs.silent : g_knobs.stale) = v != 0;
    } else if (cmd == "status") {
      uint32_t code = 0, v = 0;
      ss >> code >> v;
      if (v) g_knobs.status[code] = v;
      else g_knobs.status.erase(code);
    } else if (cmd == "truncate") {
      uint32_t code = 0, v = 0;
      ss >> code >> v;
      if (v) g_knobs.truncate[code] = v;
      else g_knobs.truncate.erase(code);
    } else if (cmd == "blast") {
      std::string ip;
      uint32_t port = 0, frames = 1;
      ss >> ip >> port >> frames;
      lk.unlock();
      Blast(ip, uint16_t(port), frames);
      lk.lock();
    } else if (cmd == "late") {
      uint32_t code = 0, ms = 0;
      ss >> code >> ms;
      if (ms) g_knobs.late[code] = ms;
      else g_knobs.late.erase(code);
    } else if (cmd == "hwerror") {
      ss >> g_knobs.hwError;
    } else if (cmd == "rate-mbps") {
      ss >> g_cfg.rateMbps;
    } else if (cmd == "frame-bytes") {
      ss >> g_cfg.frameBytes;
    } else if (cmd == "away") {
      g_knobs.silent = true;
    } else if (cmd == "back") {
      g_knobs.silent = false;
    } else if (cmd == "back-rebooted") {
      g_knobs.silent = false;
      g_knobs.rebootPending = true;
    } else if (cmd == "announce") {
      std::string t;
      ss >> t;
      lk.unlock();
      Announce(t);
      lk.lock();
    } else if (cmd == "trigger") {
      lk.unlock();
      // The recorder belongs to the network thread; a trigger line is passed as a command.
      uint8_t t[8];
      InitCommand(t, kCmdTrigger, 8);
      StampCommand(t, 0);
      sockaddr_in self{};
      self.sin_family = AF_INET;
      self.sin_port = htons(psim_k::CmdPort());
      self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      int s = ::socket(AF_INET, SOCK_DGRAM, 0);
      SendTo(s, t, 8, self);
      ::close(s);
      lk.lock();
    } else if (cmd == "dump") {
      // The frames kept by the last recording, oldest first, each as the camera streams it.
      std::string path;
      ss >> path;
      lk.unlock();
      DumpRecording(path);
      lk.lock();
    } else if (cmd == "filters") {
      // What the camera holds of the tone table and colour matrix.
      uint64_t sum = 0;
      for (uint16_t v : g_filters.table) sum += v;
      std::printf("FILTERS ccmc=%u lut=%u wbtemp=%u tablesum=%llu", g_filters.matrixCmds, g_filters.tableCmds,
                  g_filters.wbTemp, (unsigned long long)sum);
      for (int i = 0; i < 9; ++i) std::printf(" m%d=%d", i, g_filters.matrix[i]);
      std::printf(" \n");
    } else if (cmd == "stats") {
      std::printf("STATS cmds=%llu sent=%llu resent=%llu dropped=%llu resendreqs=%llu frames=%llu bursts=%llu netperf=%u setip=%s gateway=%s late=%llu\n",
                  (unsigned long long)g_stats.cmds, (unsigned long long)g_stats.sent,
                  (unsigned long long)g_stats.resent, (unsigned long long)g_stats.dropped,
                  (unsigned long long)g_stats.resendReqs, (unsigned long long)g_stats.frames,
                  (unsigned long long)g_stats.bursts, g_stats.netPerf,
                  g_stats.lastSetIp.empty() ? "-" : g_stats.lastSetIp.c_str(),
                  g_stats.lastGateway.empty() ? "-" : g_stats.lastGateway.c_str(), (unsigned long long)g_stats.late);
    } else if (cmd == "quit") {
      break;
    }
    std::printf("OK %s\n", cmd.c_str());
    std::fflush(stdout);
  }
  g_quit = true;
}

int OpenUdp(const std::string& ip, uint16_t port, bool reuse) {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return -1;
  int one = 1;
  if (reuse) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  int sndbuf = 4 << 20;
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    auto u = [&] { return uint32_t(std::strtoul(v.c_str(), nullptr, 0)); };
    if (k == "--bind") g_cfg.bind = v;
    else if (k == "--type") g_cfg.type = u();
    else if (k == "--submodel") g_cfg.subModel = u();
    else if (k == "--serial") g_cfg.serial = u();
    else if (k == "--color") g_cfg.color = u();
    else if (k == "--ctrlfw") g_cfg.ctrlFw = u();
    else if (k == "--linkfw") g_cfg.linkFw = u();
    else if (k == "--frame-bytes") g_cfg.frameBytes = u();
    else if (k == "--frames") g_cfg.memFrames = std::max<uint32_t>(1, u()), g_cfg.framesGiven = true;
    else if (k == "--memory-mb") g_cfg.memBytes = uint64_t{u()} << 20;
    else if (k == "--post") g_cfg.postFrames = u();
    else if (k == "--fps") g_cfg.fps = std::max<uint32_t>(1, u());
    else if (k == "--mac-low") g_cfg.macLow = u();
    else if (k == "--attach-status") g_cfg.attachStatus = u();
    else if (k == "--large") g_cfg.large = u() != 0;
    else if (k == "--rate-mbps") g_cfg.rateMbps = u();
    else if (k == "--name") g_cfg.name = v;
    else if (k == "--dark-cols") g_cfg.darkCols = u();
    else if (k == "--recorded") g_cfg.powerUpRecorded = u();
    else if (k == "--armed") g_cfg.powerUpArmed = u() != 0;
    else if (psim_k::Option(k, v)) {
    }
    else if (k == "--roi") {
      // The camera's region at power-up (WIDTHxHEIGHT), uncompressed; frames follow it.
      g_cfg.geometry = true;
      g_params[21] = uint32_t(std::strtoul(v.c_str(), nullptr, 10));
      g_params[22] = uint32_t(std::strtoul(v.c_str() + v.find('x') + 1, nullptr, 10));
      g_params[48] = 100;
      // Neutral image controls at power-up: gamma 1.0, brightness 25, contrast 10, hue 180,
      // saturation 10.
      g_params[56] = 10;
      g_params[59] = 25;
      g_params[60] = 10;
      g_params[61] = 180;
      g_params[62] = 10;
    }
    else {
      std::fprintf(stderr, "psim: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  // A camera answers discovery with a type code its family's port takes: the P family 18-20
  // and 27-32, the K family 9-11, 21 and 26. The other types exist only as such a code with a
  // sub-model (type 22 is a K family type 10 with sub-model 7-9: --kmode 1 --type 10
  // --submodel 7); a reply with their own code is one no camera sends, and the host ignores it.
  const uint32_t t = g_cfg.type;
  const bool answered = psim_k::On() ? (t >= 9 && t <= 11) || t == 21 || t == 26 : (t >= 18 && t <= 20) || t >= 27;
  if (!answered || t > 32) {
    std::fprintf(stderr, "psim: no %s camera answers discovery as type %u (see the sub-model remap)\n",
                 psim_k::On() ? "K family" : "P family", t);
    return 2;
  }
  if (g_cfg.geometry) {
    // Power-up exposure at half the period of the frame rate (steps of the 90 MHz sensor
    // clock), white balance gains of 1.0 (16.16); without --frames the recording fills the
    // memory.
    g_params[23] = 90000000u / g_cfg.fps;
    g_params[1] = g_params[23] / 2;
    g_params[32] = g_params[36] = g_params[40] = 0x10000;
    if (!g_cfg.framesGiven) g_cfg.memFrames = 0x7FFFFFFF;
  }
  g_recording.memoryBytes = MemoryFrameBytes();
  BuildVendor();
  g_rec.frames = g_rec.ring = g_cfg.memFrames;
  g_rec.post = g_cfg.postFrames;
  if (g_cfg.powerUpRecorded || g_cfg.powerUpArmed) {
    g_recording.picture = CurrentPicture();
    if (g_cfg.powerUpRecorded) {
      g_rec.Hold(g_cfg.powerUpRecorded, Capacity());
      g_params[28] = g_rec.frames;
      g_params[29] = 0;
    } else {
      // Armed with its own frame count, or the whole memory without one.
      g_rec.Arm(Param(28), 0, Capacity());
    }
    std::printf("POWER-UP state=%u kept=%u frames=%u\n", g_rec.state, g_rec.Recorded(), g_rec.frames);
  }
  // Commands arrive on the camera's own address; broadcasts (discovery, address changes)
  // only reach a socket bound to any address. Replies always leave from the own address.
  g_cmdSock = OpenUdp(g_cfg.bind, psim_k::CmdPort(), true);
  if (g_cfg.bind != "0.0.0.0") g_bcastSock = OpenUdp("0.0.0.0", psim_k::CmdPort(), true);
  g_dataSock = OpenUdp(g_cfg.bind, 0, false);
  g_annSock = OpenUdp(g_cfg.bind, 0, false);
  if (g_cmdSock < 0 || (g_cfg.bind != "0.0.0.0" && g_bcastSock < 0) || g_dataSock < 0 || g_annSock < 0) {
    std::fprintf(stderr, "psim: cannot open sockets\n");
    return 1;
  }
  if (g_cfg.bind != "0.0.0.0") {
    in_addr ifa{};
    inet_pton(AF_INET, g_cfg.bind.c_str(), &ifa);
    ::setsockopt(g_annSock, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa);
  }
  std::thread net(NetLoop);
  std::printf("READY\n");
  std::fflush(stdout);
  Control();
  g_quit = true;
  net.join();
  return 0;
}
