// CWPort: binding of a port plug-in and the forwarders that are not generated.
#include "WPort.h"

#include "libzros.h"

namespace {

template <typename T>
bool Bind(void* lib, const char* name, T& slot) {
  void* symbol = OS_LibGetSymbol(lib, name);
  if (!symbol) return false;
  slot = reinterpret_cast<T>(symbol);
  return true;
}

}  // namespace

CWPort::~CWPort() {
  if (m_bLoaded && m_hLib) {
    m_fn.PoLinkDeinit();
    OS_LibClose(m_hLib);
  }
  m_hLib = nullptr;
  m_bLoaded = 0;
}

uint32_t CWPort::LoadPortLibrary(const char* name) {
  if (m_bLoaded) return 1;
  if (!name || !*name) return 0;
  void* lib = OS_LibOpen(name);
  if (!lib) return 0;

  // All or nothing: a plug-in that lacks one name is treated as absent, so no call can
  // ever go through a missing entry.
  Functions fn;
  bool complete = true;
#define CWPORT_BIND(kind, fwd, pname, method, params, args) \
  complete = complete && Bind(lib, #pname, fn.pname);
  PO_FUNCTIONS(CWPORT_BIND)
#undef CWPORT_BIND
  if (!complete) {
    OS_LibClose(lib);
    return 0;
  }
  m_fn = fn;
  m_hLib = lib;
  m_bLoaded = 1;
  return 1;
}

uint32_t CWPort::Open(_ZR_ENUMITEMEX* item) {
  if (!m_hLib) return 1;
  return m_fn.PoOpen(item, &m_hPort);
}

uint32_t CWPort::Close() {
  if (!m_hLib) return 1;
  const uint32_t result = m_fn.PoClose(m_hPort);
  if (result == 0) m_hPort = nullptr;
  return result;
}

uint32_t CWPort::Lock(uint32_t timeoutMs, uint32_t* waitStatus) {
  if (!m_hLib) {
    if (waitStatus) *waitStatus = 1;
    return 1;
  }
  return m_fn.PoLock(m_hPort, timeoutMs, waitStatus);
}
