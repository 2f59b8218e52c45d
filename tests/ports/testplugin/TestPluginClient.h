// Test-side access to a placed copy of the test plug-in: opens the copy the driver would
// load (same file, so the same loaded instance) and resolves its Tp* and Po* functions.
//
//   tp::Plugin pge("ZrPortPGE");          // <base>/ZirraDrv.framework/Resources/libZrPortPGE.so
//   TP(pge, TpReset)();
//   TP(pge, TpSetResult)("PoTrigger", 0);
//   EXPECT_EQ(TP(pge, TpCountCalls)("PoTrigger"), 1u);
#pragma once

#include <dlfcn.h>

#include <string>

#include "TestPlugin.h"
#include "libzros.h"

namespace tp {

// Path of "lib<name>.so" in the plug-in folder of this program (the folder OS_LibOpen uses).
inline std::string PluginPath(const char* name) {
  char base[1024] = "";
  OS_LibGetBaseFolder(base, sizeof(base));
  return std::string(base) + "/ZirraDrv.framework/Resources/lib" + name + ".so";
}

class Plugin {
 public:
  explicit Plugin(const char* name) : m_path(PluginPath(name)) {
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A copy the test has touched stays loaded until the program ends: the OS library
    // inside the plug-in keeps a process-lifetime handle registry, which an unload would
    // turn into a leak report under the sanitizers.
    if (m_handle) dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~Plugin() {
    if (m_handle) dlclose(m_handle);
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  bool ok() const { return m_handle != nullptr; }
  const std::string& path() const { return m_path; }
  void* sym(const char* name) const { return m_handle ? dlsym(m_handle, name) : nullptr; }
  template <typename F>
  F fn(const char* name) const {
    return reinterpret_cast<F>(sym(name));
  }

  // True while the file is loaded in this process by anyone.
  static bool IsLoaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!h) return false;
    dlclose(h);
    return true;
  }

 private:
  std::string m_path;
  void* m_handle = nullptr;
};

}  // namespace tp

// Resolves one exported function of a placed plug-in by its declared name.
#define TP(plugin, name) (plugin).fn<decltype(&name)>(#name)
