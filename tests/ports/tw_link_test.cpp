// The TW port over real sockets against a camera stand-in on 127.0.0.1 in this process: the
// open sequence on the persistent command socket, late replies that must not answer the next
// command, link loss and return seen by the keep-alive thread, and the request-per-datagram
// frame download with its retry, de-interleave and foreign senders.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TWPort.h"

namespace {

constexpr uint32_t kChunk = 24576;

uint8_t WorkByte(uint32_t o) { return uint8_t(o * 7 + o / 1024); }

// Answers text commands from a table and serves one frame of rows x 512 bytes, one datagram
// per "DLF" request, then a 1024-byte border.
class Camera {
 public:
  std::map<std::string, std::string> data;
  std::atomic<bool> silent{false};
  std::atomic<bool> lateExtra{false};  // a second, stale reply after each answer
  std::atomic<int> dropChunk{-1};      // this chunk is not sent once
  std::atomic<int> foreignFirst{-1};  // bytes of a datagram from another address before the frame
  uint32_t rows = 384;
  uint8_t border[1024];
  std::atomic<size_t> borderBytes{1024};  // the border datagram's length

  Camera() {
    sock_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    for (int i = 0; i < 1024; ++i) border[i] = uint8_t(255 - i);
    thread_ = std::thread([this] { Run(); });
  }
  ~Camera() {
    stop_ = true;
    thread_.join();
    close(sock_);
  }
  uint16_t Port() const { return port_; }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> g(m_);
    return log_;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> g(m_);
    log_.clear();
  }

