// The K family port object against the simulated K camera in large-datagram mode, with the
// settings cache filled as a settings transfer would: the packet count follows the region
// and format (not the caller's buffer) unless the controller firmware allows extended sizes,
// and frames under loss arrive whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "GbitProto.h"
#include "KGBitPort.h"
#include "psim/KMode.h"
#include "psim/PsimProcess.h"

namespace {

class CachedK : public CKGBitPort {
 public:
  void SetCacheWord(size_t offset, uint32_t v) { gbit::PutLE32(m_abSettingsCache, offset, v); }
  bool Extended() const { return ExtendedSize(); }
};

TEST(KGBitLargeDatagrams, PacketCountFromTheSettings) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  // Type 22 (10 with sub-model 8), monochrome, live, F = 0, 1280 x 1024: 1310720 bytes.
  constexpr uint32_t kBytes = 1280 * 1024;
  struct Case {
    const char* name;
    uint32_t ctrlFw;
    bool extended;
    uint32_t buffer;  // the caller's size
  } cases[] = {
      {"large, not extended (firmware 107): the geometry counts, the buffer is larger", 107, false, kBytes + 90000},
      {"extended (firmware above 107): the requested size", 130, true, kBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psim::CSimProcess sim;
    ASSERT_TRUE(sim.Start({"--bind", std::getenv("ZR_CAM_IP"), "--kmode", "1", "--type", "10", "--submodel", "8",
                           "--ctrlfw", std::to_string(c.ctrlFw), "--frame-bytes", std::to_string(kBytes), "--large",
                           "1"}));
    CKGBitPort::LinkInit(0, 1028, nullptr);
    std::vector<_ZR_ENUMITEMEX> items(4);
    uint32_t count = 4;
    CKGBitPort finder;
    finder.Enumerate(items.data(), &count, 0);
    ASSERT_EQ(1u, count);
    ASSERT_EQ(22u, items[0].Item.CameraType);
    CachedK port;
    ASSERT_EQ(1, port.Open(&items[0]));
    EXPECT_EQ(c.extended, port.Extended());
    port.SetCacheWord(24, 1280);
    port.SetCacheWord(28, 1024);
    port.SetCacheWord(32, 0);
    port.SetCacheWord(752, 8000);
    ASSERT_EQ(1, port.SetParameter(70, 8000));
    std::vector<uint8_t> buf(c.buffer);
    for (const char* knob : {"drop none", "drop 3,4", "loss 0.01 3"}) {
      ASSERT_TRUE(sim.Send(knob));
      uint32_t got = 0;
      std::fill(buf.begin(), buf.end(), 0);
      EXPECT_EQ(0, port.ReadImage(0, 0, 0, buf.data(), c.buffer, 1, 0, &got)) << knob;
      EXPECT_EQ(c.buffer, got);
      EXPECT_TRUE(psim_k::FrameIntact(buf.data(), kBytes)) << knob;
    }
    EXPECT_GT(sim.Stat("resent"), 0ul);
    port.Close();
  }
}

}  // namespace
