// The user's home (and so the Documents folder that holds the calibration files) pointed at a
// fresh temporary folder for the life of the object; the folder is removed afterwards.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

class TempHome {
public:
  TempHome() {
    char tmpl[] = "/tmp/zrcalhomeXXXXXX";
    if (mkdtemp(tmpl)) m_home = tmpl;
    const char* old = getenv("HOME");
    m_hadHome = old != nullptr;
    if (old) m_old = old;
    setenv("HOME", m_home.c_str(), 1);
  }
  ~TempHome() {
    if (m_hadHome) setenv("HOME", m_old.c_str(), 1);
    else unsetenv("HOME");
    if (!m_home.empty()) {
      const std::string cmd = "rm -rf '" + m_home + "'";
      (void)!system(cmd.c_str());
    }
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::string& Path() const { return m_home; }
  std::string Docs() const { return m_home + "/Documents"; }

private:
  std::string m_home, m_old;
  bool m_hadHome = false;
};
