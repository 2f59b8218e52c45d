// The settings transfer of the binary-protocol families (CCamPort::WriteData2) over a fake
// transport: which camera parameters go out for a block against the settings cache, in which
// order and with which values, what a refused parameter leaves behind, and the image filter
// commands of the older design.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "CamPort.h"
#include "ZrSettings.h"

namespace {

// Bytes 8 and 12 are decoded for any command long enough to hold them, so the read of a parameter
// by command 6 can be recognised too; a shorter command leaves 0.
struct Sent {
  uint8_t code;
  uint32_t param, value;  // command 7 only
};

class SettingsPort : public CCamPort {
 public:
  int Open(_ZR_ENUMITEMEX*) override { return 1; }
  int ReadFlashMemoryBlocks(uint32_t, uint32_t, void*) override { return 1; }
  // The command is logged before the verdict is worked out, so a refused parameter still shows up
  // in sent, once for each attempt.
  int SendCmdAndGetRsp(_CMD_HDR* c, _RSP_HDR* r, int len, int, int, int) override {
    const auto* b = reinterpret_cast<const uint8_t*>(c);
    uint32_t p = 0, v = 0;
    if (c->Length >= 12) std::memcpy(&p, b + 8, 4);
    if (c->Length >= 16) std::memcpy(&v, b + 12, 4);
    sent.push_back({c->Code, p, v});
    // The 256 table entries are taken from offset 44 onward without a length check, so command 25
    // has to be at least 300 bytes long.
    if (c->Code == 25) table25.assign(b + 44, b + 300);
    std::memset(r, 0, size_t(len));
    r->Code = c->Code;
    if (c->Code == 6) {  // the camera's period
      std::memcpy(reinterpret_cast<uint8_t*>(r) + 8, &cameraPeriod, 4);
      return 1;
    }
    // Returns 0 for a command 7 whose parameter is in refused; any other command is accepted.
    return !(c->Code == 7 && refused.count(p));
  }
  void SetType(uint32_t t, uint32_t cfw) {
    m_nCameraType = t;
    m_nCfwVersion = cfw;
  }
  // Makes the given block the one that WriteData2 compares against. Without this call the cache is
  // still unknown and every field counts as changed.
  void SetCache(const _ZR_SETTINGS& s) { std::memcpy(m_abSettingsCache, &s, sizeof s); }
  // The command-7 parameters sent, in order.
  std::vector<std::pair<uint32_t, uint32_t>> Params() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Sent& s : sent)
      if (s.code == 7) out.push_back({s.param, s.value});
    return out;
  }
  std::vector<Sent> sent;
  std::set<uint32_t> refused;
  std::vector<uint8_t> table25;
  uint32_t cameraPeriod = 5000;
};

// A neutral starting block: brightness 25, contrast 10 and gamma 10 give an identity tone table,
// and the exposure of 1000 is shorter than the period of 4000, which decides the order of the last
// two parameters.
_ZR_SETTINGS Block() {
  _ZR_SETTINGS s{};
  s.Size = ZR_SETTINGS_SIZE;
  s.RoiWidth = 640;
  s.RoiHeight = 480;
  s.ExposureSteps = 1000;
  s.PeriodSteps = 4000;
  s.Brightness = 25;
  s.Contrast = 10;
  s.Hue = 180;
  s.Saturation = 10;
  s.GammaWord = 10;
  return s;
}

