// Simulated QF camera: a UDP peer on port 1027 that answers the text commands (and the
// "54" CR LF identify broadcast), streams frames to the port a download or live request
// names (border datagram, data segments with trailers, size datagram) and sends multicast
// announcements. It runs in the camera side of the private network namespace pair.
//
// Control on standard input, one line each, acknowledged with "OK <word>":
//   silent 0|1          answer nothing
//   state N             camera state reported by "Get Camera State"
//   status CODE NN      reply status NN (hex) for command code CODE (two characters)
//   short CODE          replies for CODE are cut after the echoed code (no data)
//   drop K              the next K streams lose segment 2
//   reorder K           the next K streams number their segments 1, 2, 4, 5, ...
//   sizefirst 0|1       size datagram before the last segment
//   rcvsize N           first word of the border datagram
//   announce TEXT       TEXT to 225.1.1.201:10505
//   stats               "STATS key=value ..." (counters, last command of each code)
//   quit
// Options: --addr HH --serial N --model N --color 0|1 --state N --name TEXT --fw HEX
//   --netperf N --width N --height N --frame-bytes N --segment N --tone-switch N --jpeg 0|1
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
// jpeglib.h needs FILE declared first.
#include <jpeglib.h>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Config {
  unsigned addr = 0x01, serial = 150443, model = 9, color = 0, state = 0, fw = 0x03060600, netperf = 2000;
  unsigned width = 64, height = 48, frameBytes = 20000, segment = 4096, toneSwitch = 0;
  unsigned jpeg = 0;
  std::string name = "QCam";
} cfg;

// With --jpeg 1 every frame is the entropy-coded scan of a gradient (width x height, grey, or
// with --color 1 red rising, green 100, blue falling;
// standard tables at scale 50, no restart interval): what the camera sends behind the header
// the host builds from the border record.
std::vector<uint8_t> jpegScan;

uint8_t Gradient(unsigned x, unsigned y, unsigned w, unsigned h) {
  return uint8_t((x * 200u) / (w - 1) + (y * 40u) / (h - 1));
}

