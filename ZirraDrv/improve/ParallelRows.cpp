// The row pool: workers started on first use and kept for the life of the process. A call
// queues one job (on the caller's stack) and claims its bands together with the workers; a
// worker leaves the job before the caller may return, so the job never outlives its call.
// Calls from several threads (several cameras) share the workers; the caller always works on
// its own job, so a call finishes even when every worker is busy elsewhere.
#include "ParallelRows.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "WTrace.h"
#include "os_thread.h"

namespace {

struct Job {
  const std::function<void(uint32_t, uint32_t)>* fn = nullptr;
  uint32_t rows = 0, band = 0, count = 0;
  std::atomic<uint32_t> next{0};
  uint32_t done = 0;   // bands finished (under the pool mutex)
  uint32_t users = 0;  // workers inside the job (under the pool mutex)
};

class Pool {
public:
  static Pool& Get() {
    static Pool* pool = new Pool;  // never destroyed: workers may still wait at exit
    return *pool;
  }

  uint32_t Threads() {
    const uint32_t n = m_nOverride.load();
    return n ? n : DefaultThreads();
  }
  void SetOverride(uint32_t n) { m_nOverride.store(std::min<uint32_t>(n, 64)); }

  uint32_t Run(uint32_t rows, uint32_t minRows, const std::function<void(uint32_t, uint32_t)>& fn) {
    if (rows == 0) return 0;
    const uint32_t threads = Threads();
    const uint32_t perBand = std::max<uint32_t>(minRows, 1);
    // Up to four bands a thread: a thread that starts late (a busy machine) leaves its share
    // to the others instead of holding up the end of the call.
    const uint32_t bands = threads <= 1 ? 1 : std::min<uint32_t>(4 * threads, std::max<uint32_t>(1, rows / perBand));
    NoteThreads(threads);
    if (bands <= 1) {
      fn(0, rows);
      return 1;
    }
    Job job;
    job.fn = &fn;
    job.rows = rows;
    job.count = bands;
    job.band = (rows + bands - 1) / bands;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      Start(threads - 1);
      m_Jobs.push_back(&job);
    }
    m_Wake.notify_all();
    Work(job);
    std::unique_lock<std::mutex> lock(m_Mutex);
    Remove(&job);
    m_Done.wait(lock, [&] { return job.done == job.count && job.users == 0; });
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

  // Claims and runs bands of the job until none is left; counts the finished ones.
  void Work(Job& job) {
    uint32_t finished = 0;
    for (;;) {
      const uint32_t b = job.next.fetch_add(1);
      if (b >= job.count) break;
      const uint32_t y0 = b * job.band, y1 = std::min(job.rows, y0 + job.band);
      if (y0 < y1) (*job.fn)(y0, y1);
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
      m_Workers.emplace_back([this] { Loop(); });
      m_Workers.back().detach();
    }
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
      m_Wake.wait(lock, [&] { return !m_Jobs.empty(); });
      Job* job = m_Jobs.front();
      if (job->next.load() >= job->count) {
        Remove(job);  // every band claimed: nothing left for workers
        continue;
      }
      ++job->users;
      lock.unlock();
      Work(*job);
      lock.lock();
      --job->users;
      if (job->next.load() >= job->count) Remove(job);
      m_Done.notify_all();
    }
  }

  std::mutex m_Mutex;
  std::condition_variable m_Wake, m_Done;
  std::deque<Job*> m_Jobs;
  std::vector<std::thread> m_Workers;
  std::atomic<uint32_t> m_nOverride{0};
  std::atomic<uint32_t> m_nTraced{0};
};

thread_local uint32_t t_nLastBands = 0;

}  // namespace

uint32_t ReadoutThreads() { return Pool::Get().Threads(); }
void SetReadoutThreads(uint32_t n) { Pool::Get().SetOverride(n); }

uint32_t ParallelRows(uint32_t rows, uint32_t minRows, const std::function<void(uint32_t, uint32_t)>& fn) {
  t_nLastBands = Pool::Get().Run(rows, minRows, fn);
  return t_nLastBands;
}

uint32_t LastParallelBands() { return t_nLastBands; }