using Params = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(SettingsTransfer, OnlyChangedFieldsGoOutInTheirGroupsFollowedByExposureAndPeriod) {
  struct Case {
    const char* what;
    void (*change)(_ZR_SETTINGS&);
    Params expected;  // parameters before exposure and period
  };
  // The cache equals the block before each change, so a list holds exactly what that change
  // causes. Values may be converted on the way: Flip 2 goes out as 0x20000, which is 2 in the
  // upper 16 bits.
  const Case cases[] = {
      {"nothing changed", [](_ZR_SETTINGS&) {}, {}},
      {"region with binning: the whole group, in sensor pixels",
       [](_ZR_SETTINGS& s) {
         // Binning 1 doubles the sizes: 320 becomes 640 and the untouched height 480 becomes 960.
         // The height is sent although it did not change, because the region goes out as a group.
         s.RoiWidth = 320;
         s.Binning = 1;
       },
       {{19, 0}, {20, 0}, {21, 640}, {22, 960}, {43, 1}}},
      {"exposure mode 3 sends mode 1 and ratio 256", [](_ZR_SETTINGS& s) { s.ExpMode = 3; }, {{6, 1}, {54, 256}}},
      {"frame counts: each changed field alone",
       [](_ZR_SETTINGS& s) {
         s.Frames = 16;
         s.PreTrig = 10;
       },
       {{28, 16}, {29, 10}}},
      {"start address above 4 GiB: a new high word alone sends both",
       [](_ZR_SETTINGS& s) { s.StartAddrHi = 7; }, {{44, 0}, {45, 7}}},
      {"start address low word sends both", [](_ZR_SETTINGS& s) { s.StartAddrLo = 4096; }, {{44, 4096}, {45, 0}}},
      {"motion window while motion trigger is off: nothing", [](_ZR_SETTINGS& s) { s.MtRoiX = 8; }, {}},
      {"motion trigger on: switch, whole window, threshold",
       [](_ZR_SETTINGS& s) {
         // With the switch on, one changed window coordinate brings all four along, zeros
         // included, and the threshold comes last.
         s.MtCfg = 1;
         s.MtRoiX = 8;
         s.MtThreshold = 20;
       },
       {{64, 1}, {66, 8}, {67, 0}, {68, 0}, {69, 0}, {65, 20}}},
      {"flip and rotation as one value", [](_ZR_SETTINGS& s) { s.Flip = 2; }, {{111, 0x20000}}},
      {"compression of the P types", [](_ZR_SETTINGS& s) { s.CmpRatio = 50; }, {{48, 50}}},
      {"network performance first", [](_ZR_SETTINGS& s) {
         s.Lut = 1;
         s.NetPerform = 300;
       },
       {{26, 300}, {112, 1}}},
  };
  for (const Case& c : cases) {
    SettingsPort port;
    port.SetType(18, 130);
    _ZR_SETTINGS cached = Block();
    port.SetCache(cached);
    _ZR_SETTINGS s = cached;
    c.change(s);
    ASSERT_EQ(1, port.WriteData2(&s, sizeof s)) << c.what;
    Params want = c.expected;
    // Exposure and period are expected in every case, even when nothing changed.
    want.push_back({1, s.ExposureSteps});  // shorter than the cached period: exposure first
    want.push_back({23, s.PeriodSteps});
    EXPECT_EQ(want, port.Params()) << c.what;
    // After a successful transfer the cache must match the block byte for byte, since the next
    // transfer is compared with it.
    EXPECT_EQ(0, std::memcmp(port.SettingsCache(), &s, sizeof s)) << c.what;
    EXPECT_EQ(1u, port.SavePending()) << c.what;
  }
}

TEST(SettingsTransfer, TypeGatesDecideWhatACameraReceives) {
  struct Case {
    uint32_t type, cfw;
    bool compression, prevMode;
  };
  // Parameter 48 goes to type 18 with either firmware number but not to types 9 and 12. Parameter
  // 31 depends on both values: type 18 gets it with 130 and not with 100, while type 12 goes
  // without it even at 130.
  const Case cases[] = {{18, 130, true, true}, {18, 100, true, false}, {9, 130, false, true}, {12, 130, false, false}};
  for (const Case& c : cases) {
    SettingsPort port;
    port.SetType(c.type, c.cfw);
    port.SetCache(Block());
    _ZR_SETTINGS s = Block();
    s.CmpRatio = 60;
    s.PrevMode = 1;
    ASSERT_EQ(1, port.WriteData2(&s, sizeof s));
    // Looks for the two parameters anywhere in the list, so exposure, period and their order play
    // no part here.
    bool cmp = false, prev = false;
    for (auto [p, v] : port.Params()) {
      cmp |= p == 48;
      prev |= p == 31;
    }
    EXPECT_EQ(c.compression, cmp) << "type " << c.type << " cfw " << c.cfw;
    EXPECT_EQ(c.prevMode, prev) << "type " << c.type << " cfw " << c.cfw;
  }
}

