// Tone table and colour matrix of the newer design: GBCHS on known values, and the bytes of
// commands 27 and 28 that SetFilter sends over a fake transport, with their caches and what a
// refused command leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "CamFilter.h"
#include "CamPort.h"
#include "ZrSettings.h"

namespace {

constexpr uint32_t kOne = 0x10000;

struct Cmd {
  uint8_t code;
  std::vector<uint8_t> bytes;
  uint32_t Word(size_t at) const {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
  uint16_t Entry(size_t k) const {
    uint16_t v = 0;
    std::memcpy(&v, bytes.data() + 16 + 2 * k, 2);
    return v;
  }
};

// A newer-design camera that processes its frames: everything but the filter commands is
// accepted without interest.
class FilterPort : public CCamPort {
 public:
  FilterPort() {
    m_nCamInfo15 = 1u << 15;
    m_nCameraType = 22;
    m_nColor = 1;
  }
  int Open(_ZR_ENUMITEMEX*) override { return 1; }
  int ReadFlashMemoryBlocks(uint32_t, uint32_t, void*) override { return 1; }
  int SendCmdAndGetRsp(_CMD_HDR* c, _RSP_HDR* r, int len, int, int, int) override {
    const auto* b = reinterpret_cast<const uint8_t*>(c);
    if (c->Code == 27 || c->Code == 28) sent.push_back({c->Code, std::vector<uint8_t>(b, b + c->Length)});
    std::memset(r, 0, size_t(len));
    r->Code = c->Code;
    if (refuse.count(c->Code) && refuse[c->Code] > 0) {
      --refuse[c->Code];
      return 0;
    }
    return 1;
  }
  void SetCap1(uint32_t v) { m_nCap1 = v; }
  std::vector<Cmd> Sent(uint8_t code) const {
    std::vector<Cmd> out;
    for (const Cmd& c : sent)
      if (c.code == code) out.push_back(c);
    return out;
  }
  std::vector<Cmd> sent;
  std::map<uint8_t, int> refuse;  // code -> how many of its commands are refused
};

_ZR_SETTINGS Neutral() {
  _ZR_SETTINGS s{};
  s.Size = ZR_SETTINGS_SIZE;
  s.CameraOptions = 0x80000000u;
  s.PixDepth = 24;
  s.Brightness = 25;
  s.Contrast = 10;
  s.Hue = 180;
  s.Saturation = 10;
  s.GammaWord = 10;
  s.Wb11 = s.Wb22 = s.Wb33 = kOne;
  s.LutChnMask = 7;
  return s;
}

void Tone(const _ZR_SETTINGS& s, int bits, uint32_t gain, uint32_t pixGain, uint32_t user, const uint16_t* userTable,
          uint32_t m[9], uint16_t t[4096]) {
  const uint32_t wb[9] = {s.Wb11, s.Wb21, s.Wb31, s.Wb12, s.Wb22, s.Wb32, s.Wb13, s.Wb23, s.Wb33};
  GBCHS(bits, s.PixDepth, wb, s.GammaWord, s.KneeWord, s.Brightness, s.Contrast, s.Hue, s.Saturation, gain, pixGain,
        user, userTable, m, t);
}

TEST(Gbchs, ToneTablesAtKnownPoints) {
  struct Case {
    const char* what;
    uint32_t depth, brightness, contrast, gamma, knee, gain, pixGain;
    int bits;
    std::vector<std::pair<int, int>> points;  // index, entry
  };
  const Case cases[] = {
      {"neutral colour", 24, 25, 10, 10, 0, 0, 0, 10, {{0, 0}, {512, 512}, {1023, 1023}, {4095, 4095}}},
      // contrast 20: factor 1.5 about the middle 512 of a 10-bit table
      {"contrast", 24, 25, 20, 10, 0, 0, 0, 10, {{0, 0}, {200, 44}, {512, 512}, {800, 944}, {1023, 1023}}},
      // brightness 50: a quarter of the range added (256 of 1024)
      {"brightness", 24, 50, 10, 10, 0, 0, 0, 10, {{0, 256}, {100, 356}, {767, 1023}, {1023, 1023}}},
      // gamma 2.0 everywhere (both halves 20): 1023 x (i / 1023)^(1/2)
      {"gamma", 24, 25, 10, 20 | (20u << 16), 0, 0, 0, 10, {{0, 0}, {256, 511}, {1023, 1023}}},
      // gain mode 2 doubles; pixel gain 1 doubles again (depth 24 keeps the pixel gain)
      {"gain x2", 24, 25, 10, 10, 0, 2, 0, 10, {{100, 200}, {600, 1023}}},
      {"gain x2 and pixel gain x2", 24, 25, 10, 10, 0, 2, 1, 10, {{100, 400}, {300, 1023}}},
      {"12-bit table", 24, 25, 20, 10, 0, 0, 0, 12, {{2048, 2048}, {1000, 476}, {4095, 4095}}},
      {"monochrome neutral", 12, 25, 10, 10, 0, 0, 0, 12, {{7, 7}, {4095, 4095}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _ZR_SETTINGS s = Neutral();
    s.PixDepth = c.depth;
    s.Brightness = c.brightness;
    s.Contrast = c.contrast;
    s.GammaWord = c.gamma;
    s.KneeWord = c.knee;
    uint32_t m[9];
    uint16_t t[4096];
    Tone(s, c.bits, c.gain, c.pixGain, 0, nullptr, m, t);
    for (auto [i, want] : c.points) EXPECT_EQ(t[i], want) << "entry " << i;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], i % 4 == 0 ? kOne : 0u) << "matrix stays the identity";
  }
}

TEST(Gbchs, UserTableIsShiftedToTheTableDepthAndLimited) {
  std::vector<uint16_t> user(4096), small(4096);
  for (int i = 0; i < 4096; ++i) {
    user[i] = uint16_t(4095 - i);
    small[i] = uint16_t(i / 16);
  }
  _ZR_SETTINGS s = Neutral();
  uint32_t m[9];
  uint16_t t[4096];
  // 24-bit colour: 8 bits a channel into a 10-bit table, shifted left by 2 and limited.
  Tone(s, 10, 0, 0, 1, small.data(), m, t);
  EXPECT_EQ(t[1000], (1000 / 16) << 2);
  Tone(s, 10, 0, 0, 1, user.data(), m, t);
  EXPECT_EQ(t[1023], 1023) << "limited to the table's top";
  // Gain mode 2 reads the user table at twice the index.
  Tone(s, 10, 2, 0, 1, small.data(), m, t);
  EXPECT_EQ(t[300], (600 / 16) << 2);
  s.PixDepth = 48;  // 16 bits a channel: the shift is negative, so right by 6
  Tone(s, 10, 0, 0, 1, user.data(), m, t);
  EXPECT_EQ(t[0], 4095 >> 6);
  EXPECT_EQ(t[1023], 3072 >> 6);
}

TEST(Gbchs, MatrixOfSaturationAndWhiteBalance) {
  _ZR_SETTINGS s = Neutral();
  uint32_t m[9];
  uint16_t t[4096];
  // Saturation 0: every output channel is the luminance of the input, so the transposed
  // matrix has the luminance weights in its rows.
  s.Saturation = 0;
  Tone(s, 10, 0, 0, 0, nullptr, m, t);
  const double w[3] = {0.3086, 0.6094, 0.0820};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(int32_t(m[3 * r + c]) / 65536.0, w[c], 2e-4) << r << "," << c;
  EXPECT_EQ(t[300], 300) << "the tone stays neutral";
  // A custom white balance with neutral hue: transpose(H) x WB with H the identity.
  s = Neutral();
  s.Wb11 = 2 * kOne;
  s.Wb23 = kOne / 2;
  Tone(s, 10, 0, 0, 0, nullptr, m, t);
  EXPECT_NEAR(int32_t(m[0]) / 65536.0, 2.0, 1e-4);
  EXPECT_NEAR(int32_t(m[5]) / 65536.0, 0.5, 1e-4) << "row 2, column 3 is Wb23";
  EXPECT_NEAR(int32_t(m[4]) / 65536.0, 1.0, 1e-4);
  EXPECT_NEAR(int32_t(m[7]) / 65536.0, 0.0, 1e-4);
}

TEST(Gbchs, MatrixWordsInUnitsOfOne256th) {
  const struct {
    uint32_t word;
    int32_t camera;
  } cases[] = {{kOne, 256}, {kOne / 2, 128}, {0xFFFF0000u, -256}, {0xFFFF8000u, -128}, {0x00000080u, 0},
               {0x00010180u, 257}, {0xFFFFFF00u, -1}};
  for (const auto& c : cases) EXPECT_EQ(MatrixWordToCamera(c.word), c.camera) << std::hex << c.word;
}

TEST(SetFilter, MatrixAndTableCommandsAsTheCameraTakesThem) {
  FilterPort port;
  _ZR_SETTINGS s = Neutral();
  s.Contrast = 20;
  s.Saturation = 0;
  s.WbTblTemp = 5600;
  s.LutChnMask = 7;
  ASSERT_EQ(1, port.SetFilter(&s));
  const auto m = port.Sent(27);
  ASSERT_EQ(m.size(), 1u);
  ASSERT_EQ(m[0].bytes.size(), 48u);
  EXPECT_EQ(m[0].Word(44), 5600u) << "the white-balance temperature at 44";
  EXPECT_NEAR(int32_t(m[0].Word(8)), 0.3086 * 256, 1.0) << "luminance weight of red, row 1";
  const auto t = port.Sent(28);
  ASSERT_EQ(t.size(), 4u);
  uint32_t expectMatrix[9];
  uint16_t expect[4096];
  Tone(s, 10, 0, 0, 0, nullptr, expectMatrix, expect);
  for (uint32_t k = 0; k < 4; ++k) {
    ASSERT_EQ(t[k].bytes.size(), 2064u);
    EXPECT_EQ(t[k].Word(8), k * 1024) << "mask 7: plain start words";
    EXPECT_EQ(t[k].Word(12), 1024u);
    for (uint32_t e : {0u, 511u, 1023u}) EXPECT_EQ(t[k].Entry(e), expect[k * 1024 + e]);
  }
  // The same settings again: both caches hold, nothing is sent.
  port.sent.clear();
  ASSERT_EQ(1, port.SetFilter(&s));
  EXPECT_TRUE(port.sent.empty());
}

TEST(SetFilter, ChannelMaskSetsTheHighBitsOfTheStartWords) {
  struct Case {
    uint32_t mask, high;
  };
  for (const Case& c : {Case{0, 0xE000}, Case{1, 0x6000}, Case{2, 0xA000}, Case{4, 0xC000}, Case{7, 0}}) {
    FilterPort port;
    _ZR_SETTINGS s = Neutral();
    s.GammaWord = 15;
    s.LutChnMask = c.mask;
    ASSERT_EQ(1, port.SetFilter(&s));
    uint32_t m[9];
    uint16_t expect[4096];
    Tone(s, 10, 0, 0, 0, nullptr, m, expect);
    const auto t = port.Sent(28);
    ASSERT_EQ(t.size(), 4u) << c.mask;
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(t[k].Word(8), c.high + k * 1024) << c.mask;
      EXPECT_EQ(t[k].Entry(7), expect[(k * 1024 + 7) & 0xFFF]) << "entries still indexed 0-4095";
    }
  }
}

TEST(SetFilter, AnUnchangedTableGoesAgainWhenTheChannelsChange) {
  constexpr int kNothing = -1;
  struct Case {
    uint32_t first, second;
    int high;  // high bits of the second transfer's start words, or nothing sent
  };
  for (const Case& c : {Case{1, 7, 0}, Case{7, 1, 0x6000}, Case{2, 4, 0xC000}, Case{0, 7, 0}, Case{7, 7, kNothing},
                        Case{1, 1, kNothing}}) {
    SCOPED_TRACE(testing::Message() << "mask " << c.first << " then " << c.second);
    FilterPort port;
    _ZR_SETTINGS s = Neutral();
    s.GammaWord = 15;
    s.LutChnMask = c.first;
    ASSERT_EQ(1, port.SetFilter(&s));
    ASSERT_EQ(port.Sent(28).size(), 4u);
    port.sent.clear();
    s.LutChnMask = c.second;
    ASSERT_EQ(1, port.SetFilter(&s));
    const auto t = port.Sent(28);
    if (c.high == kNothing) {
      EXPECT_TRUE(t.empty()) << "the camera holds this table on these channels";
      continue;
    }
    ASSERT_EQ(t.size(), 4u);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(t[k].Word(8), uint32_t(c.high) + k * 1024);
  }
  // A refused transfer for the new channels is tried again with the next one.
  FilterPort port;
  _ZR_SETTINGS s = Neutral();
  s.GammaWord = 15;
  s.LutChnMask = 1;
  ASSERT_EQ(1, port.SetFilter(&s));
  s.LutChnMask = 7;
  port.refuse[28] = 1;
  EXPECT_EQ(0, port.SetFilter(&s));
  port.sent.clear();
  ASSERT_EQ(1, port.SetFilter(&s));
  EXPECT_EQ(port.Sent(28).size(), 4u);
}

TEST(SetFilter, TwelveBitTableWhenTheCameraHasTheFirstCapability) {
  FilterPort port;
  port.SetCap1(1);
  _ZR_SETTINGS s = Neutral();
  s.Contrast = 20;
  ASSERT_EQ(1, port.SetFilter(&s));
  uint32_t m[9];
  uint16_t expect[4096];
  Tone(s, 12, 0, 0, 0, nullptr, m, expect);
  const auto t = port.Sent(28);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[3].Entry(1023), expect[4095]);
  EXPECT_EQ(expect[4095], 4095);
}

TEST(SetFilter, ARefusedCommandFailsAndIsSentAgainNextTime) {
  for (uint8_t code : {uint8_t(27), uint8_t(28)}) {
    SCOPED_TRACE(int(code));
    FilterPort port;
    _ZR_SETTINGS s = Neutral();
    s.Saturation = 5;
    s.Contrast = 15;
    port.refuse[code] = 1;
    EXPECT_EQ(0, port.SetFilter(&s)) << "a refused filter command fails the transfer";
    port.sent.clear();
    EXPECT_EQ(1, port.SetFilter(&s));
    EXPECT_FALSE(port.Sent(code).empty()) << "what the camera did not take goes again";
    if (code == 28) { EXPECT_EQ(port.Sent(28).size(), 4u); }
  }
}

TEST(SetFilter, CamerasThatDoNotProcessTheirFramesGetNoToneOrColour) {
  FilterPort port;
  _ZR_SETTINGS s = Neutral();
  s.CameraOptions = 0;
  s.Contrast = 20;
  ASSERT_EQ(1, port.SetFilter(&s));
  EXPECT_TRUE(port.sent.empty());
}

}  // namespace
