// Sustained frame throughput of the P family image stream (live frames of 1 MB from the
// simulated camera over the veth pair of the namespace harness) at 0, 1 and 5% random
// packet loss, beside the reference: a plain UDP blast of the same bytes in datagrams of the
// same size, with the same loss and pacing and the same receive buffer, received without
// any protocol (what it loses stays lost). Both report MB/s
// of frame bytes delivered; the port's figure counts only whole, verified-complete frames.
//
// Run: tests/netns/netns-run.sh <build>/bin/pgbit_bench
// Arguments of each case: loss in per mille, link rate in Mbit/s (0: unpaced).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "PGBitPort.h"
#include "psim/PsimFrame.h"
#include "PlainBlast.h"
#include "psim/PsimProcess.h"

namespace {

constexpr uint32_t kFrame = 1000000;

struct Rig {
  psim::CSimProcess sim;
  CPGBitPort port;
  bool ok = false;
  Rig() {
    if (!psim::InNamespaceHarness()) return;
    if (!sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--frame-bytes", std::to_string(kFrame)})) return;
    std::vector<_ZR_ENUMITEMEX> items(4);
    uint32_t count = 4;
    CPGBitPort finder;
    finder.Enumerate(items.data(), &count, 0);
    ok = count == 1 && port.Open(&items[0]);
  }
  ~Rig() {
    if (ok) port.Close();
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

void BM_PortLiveFrames(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.ok) {
    state.SkipWithError("needs the namespace harness and the simulator");
    return;
  }
  rig.Knobs(state);
  std::vector<uint8_t> buf(kFrame);
  const auto before = rig.port.Counters();
  uint64_t bytes = 0, failed = 0;
  for (auto _ : state) {
    uint32_t got = 0;
    if (rig.port.ReadImage(0, 0, 0, buf.data(), kFrame, 1, 0, &got) == 0 && got == kFrame) bytes += got;
    else ++failed;
  }
  const bool lastIntact = psim::FrameIntact(buf.data(), kFrame);
  const auto after = rig.port.Counters();
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["failed"] = double(failed);
  state.counters["resent_per_frame"] =
      double(after.resentPackets - before.resentPackets) / double(std::max<int64_t>(1, state.iterations()));
  state.counters["last_intact"] = lastIntact ? 1 : 0;
  state.counters["netperf"] = double(rig.port.NetPerf());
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
  std::vector<uint8_t> frame(kFrame);
  uint64_t bytes = 0;
  for (auto _ : state) bytes += blast::ReceiveFrame(rig.sim, cmd, s, frame);
  close(s);
  state.SetBytesProcessed(int64_t(bytes));
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int rate : {1000, 0})
    for (int loss : {0, 10, 50}) b->Args({loss, rate});
  b->ArgNames({"loss_permille", "rate_mbps"})->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
}

BENCHMARK(BM_PortLiveFrames)->Apply(Cases);
BENCHMARK(BM_PlainUdpBlast)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