void MakeJpegScan() {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = cfg.width;
  c.image_height = cfg.height;
  const int comps = cfg.color ? 3 : 1;
  c.input_components = comps;
  c.in_color_space = cfg.color ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_linear_quality(&c, 50, TRUE);
  if (cfg.color) {
    // Luma sampled 2 x 1, the layout of the host's colour header.
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 1;
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(cfg.width * unsigned(comps));
  while (c.next_scanline < c.image_height) {
    const unsigned y = c.next_scanline;
    for (unsigned x = 0; x < cfg.width; ++x) {
      const uint8_t g = Gradient(x, y, cfg.width, cfg.height);
      if (cfg.color) {
        row[x * 3] = g;                         // red
        row[x * 3 + 1] = 100;                   // green
        row[x * 3 + 2] = uint8_t(230 - x * 3);  // blue
      } else {
        row[x] = g;
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The scan starts after the SOS segment.
  for (unsigned long i = 2; i + 4 < size; ++i) {
    if (mem[i] == 0xFF && mem[i + 1] == 0xDA) {
      const unsigned long len = (unsigned long)(mem[i + 2] << 8 | mem[i + 3]);
      jpegScan.assign(mem + i + 2 + len, mem + size);
      break;
    }
  }
  std::free(mem);
}

struct Knobs {
  bool silent = false, sizeFirst = false;
  int drop = 0, reorder = 0;
  uint32_t rcvSize = 0x00001000;
  std::map<std::string, unsigned> status;
  std::map<std::string, bool> shortReply;
} knobs;

std::map<std::string, unsigned long> counters;
std::map<std::string, std::string> lastOf;
unsigned frames = 16, capacity = 100, firstFrame = 1000, trigPos = 5;
int sock = -1;

void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  b[off] = uint8_t(v >> 24), b[off + 1] = uint8_t(v >> 16), b[off + 2] = uint8_t(v >> 8), b[off + 3] = uint8_t(v);
}
void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) { b[off] = uint8_t(v >> 8), b[off + 1] = uint8_t(v); }

// Frame content: a pattern the tests recompute from the frame number.
uint8_t Pattern(uint32_t frame, uint32_t i) { return uint8_t(frame * 31u + i * 7u + (i >> 8)); }

void SendTo(const sockaddr_in& to, const void* data, size_t n) {
  sendto(sock, data, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void Stream(sockaddr_in to, uint32_t frame) {
  ++counters["streams"];
  // Border datagram: first word, 4 bytes unused, the big-endian border, a zero trailer.
  std::vector<uint8_t> border(8 + 1024 + 4, 0);
  Put32(border, 0, knobs.rcvSize);
  const size_t b = 8;
  border[b + 8] = cfg.color ? 1 : 2;
  Put16(border, b + 30, uint16_t(frame));
  Put32(border, b + 231, cfg.serial);
  Put16(border, b + 235, uint16_t(cfg.width));
  Put16(border, b + 237, uint16_t(cfg.height));
  Put16(border, b + 289, uint16_t(cfg.width));
  Put16(border, b + 291, uint16_t(cfg.height));
  border[b + 297] = uint8_t(cfg.toneSwitch);
  Put16(border, b + 299, 0);
  Put16(border, b + 301, 50);
  for (unsigned i = 0; i < 256; ++i) Put16(border, b + 303 + 2 * i, uint16_t((255 - i) * 4));
  Put32(border, b + 815, 500);
  std::memcpy(&border[b + 1020], "EoBD", 4);
  SendTo(to, border.data(), border.size());

  const bool drop = knobs.drop > 0;
  const bool reorder = knobs.reorder > 0;
  if (drop) --knobs.drop;
  if (reorder) --knobs.reorder;
  std::vector<uint8_t> data;
  if (cfg.jpeg) {
    data = jpegScan;
  } else {
    data.resize(cfg.frameBytes);
    for (uint32_t i = 0; i < cfg.frameBytes; ++i) data[i] = Pattern(frame, i);
  }
  const uint32_t total = uint32_t(data.size());
  std::vector<uint8_t> sizeDg(8, 0);
  Put32(sizeDg, 0, total);
  Put32(sizeDg, 4, 0x40000000u);
  uint32_t number = 1;
  for (uint32_t off = 0; off < total; off += cfg.segment) {
    const uint32_t n = std::min(cfg.segment, total - off);
    const bool last = off + n >= total;
    if (last && knobs.sizeFirst) SendTo(to, sizeDg.data(), 8);
    std::vector<uint8_t> dg(n + 8, 0);
    std::memcpy(dg.data(), &data[off], n);
    Put32(dg, n + 4, (last ? 0x80000000u : 0u) | number);
    if (!(drop && number == 2)) SendTo(to, dg.data(), dg.size());
    number += (reorder && number == 2) ? 2 : 1;
  }
  if (!knobs.sizeFirst) SendTo(to, sizeDg.data(), 8);
}

unsigned HexAt(const std::string& s, size_t at, size_t digits) {
  if (s.size() < at + digits) return 0;
  return unsigned(std::strtoul(s.substr(at, digits).c_str(), nullptr, 16));
}

// The reply data of a query, or "" for commands answered without data.
std::string Data(const std::string& code, const std::string& args) {
  char t[256] = {};
  if (code == "48") std::snprintf(t, sizeof t, "%02X", cfg.color);
  else if (code == "40") std::snprintf(t, sizeof t, "%02X", cfg.state);
  else if (code == "89" && args.empty()) std::snprintf(t, sizeof t, "%04X", cfg.netperf);
  else if (code == "97") std::snprintf(t, sizeof t, "%02X%08X", cfg.model, cfg.fw);
  else if (code == "91") std::snprintf(t, sizeof t, "%08X", cfg.serial);
  else if (code == "52" && args.empty()) std::snprintf(t, sizeof t, "%02X\"%s\"", cfg.addr, cfg.name.c_str());
  else if (code == "45") std::snprintf(t, sizeof t, "%08X%08X", firstFrame, firstFrame + frames - 1);
  else if (code == "90" && args.empty()) std::snprintf(t, sizeof t, "%04X%04X", cfg.width, cfg.height);
  else if (code == "9F") std::snprintf(t, sizeof t, "00%04X%04X", 1504u, 1128u);
  else if (code == "0E" && args.empty()) std::snprintf(t, sizeof t, "%08X%08X", frames, capacity);
  else if (code == "04" && args.empty()) std::snprintf(t, sizeof t, "%08X", trigPos);
  else if (code == "05") std::snprintf(t, sizeof t, "00%08X", 5000u);
  else if (code == "06" && args.empty()) std::snprintf(t, sizeof t, "06");
  else if (code == "0702" ) std::snprintf(t, sizeof t, "02%04X", 1000u);
  else if (code == "50") std::snprintf(t, sizeof t, "%02X", 0xF6u);
  else if (code == "9B" && args.empty()) std::snprintf(t, sizeof t, "%04X", 0u);
  else if (code == "82" && args.empty()) std::snprintf(t, sizeof t, "0301");
  else if (code == "84" && args.empty()) std::snprintf(t, sizeof t, "01%08X", 20u);
  else if (code == "5D" && args.empty()) std::snprintf(t, sizeof t, "%04X", 2u);
  else if (code == "4D" && args.empty()) std::snprintf(t, sizeof t, "%08X", 0x0A4D0002u);
  else if (code == "4E" && args.empty()) std::snprintf(t, sizeof t, "%08X", 0xFFFFFF00u);
  return t;
}

void Handle(const char* msg, size_t n, const sockaddr_in& from) {
  std::string s(msg, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  ++counters["commands"];
  if (knobs.silent) return;
  char head[8];
  if (s == "54") {
    std::snprintf(head, sizeof head, "#%02X01", cfg.addr);
    std::string r = std::string(head) + "54";
    char a[4];
    std::snprintf(a, sizeof a, "%02X", cfg.addr);
    r += a;
    r += "\r\n";
    ++counters["identify"];
    SendTo(from, r.data(), r.size());
    return;
  }
  if (s.size() < 5 || s[0] != '#') return;
  const std::string code = s.substr(3, 2);
  const std::string args = s.substr(5);
  lastOf[code] = s;
  ++counters["n" + code];
  if (code == "88") {
    sockaddr_in to = from;
    to.sin_port = htons(uint16_t(HexAt(s, 13, 4)));
    const uint32_t number = HexAt(s, 5, 8);
    Stream(to, number >= firstFrame ? number - firstFrame : 0xFFFF);
    return;
  }
  if (code == "8C") {
    sockaddr_in to = from;
    to.sin_port = htons(uint16_t(HexAt(s, 7, 4)));
    Stream(to, 0xABCD);
    return;
  }
  if (code == "89" && args.size() >= 8) cfg.netperf = HexAt(s, 5, 4);
  if (code == "40" && cfg.state == 0x11) return;
  unsigned st = 1;
  if (knobs.status.count(code)) st = knobs.status[code];
  const std::string key = (code == "07" && args == "02") ? "0702" : code;
  std::snprintf(head, sizeof head, "#%02X%02X", cfg.addr, st);
  std::string r = std::string(head) + code;
  if (!knobs.shortReply[code]) r += Data(key, args);
  r += "\r\n";
  SendTo(from, r.data(), r.size());
}

void Announce(const std::string& text) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(10505);
  inet_pton(AF_INET, "225.1.1.201", &to.sin_addr);
  sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(s);
}

void Stats() {
  std::printf("STATS");
  for (auto& [k, v] : counters) std::printf(" %s=%lu", k.c_str(), v);
  for (auto& [k, v] : lastOf) std::printf(" last%s=%s", k.c_str(), v.c_str());
  std::printf(" netperf=%u\n", cfg.netperf);
}

bool Control(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "quit") return false;
  if (cmd == "silent") { int v = 0; in >> v; knobs.silent = v != 0; }
  else if (cmd == "state") in >> cfg.state;
  else if (cmd == "status") { std::string c, v; in >> c >> v; knobs.status[c] = unsigned(std::strtoul(v.c_str(), nullptr, 16)); }
  else if (cmd == "short") { std::string c; in >> c; knobs.shortReply[c] = true; }
  else if (cmd == "drop") in >> knobs.drop;
  else if (cmd == "reorder") in >> knobs.reorder;
  else if (cmd == "sizefirst") { int v = 0; in >> v; knobs.sizeFirst = v != 0; }
  else if (cmd == "rcvsize") in >> knobs.rcvSize;
  else if (cmd == "announce") { std::string t; in >> t; Announce(t); }
  else if (cmd == "stats") Stats();
  std::printf("OK %s\n", cmd.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const char* v = argv[i + 1];
    auto num = [&] { return unsigned(std::strtoul(v, nullptr, 0)); };
    if (k == "--addr") cfg.addr = unsigned(std::strtoul(v, nullptr, 16));
    else if (k == "--serial") cfg.serial = num();
    else if (k == "--model") cfg.model = num();
    else if (k == "--color") cfg.color = num();
    else if (k == "--state") cfg.state = num();
    else if (k == "--name") cfg.name = v;
    else if (k == "--fw") cfg.fw = unsigned(std::strtoul(v, nullptr, 16));
    else if (k == "--netperf") cfg.netperf = num();
    else if (k == "--width") cfg.width = num();
    else if (k == "--height") cfg.height = num();
    else if (k == "--frame-bytes") cfg.frameBytes = num();
    else if (k == "--segment") cfg.segment = num();
    else if (k == "--tone-switch") cfg.toneSwitch = num();
    else if (k == "--jpeg") cfg.jpeg = num();
  }
  if (cfg.jpeg) MakeJpegScan();
  setvbuf(stdout, nullptr, _IOLBF, 0);
  sock = socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  int big = 8 << 20;
  setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(1027);
  local.sin_addr.s_addr = htonl(INADDR_ANY);  // the identify broadcast arrives on the any address
  if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::perror("bind");
    return 1;
  }
  std::printf("READY\n");
  std::vector<char> buf(65536);
  std::string pending;
  for (;;) {
    pollfd p[2] = {{0, POLLIN, 0}, {sock, POLLIN, 0}};
    if (poll(p, 2, 1000) < 0) return 1;
    if (p[1].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = recvfrom(sock, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n > 0) Handle(buf.data(), size_t(n), from);
    }
    if (p[0].revents & (POLLIN | POLLHUP)) {
      char tmp[1024];
      const ssize_t n = read(0, tmp, sizeof tmp);
      if (n <= 0) return 0;
      pending.append(tmp, size_t(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!Control(line)) return 0;
      }
    }
  }
}
