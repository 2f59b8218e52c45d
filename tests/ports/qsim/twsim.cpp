// A simulated TW camera for the namespace tests: answers the text commands on UDP port 1025
// (and the "Identify" broadcast) from a small table, and serves one frame per "DLF" request
// sequence, one datagram per request, then a 1024-byte border. Prints READY when it listens;
// ends on "quit" or end of input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kChunk = 24576;

uint8_t WorkByte(uint32_t o) { return uint8_t(o * 7 + o / 1024); }

}  // namespace

int main(int argc, char** argv) {
  unsigned addr = 0x2A, model = 6;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--addr")) addr = unsigned(std::strtoul(argv[i + 1], nullptr, 16));
    if (!std::strcmp(argv[i], "--model")) model = unsigned(std::strtoul(argv[i + 1], nullptr, 10));
  }
  char a[8], m[8];
  std::snprintf(a, sizeof a, "%02X", addr & 0xFF);
  std::snprintf(m, sizeof m, "%02X17", model & 0xFF);
  std::map<std::string, std::string> data = {{"54", a}, {"48", "00"}, {"01", m}, {"40", "00"},
                                             {"45", "00100020"}, {"65", "00"}, {"51", "0100"}};
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(1025);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return 1;
  std::printf("READY\n");
  std::fflush(stdout);
  std::vector<char> buf(4096);
  uint32_t chunk = 0;
  const uint32_t chunks = 384 * 512 / kChunk;
  uint8_t border[1024];
  for (int i = 0; i < 1024; ++i) border[i] = uint8_t(255 - i);
  std::string line;
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {s, POLLIN, 0}};
    if (poll(fds, 2, 1000) < 0) return 1;
    if (fds[0].revents) {
      char c[256];
      const ssize_t n = read(0, c, sizeof c);
      if (n <= 0) return 0;
      line.append(c, size_t(n));
      if (line.find("quit") != std::string::npos) return 0;
    }
    if (!(fds[1].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = recvfrom(s, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n <= 0) continue;
    const std::string cmd(buf.data(), size_t(n));
    auto send = [&](const void* p, size_t len) {
      sendto(s, p, len, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    };
    if (cmd.find("DLF") != std::string::npos) {
      if (cmd.find("DLF U") == std::string::npos) chunk = 0;
      if (chunk < chunks) {
        std::vector<uint8_t> d(kChunk);
        for (uint32_t i = 0; i < kChunk; ++i) d[i] = WorkByte(chunk * kChunk + i);
        send(d.data(), d.size());
      } else {
        send(border, sizeof border);
      }
      ++chunk;
      continue;
    }
    if (cmd.size() < 2) continue;
    // "0102" without a frame is the discovery's attach broadcast: no answer.
    if (cmd[0] != '#' && cmd.rfind("54", 0) != 0) continue;
    const std::string code = cmd.rfind("54", 0) == 0 ? "54" : cmd.size() >= 5 ? cmd.substr(3, 2) : "";
    const std::string reply = std::string("#") + a + "01" + code + data[code] + "\r\n";
    send(reply.data(), reply.size());
  }
}
