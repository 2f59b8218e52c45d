// The conversion thread pool (see Parallel.h).
#include "Parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "os_thread.h"

namespace picwell {
namespace {

// A worker that finishes its pieces watches for the next step this long before it sleeps,
// giving the processor to any other thread that wants it meanwhile: the steps of a conversion,
// and conversions one after the other (a recording converted frame by frame), then start
// without waking threads, which costs more than a step of a small frame, and the work between
// two steps (the read-out's own threads) is not held up by the watching.
constexpr auto kWatch = std::chrono::microseconds(100);

std::atomic<uint32_t> g_threads{0};
std::atomic<uint32_t> g_stripMinimum{65536};

// The processors this process may run on, not every processor of the machine.
uint32_t HardwareThreads() { return OS_UsableProcessors(); }

constexpr int kMaxRuns = 64;

// The pieces are dealt out in runs, one run of neighbouring pieces per thread of the step (the
// caller's first, then worker 1's, ...). A thread runs its own run first and then takes what
// is left of the others: as long as nobody falls behind, the steps of a conversion give a
// thread the same rows, which are still in that thread's cache from the step before.
struct Job {
  RangeFn fn;
  void* ctx;
  int n, piece, pieces;
  int runs = 1;
  std::atomic<int> next[kMaxRuns];  // next piece of each run
  int remaining = 0;    // pieces not finished yet (under the pool's lock)
  int helpers = 0;      // workers that joined
  int maxHelpers = 0;
  int active = 0;       // workers inside the job

  int RunStart(int r) const { return static_cast<int>(int64_t{pieces} * r / runs); }
  void Deal(int threads) {
    runs = std::max(1, std::min({threads, pieces, kMaxRuns}));
    for (int r = 0; r < runs; ++r) next[r].store(RunStart(r), std::memory_order_relaxed);
  }
  // The next unclaimed piece, own run first (slot: the thread's run, runs or more for none);
  // pieces when every one is claimed.
  int Claim(int slot) {
    for (int i = 0; i < runs; ++i) {
      const int r = slot < runs ? (slot + i) % runs : i;
      const int end = RunStart(r + 1);
      if (next[r].load(std::memory_order_relaxed) >= end) continue;
      const int k = next[r].fetch_add(1, std::memory_order_relaxed);
      if (k < end) return k;
    }
    return pieces;
  }
};

// Runs pieces of the job until none is left; returns how many this thread ran.
int RunPieces(Job& j, int slot) {
  int ran = 0;
  for (;;) {
    const int k = j.Claim(slot);
    if (k >= j.pieces) return ran;
    const int b = k * j.piece;
    j.fn(j.ctx, b, std::min(j.n, b + j.piece));
    ++ran;
  }
}

class Pool {
 public:
  void Run(Job& j, uint32_t threads) {
    std::unique_lock<std::mutex> lk(m_);
    while (workers_.size() + 1 < threads) {
      const int slot = static_cast<int>(workers_.size()) + 1;  // the caller's run is 0
      workers_.emplace_back([this, slot] { Work(slot); });
    }
    j.remaining = j.pieces;
    j.maxHelpers = static_cast<int>(threads) - 1;
    job_ = &j;
    gen_.fetch_add(1, std::memory_order_release);
    lk.unlock();
    wake_.notify_all();
    const int ran = RunPieces(j, 0);
    lk.lock();
    j.remaining -= ran;
    done_.wait(lk, [&] { return j.remaining == 0 && j.active == 0; });
    job_ = nullptr;
  }
  // The workers end with the pool: at process exit or when the library is unloaded.
  ~Pool() {
    {
      std::lock_guard<std::mutex> lk(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  std::mutex busy;  // held by the one caller that uses the pool

 private:
  void Work(int slot) {
    std::unique_lock<std::mutex> lk(m_);
    uint64_t seen = gen_.load(std::memory_order_relaxed);
    for (;;) {
      if (!stop_ && gen_.load(std::memory_order_relaxed) == seen) {
        lk.unlock();
        const auto until = std::chrono::steady_clock::now() + kWatch;
        for (uint32_t i = 1; gen_.load(std::memory_order_acquire) == seen; ++i) {
          std::this_thread::yield();
          if ((i & 15) == 0 && std::chrono::steady_clock::now() >= until) break;
        }
        lk.lock();
      }
      wake_.wait(lk, [&] { return stop_ || gen_.load(std::memory_order_relaxed) != seen; });
      if (stop_) return;
      seen = gen_.load(std::memory_order_relaxed);
      Job* j = job_;
      if (!j || j->helpers >= j->maxHelpers) continue;
      ++j->helpers;
      ++j->active;
      lk.unlock();
      const int ran = RunPieces(*j, slot);
      lk.lock();
      j->remaining -= ran;
      --j->active;
      if (j->remaining == 0 && j->active == 0) done_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable wake_, done_;
  Job* job_ = nullptr;
  std::atomic<uint64_t> gen_{0};  // steps posted so far (changed under m_)
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// Made on the first conversion that uses more than one thread.
Pool& ThePool() {
  static Pool p;
  return p;
}

}  // namespace

void SetStripMinimum(uint32_t pixels) { g_stripMinimum.store(pixels ? pixels : 1, std::memory_order_relaxed); }
uint32_t StripMinimum() { return g_stripMinimum.load(std::memory_order_relaxed); }

void SetConversionThreads(uint32_t n) { g_threads.store(n, std::memory_order_relaxed); }

uint32_t ConversionThreads() {
  const uint32_t n = g_threads.load(std::memory_order_relaxed);
  return n ? n : HardwareThreads();
}

void ParallelRange(int n, int grain, double cost, double minCost, RangeFn fn, void* ctx) {
  if (n <= 0) return;
  grain = std::max(grain, 1);
  const int units = (n + grain - 1) / grain;
  uint32_t threads = ConversionThreads();
  const double byCost = minCost > 0 ? cost / minCost : threads;
  if (byCost < threads) threads = byCost < 1 ? 1u : static_cast<uint32_t>(byCost);
  threads = std::min<uint32_t>(threads, static_cast<uint32_t>(units));
  if (threads <= 1) {
    fn(ctx, 0, n);
    return;
  }
  Pool& pool = ThePool();
  if (!pool.busy.try_lock()) {
    fn(ctx, 0, n);
    return;
  }
  // Two pieces per thread even out strips of unequal cost.
  const int pieces = std::min<int>(units, static_cast<int>(2 * threads));
  Job j;
  j.fn = fn;
  j.ctx = ctx;
  j.n = n;
  j.piece = ((units + pieces - 1) / pieces) * grain;
  j.pieces = (n + j.piece - 1) / j.piece;
  j.Deal(static_cast<int>(threads));
  pool.Run(j, threads);
  pool.busy.unlock();
}

}  // namespace picwell
