// Tests of the private network harness: a limited broadcast (255.255.255.255) and a
// subnet-directed broadcast sent from the host namespace reach a responder in the camera
// namespace, and its replies come back. Also checks the adapter list of the host side.
// Runs only under tests/netns/netns-run.sh; it refuses to send anything elsewhere.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libzros.h"

namespace {

constexpr int kPort = 47011;

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

class PrivateNetwork : public ::testing::Test {
protected:
  void SetUp() override {
    cam_ = Env("ZR_NETNS_CAM");
    hostIf_ = Env("ZR_HOST_IF");
    hostIp_ = Env("ZR_HOST_IP");
    camIp_ = Env("ZR_CAM_IP");
    bcast_ = Env("ZR_NET_BCAST");
    ASSERT_FALSE(cam_.empty() || hostIf_.empty() || hostIp_.empty() || camIp_.empty() ||
                 bcast_.empty())
        << "run this test through tests/netns/netns-run.sh";
    ASSERT_NO_FATAL_FAILURE(CheckPrivateHostSide());
    ASSERT_NO_FATAL_FAILURE(StartResponder());
  }

  void TearDown() override {
    if (sock_ >= 0) close(sock_);
    if (responder_ > 0) {
      kill(responder_, SIGTERM);
      int status;
      waitpid(responder_, &status, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // The only Ethernet interface here must be the harness's end of the pair: then nothing
  // this test sends can leave on a real interface.
  void CheckPrivateHostSide() {
    unsigned int size = sizeof(OS_IP_ADAPTER_INFO);
    std::vector<OS_IP_ADAPTER_INFO> info(1);
    int rc = OS_NetGetAdaptersInfo(info.data(), &size);
    ASSERT_EQ(rc, 0) << "expected exactly one adapter, size asked " << size;
    EXPECT_EQ(info[0].Next, nullptr);
    ASSERT_STREQ(info[0].AdapterName, hostIf_.c_str());
    ASSERT_STREQ(info[0].IpAddress, hostIp_.c_str());
    EXPECT_STREQ(info[0].IpMask, "255.255.255.0");
    EXPECT_EQ(info[0].AddressLength, 6u);
    const unsigned char zero[6] = {};
    EXPECT_NE(memcmp(info[0].Address, zero, 6), 0);

    OS_IP_ADAPTER_ADDRESSES addr{};
    size = sizeof addr;
    ASSERT_EQ(OS_GetAdaptersAddresses(&addr, &size), 0);
    EXPECT_EQ(addr.IfType, static_cast<unsigned int>(OS_IF_TYPE_ETHERNET));
    EXPECT_EQ(addr.Mtu, 1500u);
    EXPECT_EQ(memcmp(addr.PhysicalAddress, info[0].Address, 6), 0);
  }

  void StartResponder() {
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(pipefd[1], STDOUT_FILENO);
      close(pipefd[0]);
      close(pipefd[1]);
      std::string port = std::to_string(kPort);
      execlp("ip", "ip", "netns", "exec", cam_.c_str(), ZR_UDP_RESPONDER, port.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    responder_ = pid;
    close(pipefd[1]);
    out_ = pipefd[0];
    std::string seen;
    while (seen.find("READY\n") == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 20000), 1) << "responder did not start";
      char buf[64];
      ssize_t n = read(out_, buf, sizeof buf);
      ASSERT_GT(n, 0) << "responder exited";
      seen.append(buf, static_cast<size_t>(n));
    }

    sock_ = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock_, 0);
    int on = 1;
    ASSERT_EQ(setsockopt(sock_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
    // Bound to the pair's host end, so even a routing mistake cannot send elsewhere.
    ASSERT_EQ(setsockopt(sock_, SOL_SOCKET, SO_BINDTODEVICE, hostIf_.c_str(),
                         static_cast<socklen_t>(hostIf_.size())),
              0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, hostIp_.c_str(), &local.sin_addr), 1);
    ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  }

  // Sends text to dest and returns the first reply (with its sender), trying a few times.
  bool Exchange(const std::string& dest, const std::string& text, std::string* reply,
                std::string* from) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    if (inet_pton(AF_INET, dest.c_str(), &to.sin_addr) != 1) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (sendto(sock_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
          static_cast<ssize_t>(text.size()))
        return false;
      pollfd p{sock_, POLLIN, 0};
      while (poll(&p, 1, 2000) == 1) {
        char buf[2048];
        sockaddr_in src{};
        socklen_t len = sizeof src;
        ssize_t n = recvfrom(sock_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
        if (n <= 0) break;
        std::string got(buf, static_cast<size_t>(n));
        if (got.find(text) == std::string::npos) continue; // a late reply to an earlier try
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &src.sin_addr, ip, sizeof ip);
        *from = std::string(ip) + ":" + std::to_string(ntohs(src.sin_port));
        *reply = got;
        return true;
      }
    }
    return false;
  }

  std::string cam_, hostIf_, hostIp_, camIp_, bcast_;
  pid_t responder_ = -1;
  int out_ = -1;
  int sock_ = -1;
};

TEST_F(PrivateNetwork, BroadcastsReachTheCameraSideAndRepliesReturn) {
  struct Case {
    std::string dest, text;
  } cases[] = {
      {"255.255.255.255", "limited-broadcast"},
      {bcast_, "subnet-broadcast"},
      {camIp_, "unicast"},
  };
  const std::string camera = camIp_ + ":" + std::to_string(kPort);
  for (const Case& c : cases) {
    std::string reply, from;
    ASSERT_TRUE(Exchange(c.dest, c.text, &reply, &from)) << "no reply to " << c.dest;
    // The responder names the destination it received, so a broadcast arrived as one.
    EXPECT_EQ(reply, "ACK " + c.dest + " " + c.text);
    EXPECT_EQ(from, camera);
  }
}

} // namespace
