// The outside reference of the P stream benchmarks: the simulator sends one frame as a plain
// UDP blast (same datagram size, loss and pacing as its image stream, no resend) to a socket
// with the port's receive buffer (room for a whole frame where the system allows it); the
// frame is placed by packet number, and the blast ends at its last datagram or, when that is
// lost, once the socket has been quiet for as long as the port's shortest wait on a stream.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GbitProto.h"
#include "psim/PsimProcess.h"

namespace blast {

// The receiving socket on the host address, port 1900, for frames of frameBytes; -1 on failure.
inline int OpenSocket(uint32_t frameBytes = 1000000) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return -1;
  // The same receive buffer as the port's data socket.
  int rcv = 0x80000;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
  const uint64_t packets = gbit::PacketCount(frameBytes, gbit::kDefaultDatagram);
  int big = int(std::min<uint64_t>(std::max<uint64_t>(packets * (gbit::kDefaultDatagram + 2048), 0x80000), 64u << 20));
  if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, std::getenv("ZR_HOST_IP"), &local.sin_addr);
  local.sin_port = htons(1900);
  bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
  return s;
}

// The simulator's command that blasts one frame to that socket.
inline std::string Command() { return std::string("blast ") + std::getenv("ZR_HOST_IP") + " 1900 1"; }

// One blast into frame; returns the payload bytes received.
inline uint64_t ReceiveFrame(psim::CSimProcess& sim, const std::string& cmd, int s, std::vector<uint8_t>& frame) {
  std::vector<uint8_t> dg(1448);
  uint64_t bytes = 0;
  sim.Post(cmd);  // received while the simulator sends
  for (int waitMs = 150;; waitMs = 2) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) break;  // the last datagram was lost
    const ssize_t n = recv(s, dg.data(), dg.size(), 0);
    if (n <= 8) break;
    const uint32_t word = gbit::TrailerWord(dg.data(), size_t(n));
    const uint64_t at = uint64_t(gbit::TrailerPacket(word)) * 1440;
    if (at + uint64_t(n - 8) <= frame.size()) std::memcpy(frame.data() + at, dg.data(), size_t(n - 8));
    bytes += uint64_t(n - 8);
    if (gbit::TrailerIsLast(word)) break;
  }
  sim.Acked(cmd);
  return bytes;
}

}  // namespace blast
