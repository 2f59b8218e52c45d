// Sustained frame throughput of the P and K family image streams (live frames of 1 MB from
// the simulated camera over the veth pair of the namespace harness) at 0, 1 and 5% random
// packet loss and with random bursts of 10-50 datagrams at 1 and 5% average loss, paced at
// 1000 Mbit/s and unpaced, beside the reference, frame by frame in turn so that both see the
// same load of the machine: a plain UDP blast of the same bytes in datagrams of the same size,
// with the same loss and pacing and the same receive buffer, received without any protocol
// (what it loses stays lost). MBps and blast_MBps are MB/s of frame bytes delivered, ratio
// their quotient; the port's figure counts only whole frames, and every frame it delivers is
// compared byte for byte with the camera's ("lost" counts failed and damaged frames).
//
// The simulated camera spaces its datagrams by its network performance value, which the port
// raises by 200 on every loss pass and lowers by 200 after every read; under steady random
// loss it climbs during a case. The cases with netperf:0 run the same stream with a camera
// that ignores the value, to show the receive path apart from that tuning. Every case starts
// with a freshly opened port and the camera's value at 0.
//
// Run: tests/netns/netns-run.sh <build>/bin/pgbit_bench
// Arguments of each case: family (0 P, 1 K), average loss in per mille, bursts (0 single
// losses, 1 bursts of 10-50), link rate in Mbit/s (0: unpaced), netperf (1 the camera honours
// the network performance value, 0 it ignores it).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "KGBitPort.h"
#include "PGBitPort.h"
#include "PlainBlast.h"
#include "psim/KMode.h"
#include "psim/PsimFrame.h"
#include "psim/PsimProcess.h"

namespace {

constexpr uint32_t kFrame = 1000000;

// One simulated camera of a family with its port.
struct Rig {
  psim::CSimProcess sim;
  std::unique_ptr<CPGBitPort> port;
  _ZR_ENUMITEMEX item{};
  bool k = false;
  bool ok = false;

  explicit Rig(bool kFamily) : k(kFamily) {
    if (!psim::InNamespaceHarness()) return;
    std::vector<std::string> args = {"--bind", std::getenv("ZR_CAM_IP"), "--frame-bytes", std::to_string(kFrame)};
    if (k) args.insert(args.end(), {"--kmode", "1", "--type", "10", "--submodel", "8", "--linkfw", "125"});
    if (!sim.Start(args)) return;
    std::vector<_ZR_ENUMITEMEX> items(4);
    uint32_t count = 4;
    if (k) {
      CKGBitPort finder;
      finder.Enumerate(items.data(), &count, 0);
    } else {
      CPGBitPort finder;
      finder.Enumerate(items.data(), &count, 0);
    }
    if (count != 1) return;
    item = items[0];
    ok = Reopen();
  }
  ~Rig() {
    if (port) port->Close();
  }
  // A freshly opened port at the configured network performance, the camera's value reset.
  bool Reopen() {
    if (port) port->Close();
    port.reset(k ? new CKGBitPort : new CPGBitPort);
    return sim.Send("netperf 0") && port->Open(&item);
  }
  bool Intact(const std::vector<uint8_t>& buf) const {
    return k ? psim_k::FrameIntact(buf.data(), kFrame) : psim::FrameIntact(buf.data(), kFrame);
  }
  // The case's loss, pacing and network performance handling.
  bool Knobs(const benchmark::State& state) {
    const double rate = double(state.range(1)) / 1000.0;
    char loss[64], bursts[64];
    if (state.range(2)) {
      std::snprintf(loss, sizeof loss, "loss 0 1");
      std::snprintf(bursts, sizeof bursts, "bursts %.3f 10 50 %d", rate, 23);
    } else {
      std::snprintf(loss, sizeof loss, "loss %.3f %d", rate, 17);
      std::snprintf(bursts, sizeof bursts, "bursts 0 0 0 1");
    }
    return sim.Send(loss) && sim.Send(bursts) && sim.Send("rate-mbps " + std::to_string(state.range(3))) &&
           sim.Send("netperf-pacing " + std::to_string(state.range(4))) && Reopen();
  }
};

Rig& TheRig(int64_t family) {
  static Rig p(false), k(true);
  return family ? k : p;
}

// Mean time of one command exchange with the camera (status query), in microseconds: every
// loss pass costs the port such exchanges, which the plain blast does not have.
double CommandRoundTripUs(CPGBitPort& port) {
  uint32_t st = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) port.GetStatus2(&st);
  return double(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count()) /
         20.0;
}

// One frame through the port, then one plain blast of the same bytes, in turn: the two
// figures see the same load of the machine. The case's time is the port's.
void BM_StreamBesideBlast(benchmark::State& state) {
  Rig& rig = TheRig(state.range(0));
  if (!rig.ok || !rig.Knobs(state)) {
    state.SkipWithError("needs the namespace harness and the simulator");
    return;
  }
  const int s = blast::OpenSocket(kFrame);
  const std::string cmd = blast::Command();
  std::vector<uint8_t> buf(kFrame), frame(kFrame);
  uint64_t bytes = 0, blastBytes = 0, failed = 0, damaged = 0;
  double ours = 0, theirs = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    uint32_t got = 0;
    const int r = rig.port->ReadImage(0, 0, 0, buf.data(), kFrame, 1, 0, &got);
    const auto t1 = Clock::now();
    if (r != 0 || got != kFrame) {
      ++failed;
    } else if (!rig.Intact(buf)) {
      ++damaged;
    } else {
      bytes += got;
    }
    const auto t2 = Clock::now();
    blastBytes += blast::ReceiveFrame(rig.sim, cmd, s, frame);
    const auto t3 = Clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count();
    ours += a;
    theirs += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(a);
  }
  close(s);
  const auto c = rig.port->Counters();
  const double frames = double(std::max<int64_t>(1, state.iterations()));
  const double mbps = ours > 0 ? double(bytes) / ours / 1e6 : 0, blastMbps = theirs > 0 ? double(blastBytes) / theirs / 1e6 : 0;
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["MBps"] = mbps;
  state.counters["blast_MBps"] = blastMbps;
  state.counters["ratio"] = blastMbps > 0 ? mbps / blastMbps : 0;
  state.counters["lost"] = double(failed + damaged);
  state.counters["resent_per_frame"] = double(c.resentPackets) / frames;
  state.counters["loss_passes_per_frame"] = double(c.lossPasses) / frames;
  state.counters["timeouts_per_frame"] = double(c.passTimeouts) / frames;
  state.counters["netperf_end"] = double(rig.port->NetPerf());
  state.counters["cmd_rtt_us"] = CommandRoundTripUs(*rig.port);
}

struct LossCase {
  int permille, bursts;
};
constexpr LossCase kLosses[] = {{0, 0}, {10, 0}, {50, 0}, {10, 1}, {50, 1}};

void Cases(benchmark::internal::Benchmark* b) {
  for (int family : {0, 1}) {
    for (int rate : {1000, 0})
      for (const LossCase& l : kLosses) b->Args({family, l.permille, l.bursts, rate, 1});
    for (const LossCase& l : kLosses)
      if (l.permille) b->Args({family, l.permille, l.bursts, 1000, 0});
  }
  b->ArgNames({"family", "loss_permille", "bursts", "rate_mbps", "netperf"})
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0)
      ->UseManualTime();
}

BENCHMARK(BM_StreamBesideBlast)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
