// Dynamic libraries: plug-ins are loaded from the Resources folder beside the module this
// library is compiled into (the driver), found with dladdr.
#include "os_lib.h"

#include <dlfcn.h>
#include <stdio.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "os_internal.h"

namespace {
// Finds the plug-in folder and wraps dlopen, dlsym and dlclose. OS_LibOpen asks
// OS_LibGetBaseFolder, which returns the folder set by OS_LibSetBaseFolder or else has
// OS_GetModuleFolder look up the module containing OS_LibOpen itself. The override, a flag and a
// string, is shared under g_baseLock.
std::mutex g_baseLock;
// Separate from the string, so an empty override still differs from none.
bool g_baseSet = false;
std::string g_baseFolder;

int CopyOut(const std::string& s, char* out, int size) {
  if (!out || size <= 0) return 1;
  // Counts the terminator: a 1023-character folder fits a 1024-byte buffer, 1024 characters do
  // not. Nothing is truncated, as a shortened path would name another folder.
  if (s.size() + 1 > static_cast<size_t>(size)) {
    out[0] = '\0';
    return 1;
  }
  memcpy(out, s.c_str(), s.size() + 1);
  return 0;
}
} // namespace

extern "C" int OS_GetModuleFolder(const void* addr, char* out, int size) {
  zros::DeferCancel defer;
  Dl_info info;
  if (!addr || dladdr(addr, &info) == 0) {
    CopyOut("", out, size);
    return 1;
  }
  std::string path = info.dli_fname ? info.dli_fname : "";
  if (path.empty() || path[0] != '/') {
    // The main program may be reported by the name it was started with.
    char buf[PATH_MAX];
    if (!path.empty() && realpath(path.c_str(), buf)) {
      path = buf;
    } else {
      // readlink adds no terminator, so one byte is kept back for it.
      ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
      if (n <= 0) {
        CopyOut("", out, size);
        return 1;
      }
      buf[n] = '\0';
      path = buf;
    }
  }
  size_t slash = path.rfind('/');
  // For "/opt/app/driver.so" the last slash is at index 8, which gives "/opt/app".
  return CopyOut(path.substr(0, slash), out, size);
}

extern "C" int OS_LibGetBaseFolder(char* out, int size) {
  zros::DeferCancel defer;
  {
    // Held while copying, because a setter may replace the string; released before the module
    // lookup, which needs no shared state.
    std::lock_guard<std::mutex> lock(g_baseLock);
    if (g_baseSet) return CopyOut(g_baseFolder, out, size);
  }
  return OS_GetModuleFolder(reinterpret_cast<const void*>(&OS_LibOpen), out, size);
}

extern "C" void OS_LibSetBaseFolder(const char* folder) {
  zros::DeferCancel defer;
  std::lock_guard<std::mutex> lock(g_baseLock);
  g_baseSet = folder != nullptr;
  g_baseFolder = folder ? folder : "";
}

extern "C" void* OS_LibOpen(const char* name) {
  zros::DeferCancel defer;
  if (!name) return nullptr;
  char folder[1024];
  if (OS_LibGetBaseFolder(folder, sizeof folder) != 0) folder[0] = '\0';
  std::string file = name;
  static const char kMacSuffix[] = ".dylib";
  const size_t suffixLen = sizeof kMacSuffix - 1;
  // The length test comes first because the unsigned subtraction would wrap for shorter names.
  // "port.dylib" has 10 characters, so 6 are replaced from index 4, giving "port.so" and then
  // "libport.so".
  if (file.size() >= suffixLen && file.compare(file.size() - suffixLen, suffixLen, kMacSuffix) == 0)
    file.replace(file.size() - suffixLen, suffixLen, ".so");
  std::string path = std::string(folder) + "/ZirraDrv.framework/Resources/lib" + file;
  // Unresolved functions fail here instead of at their first call, and local symbols keep plug-ins
  // from satisfying each other's references.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // Read once into a variable, since dlerror clears its message when called.
    const char* err = dlerror();
    fprintf(stderr, "OS_LibOpen: dlopen: %s\n", err ? err : "unknown");
  }
  return h;
}

extern "C" void* OS_LibGetSymbol(void* handle, const char* name) {
  if (!handle || !name) return nullptr;
  return dlsym(handle, name);
}

extern "C" int OS_LibClose(void* handle) {
  zros::DeferCancel defer;
  // A null handle skips dlclose and returns 1 with its own message, as dlerror would have nothing
  // to report about it.
  if (handle && dlclose(handle) == 0) return 0;
  const char* err = handle ? dlerror() : "null handle";
  fprintf(stderr, "OS_LibClose: dlclose: %s\n", err ? err : "unknown");
  return 1;
}
