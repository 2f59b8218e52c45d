// Starts the simulated P camera in the camera network namespace and talks to it over its
// standard input and output. Only usable inside tests/netns/netns-run.sh.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef ZR_PSIM_PATH
#error "ZR_PSIM_PATH must name the simulator program"
#endif

namespace psim {

// The namespace harness exports these; tests skip when they are missing.
inline const char* CamNamespace() { return std::getenv("ZR_NETNS_CAM"); }
inline bool InNamespaceHarness() { return CamNamespace() && std::getenv("ZR_HOST_IP") && std::getenv("ZR_CAM_IP"); }

class CSimProcess {
 public:
  CSimProcess() = default;
  ~CSimProcess() { Stop(); }
  CSimProcess(const CSimProcess&) = delete;
  CSimProcess& operator=(const CSimProcess&) = delete;

  // Starts "ip netns exec $ZR_NETNS_CAM zr_psim args..." and waits for its READY line.
  bool Start(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<std::string> all = {"ip", "netns", "exec", CamNamespace(), ZR_PSIM_PATH};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("ip", argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toSim_ = in[1];
    fromSim_ = out[0];
    return WaitFor("READY", 5000);
  }

  // Sends one control line and waits for its "OK" acknowledgement.
  bool Send(const std::string& line) { return Post(line) && Acked(line); }
  // Sends one control line without waiting; Acked(line) waits for its acknowledgement.
  bool Post(const std::string& line) {
    const std::string l = line + "\n";
    return write(toSim_, l.data(), l.size()) == ssize_t(l.size());
  }
  bool Acked(const std::string& line) { return WaitFor("OK " + line.substr(0, line.find(' ')), 5000); }

  // Waits for an output line starting with prefix; returns it (empty on time-out).
  std::string WaitLine(const std::string& prefix, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      for (size_t nl; (nl = buf_.find('\n')) != std::string::npos;) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        lines_.push_back(line);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return {};
      pollfd p{fromSim_, POLLIN, 0};
      if (poll(&p, 1, int(left)) <= 0) return {};
      char tmp[4096];
      const ssize_t n = read(fromSim_, tmp, sizeof tmp);
      if (n <= 0) return {};
      buf_.append(tmp, size_t(n));
    }
  }
  bool WaitFor(const std::string& prefix, int timeoutMs) { return !WaitLine(prefix, timeoutMs).empty(); }

  // Reads one "STATS" line and returns the value of key (0 when absent).
  unsigned long Stat(const std::string& key) {
    const std::string l = "stats\n";
    if (write(toSim_, l.data(), l.size()) != ssize_t(l.size())) return 0;
    std::string s = WaitLine("STATS", 5000);
    WaitFor("OK stats", 5000);
    const std::string k = " " + key + "=";
    const size_t at = s.find(k);
    return at == std::string::npos ? 0 : std::strtoul(s.c_str() + at + k.size(), nullptr, 10);
  }
  // A field of the simulator's "filters" line (tone table and colour matrix it holds).
  std::string FilterText(const std::string& key) {
    const std::string l = "filters\n";
    if (write(toSim_, l.data(), l.size()) != ssize_t(l.size())) return {};
    std::string s = WaitLine("FILTERS", 5000);
    WaitFor("OK filters", 5000);
    const std::string k = " " + key + "=";
    const size_t at = s.find(k);
    if (at == std::string::npos) return {};
    const size_t b = at + k.size();
    return s.substr(b, s.find(' ', b) - b);
  }
  std::string StatText(const std::string& key) {
    const std::string l = "stats\n";
    if (write(toSim_, l.data(), l.size()) != ssize_t(l.size())) return {};
    std::string s = WaitLine("STATS", 5000);
    WaitFor("OK stats", 5000);
    const std::string k = " " + key + "=";
    const size_t at = s.find(k);
    if (at == std::string::npos) return {};
    const size_t b = at + k.size();
    return s.substr(b, s.find(' ', b) - b);
  }

  // Ends the simulator at once, as a camera switched off: no goodbye.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    close(toSim_);
    close(fromSim_);
    buf_.clear();
    pid_ = -1;
  }

  void Stop() {
    if (pid_ <= 0) return;
    const std::string q = "quit\n";
    if (write(toSim_, q.data(), q.size()) < 0) {
    }
    close(toSim_);
    int st = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &st, WNOHANG) == 0; ++i) usleep(20000);
    if (waitpid(pid_, &st, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
    }
    close(fromSim_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int toSim_ = -1, fromSim_ = -1;
  std::string buf_;
  std::vector<std::string> lines_;
};

}  // namespace psim
