// The row pool: workers started on first use and kept until the pool ends (at process exit, or
// when the library holding this code is unloaded). A call queues one job (on the caller's
// stack) and claims its bands together with the workers; a worker leaves the job before the
// caller may return, so the job never outlives its call.
// Calls from several threads (several cameras) share the workers, each at most as many as its
// share of the threads leaves it; the caller always works on its own job, so a call finishes
// even when every worker is busy elsewhere.
#include "ParallelRows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "WTrace.h"
#include "os_thread.h"

namespace {

constexpr uint32_t kMaxThreads = 64;
std::atomic<bool> g_bGone{false};  // the pool has been destroyed
constexpr auto kWatch = std::chrono::microseconds(100);
// Work left in a call that is worth waking sleeping workers for.
constexpr auto kWakeWorth = std::chrono::microseconds(100);
// Work left in a call made beside other callers that is worth sharing with workers.
constexpr auto kShareWorth = std::chrono::milliseconds(1);
// How long the most callers seen at once holds their shares of the threads.
constexpr int64_t kShareWindowTicks =
    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(20)).count();

// The bands are dealt out in runs, one run of neighbouring bands per thread of the call (the
// caller's first, then worker 1's, ...). A thread runs its own run first and then takes what
// is left of the others: as long as nobody falls behind, every call over the same frame gives
// a thread the same part of it, which is still in that thread's cache from the step before.
struct Job {
  const std::function<void(uint32_t, uint32_t)>* fn = nullptr;
  uint32_t rows = 0, band = 0, count = 0;
  uint32_t runs = 0;  // one per thread of the call
  std::atomic<uint32_t> next[kMaxThreads];  // next band of each run
  uint32_t done = 0;   // bands finished (under the pool mutex)
  uint32_t users = 0;  // workers inside the job (under the pool mutex)

  uint32_t RunStart(uint32_t r) const { return uint32_t(uint64_t{count} * r / runs); }
  // The next unclaimed band, own run first (slot: the thread's run, runs or more for none);
  // count when every band is claimed.
  uint32_t Claim(uint32_t slot) {
    for (uint32_t i = 0; i < runs; ++i) {
      const uint32_t r = slot < runs ? (slot + i) % runs : i;
      const uint32_t end = RunStart(r + 1);
      if (next[r].load(std::memory_order_relaxed) >= end) continue;
      const uint32_t b = next[r].fetch_add(1, std::memory_order_relaxed);
      if (b < end) return b;
    }
    return count;
  }
};

// A site's calls between two measurements of its first band alone when its shared calls are
// sure to be faster, and between two tries of the workers when they were slower.
constexpr uint32_t kProbeEvery = 64;
constexpr uint32_t kRetryEvery = 16;
// First bands measured before a site may skip that measurement (the first calls of a thread
// meet cold caches and fresh pages, which make a band look longer than it is), and the least
// time alone they must show: below it a wrong guess costs more than the band saves.
constexpr uint32_t kProbesFirst = 4;
constexpr auto kSureWorth = std::chrono::milliseconds(1);

