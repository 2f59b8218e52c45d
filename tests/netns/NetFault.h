// Datagram loss made by the kernel for tests that run inside tests/netns/netns-run.sh: a thin
// C++ face of tests/netns/netfault.sh (read its header for what each fault matches). A test
// links the CMake target zr_netfault, makes one CNetFault, adds faults, and the object removes
// them all when it goes out of scope (a test holds one at a time):
//
//   netfault::CNetFault net;                                    // P family command port
//   ASSERT_TRUE(net.Loss(netfault::Dir::Both, netfault::Chan::Cmd, 1));
//   ASSERT_TRUE(net.DropCommand(netfault::Dir::ToHost, 6, 1, 10));  // first reply to
//                                                                  // "Get Parameter" 10
//   ... run the port ...
//   EXPECT_EQ(1u, net.Dropped());
//
// Every call runs the script (a few milliseconds); none is meant for a hot loop.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef ZR_NETFAULT_SCRIPT
#error "ZR_NETFAULT_SCRIPT must name tests/netns/netfault.sh (link zr_netfault)"
#endif

namespace netfault {

enum class Dir { ToCamera, ToHost, Both };
enum class Chan { Cmd, Stream, All };

class CNetFault {
 public:
  // cmdPort: the camera's command port (1029 P, 1028 K).
  explicit CNetFault(uint16_t cmdPort = 1029) : port_(cmdPort) { Off(); }
  ~CNetFault() { Off(); }
  CNetFault(const CNetFault&) = delete;
  CNetFault& operator=(const CNetFault&) = delete;

  // Drops percent % (tenths allowed) of the datagrams of chan in dir at random; code >= 0
  // (chan Cmd) only those of that command code.
  bool Loss(Dir dir, Chan chan, double percent, int code = -1) {
    char p[32];
    std::snprintf(p, sizeof p, "%.1f", percent);
    std::vector<std::string> a = {"loss", DirText(dir), ChanText(chan), p};
    if (code >= 0) a.push_back(std::to_string(code));
    return Run(a);
  }
  // Drops k datagrams in a row out of every m.
  bool Burst(Dir dir, Chan chan, unsigned k, unsigned m) {
    return Run({"burst", DirText(dir), ChanText(chan), std::to_string(k), std::to_string(m)});
  }
  // Drops command-channel datagrams with this command code: every one (nth 0) or only the
  // nth (1 = first); word >= 0 also asks the first payload word to be that value.
  bool DropCommand(Dir dir, uint8_t code, unsigned nth = 0, int64_t word = -1) {
    std::vector<std::string> a = {"drop", DirText(dir), std::to_string(code), std::to_string(nth)};
    if (word >= 0) a.push_back(std::to_string(word));
    return Run(a);
  }
  // Datagrams the rules have dropped so far (0 when there are none).
  unsigned long Dropped() {
    std::string out;
    if (!Run({"dropped"}, &out)) return 0;
    return std::strtoul(out.c_str(), nullptr, 10);
  }
  bool Off() { return Run({"off"}); }

 private:
  static const char* DirText(Dir d) { return d == Dir::ToCamera ? "to-camera" : d == Dir::ToHost ? "to-host" : "both"; }
  static const char* ChanText(Chan c) { return c == Chan::Cmd ? "cmd" : c == Chan::Stream ? "stream" : "all"; }

  bool Run(const std::vector<std::string>& args, std::string* out = nullptr) {
    int fd[2];
    if (pipe(fd) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
      close(fd[0]);
      close(fd[1]);
      return false;
    }
    if (pid == 0) {
      dup2(fd[1], 1);
      close(fd[0]);
      close(fd[1]);
      setenv("ZR_CMD_PORT", std::to_string(port_).c_str(), 1);
      std::vector<std::string> all = {"bash", ZR_NETFAULT_SCRIPT};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& s : all) argv.push_back(s.data());
      argv.push_back(nullptr);
      execvp("bash", argv.data());
      _exit(127);
    }
    close(fd[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(fd[0]);
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return false;
    if (out) *out = text;
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }

  uint16_t port_;
};

}  // namespace netfault
