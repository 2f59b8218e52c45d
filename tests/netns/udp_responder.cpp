// A small UDP responder for the network namespace tests: runs in the camera namespace,
// answers every datagram with "ACK <destination address> <payload>" to its sender, and
// prints "READY" once it listens. Usage: zr_udp_responder PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  int port = atoi(argv[1]);
  if (port <= 0 || port > 65535) return 2;
  alarm(120); // never outlive a hung test
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    perror("socket");
    return 1;
  }
  int on = 1;
  setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY); // broadcasts reach only a wildcard-bound socket
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    perror("bind");
    return 1;
  }
  printf("READY\n");
  fflush(stdout);
  for (;;) {
    char data[1500];
    char control[256];
    sockaddr_in from{};
    iovec iov{data, sizeof data - 1};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(s, &msg, 0);
    if (n < 0) continue;
    data[n] = '\0';
    char dst[INET_ADDRSTRLEN] = "?";
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        memcpy(&info, CMSG_DATA(c), sizeof info);
        inet_ntop(AF_INET, &info.ipi_addr, dst, sizeof dst);
      }
    char reply[1600];
    int len = snprintf(reply, sizeof reply, "ACK %s %s", dst, data);
    // Replies go only to the sender's unicast address, inside the private pair.
    sendto(s, reply, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  }
}
