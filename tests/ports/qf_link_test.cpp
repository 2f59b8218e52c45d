// The QF port object's watch over its camera against the simulated camera in the camera
// namespace: the fourth unanswered status query in a row marks the link lost (announced
// once), commands then fail at once with 2008, and the first answer restores the link.
// The query interval is shortened for the test; the miss count is the real one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QFPort.h"
#include "psim/PsimProcess.h"

namespace {

struct Texts {
  std::mutex m;
  std::vector<std::string> list;
  std::vector<bool> lostAtText;  // the port's link flag as each text came
  const CQFPort* port = nullptr;
  static void Callback(void* ctx, char* text) {
    auto* self = static_cast<Texts*>(ctx);
    std::lock_guard<std::mutex> l(self->m);
    self->list.emplace_back(text);
    self->lostAtText.push_back(self->port && self->port->LinkLost());
  }
  std::vector<bool> LostAtText() {
    std::lock_guard<std::mutex> l(m);
    return lostAtText;
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> l(m);
    return list;
  }
  bool WaitFor(size_t n, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
      if (Get().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Get().size() >= n;
  }
};

TEST(QFLink, FourthMissAnnouncesTheLossAndAnAnswerTheReturn) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  psim::CSimProcess sim;
  ASSERT_TRUE(sim.Start({"--addr", "2A", "--model", "7"}));
  const std::string ip = std::getenv("ZR_CAM_IP");

  std::vector<_ZR_ENUMITEMEX> items(4);
  uint32_t count = uint32_t(items.size());
  CQFPort finder;
  CQFPort::LinkInit(0, 0, nullptr);
  ASSERT_TRUE(finder.Enumerate(items.data(), &count, 0));
  ASSERT_EQ(count, 1u);

  CQFPort::SetQueryIntervalForTest(100);
  CQFPort port;
  Texts texts;
  texts.port = &port;
  port.SetAnnouncementCallback(&Texts::Callback, &texts);
  ASSERT_TRUE(port.Open(&items[0]));
  EXPECT_EQ(port.CamAddress(), 0x2A);

  const unsigned long before = sim.Stat("commands");
  ASSERT_TRUE(sim.Send("silent 1"));
  ASSERT_TRUE(texts.WaitFor(1, 15000));
  const unsigned long during = sim.Stat("commands") - before;
  EXPECT_EQ(texts.Get()[0], "#2A01A411_[" + ip + "]");
  EXPECT_EQ(port.State(), 0x11u);
  EXPECT_TRUE(port.LinkLost());
  // Four queries went unanswered before the announcement, not three.
  EXPECT_GE(during, 4u);

  uint32_t status = 0;
  port.ResetErrorCode();
  const unsigned long sent = sim.Stat("commands");
  EXPECT_FALSE(port.GetStatus2(&status));
  EXPECT_LE(sim.Stat("commands") - sent, 1u);  // at most the thread's own forced query
  EXPECT_EQ(port.StoredErrorCode(), 2008u);

  ASSERT_TRUE(sim.Send("silent 0"));
  ASSERT_TRUE(texts.WaitFor(2, 5000));
  EXPECT_EQ(texts.Get()[1], "#2A01A800_[" + ip + "]");
  EXPECT_FALSE(port.LinkLost());
  EXPECT_EQ(texts.Get().size(), 2u);
  // Each text comes once the link's state is what it says: a listener that sends a command
  // on "A800" is not refused.
  EXPECT_EQ(texts.LostAtText(), (std::vector<bool>{true, false}));
  ASSERT_TRUE(port.GetStatus2(&status));
  port.Close();
  CQFPort::SetQueryIntervalForTest(0);
}

}  // namespace