template <class D>
int64_t Nanos(D d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// A running mean of a site's times (0: none yet) with the time of one more call.
int64_t Mean(int64_t mean, int64_t took) { return mean > 0 ? (3 * mean + took) / 4 : took; }

// What the calls from one call site of this thread (the callable's type, the rows and the
// least band, alone or beside other callers) took, in running means: the calls run alone and
// the shared ones; before any call ran alone, the least time alone that a first band showed
// (its time by the bands: a cold cache or a preemption in one band inflates it).
struct Site {
  size_t key = 0;  // 0: a free entry
  uint32_t calls = 0, probes = 0;
  int64_t aloneNs = 0, sharedNs = 0, guessNs = 0;
  int64_t Alone() const { return aloneNs > 0 ? aloneNs : guessNs; }
  bool SlowerShared() const {
    const int64_t alone = Alone();
    return alone > 0 && sharedNs > alone;
  }
};
constexpr size_t kSites = 8;
thread_local Site t_sites[kSites];
thread_local size_t t_nNextSite = 0;

Site* FindSite(size_t key) {
  for (Site& s : t_sites)
    if (s.key == key) return &s;
  return nullptr;
}

Site& SiteOf(const std::function<void(uint32_t, uint32_t)>& fn, uint32_t rows, uint32_t minRows, bool shared) {
  size_t key = fn.target_type().hash_code();
  for (size_t v : {size_t(rows), size_t(minRows), size_t(shared)}) key = key * 1000003u ^ v;
  key |= 1;
  if (Site* s = FindSite(key)) return *s;
  Site& s = t_sites[t_nNextSite++ % kSites];
  s = Site{key};
  return s;
}

class Pool {
public:
  static Pool& Get() {
    static Pool pool;
    return pool;
  }
  // The workers end with the pool: at process exit, or when the library that holds this code
  // is unloaded (a plug-in carries a pool of its own), so that no worker is left running code
  // that is gone. Calls after that run on their caller alone.
  ~Pool() {
    g_bGone.store(true);
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_bStop = true;
    }
    m_Wake.notify_all();
    for (std::thread& t : m_Workers) t.join();
  }

  uint32_t Threads() {
    const uint32_t n = m_nOverride.load();
    return n ? n : DefaultThreads();
  }
  void SetOverride(uint32_t n) {
    m_nOverride.store(std::min<uint32_t>(n, 64));
    ForgetCallers();
  }

  // Calls at the same time (several cameras, or the readers of one conversion) share the
  // threads: each takes its share for the most callers seen at once in the last 20 ms
  // (kShareWindowTicks), not only for those inside a call this instant. Their calls come and go between frames, and
  // a call that took every thread because it found itself alone for a moment would leave the
  // workers watching for work beside the other callers, taking the processors they need.
  uint32_t Callers(uint32_t now) {
    const int64_t t = std::chrono::steady_clock::now().time_since_epoch().count();
    const uint32_t peak = m_nPeak.load(std::memory_order_relaxed);
    if (now >= peak || t - m_nPeakAt.load(std::memory_order_relaxed) >= kShareWindowTicks) {
      m_nPeak.store(now, std::memory_order_relaxed);
      m_nPeakAt.store(t, std::memory_order_relaxed);
      return now;
    }
    return peak;
  }
  bool AllAsleep() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nAsleep == m_Workers.size();
  }
  // A thread count set explicitly takes effect on the next call, whoever called before.
  void ForgetCallers() { m_nPeak.store(0, std::memory_order_relaxed); }

  uint32_t Run(uint32_t rows, uint32_t minRows, const std::function<void(uint32_t, uint32_t)>& fn) {
    if (rows == 0) return 0;
    const uint32_t callers = m_nCallers.fetch_add(1, std::memory_order_relaxed) + 1;
    struct Leave {
      std::atomic<uint32_t>& n;
      ~Leave() { n.fetch_sub(1, std::memory_order_relaxed); }
    } leave{m_nCallers};
    const uint32_t all = Threads();
    NoteThreads(all);
    const uint32_t peak = Callers(callers);
    const uint32_t threads = std::max<uint32_t>(1, all / peak);
    const uint32_t perBand = std::max<uint32_t>(minRows, 1);
    const uint32_t mostBands = std::max<uint32_t>(1, rows / perBand);
    if (threads <= 1 || mostBands <= 1) {
      fn(0, rows);
      return 1;
    }
    // Only calls that can be shared take a site's entry: a call too small to split would push
    // out the sites that need one.
    const bool shared = peak > 1;
    const bool asleep = m_nWatching.load(std::memory_order_relaxed) == 0;
    const auto worthNs = Nanos(shared ? kShareWorth : kWakeWorth);
    Site& site = SiteOf(fn, rows, minRows, shared);
    // A worker watching joins a call at no cost of waking it, so such a call is shared at once,
    // unless its site is known small (the least of its first bands showed a small call) or its
    // shared calls took longer than alone: such a call then runs its first band alone and
    // goes on as that band says. Shared, a small call takes several times as long (handing
    // its bands over costs more than they do), and every call shared keeps the workers
    // watching beside the threads that need the processors.
    const bool small = site.probes >= kProbesFirst && site.guessNs < worthNs;
    const bool consult = shared || asleep || small || site.SlowerShared();
    const bool sure = consult && site.probes >= kProbesFirst && site.guessNs >= Nanos(kSureWorth) &&
                      site.sharedNs > 0 && site.sharedNs < site.Alone();
    // Up to four bands a thread: a thread that starts late (a busy machine) leaves its share
    // to the others instead of holding up the end of the call. A call sure to be long takes
    // eight: the last bands, which end the call, are shorter.
    const uint32_t bands = std::min<uint32_t>((sure ? 8 : 4) * threads, mostBands);
    Job job;
    job.fn = &fn;
    job.rows = rows;
    job.count = bands;
    job.band = (rows + bands - 1) / bands;
    job.runs = std::min({threads, bands, kMaxThreads});
    for (uint32_t r = 0; r < job.runs; ++r) job.next[r].store(job.RunStart(r), std::memory_order_relaxed);
    // With every worker asleep, waking them costs the caller more than the bands of a small
    // frame take (each wake is a system call, and more in a virtual machine), and the call is
    // faster alone: the caller runs its first band, and wakes the workers only when the bands
    // left would take it longer than kWakeWorth. A worker watching joins at no such cost.
    // Beside other callers the workers are worth it only for longer work (kShareWorth): with
    // the processors busy, the bands of a small frame cost more spread over threads than
    // alone.
    // Each call site (Site) also keeps what its calls took: a site whose shared calls took
    // longer than its first band said the call would take alone runs alone (a copy that the
    // memory bus limits, workers that a busy or virtual machine starts late), and tries the
    // workers again every kRetryEvery-th call. A site whose shared calls took less, and whose
    // first bands all showed a long call (kSureWorth), wakes the workers at once, without
    // running its first band alone first (on two threads one band in eight of the call), and
    // measures that band again every kProbeEvery-th call.
    const auto start = std::chrono::steady_clock::now();
    // The site is looked up by its key after each band: a call made inside one may have taken
    // the entry. What a shared call took is kept however it came to be shared.
    const size_t siteKey = site.key;
    if (consult) {
      const uint32_t calls = ++site.calls;
      if (!sure || calls % kProbeEvery == 0) {
        RunBand(job, job.Claim(0));
        job.done = 1;
        const int64_t guess = Nanos(std::chrono::steady_clock::now() - start) * job.count;
        Site* again = FindSite(siteKey);
        if (again) {
          again->guessNs = again->guessNs > 0 ? std::min(again->guessNs, guess) : guess;
          ++again->probes;
        }
        // A site's first call has nothing to go by but its first band, which on a new thread
        // meets cold caches and fresh pages: it wakes the workers only for a call that band
        // shows well worth them (kSureWorth).
        const bool first = again && again->probes == 1;
        const bool worth = guess >= (first ? std::max(worthNs, Nanos(kSureWorth)) : worthNs);
        const bool slower = again && again->SlowerShared() && calls % kRetryEvery != 0;
        if (!worth || slower) {
          // The rest in one call: the bands' rows depend on the frame only.
          if (job.band < rows) fn(job.band, rows);
          if (Site* done = FindSite(siteKey))
            done->aloneNs = Mean(done->aloneNs, Nanos(std::chrono::steady_clock::now() - start));
          return bands;
        }
      }
    }
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      Start(threads - 1);
      m_Jobs.push_back(&job);
      m_nPosted.fetch_add(1, std::memory_order_release);
    }
    m_Wake.notify_all();
    Work(job, 0);
    std::unique_lock<std::mutex> lock(m_Mutex);
    Remove(&job);
    m_Done.wait(lock, [&] { return job.done == job.count && job.users == 0; });
    lock.unlock();
    if (Site* measured = FindSite(siteKey)) {
      const int64_t took = Nanos(std::chrono::steady_clock::now() - start);
      measured->sharedNs = Mean(measured->sharedNs, took);
    }
    return bands;
  }

