// A bounded soak in the suite: 20 record-and-download cycles of 8 frames through the driver's
// C interface against the simulated P camera at 2 % random loss each way on the link (made by
// the kernel), the camera switched off and on again in four of them (while armed, and a third
// of the way into a download). Not one cycle may answer 0 for wrong frames or for a recording the camera
// lost, no frame on disk or read back may differ from the recorded one, most cycles without a
// restart complete, and the descriptors the program holds stay as they were.
#include <gtest/gtest.h>

#include "Soak.h"

namespace {

TEST(Soak, RecordAndDownloadCyclesUnderLossAndRestartsNeverGiveWrongFrames) {
  if (!psim::InNamespaceHarness()) GTEST_SKIP() << "needs tests/netns/netns-run.sh";
  soak::Options o;
  o.cycles = 20;
  o.frames = 8;
  o.lossPercent = 2;
  o.restarts = {{4, soak::Restart::DuringDownload},
                {8, soak::Restart::WhileArmed},
                {13, soak::Restart::DuringDownload},
                {17, soak::Restart::WhileArmed}};
  o.verbose = true;
  const soak::Report r = soak::Run(o);
  r.Print(stdout);
  ASSERT_EQ("", r.setupError);
  EXPECT_EQ(o.cycles, r.cycles);
  EXPECT_EQ(0u, r.falseSuccesses);
  EXPECT_EQ(0u, r.wrongFrames);
  EXPECT_TRUE(r.faults.empty());
  // A lost datagram is asked for again: most cycles without a restart complete (the figure for
  // people is the long soak's), and so the frames were compared.
  EXPECT_GE(4 * r.lossCyclesComplete, 3 * r.lossCycles);
  EXPECT_GE(r.framesCompared, unsigned(2 * o.frames * r.lossCyclesComplete));
  EXPECT_LE(r.fdsEnd, r.fdsStart + 2);
}

}  // namespace