TEST(SettingsTransfer, AnUnknownPeriodIsReadFirstAndALongerExposureFollowsThePeriod) {
  SettingsPort port;  // the cache starts unknown: everything goes out
  port.SetType(18, 130);
  // No cached period is available, so the exposure of 1000 is compared with this value; with the
  // default of 5000 the exposure would go first.
  port.cameraPeriod = 500;
  _ZR_SETTINGS s = Block();
  ASSERT_EQ(1, port.WriteData2(&s, sizeof s));
  const Params p = port.Params();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(std::make_pair(23u, s.PeriodSteps), p[p.size() - 2]);  // 1000 >= 500: period first
  EXPECT_EQ(std::make_pair(1u, s.ExposureSteps), p[p.size() - 1]);
  // Parameter 26 leads the transfer even though its value is 0, because an unknown cache makes 0 a
  // change as well.
  EXPECT_EQ(std::make_pair(26u, s.NetPerform), p.front());
  bool readPeriod = false;
  for (const Sent& x : port.sent) readPeriod |= x.code == 6 && x.param == 23;
  EXPECT_TRUE(readPeriod);
}

TEST(SettingsTransfer, ARefusedParameterEndsTheTransferAndTheNextOneRepeatsIt) {
  SettingsPort port;
  port.SetType(18, 130);
  const _ZR_SETTINGS cached = Block();
  port.SetCache(cached);
  _ZR_SETTINGS s = cached;
  s.RecMode = 1;
  s.Frames = 16;
  port.refused = {5};
  EXPECT_EQ(0, port.WriteData2(&s, sizeof s));
  // The parentheses build five copies of the pair {5, 1}. Parameter 28, exposure and period must
  // be absent.
  EXPECT_EQ(Params(5, {5, 1}), port.Params());  // five attempts, nothing after it
  // The cache has to keep the old block: had it taken the new one, the next transfer would find no
  // difference and never send RecMode.
  EXPECT_EQ(0, std::memcmp(port.SettingsCache(), &cached, sizeof cached));
  EXPECT_EQ(0u, port.SavePending());

  port.refused.clear();
  port.sent.clear();
  ASSERT_EQ(1, port.WriteData2(&s, sizeof s));
  const Params p = port.Params();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(std::make_pair(5u, 1u), p[0]);
  EXPECT_EQ(std::make_pair(28u, 16u), p[1]);
}

TEST(SettingsTransfer, ABlockOfWhatTheCameraHoldsIsOnlyAdopted) {
  SettingsPort port;
  port.SetType(18, 130);
  _ZR_SETTINGS s = Block();
  // This size marks the block as already held by the camera. The call puts the real size back into
  // the caller's block, and the cached copy carries the restored size too.
  s.Size = 0xFFFFFFFFu;
  s.Frames = 77;
  ASSERT_EQ(1, port.WriteData2(&s, sizeof s));
  EXPECT_TRUE(port.sent.empty());
  EXPECT_EQ(ZR_SETTINGS_SIZE, s.Size);
  EXPECT_EQ(0, std::memcmp(port.SettingsCache(), &s, sizeof s));
}

TEST(SettingsTransfer, OlderDesignToneTableInCommand25) {
  struct Case {
    uint32_t brightness, contrast, gamma;
    uint8_t at0, at128, at255;
  };
  // Brightness 50 adds 64, so 128 becomes 192 and 255 is clipped; brightness 0 subtracts 64,
  // giving 0, 64 and 191. Contrast 20 maps 255 to 128 + 127 * 1.5, about 318, which is clipped to
  // 255, while 128 stays put.
  const Case cases[] = {
      {25, 10, 10, 0, 128, 255},   // neutral: identity
      {50, 10, 10, 64, 192, 255},  // brighter by a quarter of the range, clipped at the top
      {25, 20, 10, 0, 128, 255},   // contrast 1.5 about the middle
      {0, 10, 10, 0, 64, 191},
  };
  for (const Case& c : cases) {
    SettingsPort port;
    port.SetType(18, 130);
    port.SetCache(Block());
    _ZR_SETTINGS s = Block();
    s.Brightness = c.brightness;
    s.Contrast = c.contrast;
    s.GammaWord = c.gamma;
    ASSERT_EQ(1, port.WriteData2(&s, sizeof s));
    // The first case changes nothing against the cached settings, and the table is still sent.
    ASSERT_EQ(256u, port.table25.size());
    EXPECT_EQ(c.at0, port.table25[0]) << c.brightness << "/" << c.contrast;
    EXPECT_EQ(c.at128, port.table25[128]) << c.brightness << "/" << c.contrast;
    EXPECT_EQ(c.at255, port.table25[255]) << c.brightness << "/" << c.contrast;
  }
}

}  // namespace
