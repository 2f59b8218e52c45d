// Imaging kit start-up: the processor dispatch call of the kit. Our routines are compiled for
// the target at build time, so there is nothing to choose; the call only records that the kit
// was started.
#include "imagekit.h"

#include <atomic>

namespace {
std::atomic<int> g_started{0};
}

IppStatus ippStaticInit() {
  g_started.store(1, std::memory_order_relaxed);
  return ippStsNoErr;
}

int ikitStarted() { return g_started.load(std::memory_order_relaxed); }
