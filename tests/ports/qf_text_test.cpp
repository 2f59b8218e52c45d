// Text protocol: reply fields read only inside the reply, reply results, and the datagram
// exchange against a peer on 127.0.0.1 (tries, send-only, silence, foreign senders, long
// replies, unreadable addresses).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "TextProto.h"

namespace {

// Checks the text protocol helpers from the inside out: field reads and result codes on literal
// replies first, then whole exchanges over UDP. The exchange tests start a Peer, which answers
// from its own thread, call it mostly through the local Exchange wrapper, and compare the result
// code, the reply and what Peer recorded. Where no reply proves that a datagram arrived, they poll
// Received() for a bounded time before they trust the count or Last().
TEST(TextReply, FieldsInsideTheReplyOnly) {
  struct Case {
    const char* reply;
    // Offsets count from the '#', so data behind the echoed code starts at 7. The second field at
    // 15 needs 15 + 8 = 23 characters; the cut reply has 20 and must be refused.
    int offset, digits;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"#0101450000000A0000001F", 7, 8, true, 10},
      {"#0101450000000A0000001F", 15, 8, true, 31},
      {"#0101450000000A00001", 15, 8, false, 0},   // cut short
      {"#01014500", 7, 8, false, 0},
      {"#0101905E00", 7, 4, true, 0x5E00},
      {"#01019G5E0", 7, 4, false, 0},               // garbled digit at 9
      {"#01019005E0046", 11, 4, false, 0},
      {"#0111", 3, 2, true, 0x11},
      {"#01", 3, 2, false, 0},
  };
  for (const auto& c : cases) {
    const text::Reply r(c.reply, int(std::strlen(c.reply)));
    // The sentinel shows that a refused read leaves the caller's variable untouched.
    uint32_t v = 0xDEAD;
    EXPECT_EQ(r.Hex(c.offset, c.digits, v), c.ok) << c.reply;
    if (c.ok) EXPECT_EQ(v, c.value) << c.reply;
    else EXPECT_EQ(v, 0xDEADu) << c.reply;
  }
  uint32_t d = 0;
  // The length 9 ends the reply after "04", so the trailing 1 is outside and the result is 4, not
  // 41.
  EXPECT_TRUE(text::Reply("#010101041", 9).Dec2(7, d));
  EXPECT_EQ(d, 4u);
  // With length 8 the second digit exists in the literal but not in the reply, so reading it would
  // go past the end.
  EXPECT_FALSE(text::Reply("#01010104", 8).Dec2(7, d));
  EXPECT_FALSE(text::Reply("#0101010A", 9).Dec2(7, d));
}

TEST(TextReply, QuotedNameBetweenTheLastTwoQuotes) {
  char out[8];
  EXPECT_TRUE(text::Reply("#01015201\"a\"\"Cam\"", 17).Quoted(out, sizeof out));
  EXPECT_STREQ(out, "Cam");
  // A name longer than the buffer still succeeds: 8 bytes hold seven characters and the
  // terminator.
  EXPECT_TRUE(text::Reply("#01015201\"LongerName\"", 21).Quoted(out, sizeof out));
  EXPECT_STREQ(out, "LongerN");
  EXPECT_FALSE(text::Reply("#01015201\"open", 14).Quoted(out, sizeof out));
}

TEST(TextReply, ResultsAndCommandCodes) {
  EXPECT_EQ(text::ReplyResult("#01114001", 9), text::kOk);
  EXPECT_EQ(text::ReplyResult("#01014001", 9), text::kOk);
  // The status is the two hex digits at offset 3. 01 and 11 both map to kOk, while other values
  // come back as they are, so "16" gives 0x16.
  EXPECT_EQ(text::ReplyResult("#01024001", 9), 2);
  EXPECT_EQ(text::ReplyResult("#01169601", 9), 0x16);
  EXPECT_EQ(text::ReplyResult("#0", 2), 0);
  // Without a '#' the code is at the start; with one it follows the two address digits. A command
  // carries no status, so its code is at 3, not at 5 as in a reply.
  EXPECT_EQ(text::CommandCode("54\r\n"), 0x54);
  EXPECT_EQ(text::CommandCode("#0A9E00\r\n"), 0x9E);
  EXPECT_EQ(text::CommandCode("#0A88000003E80525"), 0x88);
  EXPECT_TRUE(text::EchoIs("#01014001", 9, "40"));
  EXPECT_FALSE(text::EchoIs("#010141", 7, "40"));
  EXPECT_FALSE(text::EchoIs("#0101", 5, "40"));
}

// A camera on 127.0.0.1 that answers each datagram with a fixed reply, or keeps silent.
class Peer {
 public:
  explicit Peer(std::string reply, bool silent = false) : reply_(std::move(reply)), silent_(silent) {
    sock_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one and getsockname reads it back; parallel
    // runs do not collide.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    // Wakes recvfrom every 50 ms so that the loop sees stop_. Without it the join in the
    // destructor would hang once no more datagrams come.
    timeval tv{0, 50000};
    setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = recvfrom(sock_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n <= 0) continue;
        // The text is stored before the counter rises and before the reply goes out, so a test
        // that has seen the count or the reply finds last_ complete. last_ has no lock: read it
        // only when no further datagram is due.
        last_.assign(buf, size_t(n));
        ++received_;
        if (!silent_) sendto(sock_, reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
      }
    });
  }
  ~Peer() {
    // The socket may be closed only after the join, because the thread uses it until its loop
    // ends.
    stop_ = true;
    thread_.join();
    close(sock_);
  }
  uint16_t Port() const { return port_; }
  int Received() const { return received_; }
  std::string Last() const { return last_; }

 private:
  std::string reply_;
  bool silent_;
  int sock_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::string last_;
  std::thread thread_;
};

