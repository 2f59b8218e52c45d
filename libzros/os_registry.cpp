// Registry of live handles and the monotonic wait deadlines shared by the modules.
#include "os_internal.h"

#include <mutex>
#include <unordered_map>

namespace zros {
namespace {
struct Entry {
  HandleKind kind;
  HandleDeleter deleter;
  int refs;
  bool retired;
};

std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}
using Map = std::unordered_map<const void*, Entry>;

// The map is freed when the module unloads (a plug-in's dlclose or program exit) and no
// handle is left in it, so repeated plug-in loads do not leak it. While handles remain (a
// worker thread still finishing at exit) it stays, so those handles stay reachable and valid.
// Calls after it was freed, from destructors of other statics, see an empty map: every handle
// then counts as destroyed.
bool g_registryGone = false;  // constant-initialised, valid during static destruction

struct RegistryHolder {
  Map* map = new Map();
  ~RegistryHolder() {
    std::lock_guard<std::mutex> lock(RegistryLock());
    if (!map->empty()) return;
    delete map;
    map = nullptr;
    g_registryGone = true;
  }
};

Map& Registry() {
  static RegistryHolder holder;  // built on first use, whatever the static init order
  if (g_registryGone) {
    static Map empty;
    empty.clear();
    return empty;
  }
  return *holder.map;
}

// Drops one reference; frees the handle when it was the last of a retired handle.
void Unref(const void* h) {
  HandleDeleter deleter = nullptr;
  {
    std::lock_guard<std::mutex> lock(RegistryLock());
    auto it = Registry().find(h);
    if (it == Registry().end()) return;
    if (--it->second.refs == 0 && it->second.retired) {
      deleter = it->second.deleter;
      Registry().erase(it);
    }
  }
  if (deleter) deleter(const_cast<void*>(h));
}
} // namespace

void RegisterHandle(void* h, HandleKind kind, HandleDeleter deleter, int initialRefs) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  Registry()[h] = Entry{kind, deleter, initialRefs, false};
}

bool RetireHandle(const void* h, HandleKind kind) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  auto it = Registry().find(h);
  if (it == Registry().end() || it->second.kind != kind || it->second.retired) return false;
  it->second.retired = true;
  return true;
}

void ReleaseCreatorRef(void* h) { Unref(h); }

HandleRef::HandleRef(const void* h, HandleKind kind) : h_(h), ok_(false) {
  if (!h) return;
  std::lock_guard<std::mutex> lock(RegistryLock());
  auto it = Registry().find(h);
  if (it == Registry().end() || it->second.kind != kind || it->second.retired) return;
  ++it->second.refs;
  ok_ = true;
}

HandleRef::~HandleRef() {
  if (ok_) Unref(h_);
}

bool MakeDeadline(unsigned int timeoutMs, timespec* deadline) {
  if (clock_gettime(CLOCK_MONOTONIC, deadline) != 0) return false;
  deadline->tv_sec += timeoutMs / 1000;
  deadline->tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline->tv_nsec > 999999999L) {
    deadline->tv_sec += 1;
    deadline->tv_nsec -= 1000000000L;
  }
  return true;
}

int InitMonotonicCond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  int rc = pthread_condattr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (rc == 0) rc = pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
  return rc;
}

} // namespace zros
