// A small shared module built like a deliverable (own copies of the OS library and the trace
// log, hidden symbols, only its C interface exported), for the loading and trace tests.
#include "WTrace.h"
#include "libzros.h"
#include "zr_export.h"

extern "C" {
// The folder of this module, as the driver finds its own.
ZR_EXPORT int ZrTestModFolder(char* out, int size) {
  return OS_GetModuleFolder(reinterpret_cast<const void*>(&ZrTestModFolder), out, size);
}

ZR_EXPORT int ZrTestModAdd(int a, int b) { return a + b; }

// Writes count lines "<tag> <n>" through this module's own trace copy.
ZR_EXPORT void ZrTestModTrace(const char* path, int level, const char* tag, int count) {
  CWTrace::EnableTrace(path, level);
  for (int n = 0; n < count; ++n) CWTrace::Trace(0x5001, 0, "%s %d", tag, n);
}
}
