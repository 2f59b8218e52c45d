// CWPort: the driver's proxy for one port plug-in. It loads the plug-in file from the
// driver's Resources folder, binds all 75 Po* functions (all or none), and offers one
// forwarder per function. The forwarders are generated from the plug-in interface list
// (Ports.h); an unbound proxy returns 1 from every forwarder and calls nothing.
#pragma once

#include <cstdint>

#include "Ports.h"

class CWPort {
 public:
  CWPort() = default;
  // Calls PoLinkDeinit and unloads the plug-in when one is bound. It never closes the
  // port: the camera object does that first.
  virtual ~CWPort();
  CWPort(const CWPort&) = delete;
  CWPort& operator=(const CWPort&) = delete;

  // Binds the plug-in file "lib<name>" of the driver's Resources folder ("ZrPortRAW.dylib"
  // names libZrPortRAW.so). 1 when every one of the 75 names was found, else 0 and
  // nothing stays loaded. A proxy is bound at most once.
  uint32_t LoadPortLibrary(const char* name);

  bool IsLoaded() const { return m_bLoaded != 0; }
  void* PortHandle() const { return m_hPort; }

  // PoOpen with the address of this proxy's port handle.
  uint32_t Open(_ZR_ENUMITEMEX* item);
  // PoClose; the handle is forgotten afterwards, since the plug-in has freed the object.
  uint32_t Close();
  // PoLock; *waitStatus (when given) always receives a wait result: the plug-in's, or
  // 1 (failed) when no plug-in is bound.
  uint32_t Lock(uint32_t timeoutMs, uint32_t* waitStatus);

#define CWPORT_ARGS_H(...) m_hPort __VA_OPT__(, ) __VA_ARGS__
#define CWPORT_ARGS_N(...) __VA_ARGS__
#define CWPORT_ARGS(kind, args) CWPORT_ARGS_##kind args
#define CWPORT_FWD_OWN(kind, name, method, params, args)
#define CWPORT_FWD_AUTO(kind, name, method, params, args) \
  uint32_t method(PO_UNPAREN params) {                    \
    if (!m_hLib) return 1;                                \
    return m_fn.name(CWPORT_ARGS(kind, args));            \
  }
#define CWPORT_FORWARDER(kind, fwd, name, method, params, args) \
  CWPORT_FWD_##fwd(kind, name, method, params, args)
  PO_FUNCTIONS(CWPORT_FORWARDER)
#undef CWPORT_FORWARDER
#undef CWPORT_FWD_AUTO
#undef CWPORT_FWD_OWN

 private:
  // The bound functions, one member per name of the list.
  struct Functions {
#define CWPORT_POINTER(kind, fwd, name, method, params, args) PFN_##name name = nullptr;
    PO_FUNCTIONS(CWPORT_POINTER)
#undef CWPORT_POINTER
  };

  void* m_hPort = nullptr;   // the plug-in's port object, from PoOpen
  uint32_t m_bLoaded = 0;    // 1 after a complete binding
  void* m_hLib = nullptr;    // the loaded plug-in file
  Functions m_fn;
};
