// Recorded-frame read-out of the P family camera through the driver (ZrMemoryReadFrame: the
// image stream with resend, block joining, 10-bit unpacking and conversion to 8-bit grey) from
// the simulated camera over the veth pair of the namespace harness, at 0, 1 and 5% random
// packet loss, beside the reference in the same run: a plain UDP blast of the same number of
// stored bytes in datagrams of the same size, with the same loss and pacing, received without
// any protocol (what it loses stays lost). Both report MB/s of stored frame bytes.
//
// Run: tests/netns/netns-run.sh <build>/bin/pgbit_driver_bench
// Arguments of each case: loss in per mille, link rate in Mbit/s (0: unpaced).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ZirraDrv.h"
#include "psim/PsimFrame.h"
#include "PlainBlast.h"
#include "psim/PsimProcess.h"

namespace {

constexpr uint32_t kW = 640, kH = 480, kFrames = 8;
// Stored size of one frame: 10-bit samples in 1280-byte blocks of 1260 payload bytes.
constexpr uint32_t kStored = uint32_t(((uint64_t{kW} * kH * 10 + 7) / 8 + 1259) / 1260 * 1280);

uint32_t Dotted(const char* t) {
  uint32_t a = 0;
  for (int i = 0; i < 4; ++i) {
    a = (a << 8) | uint32_t(std::strtoul(t, const_cast<char**>(&t), 10));
    if (*t == '.') ++t;
  }
  return a;
}

// The simulated camera opened through the driver, with one recording of kFrames frames.
struct Rig {
  psim::CSimProcess sim;
  ZR_HANDLE cam = nullptr;
  std::vector<uint64_t> addr = std::vector<uint64_t>(kFrames + 1);
  uint32_t imageBytes = 0;
  bool ok = false;
  Rig() {
    if (!psim::InNamespaceHarness()) return;
    const std::string roi = std::to_string(kW) + "x" + std::to_string(kH);
    if (!sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--roi", roi, "--frame-bytes", std::to_string(kStored),
                    "--fps", "400"}))
      return;
    if (ZrLoadDriver(0) != ZR_ERROR_NONE) return;
    const uint32_t host = Dotted(std::getenv("ZR_HOST_IP"));
    ZrPreConfigCamera(nullptr, ZR_PRE_ADAPTER_IPADDRESS, reinterpret_cast<void*>(uintptr_t(host)), nullptr);
    _ZR_ENUMITEM items[4];
    uint32_t count = 4;
    if (ZrEnumCameras(items, &count, 0x80) != ZR_ERROR_NONE || count != 1) return;
    if (ZrOpenCamera(items[0].CameraID, &cam) != ZR_ERROR_NONE) return;
    _ZR_SETTINGS s{};
    s.Size = ZR_SETTINGS_SIZE;
    if (ZrReadCameraSettings(cam, &s) != ZR_ERROR_NONE) return;
    ZrSetParameter(cam, &s, ZR_PARAM_REC_MODE, 1);
    ZrSetParameter(cam, &s, ZR_PARAM_NOISE_RED, 0);
    if (ZrRefreshCameraSettings(cam, &s) != ZR_ERROR_NONE) return;
    if (ZrGetParameter(cam, &s, ZR_PARAM_IMAGE_BYTES, &imageBytes) != ZR_ERROR_NONE) return;
    if (ZrMemoryStartGrab(cam, 0, 0, kFrames, 2, nullptr, 0, nullptr) != ZR_ERROR_NONE) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    if (ZrTrigger(cam) != ZR_ERROR_NONE) return;
    if (sim.WaitLine("RECORDED", 3000).empty()) return;
    uint32_t busy = 0, state = 0;
    for (int i = 0; i < 300 && state != ZR_STATE_FINISHED; ++i) {
      ZrGetCameraStatus(cam, &busy, &state, nullptr, nullptr, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ok = state == ZR_STATE_FINISHED && ZrGetAddressList(cam, 0, kFrames + 1, addr.data()) == ZR_ERROR_NONE;
  }
  ~Rig() {
    if (cam) ZrCloseCamera(cam);
    ZrUnloadDriver();
  }
  void Knobs(const benchmark::State& state) {
    char line[64];
    std::snprintf(line, sizeof line, "loss %.3f %d", double(state.range(0)) / 1000.0, 17);
    sim.Send(line);
    sim.Send("rate-mbps " + std::to_string(state.range(1)));
  }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

void BM_DriverRecordedFrames(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.ok) {
    state.SkipWithError("needs the namespace harness and the simulator");
    return;
  }
  rig.Knobs(state);
  std::vector<uint8_t> img(rig.imageBytes);
  uint64_t bytes = 0, failed = 0, k = 0;
  for (auto _ : state) {
    const uint64_t a = rig.addr[k++ % kFrames];
    if (ZrMemoryReadFrame(rig.cam, uint32_t(a), uint32_t(a >> 32), 0, img.data()) == ZR_ERROR_NONE) bytes += kStored;
    else ++failed;
  }
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["failed"] = double(failed);
}

void BM_PlainUdpBlast(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.ok) {
    state.SkipWithError("needs the namespace harness and the simulator");
    return;
  }
  rig.Knobs(state);
  const int s = blast::OpenSocket();
  const std::string cmd = blast::Command();
  std::vector<uint8_t> frame(kStored);
  uint64_t bytes = 0;
  for (auto _ : state) bytes += blast::ReceiveFrame(rig.sim, cmd, s, frame);
  close(s);
  state.SetBytesProcessed(int64_t(bytes));
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int loss : {0, 10, 50}) b->Args({loss, 1000});
  b->ArgNames({"loss_permille", "rate_mbps"})->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
}

BENCHMARK(BM_DriverRecordedFrames)->Apply(Cases);
BENCHMARK(BM_PlainUdpBlast)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