int Exchange(const Peer& p, const char* cmd, char* reply, int size, int* len, int64_t us, int tries, int sock = -1) {
  return text::Exchange(sock, cmd, int(std::strlen(cmd)), reply, size, len, "127.0.0.1", p.Port(), us, tries, 0, false);
}

TEST(TextExchange, RepliesTriesAndSendOnly) {
  Peer peer("#0111400401\r\n");
  char reply[text::kBufferSize];
  int len = 0;
  ASSERT_EQ(Exchange(peer, "#0140\r\n", reply, sizeof reply, &len, 500000, 1), text::kOk);
  EXPECT_EQ(std::string(reply, size_t(len)), "#0111400401\r\n");
  EXPECT_EQ(text::ReplyResult(reply, len), text::kOk);
  EXPECT_EQ(peer.Last(), "#0140\r\n");

  // Zero tries reports a timeout even though this peer would answer.
  EXPECT_EQ(Exchange(peer, "#0140\r\n", reply, sizeof reply, &len, 500000, 0), text::kTimeout);
  const int before = peer.Received();
  // A negative wait means send only: kOk says nothing about arrival, hence the polling for up to a
  // second below.
  EXPECT_EQ(Exchange(peer, "#0188000003E80525", reply, sizeof reply, &len, -1, 1), text::kOk);
  for (int i = 0; i < 100 && peer.Received() == before; ++i) usleep(10000);
  EXPECT_EQ(peer.Received(), before + 1);
  EXPECT_EQ(peer.Last(), "#0188000003E80525");
}

TEST(TextExchange, SilenceUsesEveryTry) {
  Peer peer("", true);
  char reply[64];
  int len = 0;
  EXPECT_EQ(Exchange(peer, "#0140\r\n", reply, sizeof reply, &len, 100000, 3), text::kTimeout);
  for (int i = 0; i < 50 && peer.Received() < 3; ++i) usleep(10000);
  EXPECT_EQ(peer.Received(), 3);
  EXPECT_EQ(len, 0);
}

TEST(TextExchange, ForeignSenderIsNotTheReply) {
  // What a stranger sends before the camera answers, and what the camera answers.
  struct Case {
    const char* name;
    std::string stranger, camera;
    // An empty datagram is skipped when a stranger sends it but ends the exchange with kFailed
    // when the camera does.
    int want;
  } cases[] = {
      {"forged reply", "#0101400601\r\n", "#0101400201\r\n", text::kOk},
      {"empty datagram", "", "#0101400201\r\n", text::kOk},
      {"the camera's own empty reply", "#0101400601\r\n", "", text::kFailed},
  };
  for (const auto& c : cases) {
    Peer peer(c.camera);
    // Our own socket, so that a stranger can aim at it before the camera answers.
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    const int stranger = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(sendto(stranger, c.stranger.data(), c.stranger.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              ssize_t(c.stranger.size()));
    char reply[64];
    int len = 0;
    EXPECT_EQ(Exchange(peer, "#0140\r\n", reply, sizeof reply, &len, 500000, 1, s), c.want) << c.name;
    if (c.want == text::kOk) {
      EXPECT_EQ(std::string(reply, size_t(len)), c.camera) << c.name;
    }
    close(stranger);
    close(s);
  }
}

TEST(TextExchange, LongReplyStaysTerminatedInsideTheBuffer) {
  Peer peer("#010152" + std::string(3000, 'x'));
  char reply[64];
  int len = 0;
  ASSERT_EQ(Exchange(peer, "#0152\r\n", reply, sizeof reply, &len, 500000, 1), text::kOk);
  // The peer sends 3007 bytes; 63 are kept and the last byte of the buffer holds the terminator.
  EXPECT_EQ(len, 63);
  EXPECT_EQ(reply[63], '\0');
}

TEST(TextExchange, CommandAndReplyShareOneBuffer) {
  Peer peer("", true);
  char buf[64] = "#0140\r\n";
  int len = 0;
  EXPECT_EQ(Exchange(peer, buf, buf, sizeof buf, &len, 50000, 2), text::kTimeout);
  // Waits for the second datagram, since after the first one Last() would match in any case.
  for (int i = 0; i < 50 && peer.Received() < 2; ++i) usleep(10000);
  EXPECT_EQ(peer.Last(), "#0140\r\n");  // the second try sends the command, not a cleared buffer
}

TEST(TextExchange, UnreadableAddressSendsNothing) {
  char reply[64];
  int len = 0;
  // kFailed rather than kTimeout keeps a bad address apart from a silent camera.
  EXPECT_EQ(text::Exchange(-1, "#0140\r\n", 7, reply, sizeof reply, &len, "not an address", 1027, 1000, 1, 0, false),
            text::kFailed);
}

}  // namespace