private:
  static uint32_t DefaultThreads() {
    static const uint32_t n = [] {
      if (const char* e = std::getenv("ZR_READOUT_THREADS")) {
        const long v = std::strtol(e, nullptr, 10);
        if (v >= 1 && v <= 64) return uint32_t(v);
      }
      // The processors this process may run on, not every processor of the machine.
      return std::clamp<uint32_t>(OS_UsableProcessors(), 1, 8);
    }();
    return n;
  }

  void NoteThreads(uint32_t threads) {
    if (m_nTraced.exchange(threads) != threads)
      CWTrace::Trace(ZR_TRACE_DRIVER_ID, 0, "Readout: %u thread(s) for whole-frame loops", threads);
  }

  static void RunBand(Job& job, uint32_t b) {
    const uint32_t y0 = b * job.band, y1 = std::min(job.rows, y0 + job.band);
    if (y0 < y1) (*job.fn)(y0, y1);
  }

  // Claims and runs bands of the job until none is left, own run first; counts the finished
  // ones.
  void Work(Job& job, uint32_t slot) {
    uint32_t finished = 0;
    for (;;) {
      const uint32_t b = job.Claim(slot);
      if (b >= job.count) break;
      RunBand(job, b);
      ++finished;
    }
    if (finished) {
      std::lock_guard<std::mutex> lock(m_Mutex);
      job.done += finished;
    }
    m_Done.notify_all();
  }

  void Remove(Job* job) {
    auto it = std::find(m_Jobs.begin(), m_Jobs.end(), job);
    if (it != m_Jobs.end()) m_Jobs.erase(it);
  }

  // Under the mutex: workers up to n.
  void Start(uint32_t n) {
    while (m_Workers.size() < n) {
      const uint32_t slot = uint32_t(m_Workers.size()) + 1;  // the caller's run is 0
      m_Workers.emplace_back([this, slot] { Loop(slot); });
    }
  }

  static bool AllClaimed(Job& job) {
    for (uint32_t r = 0; r < job.runs; ++r)
      if (job.next[r].load(std::memory_order_relaxed) < job.RunStart(r + 1)) return false;
    return true;
  }

  // Under the mutex, none queued: watches for the next call for a while before the worker
  // sleeps, giving the processor to any other thread that wants it meanwhile. The steps of a
  // frame come a few microseconds apart, and waking a sleeping thread costs more than a step.
  void Watch(std::unique_lock<std::mutex>& lock) {
    const uint64_t seen = m_nPosted.load(std::memory_order_relaxed);
    m_nWatching.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kWatch;
    for (uint32_t i = 1; m_nPosted.load(std::memory_order_acquire) == seen && !m_bStop; ++i) {
      std::this_thread::yield();
      if ((i & 15) == 0 && std::chrono::steady_clock::now() >= until) break;
    }
    m_nWatching.fetch_sub(1, std::memory_order_relaxed);
    lock.lock();
  }

  // Under the mutex: the first call queued with bands left and room for one more worker (a
  // call has one worker fewer than its threads); calls whose bands are all claimed leave the
  // queue, there is nothing left in them for workers.
  Job* Pick() {
    for (auto it = m_Jobs.begin(); it != m_Jobs.end();) {
      Job* job = *it;
      if (AllClaimed(*job)) {
        it = m_Jobs.erase(it);
        continue;
      }
      if (job->users + 1 < job->runs) return job;
      ++it;
    }
    return nullptr;
  }

  void Loop(uint32_t slot) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
      if (m_Jobs.empty() && !m_bStop) Watch(lock);
      Job* job = nullptr;
      ++m_nAsleep;
      m_Wake.wait(lock, [&] { return m_bStop || (job = Pick()) != nullptr; });
      --m_nAsleep;
      if (m_bStop) return;
      ++job->users;
      lock.unlock();
      Work(*job, slot);
      lock.lock();
      --job->users;
      if (AllClaimed(*job)) Remove(job);
      m_Done.notify_all();
    }
  }

  std::mutex m_Mutex;
  std::condition_variable m_Wake, m_Done;
  std::deque<Job*> m_Jobs;
  std::vector<std::thread> m_Workers;
  std::atomic<bool> m_bStop{false};  // set under the mutex
  std::atomic<uint32_t> m_nOverride{0};
  std::atomic<uint64_t> m_nPosted{0};  // calls queued so far (changed under the mutex)
  std::atomic<uint32_t> m_nWatching{0};  // workers watching for the next call
  size_t m_nAsleep = 0;                  // workers waiting for a call (under the mutex)
  std::atomic<uint32_t> m_nTraced{0};
  std::atomic<uint32_t> m_nCallers{0};  // calls running now
  std::atomic<uint32_t> m_nPeak{0};     // most calls seen at once since m_nPeakAt
  std::atomic<int64_t> m_nPeakAt{0};    // steady-clock ticks
};

thread_local uint32_t t_nLastBands = 0;

}  // namespace

uint32_t ReadoutThreads() { return g_bGone ? 1 : Pool::Get().Threads(); }
void SetReadoutThreads(uint32_t n) {
  if (!g_bGone) Pool::Get().SetOverride(n);
}

uint32_t ParallelRows(uint32_t rows, uint32_t minRows, const std::function<void(uint32_t, uint32_t)>& fn) {
  if (g_bGone) {
    if (rows) fn(0, rows);
    t_nLastBands = rows ? 1 : 0;
    return t_nLastBands;
  }
  t_nLastBands = Pool::Get().Run(rows, minRows, fn);
  return t_nLastBands;
}

uint32_t LastParallelBands() { return t_nLastBands; }

bool ReadoutWorkersAsleep() { return g_bGone || Pool::Get().AllAsleep(); }