 private:
  void Send(const sockaddr_in& to, const void* p, size_t n) {
    sendto(sock_, p, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  void Run() {
    std::vector<char> buf(4096);
    uint32_t chunk = 0;
    while (!stop_) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(sock_, &set);
      timeval tv{0, 20000};
      if (select(sock_ + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = recvfrom(sock_, buf.data(), buf.size() - 1, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n <= 0) continue;
      const std::string cmd(buf.data(), size_t(n));
      {
        std::lock_guard<std::mutex> g(m_);
        log_.push_back(cmd);
      }
      if (cmd.find("DLF") != std::string::npos) {
        if (cmd.find("DLF U") == std::string::npos) chunk = 0;
        const uint32_t chunks = rows * 512 / kChunk;
        if (chunk == 0) {
          const int foreign = foreignFirst.exchange(-1);
          if (foreign >= 0) SendForeign(from, size_t(foreign));
        }
        if (chunk < chunks) {
          if (int(chunk) == dropChunk.load()) {
            dropChunk = -1;
            continue;
          }
          std::vector<uint8_t> d(kChunk);
          for (uint32_t i = 0; i < kChunk; ++i) d[i] = WorkByte(chunk * kChunk + i);
          Send(from, d.data(), d.size());
        } else {
          Send(from, border, borderBytes.load());
        }
        ++chunk;
        continue;
      }
      if (silent) continue;
      const std::string code = cmd.rfind("54", 0) == 0 ? "54" : cmd.substr(3, 2);
      const std::string reply = "#2A01" + code + data[code] + "\r\n";
      Send(from, reply.data(), reply.size());
      if (lateExtra) {
        const std::string stale = "#2A0148FF\r\n";
        Send(from, stale.data(), stale.size());
      }
    }
  }
  // A datagram from another address, before the camera's own.
  void SendForeign(const sockaddr_in& to, size_t bytes) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::vector<uint8_t> junk(bytes, 0xEE);
    sendto(s, junk.data(), junk.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(s);
  }

  int sock_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> log_;
};

std::string Code(const std::string& c) { return c.rfind("54", 0) == 0 ? "54" : c.substr(3, 2); }

struct Announcements {
  std::mutex m;
  std::vector<std::string> texts;
  std::vector<bool> lostAtText;  // the port's link flag as each text came
  const CTWPort* port = nullptr;
  static void Callback(void* ctx, char* text) {
    auto* a = static_cast<Announcements*>(ctx);
    std::lock_guard<std::mutex> g(a->m);
    a->texts.push_back(text);
    a->lostAtText.push_back(a->port && a->port->LinkLost());
  }
  std::vector<bool> LostAtText() {
    std::lock_guard<std::mutex> g(m);
    return lostAtText;
  }
  bool Has(const std::string& t) {
    std::lock_guard<std::mutex> g(m);
    for (const auto& x : texts)
      if (x == t) return true;
    return false;
  }
};

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class TWLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CTWPort::SetCameraPortForTest(cam.Port());
    cam.data["54"] = "2A";
    cam.data["48"] = "00";
    cam.data["01"] = "0417";
    cam.data["40"] = "01";
    cam.data["45"] = "01000200";
    cam.data["65"] = "00";
    std::strcpy(item.CamIpText, "127.0.0.1");
    item.Item.CameraID = 0x7001;
  }
  void TearDown() override {
    CTWPort::SetCameraPortForTest(0);
    CTWPort::SetAliveIntervalForTest(0);
  }
  Camera cam;
  _ZR_ENUMITEMEX item{};
};

TEST_F(TWLinkTest, OpenSequenceAndLateReplies) {
  CTWPort t;
  ASSERT_TRUE(t.Open(&item));
  EXPECT_EQ(t.CamAddress(), 0x2A);
  EXPECT_EQ(t.Model(), 4u);
  EXPECT_EQ(t.State(), 2u);
  std::vector<std::string> codes;
  for (const auto& c : cam.Log()) codes.push_back(Code(c));
  EXPECT_EQ(codes, (std::vector<std::string>{"54", "48", "01", "40", "19", "40", "5D", "53", "08", "09", "0C"}));
  EXPECT_EQ(cam.Log()[6], "#2A5D0000\r\n");

  // Every answer is followed by a stale one; the next command still gets its own answer.
  cam.lateExtra = true;
  cam.data["40"] = "05";
  uint32_t status = 0;
  ASSERT_TRUE(t.GetStatus2(&status));
  cam.data["40"] = "09";
  ASSERT_TRUE(t.GetStatus2(&status));
  EXPECT_EQ(status, 6u << 16);
  EXPECT_EQ(t.State(), 6u);
  ASSERT_TRUE(t.Close());
}

TEST_F(TWLinkTest, KeepAliveAnnouncesLossAndReturn) {
  CTWPort::SetAliveIntervalForTest(20);
  Announcements ann;
  CTWPort t;
  ASSERT_TRUE(t.Open(&item));
  ann.port = &t;
  t.SetAnnouncementCallback(&Announcements::Callback, &ann);
  cam.silent = true;
  ASSERT_TRUE(WaitFor([&] { return ann.Has("#2A01A411_[127.0.0.1]"); }));
  EXPECT_TRUE(t.LinkLost());
  EXPECT_EQ(t.State(), CTWPort::kLinkLostState);
  cam.ClearLog();
  EXPECT_FALSE(t.Attach());  // unforced: refused without traffic
  EXPECT_EQ(t.GetErrorCode(), 2008u);
  for (const auto& c : cam.Log()) EXPECT_NE(c, "#2A0102\r\n");
  cam.data["40"] = "04";
  cam.silent = false;
  ASSERT_TRUE(WaitFor([&] { return ann.Has("#2A01A800_[127.0.0.1]"); }));
  EXPECT_FALSE(t.LinkLost());
  EXPECT_EQ(t.State(), 4u);
  // Each text comes once the link's state is what it says: a listener that sends a command
  // on "A800" is not refused.
  EXPECT_EQ(ann.LostAtText(), (std::vector<bool>{true, false}));
  ASSERT_TRUE(t.Close());
}

// Only the download runs here: the object is not opened, its commands go out on fresh
// sockets.
class Download : public CTWPort {
 public:
  Download() {
    m_nCamAddress = 0x2A;
    std::strcpy(m_szCamIp, "127.0.0.1");
  }
};

void CheckFrame(const std::vector<uint8_t>& out, uint32_t rows) {
  for (uint32_t row = 0; row < rows; ++row)
    for (uint32_t x = 0; x < 512; ++x) {
      const uint32_t o = (row / 2) * 1024 + (x / 2) * 4 + (row % 2) * 2 + (x % 2);
      ASSERT_EQ(out[row * 512 + x], WorkByte(o)) << "row " << row << " x " << x;
    }
}

TEST_F(TWLinkTest, FrameDownloadRequestsEachDatagram) {
  struct Case {
    const char* name;
    uint32_t split;
    int drop;
    int foreign;  // bytes of another sender's datagram, -1 none
    int dlfFirst, dlfNext, stops;
  } cases[] = {
      {"full frame", 0, -1, -1, 1, 8, 0},
      {"split frame", 1, -1, -1, 1, 3, 0},
      {"lost datagram, second attempt", 0, 3, -1, 2, 3 + 8, 1},
      {"datagram of another sender", 0, -1, int(kChunk), 1, 8, 0},
      {"empty datagram of another sender", 0, -1, 0, 1, 8, 0},
  };
  for (const auto& c : cases) {
    cam.ClearLog();
    cam.rows = c.split ? 144 : 384;
    cam.data["65"] = c.split ? "01" : "00";
    cam.dropChunk = c.drop;
    cam.foreignFirst = c.foreign;
    Download t;
    std::vector<uint8_t> out(196608 + 100, 0);
    const uint32_t req[3] = {0, 5, 0};
    std::memcpy(out.data(), req, sizeof req);
    ASSERT_TRUE(t.ReadData(out.data(), uint32_t(out.size()))) << c.name;
    EXPECT_EQ(t.Rows(), cam.rows) << c.name;
    CheckFrame(out, cam.rows);
    EXPECT_EQ(out[cam.rows * 512], 0) << c.name;
    int first = 0, next = 0, stops = 0;
    for (const auto& l : cam.Log()) {
      if (l == "#2ADLF 261 U") ++first;  // first frame 0x100 + 5
      if (l == "#2ADLF U") ++next;
      if (l == "#2A19\r\n") ++stops;
    }
    EXPECT_EQ(first, c.dlfFirst) << c.name;
    EXPECT_EQ(next, c.dlfNext) << c.name;
    EXPECT_EQ(stops, c.stops) << c.name;
    BORDER_DATA expected;
    std::memcpy(&expected, cam.border, sizeof expected);
    ChangeBorderEndianess(&expected);
    EXPECT_EQ(std::memcmp(&expected, &t.Border(), sizeof expected), 0) << c.name;
    EXPECT_EQ(t.FirstFrame(), 0x100u) << c.name;
  }
}

// A border datagram shorter than the record fills only its own bytes: the rest of the record
// is zero, not left over from the frame before (and converted a second time).
TEST_F(TWLinkTest, ShortBorderKeepsNothingOfTheFrameBefore) {
  Download t;
  std::vector<uint8_t> out(196608, 0);
  const uint32_t req[3] = {0, 5, 0};
  for (size_t bytes : {size_t(1024), size_t(300)}) {
    cam.borderBytes = bytes;
    for (size_t i = 0; i < 1024; ++i) cam.border[i] = uint8_t(bytes + i);
    std::memcpy(out.data(), req, sizeof req);
    ASSERT_TRUE(t.ReadData(out.data(), uint32_t(out.size()))) << bytes;
    BORDER_DATA expected;
    std::memset(&expected, 0, sizeof expected);
    std::memcpy(&expected, cam.border, bytes);
    ChangeBorderEndianess(&expected);
    EXPECT_EQ(std::memcmp(&expected, &t.Border(), sizeof expected), 0) << bytes;
  }
}

}  // namespace
